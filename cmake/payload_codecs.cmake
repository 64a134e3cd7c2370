# The payload's codecs: libzstd and liblzma, linked statically so that the
# stock engine needs nothing on the user's machine beyond the system's own
# libraries. Included by the top-level CMakeLists.txt; defines two targets:
#
#   setup32_zstd   zstd.h and the library
#   setup32_lzma   lzma.h and the library
#
# Linux: Debian's libzstd-dev and liblzma-dev ship the static libraries
# (make deps). MinGW: Debian ships no Windows build of either, so the build
# compiles decoder-only libraries from Debian's source packages, fetched once
# into a cache below the build (cmake/fetch-debian-source.sh) with an apt
# configuration of the cache's own made from this machine's apt sources. A
# second configure finds them there and fetches nothing. The Windows builds
# only decode (the packer is quarry on Linux).

if(NOT WIN32)
  find_path(SETUP32_ZSTD_INCLUDE zstd.h)
  find_library(SETUP32_ZSTD_LIBRARY NAMES libzstd.a)
  find_path(SETUP32_LZMA_INCLUDE lzma.h)
  find_library(SETUP32_LZMA_LIBRARY NAMES liblzma.a)
  if(NOT SETUP32_ZSTD_INCLUDE OR NOT SETUP32_ZSTD_LIBRARY)
    message(FATAL_ERROR "libzstd's static library (libzstd.a) or zstd.h not found: install libzstd-dev (make deps)")
  endif()
  if(NOT SETUP32_LZMA_INCLUDE OR NOT SETUP32_LZMA_LIBRARY)
    message(FATAL_ERROR "liblzma's static library (liblzma.a) or lzma.h not found: install liblzma-dev (make deps)")
  endif()
  find_package(Threads REQUIRED)
  add_library(setup32_zstd STATIC IMPORTED GLOBAL)
  set_target_properties(setup32_zstd PROPERTIES
    IMPORTED_LOCATION ${SETUP32_ZSTD_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${SETUP32_ZSTD_INCLUDE}
    # The library's multithreaded compressor.
    INTERFACE_LINK_LIBRARIES Threads::Threads)
  add_library(setup32_lzma STATIC IMPORTED GLOBAL)
  set_target_properties(setup32_lzma PROPERTIES
    IMPORTED_LOCATION ${SETUP32_LZMA_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${SETUP32_LZMA_INCLUDE}
    INTERFACE_LINK_LIBRARIES Threads::Threads)
  return()
endif()

# --- MinGW: decoder-only libraries from Debian's source packages -------------
set(SETUP32_CODEC_SOURCE_CACHE ${CMAKE_BINARY_DIR}/debian-source CACHE PATH
    "Where Debian's libzstd and xz-utils source packages are fetched and unpacked (kept between configures)")

# The same versions as the Linux build's libraries where this machine has
# their -dev packages; otherwise the newest its sources carry.
set(specs)
foreach(pair "libzstd-dev;libzstd" "liblzma-dev;xz-utils")
  list(GET pair 0 dev)
  list(GET pair 1 source)
  execute_process(COMMAND dpkg-query -W -f=\${source:Version} ${dev}
                  OUTPUT_VARIABLE version RESULT_VARIABLE found ERROR_QUIET)
  if(found EQUAL 0 AND version)
    list(APPEND specs ${source}=${version})
  else()
    list(APPEND specs ${source})
  endif()
endforeach()

execute_process(COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/fetch-debian-source.sh ${SETUP32_CODEC_SOURCE_CACHE} ${specs}
                OUTPUT_VARIABLE dirs RESULT_VARIABLE fetched OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT fetched EQUAL 0)
  message(FATAL_ERROR "The Windows build compiles libzstd and liblzma from Debian's source packages "
                      "(${specs}), which could not be fetched into ${SETUP32_CODEC_SOURCE_CACHE}: see the "
                      "message above. apt-get must reach this machine's apt sources once; later configures "
                      "take the sources from that folder.")
endif()
string(REPLACE "\n" ";" dirs "${dirs}")
list(GET dirs 0 ZSTD_SOURCE_DIR)
list(GET dirs 1 XZ_SOURCE_DIR)
message(STATUS "Payload codecs for Windows from ${ZSTD_SOURCE_DIR} and ${XZ_SOURCE_DIR}")

enable_language(C)

# zstd: the frame decoder alone (no legacy formats, no dictionary builder,
# no assembly: its .S is for ELF and Mach-O).
set(zstd_lib ${ZSTD_SOURCE_DIR}/lib)
add_library(setup32_zstd STATIC
  ${zstd_lib}/common/debug.c
  ${zstd_lib}/common/entropy_common.c
  ${zstd_lib}/common/error_private.c
  ${zstd_lib}/common/fse_decompress.c
  ${zstd_lib}/common/xxhash.c
  ${zstd_lib}/common/zstd_common.c
  ${zstd_lib}/decompress/huf_decompress.c
  ${zstd_lib}/decompress/zstd_ddict.c
  ${zstd_lib}/decompress/zstd_decompress.c
  ${zstd_lib}/decompress/zstd_decompress_block.c)
target_include_directories(setup32_zstd SYSTEM PUBLIC ${zstd_lib})
target_compile_definitions(setup32_zstd PRIVATE
  ZSTD_LEGACY_SUPPORT=0 ZSTD_DISABLE_ASM ZSTD_NO_TRACE ZSTD_TRACE=0 XXH_NAMESPACE=ZSTD_ NDEBUG
  # Our own messages name what went wrong (the stream layer maps the codes).
  ZSTD_STRIP_ERROR_STRINGS)

# liblzma: the .xz container with the LZMA2 (and LZMA1) decoders and the
# CRC32, CRC64 and SHA-256 checks; no encoders, no branch filters, no
# threads.
set(xz_lib ${XZ_SOURCE_DIR}/src/liblzma)
add_library(setup32_lzma STATIC
  ${xz_lib}/check/check.c
  ${xz_lib}/check/crc32_fast.c
  ${xz_lib}/check/crc32_table.c
  ${xz_lib}/check/crc64_fast.c
  ${xz_lib}/check/crc64_table.c
  ${xz_lib}/check/sha256.c
  ${xz_lib}/common/block_decoder.c
  ${xz_lib}/common/block_header_decoder.c
  ${xz_lib}/common/block_util.c
  ${xz_lib}/common/common.c
  ${xz_lib}/common/filter_common.c
  ${xz_lib}/common/filter_decoder.c
  ${xz_lib}/common/filter_flags_decoder.c
  ${xz_lib}/common/index_hash.c
  ${xz_lib}/common/stream_decoder.c
  ${xz_lib}/common/stream_flags_common.c
  ${xz_lib}/common/stream_flags_decoder.c
  ${xz_lib}/common/vli_decoder.c
  ${xz_lib}/common/vli_size.c
  ${xz_lib}/lz/lz_decoder.c
  ${xz_lib}/lzma/lzma_decoder.c
  ${xz_lib}/lzma/lzma2_decoder.c)
target_include_directories(setup32_lzma SYSTEM PUBLIC ${xz_lib}/api)
target_include_directories(setup32_lzma PRIVATE
  ${xz_lib}/common ${xz_lib}/check ${xz_lib}/lz ${xz_lib}/lzma ${xz_lib}/rangecoder ${xz_lib}/delta ${xz_lib}/simple
  ${XZ_SOURCE_DIR}/src/common)
# LZMA_API_STATIC: a static library, not a DLL's imports.
target_compile_definitions(setup32_lzma PUBLIC LZMA_API_STATIC)
target_compile_definitions(setup32_lzma PRIVATE
  HAVE_CHECK_CRC32 HAVE_CHECK_CRC64 HAVE_CHECK_SHA256
  HAVE_DECODERS HAVE_DECODER_LZMA1 HAVE_DECODER_LZMA2
  HAVE_STDBOOL_H HAVE__BOOL HAVE_STDINT_H HAVE_INTTYPES_H
  HAVE___BUILTIN_BSWAPXX HAVE___BUILTIN_ASSUME_ALIGNED TUKLIB_FAST_UNALIGNED_ACCESS
  TUKLIB_SYMBOL_PREFIX=lzma_ NDEBUG)

# Their code, their warnings: compiled for size, our -Werror not applied.
foreach(t setup32_zstd setup32_lzma)
  set_target_properties(${t} PROPERTIES COMPILE_WARNING_AS_ERROR OFF C_STANDARD 99)
  target_compile_options(${t} PRIVATE -Os -w)
endforeach()
