# cmake -DSRC=... -DDST=... -P copy_dir_if_present.cmake
if(EXISTS "${SRC}")
  file(COPY "${SRC}/" DESTINATION "${DST}")
endif()
