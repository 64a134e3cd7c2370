# The payload's codecs: libzstd and liblzma, linked statically so that the
# stock engine needs nothing on the user's machine beyond the system's own
# libraries. Included by the top-level CMakeLists.txt; defines
#
#   setup32_zstd, setup32_lzma                    the decoders (every build)
#   setup32_zstd_encoder, setup32_lzma_encoder    the encoders (Linux only:
#                                                 quarry packs; they bring the
#                                                 decoders along)
#
# By default both come from Debian's source packages, fetched once into a
# cache below the build (cmake/fetch-debian-source.sh) with an apt
# configuration of the cache's own made from this machine's apt sources; a
# second configure finds them there and fetches nothing. Debian ships no
# Windows build of either, and its Linux static libraries carry what an
# engine never runs (every zstd format since 0.5, -O3 copies of every loop):
# some 150 KB packed, more than the whole engine may add to a setup. So the
# decoders are built here for size, and the encoders (Linux, for quarry) from
# the same sources for speed, beside them: one copy of each function in every
# program. SETUP32_CODECS_FROM_SOURCE=OFF (Linux) links Debian's libzstd-dev
# and liblzma-dev static libraries instead.
option(SETUP32_CODECS_FROM_SOURCE "Build libzstd and liblzma from Debian's source packages (always so for MinGW)" ON)

if(NOT WIN32 AND NOT SETUP32_CODECS_FROM_SOURCE)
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
    IMPORTED_LOCATION ${SETUP32_ZSTD_LIBRARY} INTERFACE_INCLUDE_DIRECTORIES ${SETUP32_ZSTD_INCLUDE})
  add_library(setup32_lzma STATIC IMPORTED GLOBAL)
  set_target_properties(setup32_lzma PROPERTIES
    IMPORTED_LOCATION ${SETUP32_LZMA_LIBRARY} INTERFACE_INCLUDE_DIRECTORIES ${SETUP32_LZMA_INCLUDE}
    INTERFACE_LINK_LIBRARIES Threads::Threads)
  add_library(setup32_zstd_encoder INTERFACE)
  target_link_libraries(setup32_zstd_encoder INTERFACE setup32_zstd)
  add_library(setup32_lzma_encoder INTERFACE)
  target_link_libraries(setup32_lzma_encoder INTERFACE setup32_lzma)
  return()
endif()

# --- from Debian's source packages -------------------------------------------
set(SETUP32_CODEC_SOURCE_CACHE ${CMAKE_BINARY_DIR}/debian-source CACHE PATH
    "Where Debian's libzstd and xz-utils source packages are fetched and unpacked (kept between configures)")
# Their code, their warnings: our -Werror is not applied.
function(setup32_codec_library name optimisation)
  add_library(${name} STATIC ${ARGN})
  set_target_properties(${name} PROPERTIES COMPILE_WARNING_AS_ERROR OFF C_STANDARD 99)
  target_compile_options(${name} PRIVATE ${optimisation} -w)
  # Their C carries no unwinding tables, so on Windows too the engine's link
  # can drop the functions it never calls (the top-level file sets this for
  # the other builds).
  if(WIN32)
    target_compile_options(${name} PRIVATE -ffunction-sections -fdata-sections -fno-asynchronous-unwind-tables -fno-unwind-tables)
  endif()
endfunction()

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
  message(FATAL_ERROR "The build compiles libzstd and liblzma from Debian's source packages "
                      "(${specs}), which could not be fetched into ${SETUP32_CODEC_SOURCE_CACHE}: see the "
                      "message above. apt-get must reach this machine's apt sources once; later configures "
                      "take the sources from that folder.")
endif()
string(REPLACE "\n" ";" dirs "${dirs}")
list(GET dirs 0 ZSTD_SOURCE_DIR)
list(GET dirs 1 XZ_SOURCE_DIR)
message(STATUS "Payload codecs from ${ZSTD_SOURCE_DIR} and ${XZ_SOURCE_DIR}")

