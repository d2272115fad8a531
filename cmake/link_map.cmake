# The link map placeholder: a row per "func_XXXXXXXX" key in the game's sources.
set(MQ_LINK_MAP_CPP ${CMAKE_BINARY_DIR}/generated/replay_link_map.cpp)
add_custom_command(
  OUTPUT ${MQ_LINK_MAP_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tools/link_map.py ${MQ_LINK_MAP_CPP} ${MQ_LIB_SOURCES}
  DEPENDS ${MQ_LIB_SOURCES} ${CMAKE_SOURCE_DIR}/tools/link_map.py
  COMMENT "Generating the link map placeholder"
  VERBATIM)
target_sources(marrowquist_core PRIVATE ${MQ_LINK_MAP_CPP})
