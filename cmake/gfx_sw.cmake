# The software renderer's pixel loops run about a sixth faster at -O3 (more
# unrolling and inlining across the lanes); the arithmetic stays plain IEEE,
# as the exactness flags keep it. Debug builds stay as they are. The loops
# built for each wider instruction set are held to the same level.
set_source_files_properties(
  ${CMAKE_SOURCE_DIR}/port/host/gfx_sw.cpp
  ${CMAKE_SOURCE_DIR}/port/host/gfx_sw_avx2.cpp
  ${CMAKE_SOURCE_DIR}/port/host/gfx_sw_avx512.cpp
  PROPERTIES COMPILE_OPTIONS "$<$<NOT:$<CONFIG:Debug>>:-O3>")
