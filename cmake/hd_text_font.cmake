# HD text's built-in font, embedded whole into the program at build time.
find_file(MQ_HD_TEXT_FONT DejaVuSans-Bold.ttf PATHS /usr/share/fonts/truetype/dejavu NO_DEFAULT_PATH REQUIRED)
set_source_files_properties(${CMAKE_SOURCE_DIR}/port/host/hd_text.cpp PROPERTIES
  OBJECT_DEPENDS ${MQ_HD_TEXT_FONT}
  COMPILE_DEFINITIONS "MQ_HD_TEXT_FONT=\"${MQ_HD_TEXT_FONT}\"")
