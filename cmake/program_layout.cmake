# Lays out the folders that sit beside the program: models, assets, locale,
# translations and lib.

set(_models_src "${VEILMARK_SHARED_DIR}/models/face_detection_yunet_2023mar.onnx")
set(_models_dir "${VEILMARK_PROGRAM_DIR}/models")
set(_model "${_models_dir}/face_detection_yunet_2023mar.onnx")
set(_frame_model "${_models_dir}/face_detection_yunet_2023mar_frame.onnx")

add_custom_command(
  OUTPUT "${_model}" "${_frame_model}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${_models_dir}"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different "${_models_src}" "${_models_dir}/"
  COMMAND /usr/bin/python3 "${CMAKE_SOURCE_DIR}/tools/make_frame_model.py"
          "${_models_src}" "${_frame_model}"
  DEPENDS "${_models_src}" "${CMAKE_SOURCE_DIR}/tools/make_frame_model.py"
  COMMENT "Deriving the frame network"
  VERBATIM)

set(_layout_outputs "${_model}" "${_frame_model}")

if(EXISTS "${VEILMARK_ORT_LIBRARY}")
  set(_ort_dst "${VEILMARK_PROGRAM_DIR}/lib/libonnxruntime.so.1")
  add_custom_command(
    OUTPUT "${_ort_dst}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${VEILMARK_PROGRAM_DIR}/lib"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${VEILMARK_ORT_LIBRARY}" "${_ort_dst}"
    DEPENDS "${VEILMARK_ORT_LIBRARY}"
    COMMENT "Installing ONNX Runtime beside the program"
    VERBATIM)
  list(APPEND _layout_outputs "${_ort_dst}")
else()
  message(WARNING "ONNX Runtime not found at ${VEILMARK_ORT_LIBRARY}: run scripts/setup.sh")
endif()

add_custom_target(program_layout ALL DEPENDS ${_layout_outputs})

# Folders copied as they are, and the system ffmpeg linked in.
find_program(FFMPEG_PROGRAM ffmpeg REQUIRED)
file(MAKE_DIRECTORY "${VEILMARK_PROGRAM_DIR}/assets" "${VEILMARK_PROGRAM_DIR}/locale"
     "${VEILMARK_PROGRAM_DIR}/translations")
file(CREATE_LINK "${FFMPEG_PROGRAM}" "${VEILMARK_PROGRAM_DIR}/assets/ffmpeg" SYMBOLIC)
set(_copy "${CMAKE_SOURCE_DIR}/cmake/copy_dir_if_present.cmake")
add_custom_target(program_files ALL
  COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_SOURCE_DIR}/assets -DDST=${VEILMARK_PROGRAM_DIR}/assets -P ${_copy}
  COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_SOURCE_DIR}/locale -DDST=${VEILMARK_PROGRAM_DIR}/locale -P ${_copy}
  VERBATIM)

# The toolkit's own translations (qtbase_*.qm and friends).
set(_qt_tr_dir "/usr/share/qt6/translations")
if(EXISTS "${_qt_tr_dir}")
  file(GLOB _qt_qm "${_qt_tr_dir}/qtbase_*.qm" "${_qt_tr_dir}/qt_*.qm" "${_qt_tr_dir}/qtmultimedia_*.qm")
  file(COPY ${_qt_qm} DESTINATION "${VEILMARK_PROGRAM_DIR}/translations")
endif()
