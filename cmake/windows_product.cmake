# The Windows product, included by the top-level CMakeLists.txt in a MinGW
# build (make build-win32: i686, the shipped setup; make build-win64: x86_64,
# which runs under Wine here). Everything is linked statically: the programs
# import nothing but the system's own DLLs.

# The Win32 seam is part of the platform library and the window of the app
# library (CMakeLists.txt); here are the programs and their checks.

set(SETUP32_WIN_STATIC -static -s)

# The setup's icon, manifest and version information (windres finds the
# files it names beneath the source tree).
enable_language(RC)
set(SETUP32_RESOURCES app/win32/setup32.rc)
set_source_files_properties(${SETUP32_RESOURCES} PROPERTIES
  OBJECT_DEPENDS "${CMAKE_SOURCE_DIR}/app/win32/setup32.ico;${CMAKE_SOURCE_DIR}/app/win32/setup32.manifest")
set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -I${CMAKE_SOURCE_DIR} -I${CMAKE_BINARY_DIR}/generated")

# The GUI subsystem: no console window.
add_executable(setup32 WIN32 app/win32/main.cpp ${SETUP32_RESOURCES})
# Optimised at the link (SETUP32_STUB_LINK_OPTIONS), the stub carries one
# copy of each inline function that many objects use (std::string's
# members), whichever library the linker meets first: the order of these
# changes its code by some 100 bytes and its file not at all.
target_link_libraries(setup32 PRIVATE setup32_platform setup32_app setup32_stub_runtime)
target_compile_options(setup32 PRIVATE ${SETUP32_STUB_COMPILE_OPTIONS})
target_link_options(setup32 PRIVATE ${SETUP32_WIN_STATIC} ${SETUP32_STUB_LINK_OPTIONS})
set_target_properties(setup32 PROPERTIES SETUP32_STUB_LTO_LINK ON)

# The stub starts no thread: it links the C++ runtime of the compilers'
# win32 thread model (libstdc++, libgcc, libgcc_eh and the start files of
# the -win32 compilers, which the g++-mingw-w64 packages install beside the
# -posix ones). The -posix runtime takes MinGW's POSIX threads library into
# every program, some 30 KB that the stub would carry for nothing; the rest
# of the build keeps the -posix compilers, whose threads the packer uses.
# The stub's objects name no POSIX thread call, so they link with either.
# -B puts that folder before the driver's own for libraries and start files.
string(REGEX REPLACE "-posix$" "-win32" SETUP32_WIN32_MODEL_CXX "${CMAKE_CXX_COMPILER}")
execute_process(COMMAND ${SETUP32_WIN32_MODEL_CXX} -print-libgcc-file-name
                OUTPUT_VARIABLE SETUP32_WIN32_MODEL_LIBGCC OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE SETUP32_WIN32_MODEL_RESULT ERROR_QUIET)
get_filename_component(SETUP32_WIN32_MODEL_RUNTIME "${SETUP32_WIN32_MODEL_LIBGCC}" DIRECTORY)
if(NOT SETUP32_WIN32_MODEL_RESULT EQUAL 0 OR NOT EXISTS "${SETUP32_WIN32_MODEL_RUNTIME}/libstdc++.a")
  message(FATAL_ERROR "The win32 thread model's C++ runtime was not found beside ${CMAKE_CXX_COMPILER} "
                      "(${SETUP32_WIN32_MODEL_CXX}): install g++-mingw-w64 (make deps)")
endif()
target_link_options(setup32 PRIVATE -B${SETUP32_WIN32_MODEL_RUNTIME}/)

# The programs of the top-level file, for Windows: quarry, the engines, the
# engine of bench/setup_vs_nsis.sh.
target_link_options(bench_stamp_engine PRIVATE ${SETUP32_WIN_STATIC})
target_link_options(quarry PRIVATE ${SETUP32_WIN_STATIC})
target_link_options(demo_engine PRIVATE ${SETUP32_WIN_STATIC})
# The stock engine: a windowed program (its progress is a window; no empty
# console shows). The author's console programs and batch files get a
# console of their own (platform/win32/run_command.cpp). On the stub's
# runtime (no thread library), optimised across its objects at the link as
# the stub is.
set_target_properties(stock_engine PROPERTIES WIN32_EXECUTABLE TRUE SETUP32_STUB_LTO_LINK ON)
target_link_options(stock_engine PRIVATE ${SETUP32_WIN_STATIC} -B${SETUP32_WIN32_MODEL_RUNTIME}/)

# --- checks ---------------------------------------------------------------------
enable_testing()
set(SETUP32_WIN_SCRIPTS ${CMAKE_SOURCE_DIR}/tests/win32)
set(SETUP32_WINE_SCRIPTS ${CMAKE_SOURCE_DIR}/tests/wine)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(SETUP32_OBJDUMP x86_64-w64-mingw32-objdump)
else()
  set(SETUP32_OBJDUMP i686-w64-mingw32-objdump)
