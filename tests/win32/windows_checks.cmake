# Windows-side checks driven from the Linux build, included by the top-level
# CMakeLists.txt: the image-end tests on MinGW-built programs, and (unless
# this is the sanitizer build) the window test program built for x86_64
# Windows and run under Wine. Each part is left out when its tools are
# missing.
find_program(SETUP32_MINGW32_CXX i686-w64-mingw32-g++)
find_program(SETUP32_MINGW64_CXX x86_64-w64-mingw32-g++)

# Small stripped programs with the marker among their constants, one per
# architecture; the i686 one is a GUI program like the shipped setup.
set(SETUP32_PE_SAMPLE_DIR ${CMAKE_BINARY_DIR}/pe-samples)
set(SETUP32_PE_SAMPLES)
foreach(arch 32 64)
  if(SETUP32_MINGW${arch}_CXX)
    set(out ${SETUP32_PE_SAMPLE_DIR}/pe_sample${arch}.exe)
    if(arch STREQUAL 32)
      set(subsystem -mwindows)
    else()
      set(subsystem -mconsole)
    endif()
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${SETUP32_PE_SAMPLE_DIR}
      COMMAND ${SETUP32_MINGW${arch}_CXX} -std=c++20 -O2 -Wall -Wextra -Werror -static -s
              ${subsystem} -I${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests/win32/pe_sample.cpp -o ${out}
      DEPENDS ${CMAKE_SOURCE_DIR}/tests/win32/pe_sample.cpp
      COMMENT "MinGW: pe_sample${arch}.exe")
    list(APPEND SETUP32_PE_SAMPLES ${out})
  endif()
endforeach()

if(TARGET pe_image_test)
  target_compile_definitions(pe_image_test PRIVATE
    SETUP32_PE_SAMPLE_DIR="${SETUP32_PE_SAMPLE_DIR}"
    SETUP32_SIGN_CHECK="${CMAKE_SOURCE_DIR}/tests/win32/sign-check.sh")
  if(SETUP32_PE_SAMPLES)
    add_custom_target(setup32_pe_samples DEPENDS ${SETUP32_PE_SAMPLES})
    add_dependencies(pe_image_test setup32_pe_samples)
  endif()
endif()

# The window module built for i686, the architecture the setup ships for:
# warning-free, and importing only system DLLs. (It cannot run here: these
# machines have no 32-bit Wine.)
if(SETUP32_MINGW32_CXX AND SETUP32_TESTS)
  set(window32 ${SETUP32_PE_SAMPLE_DIR}/window_test32.exe)
  add_custom_command(OUTPUT ${window32}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${SETUP32_PE_SAMPLE_DIR}
    COMMAND ${SETUP32_MINGW32_CXX} -std=c++20 -O2 -Wall -Wextra -Werror -static -s
            -I${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests/win32/window_test.cpp
            ${CMAKE_SOURCE_DIR}/app/win32/setup_window.cpp -luser32 -lgdi32 -o ${window32}
    DEPENDS ${CMAKE_SOURCE_DIR}/tests/win32/window_test.cpp
            ${CMAKE_SOURCE_DIR}/app/win32/setup_window.cpp
            ${CMAKE_SOURCE_DIR}/app/win32/setup_window.h
    COMMENT "MinGW: window_test32.exe")
  add_custom_target(setup32_window_test32 ALL DEPENDS ${window32})
  add_test(NAME win32_window_imports_i686
           COMMAND ${CMAKE_SOURCE_DIR}/tests/win32/check-imports.sh ${window32}
                   i686-w64-mingw32-objdump)
endif()

# The window test program, built by its own MinGW project under win64/ and
# run there under Wine (its screenshot: win64/setup-window.bmp).
set(SETUP32_WINE_TESTS_DEFAULT OFF)
if(SETUP32_MINGW64_CXX AND EXISTS /usr/lib/wine/wine64 AND NOT SETUP32_SANITIZE)
  set(SETUP32_WINE_TESTS_DEFAULT ON)
endif()
option(SETUP32_WINE_TESTS "Build the x86_64 Windows window test and run it under Wine"
       ${SETUP32_WINE_TESTS_DEFAULT})
if(SETUP32_WINE_TESTS AND SETUP32_TESTS)
  include(ExternalProject)
  ExternalProject_Add(setup32_win64_checks
    SOURCE_DIR ${CMAKE_SOURCE_DIR}/tests/win32
    BINARY_DIR ${CMAKE_BINARY_DIR}/win64
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/tests/win32/mingw-x86_64.cmake
               -DCMAKE_BUILD_TYPE=Release
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)
  add_test(NAME win64_window_checks
           COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${CMAKE_BINARY_DIR}/win64 --output-on-failure)
  set_tests_properties(win64_window_checks PROPERTIES TIMEOUT 600)
endif()
