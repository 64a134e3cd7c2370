# The Linux programs a user starts (setup32, the stock engine, the demo
# engine) need nothing newer than glibc 2.17: the functions a newer glibc
# versioned anew, or that old ones lack, are wrapped at the link and bound
# to their oldest version (platform/posix/glibc_floor.cpp says why each).
# Not for the sanitizer builds, whose runtimes need the build machine's
# glibc anyway, and only on x86_64, which the wrappers are written for.
set(SETUP32_GLIBC_FLOOR_WRAPPED
  __libc_start_main stat lstat fstat fstat64 fstatat pthread_once __pthread_key_create
  __libc_single_threaded _dl_find_object getrandom getentropy arc4random)

function(setup32_glibc_floor target)
  if(WIN32 OR SETUP32_SANITIZE OR NOT CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
    return()
  endif()
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/platform/posix/glibc_floor.cpp)
  foreach(name ${SETUP32_GLIBC_FLOOR_WRAPPED})
    target_link_options(${target} PRIVATE -Wl,--wrap=${name})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY SETUP32_GLIBC_FLOOR_PROGRAMS ${target})
endfunction()
