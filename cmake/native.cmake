# The ROM segment table is generated from data/rom_segments.csv.
set(MQ_ROM_SEGMENTS_CSV ${CMAKE_SOURCE_DIR}/data/rom_segments.csv)
set(MQ_ROM_SEGMENTS_H ${CMAKE_BINARY_DIR}/generated/rom_segments.h)
add_custom_command(
  OUTPUT ${MQ_ROM_SEGMENTS_H}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/rom_segments.py generate ${MQ_ROM_SEGMENTS_CSV} ${MQ_ROM_SEGMENTS_H}
  DEPENDS ${MQ_ROM_SEGMENTS_CSV} ${CMAKE_SOURCE_DIR}/tools/rom_segments.py
  COMMENT "Generating the ROM segment table"
  VERBATIM)
target_sources(marrowquist_core PRIVATE ${MQ_ROM_SEGMENTS_H})
