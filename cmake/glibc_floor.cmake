# The Linux programs a user starts (setup32, the stock engine, the demo
# engine) need nothing newer than glibc 2.17: the functions a newer glibc
# versioned anew, or that old ones lack, are wrapped at the link and bound
# to their oldest version (platform/posix/glibc_floor.cpp says why each).
# Not for the sanitizer builds, whose runtimes need the build machine's
# glibc anyway, and only on x86_64, which the wrappers are written for.
set(SETUP32_GLIBC_FLOOR_WRAPPED
  __libc_start_main stat lstat fstat fstat64 fstatat pthread_once __pthread_key_create
  __libc_single_threaded _dl_find_object getrandom getentropy arc4random)

# The wrappers are compiled once, as objects that each program links: the
# linker must take them whether or not a symbol asks for them by then.
if(NOT WIN32 AND NOT SETUP32_SANITIZE AND CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  add_library(setup32_glibc_floor OBJECT ${CMAKE_SOURCE_DIR}/platform/posix/glibc_floor.cpp)
  target_compile_options(setup32_glibc_floor PRIVATE ${SETUP32_STUB_SIZE_OPTIONS})
endif()

function(setup32_glibc_floor target)
  if(NOT TARGET setup32_glibc_floor)
    return()
  endif()
  target_link_libraries(${target} PRIVATE setup32_glibc_floor)
  foreach(name ${SETUP32_GLIBC_FLOOR_WRAPPED})
    target_link_options(${target} PRIVATE -Wl,--wrap=${name})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY SETUP32_GLIBC_FLOOR_PROGRAMS ${target})
endfunction()
