# The Windows product, included by the top-level CMakeLists.txt in a MinGW
# build (make build-win32: i686, the shipped setup; make build-win64: x86_64,
# which runs under Wine here). Everything is linked statically: the programs
# import nothing but the system's own DLLs.

# --- the Win32 seam implementations, the window and the entry ---------------
add_library(setup32_win32_host STATIC
  platform/win32/temp_files.cpp
  platform/win32/profile_writer.cpp
  platform/win32/process.cpp
  platform/win32/session.cpp
  app/win32/setup_window.cpp
  app/win32/win32_app.cpp)
target_link_libraries(setup32_win32_host PUBLIC setup32_platform user32 gdi32 shell32 advapi32)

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
target_link_libraries(setup32 PRIVATE setup32_app setup32_win32_host)
target_link_options(setup32 PRIVATE ${SETUP32_WIN_STATIC})

# The engine of bench/setup_vs_nsis.sh: notes the moment it starts.
add_executable(bench_stamp_engine bench/stamp/stamp_engine.cpp)
target_link_options(bench_stamp_engine PRIVATE ${SETUP32_WIN_STATIC})

# quarry (defined in the top-level file) and the demo engine, for Windows.
target_link_options(quarry PRIVATE ${SETUP32_WIN_STATIC})
target_link_options(demo_engine PRIVATE ${SETUP32_WIN_STATIC})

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
target_link_libraries(window_test PRIVATE setup32_app setup32_win32_host)
target_link_options(window_test PRIVATE ${SETUP32_WIN_STATIC})

# Stand-in engine and the driver that runs a program under Wine and answers
# its message boxes (tests/wine).
add_executable(standin_engine tests/wine/standin_engine.cpp)
target_link_options(standin_engine PRIVATE ${SETUP32_WIN_STATIC})
add_executable(wine_driver tests/wine/wine_driver.cpp)
target_link_libraries(wine_driver PRIVATE user32 shell32)
target_link_options(wine_driver PRIVATE ${SETUP32_WIN_STATIC})

foreach(program setup32 quarry demo_engine window_test)
  add_test(NAME imports_${program}
           COMMAND ${SETUP32_WIN_SCRIPTS}/check-imports.sh $<TARGET_FILE:${program}> ${SETUP32_OBJDUMP})
endforeach()
# The manifest, the version information and the icon, read from the file.
add_test(NAME resources_setup32
         COMMAND ${SETUP32_WIN_SCRIPTS}/check-resources.py $<TARGET_FILE:setup32> ${PROJECT_VERSION})
set_tests_properties(resources_setup32 PROPERTIES SKIP_RETURN_CODE 77)

# Only 64-bit programs run here: these machines have no 32-bit Wine.
set(SETUP32_HOST_QUARRY "" CACHE FILEPATH "quarry built for this machine (makes the setups of the Wine tests)")
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64" AND EXISTS /usr/lib/wine/wine64)
  set(SETUP32_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  add_test(NAME wine_window
           COMMAND ${SETUP32_WINE_SCRIPTS}/run-under-wine.sh --prefix ${SETUP32_WINEPREFIX} --timeout 120
                   $<TARGET_FILE:window_test> ${CMAKE_BINARY_DIR}/setup-window.bmp)
  # At 144 dpi, in a prefix of its own: scaled, not stretched.
  add_test(NAME wine_window_144dpi
           COMMAND ${SETUP32_WINE_SCRIPTS}/window_dpi.sh 144 $<TARGET_FILE:window_test>
                   ${SETUP32_WINEPREFIX}-144dpi ${CMAKE_BINARY_DIR}/setup-window-144dpi.bmp)
  set_tests_properties(wine_window_144dpi PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
  set(SETUP32_WINE_TESTS)
  foreach(case handoff no-readme no-engine corrupt restart-logoff restart-reboot signed)
    add_test(NAME wine_setup_${case}
             COMMAND ${SETUP32_WINE_SCRIPTS}/setup_e2e.sh ${case}
                     --bin ${CMAKE_BINARY_DIR}/bin --quarry "${SETUP32_HOST_QUARRY}"
                     --prefix ${SETUP32_WINEPREFIX} --work ${CMAKE_BINARY_DIR}/wine-e2e)
    list(APPEND SETUP32_WINE_TESTS wine_setup_${case})
  endforeach()
  # Setups run from and with TEMP in folders of other scripts, long TEMP
  # paths, and Alt+F4 while staging.
  foreach(case zoe s-cedilla cyrillic chinese cp932 temp-240 temp-300 alt-f4)
    add_test(NAME wine_paths_${case}
             COMMAND ${SETUP32_WINE_SCRIPTS}/setup_paths.sh ${case}
                     --bin ${CMAKE_BINARY_DIR}/bin --quarry "${SETUP32_HOST_QUARRY}"
                     --prefix ${SETUP32_WINEPREFIX} --work ${CMAKE_BINARY_DIR}/wine-paths)
    list(APPEND SETUP32_WINE_TESTS wine_paths_${case})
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
  set_tests_properties(wine_window ${SETUP32_WINE_TESTS} PROPERTIES
                       RESOURCE_LOCK wineprefix TIMEOUT 300 SKIP_RETURN_CODE 77)
  if(SETUP32_HOST_QUARRY)
    set_tests_properties(wine_fault_sweep PROPERTIES TIMEOUT 1800)
  endif()
endif()