endif()

# The window test program, from the same form code as the product.
# It carries the setup's manifest, so that it is laid out as the setup is.
add_executable(window_test tests/win32/window_test.cpp ${SETUP32_RESOURCES})
target_include_directories(window_test PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(window_test PRIVATE setup32_app)
target_link_options(window_test PRIVATE ${SETUP32_WIN_STATIC})

# The stock engine's progress window, made by its own display.
add_executable(progress_window_test tests/win32/progress_window_test.cpp)
target_link_libraries(progress_window_test PRIVATE setup32_engine)
target_link_options(progress_window_test PRIVATE ${SETUP32_WIN_STATIC})

# Stand-in engine and the driver that runs a program under Wine and answers
# its message boxes (tests/wine).
add_executable(standin_engine tests/wine/standin_engine.cpp)
target_link_options(standin_engine PRIVATE ${SETUP32_WIN_STATIC})
# Kills setups under Wine and checks what the next run removes.
add_executable(leftovers_test tests/wine/leftovers_test.cpp)
target_link_libraries(leftovers_test PRIVATE advapi32)
target_link_options(leftovers_test PRIVATE ${SETUP32_WIN_STATIC} -municode)
add_executable(wine_driver tests/wine/wine_driver.cpp)
target_include_directories(wine_driver PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(wine_driver PRIVATE user32 shell32)
target_link_options(wine_driver PRIVATE ${SETUP32_WIN_STATIC})
# Notes the arguments a program of the payload gets (tests/wine/stock_engine_e2e.sh).
add_executable(args_recorder tests/wine/args_recorder.cpp)
target_link_libraries(args_recorder PRIVATE shell32)
target_link_options(args_recorder PRIVATE ${SETUP32_WIN_STATIC})
# The tar payload's packing and expanding as a command (tests/wine/tar_tree_e2e.sh).
add_executable(tar_tree_tool tests/support/tar_tree_tool.cpp)
target_link_libraries(tar_tree_tool PRIVATE setup32_engine setup32_packer)
target_link_options(tar_tree_tool PRIVATE ${SETUP32_WIN_STATIC})

# The stock engine's solid-stream decoders alone (tests/wine/solid_decode.sh),
# linked here on both builds: the decoder-only codec libraries.
add_executable(solid_decode tests/wine/solid_decode.cpp)
target_link_libraries(solid_decode PRIVATE setup32_solid)
target_link_options(solid_decode PRIVATE ${SETUP32_WIN_STATIC})

foreach(program setup32 quarry demo_engine stock_engine window_test solid_decode)
  add_test(NAME imports_${program}
           COMMAND ${SETUP32_WIN_SCRIPTS}/check-imports.sh $<TARGET_FILE:${program}> ${SETUP32_OBJDUMP})
endforeach()
# The stock engine is a windowed program: no console window shows with it.
add_test(NAME subsystem_stock_engine
         COMMAND sh -c "${SETUP32_OBJDUMP} -p \"$1\" | grep -q 'Subsystem.*Windows GUI'" sh $<TARGET_FILE:stock_engine>)
# The manifest, the version information and the icon, read from the file.
add_test(NAME resources_setup32
         COMMAND ${SETUP32_WIN_SCRIPTS}/check-resources.py $<TARGET_FILE:setup32> ${PROJECT_VERSION})
set_tests_properties(resources_setup32 PROPERTIES SKIP_RETURN_CODE 77)
# The Wine runner's choice of loader for this build's programs, and its skip
# where the 32-bit one cannot run.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(SETUP32_WINE_LOADER wine64)
else()
  set(SETUP32_WINE_LOADER wine)
endif()
add_test(NAME wine_runner_loader
         COMMAND ${CMAKE_SOURCE_DIR}/tests/wine/runner_loader.sh $<TARGET_FILE:setup32> ${SETUP32_WINE_LOADER}
                 ${CMAKE_BINARY_DIR}/wine-runner)

# The level quarry make-setup --execution-level writes into the stub's manifest.
set(SETUP32_HOST_QUARRY "" CACHE FILEPATH "quarry built for this machine (makes the setups of the Wine tests)")
if(SETUP32_HOST_QUARRY)
  add_test(NAME execution_level_setup32
           COMMAND ${SETUP32_WIN_SCRIPTS}/check-execution-level.py ${SETUP32_HOST_QUARRY} $<TARGET_FILE:setup32>
                   $<TARGET_FILE:stock_engine> ${PROJECT_VERSION})
  set_tests_properties(execution_level_setup32 PROPERTIES SKIP_RETURN_CODE 77)
endif()

# Both builds run the same Wine suite, each in a 64-bit prefix of its own
# (the i686 programs under the 32-bit loader, as 64-bit Windows runs them);
# tests/wine/run-under-wine.sh picks the loader and skips, saying why, where
# the kernel cannot run 32-bit programs.
if(EXISTS /usr/lib/wine/wine64)
  set(SETUP32_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  add_test(NAME wine_window
           COMMAND ${SETUP32_WINE_SCRIPTS}/run-under-wine.sh --prefix ${SETUP32_WINEPREFIX} --timeout 120
                   $<TARGET_FILE:window_test> ${CMAKE_BINARY_DIR}/setup-window.bmp)
  add_test(NAME wine_progress_window
           COMMAND ${SETUP32_WINE_SCRIPTS}/run-under-wine.sh --prefix ${SETUP32_WINEPREFIX} --timeout 120
                   $<TARGET_FILE:progress_window_test>)
  # At 144 dpi, in a prefix of its own: scaled, not stretched.
  add_test(NAME wine_window_144dpi
           COMMAND ${SETUP32_WINE_SCRIPTS}/window_dpi.sh 144 $<TARGET_FILE:window_test>
                   ${SETUP32_WINEPREFIX}-144dpi ${CMAKE_BINARY_DIR}/setup-window-144dpi.bmp)
  set_tests_properties(wine_window_144dpi PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
  # One Wine case script as a test: its name, the script and its words, and
  # the folder (below the build) the script works in.
  set(SETUP32_WINE_TESTS)
  function(setup32_wine_case name work script)
    add_test(NAME ${name}
             COMMAND ${SETUP32_WINE_SCRIPTS}/${script} ${ARGN}
                     --bin ${CMAKE_BINARY_DIR}/bin --quarry "${SETUP32_HOST_QUARRY}"
                     --prefix ${SETUP32_WINEPREFIX} --work ${CMAKE_BINARY_DIR}/${work})
    set(SETUP32_WINE_TESTS ${SETUP32_WINE_TESTS} ${name} PARENT_SCOPE)
  endfunction()
  foreach(case handoff no-readme no-engine corrupt restart-logoff restart-reboot signed engine-exit-7)
    setup32_wine_case(wine_setup_${case} wine-e2e setup_e2e.sh ${case})
  endforeach()
  # What killed setups leave behind, removed by the next run.
  setup32_wine_case(wine_leftovers wine-e2e leftovers.sh)
  # The decoders on streams of the zstd and xz tools.
  add_test(NAME wine_solid_decode
           COMMAND ${SETUP32_WINE_SCRIPTS}/solid_decode.sh --bin ${CMAKE_BINARY_DIR}/bin
                   --prefix ${SETUP32_WINEPREFIX} --work ${CMAKE_BINARY_DIR}/wine-solid)
  list(APPEND SETUP32_WINE_TESTS wine_solid_decode)
  # The stock engine: run directly, with a .bat and a program, and inside a setup.
  setup32_wine_case(wine_stock_engine wine-e2e stock_engine_e2e.sh)
  # Names Windows keeps for devices: refused by the stock engine and setup32.
  setup32_wine_case(wine_device_names wine-e2e device_names.sh)
  # TEMP paths cmd.exe or the shell would misread: a batch file runs from a
  # plain short form, or the engine or setup32 refuses.
  setup32_wine_case(wine_cmd_paths wine-e2e cmd_paths.sh)
  # A tar payload packed here, expanded there: names and sizes.
  setup32_wine_case(wine_tar_tree wine-e2e tar_tree_e2e.sh)
  # Setups run from and with TEMP in folders of other scripts, long TEMP
  # paths, and Alt+F4 while staging.
  foreach(case zoe s-cedilla cyrillic chinese cp932 temp-240 temp-300 alt-f4)
    setup32_wine_case(wine_paths_${case} wine-paths setup_paths.sh ${case})
  endforeach()
  # The fault sweep, driven from this machine's build (beside its quarry).
  if(SETUP32_HOST_QUARRY)
    get_filename_component(SETUP32_HOST_BIN ${SETUP32_HOST_QUARRY} DIRECTORY)
    add_test(NAME wine_fault_sweep
             COMMAND ${SETUP32_HOST_BIN}/wine_fault_sweep --bin ${CMAKE_BINARY_DIR}/bin --quarry ${SETUP32_HOST_QUARRY}
                     --runner ${SETUP32_WINE_SCRIPTS}/run-under-wine.sh --prefix ${SETUP32_WINEPREFIX}
                     --work ${CMAKE_BINARY_DIR}/wine-faults)
    list(APPEND SETUP32_WINE_TESTS wine_fault_sweep)
  endif()
  # One Wine prefix, one program at a time in it.
  set_tests_properties(wine_window wine_progress_window ${SETUP32_WINE_TESTS} PROPERTIES
                       RESOURCE_LOCK wineprefix TIMEOUT 300 SKIP_RETURN_CODE 77)
  if(SETUP32_HOST_QUARRY)
    set_tests_properties(wine_fault_sweep PROPERTIES TIMEOUT 1800)
  endif()
endif()
