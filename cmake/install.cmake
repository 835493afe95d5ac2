# cmake --install build --prefix PREFIX puts the program folder, laid out as in the build tree,
# under PREFIX/lib/veilmark, the launcher PREFIX/bin/veilmark, and the desktop entry and the
# scalable icon where desktops look for them. ffmpeg stays the system's: assets/ffmpeg is
# installed as the link it is.

set(VEILMARK_INSTALL_DIR "lib/veilmark")
file(MAKE_DIRECTORY "${VEILMARK_PROGRAM_DIR}/models" "${VEILMARK_PROGRAM_DIR}/lib")

install(TARGETS veilmark RUNTIME DESTINATION "${VEILMARK_INSTALL_DIR}")
install(DIRECTORY
    "${VEILMARK_PROGRAM_DIR}/models" "${VEILMARK_PROGRAM_DIR}/assets" "${VEILMARK_PROGRAM_DIR}/locale"
    "${VEILMARK_PROGRAM_DIR}/translations" "${VEILMARK_PROGRAM_DIR}/lib"
  DESTINATION "${VEILMARK_INSTALL_DIR}" USE_SOURCE_PERMISSIONS)

# The launcher is a relative link to the program, which finds its folders beside its own file.
set(_launcher "${CMAKE_BINARY_DIR}/install/bin/veilmark")
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/install/bin")
file(CREATE_LINK "../${VEILMARK_INSTALL_DIR}/veilmark" "${_launcher}" SYMBOLIC)
install(FILES "${_launcher}" DESTINATION bin)

install(FILES "${CMAKE_SOURCE_DIR}/assets/icon.svg" DESTINATION share/icons/hicolor/scalable/apps
  RENAME veilmark.svg)

# The desktop entry starts the launcher by its full path, so the menu finds it even when
# PREFIX/bin is not on the desktop session's search path. The path is quoted as desktop
# entries quote arguments: inside double quotes with " ` $ \ escaped, then every backslash
# doubled and every % doubled for the key's value.
install(CODE "set(_entry_source \"${CMAKE_SOURCE_DIR}/assets/veilmark.desktop\")
set(_entry_folder \"${CMAKE_BINARY_DIR}/install\")")
install(CODE [[
  # Written in a folder of this prefix's own, so installs into two prefixes at once never take
  # each other's entry.
  string(MD5 _prefix_key "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  set(_entry "${_entry_folder}/${_prefix_key}/veilmark.desktop")
  set(_path "${CMAKE_INSTALL_PREFIX}/bin/veilmark")
  string(REGEX REPLACE "([\"`$\\])" "\\\\\\1" _path "${_path}")
  string(REPLACE "\\" "\\\\" _path "${_path}")
  string(REPLACE "%" "%%" _path "${_path}")
  file(STRINGS "${_entry_source}" _lines)
  set(_text "")
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "^Exec=veilmark$")
      set(_line "Exec=\"${_path}\"")
    endif()
    string(APPEND _text "${_line}\n")
  endforeach()
  file(WRITE "${_entry}" "${_text}")
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE FILES "${_entry}")
]])
