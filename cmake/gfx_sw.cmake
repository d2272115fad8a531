# The software renderer's pixel loops run about a sixth faster at -O3 (more
# unrolling and inlining across the lanes); the arithmetic stays plain IEEE,
# as the exactness flags keep it. Debug builds stay as they are.
set_source_files_properties(${CMAKE_SOURCE_DIR}/port/host/gfx_sw.cpp PROPERTIES
  COMPILE_OPTIONS "$<$<NOT:$<CONFIG:Debug>>:-O3>")
