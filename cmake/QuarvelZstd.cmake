# zstd, as the target quarvel_zstd.
#
# Natively it is Debian's libzstd (pkg-config): the server compresses and writes patches with it,
# and the launcher's portable decoding step is tested and fuzzed against it.
#
# For Windows only its decompression half is built, statically, from Debian's own source package,
# which `./run setup` fetches with apt into build/deps/zstd (QUARVEL_ZSTD_SOURCE). Left out: the
# compressor, the dictionary builder, the legacy formats, threads, tracing and the hand-written
# assembly (a GNU-as file for System V hosts).
if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(QUARVEL_LIBZSTD REQUIRED IMPORTED_TARGET GLOBAL libzstd)
  add_library(quarvel_zstd INTERFACE)
  target_link_libraries(quarvel_zstd INTERFACE PkgConfig::QUARVEL_LIBZSTD)
  add_library(quarvel_zstd_compress ALIAS quarvel_zstd)
  return()
endif()

set(QUARVEL_ZSTD_SOURCE "${PROJECT_SOURCE_DIR}/build/deps/zstd" CACHE PATH
    "Debian's zstd source package, unpacked (./run setup fetches it)")
if(NOT EXISTS "${QUARVEL_ZSTD_SOURCE}/lib/zstd.h")
  message(FATAL_ERROR "zstd's source is missing at ${QUARVEL_ZSTD_SOURCE}: run ./run setup")
endif()
set(_zstd_lib "${QUARVEL_ZSTD_SOURCE}/lib")
add_library(quarvel_zstd STATIC
  ${_zstd_lib}/common/debug.c
  ${_zstd_lib}/common/entropy_common.c
  ${_zstd_lib}/common/error_private.c
  ${_zstd_lib}/common/fse_decompress.c
  ${_zstd_lib}/common/xxhash.c
  ${_zstd_lib}/common/zstd_common.c
  ${_zstd_lib}/decompress/huf_decompress.c
  ${_zstd_lib}/decompress/zstd_ddict.c
  ${_zstd_lib}/decompress/zstd_decompress.c
  ${_zstd_lib}/decompress/zstd_decompress_block.c)
target_include_directories(quarvel_zstd SYSTEM PUBLIC ${_zstd_lib})
# DYNAMIC_BMI2=0: no second, BMI2 copy of the hot decoding loops (40 KB of the launcher's budget;
# decoding stays many times faster than any download).
target_compile_definitions(quarvel_zstd PRIVATE
  ZSTD_LEGACY_SUPPORT=0 ZSTD_DISABLE_ASM ZSTD_NO_TRACE XXH_NAMESPACE=ZSTD_ DYNAMIC_BMI2=0)
# Someone else's code: its warnings are not ours to fix.
target_compile_options(quarvel_zstd PRIVATE -w)

# The compressor, for the Windows tests only (they make files and patches to serve); no shipped
# program links it.
if(QUARVEL_TESTS AND NOT QUARVEL_FUZZ)
  file(GLOB _zstd_compress_sources ${_zstd_lib}/compress/*.c)
  list(FILTER _zstd_compress_sources EXCLUDE REGEX "zstdmt_compress\\.c$")
  add_library(quarvel_zstd_compress STATIC ${_zstd_compress_sources})
  target_link_libraries(quarvel_zstd_compress PUBLIC quarvel_zstd)
  target_compile_definitions(quarvel_zstd_compress PRIVATE ZSTD_DISABLE_ASM XXH_NAMESPACE=ZSTD_)
  target_compile_options(quarvel_zstd_compress PRIVATE -w)
endif()
