# The inflate benchmark compares with zlib's inflate; zlib is linked into the
# benchmark program only. bench/ is added after this file is included, so the
# link is deferred to the end of the top directory.
if(MQ_BENCH AND NOT MQ_SANITIZE)
  pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL
    target_link_libraries marrowquist_bench PRIVATE PkgConfig::ZLIB)
endif()
