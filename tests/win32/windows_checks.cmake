# Windows-side checks driven from the Linux build, included by the top-level
# CMakeLists.txt: the image-end tests on MinGW-built programs. Left out when
# MinGW is missing.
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

# The window test and the Windows product's own checks (imports, the runs
# under Wine) live in the MinGW builds: cmake/windows_product.cmake.