enable_language(C)
set(zstd_lib ${ZSTD_SOURCE_DIR}/lib)
set(xz_lib ${XZ_SOURCE_DIR}/src/liblzma)

# The engine travels in every setup: by default the decoders leave out what
# trades size for speed (zstd's second Huffman decoder, its long-offset
# sequence decoder and the BMI2 copies of its loops; xz's CRC tables, made
# at start instead, but for CRC-32's on Linux: see below). Under Wine a 53 MB
# tar decodes as fast either way.
option(SETUP32_SMALL_CODECS "Payload decoders without their size-for-speed parts" ON)

# --- zstd: the frame decoder (no legacy formats, no assembly: its .S is for
# ELF and Mach-O only) --------------------------------------------------------
set(zstd_definitions ZSTD_LEGACY_SUPPORT=0 ZSTD_DISABLE_ASM ZSTD_TRACE=0 XXH_NAMESPACE=ZSTD_ NDEBUG
    # The stream layer words its own messages from the codes.
    ZSTD_STRIP_ERROR_STRINGS)
setup32_codec_library(setup32_zstd -Os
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
target_compile_definitions(setup32_zstd PRIVATE ${zstd_definitions})
if(SETUP32_SMALL_CODECS)
  target_compile_definitions(setup32_zstd PRIVATE
    HUF_FORCE_DECOMPRESS_X1 ZSTD_FORCE_DECOMPRESS_SEQUENCES_SHORT DYNAMIC_BMI2=0)
endif()
if(NOT WIN32)
  # The content checksum reads every byte once more: at -Os its loads are
  # calls, a tenth of a Linux install's time for a few hundred bytes.
  set_source_files_properties(${zstd_lib}/common/xxhash.c PROPERTIES COMPILE_OPTIONS -O2)
endif()

# --- liblzma: the .xz container, the LZMA2 and LZMA1 decoders, the CRC32,
# CRC64 and SHA-256 checks; no branch filters, no threads --------------------
set(xz_definitions
  HAVE_CHECK_CRC32 HAVE_CHECK_CRC64 HAVE_CHECK_SHA256
  HAVE_DECODERS HAVE_DECODER_LZMA1 HAVE_DECODER_LZMA2
  HAVE_STDBOOL_H HAVE__BOOL HAVE_STDINT_H HAVE_INTTYPES_H
  HAVE___BUILTIN_BSWAPXX HAVE___BUILTIN_ASSUME_ALIGNED TUKLIB_FAST_UNALIGNED_ACCESS
  TUKLIB_SYMBOL_PREFIX=lzma_ NDEBUG)
if(NOT WIN32)
  # The filter table the decoders share with the encoders lists both.
  list(APPEND xz_definitions HAVE_ENCODERS HAVE_ENCODER_LZMA1 HAVE_ENCODER_LZMA2
       HAVE_MF_BT2 HAVE_MF_BT3 HAVE_MF_BT4 HAVE_MF_HC3 HAVE_MF_HC4)
endif()
# On Windows the small CRCs (their tables made at start, HAVE_SMALL): the
# engine's share there is nearly spent, and under Wine the checks are no
# measurable part of an install. The Linux engine carries CRC-32's tables
# (7 KB packed): bytewise, the seal's CRC-32 was a tenth of a zstd install's
# time. Its CRC-64, xz's check, stays bytewise: its tables would leave the
# engine's share no room.
if(SETUP32_SMALL_CODECS AND WIN32)
  set(xz_crc ${xz_lib}/check/crc32_small.c ${xz_lib}/check/crc64_small.c)
  set_source_files_properties(${xz_crc} PROPERTIES COMPILE_DEFINITIONS HAVE_SMALL)
elseif(SETUP32_SMALL_CODECS)
  set(xz_crc ${xz_lib}/check/crc32_fast.c ${xz_lib}/check/crc32_table.c ${xz_lib}/check/crc64_small.c)
else()
  set(xz_crc ${xz_lib}/check/crc32_fast.c ${xz_lib}/check/crc32_table.c
             ${xz_lib}/check/crc64_fast.c ${xz_lib}/check/crc64_table.c)
endif()
set(xz_private_includes ${xz_lib}/common ${xz_lib}/check ${xz_lib}/lz ${xz_lib}/lzma ${xz_lib}/rangecoder
    ${xz_lib}/delta ${xz_lib}/simple ${XZ_SOURCE_DIR}/src/common)
setup32_codec_library(setup32_lzma -Os
  ${xz_lib}/check/check.c
  ${xz_crc}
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
target_include_directories(setup32_lzma PRIVATE ${xz_private_includes})
# LZMA_API_STATIC: a static library, not a DLL's imports.
target_compile_definitions(setup32_lzma PUBLIC LZMA_API_STATIC)
target_compile_definitions(setup32_lzma PRIVATE ${xz_definitions})

if(WIN32)
  return()
endif()

# --- Linux: the encoders, for quarry, compiled for speed, with threads --------
find_package(Threads REQUIRED)
setup32_codec_library(setup32_zstd_encoder -O2
  ${zstd_lib}/common/pool.c
  ${zstd_lib}/common/threading.c
  ${zstd_lib}/compress/fse_compress.c
  ${zstd_lib}/compress/hist.c
  ${zstd_lib}/compress/huf_compress.c
  ${zstd_lib}/compress/zstd_compress.c
  ${zstd_lib}/compress/zstd_compress_literals.c
  ${zstd_lib}/compress/zstd_compress_sequences.c
  ${zstd_lib}/compress/zstd_compress_superblock.c
  ${zstd_lib}/compress/zstd_double_fast.c
  ${zstd_lib}/compress/zstd_fast.c
  ${zstd_lib}/compress/zstd_lazy.c
  ${zstd_lib}/compress/zstd_ldm.c
  ${zstd_lib}/compress/zstd_opt.c
  ${zstd_lib}/compress/zstdmt_compress.c)
target_compile_definitions(setup32_zstd_encoder PRIVATE ${zstd_definitions} ZSTD_MULTITHREAD)
target_link_libraries(setup32_zstd_encoder PUBLIC setup32_zstd Threads::Threads)

set(xz_lz_encoder ${xz_lib}/lz/lz_encoder.c ${xz_lib}/lz/lz_encoder_mf.c)
setup32_codec_library(setup32_lzma_encoder -O2
  ${xz_lib}/common/block_buffer_encoder.c
  ${xz_lib}/common/block_encoder.c
  ${xz_lib}/common/block_header_encoder.c
  ${xz_lib}/common/easy_preset.c
  ${xz_lib}/common/filter_encoder.c
  ${xz_lib}/common/filter_flags_encoder.c
  ${xz_lib}/common/index.c
  ${xz_lib}/common/index_encoder.c
  ${xz_lib}/common/outqueue.c
  ${xz_lib}/common/stream_encoder.c
  ${xz_lib}/common/stream_encoder_mt.c
  ${xz_lib}/common/stream_flags_encoder.c
  ${xz_lib}/common/vli_encoder.c
  ${xz_lz_encoder}
  ${xz_lib}/lzma/fastpos_table.c
  ${xz_lib}/lzma/lzma2_encoder.c
  ${xz_lib}/lzma/lzma_encoder.c
  ${xz_lib}/lzma/lzma_encoder_optimum_fast.c
  ${xz_lib}/lzma/lzma_encoder_optimum_normal.c
  ${xz_lib}/lzma/lzma_encoder_presets.c
  ${xz_lib}/rangecoder/price_table.c)
target_include_directories(setup32_lzma_encoder PRIVATE ${xz_private_includes})
target_compile_definitions(setup32_lzma_encoder PRIVATE ${xz_definitions}
  MYTHREAD_POSIX HAVE_CLOCK_GETTIME HAVE_CLOCK_MONOTONIC HAVE_PTHREAD_CONDATTR_SETCLOCK)
target_link_libraries(setup32_lzma_encoder PUBLIC setup32_lzma Threads::Threads)
