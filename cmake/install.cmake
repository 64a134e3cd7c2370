# Manual pages, install rules and the Debian package (included by the
# top-level CMakeLists.txt in the Linux build). The installed layout:
#   bin/quarry
#   lib/setup32/setup32, setup32-engine                      (Linux, stripped)
#   lib/setup32/setup32-win32.exe, setup32-win64.exe,
#               setup32-engine-win32.exe, setup32-engine-win64.exe
#   share/man/man1/quarry.1.gz, setup32.1.gz
#   share/doc/setup32/copyright, changelog.gz                 (docs/debian/)
# quarry looks for the stubs and engines in <its folder>/../lib/setup32/.
# The Windows programs come from the MinGW build trees (make build-win32
# build-win64); `make install` builds them first.

# --- manual pages -----------------------------------------------------------------
# quarry's is drawn from its --help texts by help2man; setup32 takes no
# arguments, so its page is written by hand.
find_program(SETUP32_HELP2MAN help2man)
if(NOT SETUP32_HELP2MAN)
  message(FATAL_ERROR "help2man is missing (Debian package help2man; make deps installs it)")
endif()
set(SETUP32_MAN_DIR ${CMAKE_BINARY_DIR}/man)
configure_file(docs/man/setup32.1.in ${SETUP32_MAN_DIR}/setup32.1 @ONLY)
add_custom_command(
  OUTPUT ${SETUP32_MAN_DIR}/quarry.1
  COMMAND ${CMAKE_SOURCE_DIR}/tools/man/quarry-man.sh $<TARGET_FILE:quarry> ${PROJECT_VERSION}
          ${SETUP32_MAN_DIR}/quarry.1
  DEPENDS quarry ${CMAKE_SOURCE_DIR}/tools/man/quarry-man.sh ${CMAKE_SOURCE_DIR}/tools/man/quarry.h2m
  COMMENT "quarry.1 from quarry --help"
  VERBATIM)
# Installed compressed, as Debian's policy asks (gzip -9, no name or time
# inside: the same bytes from every build).
find_program(SETUP32_GZIP gzip REQUIRED)
set(SETUP32_MAINTAINER "setup32 maintainers <maintainers@setup32.invalid>")
set(SETUP32_DOC_DIR ${CMAKE_BINARY_DIR}/doc)
configure_file(docs/debian/changelog.in ${SETUP32_DOC_DIR}/changelog @ONLY)
set(SETUP32_GZIPPED)
foreach(file ${SETUP32_MAN_DIR}/quarry.1 ${SETUP32_MAN_DIR}/setup32.1 ${SETUP32_DOC_DIR}/changelog)
  add_custom_command(OUTPUT ${file}.gz
    COMMAND ${SETUP32_GZIP} -9nkf ${file}
    DEPENDS ${file}
    VERBATIM)
  list(APPEND SETUP32_GZIPPED ${file}.gz)
endforeach()
add_custom_target(man ALL DEPENDS ${SETUP32_GZIPPED})

# --- install rules ------------------------------------------------------------------
set(SETUP32_WIN32_BIN ${CMAKE_SOURCE_DIR}/build-win32/bin CACHE PATH "bin folder of the i686 MinGW build")
set(SETUP32_WIN64_BIN ${CMAKE_SOURCE_DIR}/build-win64/bin CACHE PATH "bin folder of the x86_64 MinGW build")
set(SETUP32_LIB_DIR lib/setup32)

install(TARGETS quarry RUNTIME DESTINATION bin)
install(TARGETS setup32 stock_engine RUNTIME DESTINATION ${SETUP32_LIB_DIR})
foreach(arch win32 win64)
  string(TOUPPER ${arch} ARCH)
  install(PROGRAMS ${SETUP32_${ARCH}_BIN}/setup32.exe DESTINATION ${SETUP32_LIB_DIR} RENAME setup32-${arch}.exe)
  install(PROGRAMS ${SETUP32_${ARCH}_BIN}/setup32-engine.exe DESTINATION ${SETUP32_LIB_DIR}
          RENAME setup32-engine-${arch}.exe)
endforeach()
install(FILES ${SETUP32_MAN_DIR}/quarry.1.gz ${SETUP32_MAN_DIR}/setup32.1.gz DESTINATION share/man/man1)
install(FILES ${CMAKE_SOURCE_DIR}/docs/debian/copyright ${SETUP32_DOC_DIR}/changelog.gz DESTINATION share/doc/setup32)
# The Linux programs are installed stripped (the MinGW builds strip theirs
# when they link). Whatever the install is asked for, --strip or not.
install(CODE "
  foreach(program bin/quarry ${SETUP32_LIB_DIR}/setup32 ${SETUP32_LIB_DIR}/setup32-engine)
    execute_process(COMMAND ${CMAKE_STRIP} --strip-unneeded \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${program}\"
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR \"cannot strip \${program}\")
    endif()
  endforeach()")

# --- the Debian package (make package) ------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME setup32)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${SETUP32_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "self-extracting setup bootstrapper and its authoring tool quarry")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "quarry makes setups: a small stub (Linux or Windows) with an archive and a\n payload appended, which expands an installer engine and runs it.")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The Linux programs carry their C++ runtime; the C library is what they need.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)
