# The program that the Windows-only platform tests start (tests/platform/win_probe.cpp). It is built
# beside the test program, which finds it there by the file name given here.
if(NOT NORVANE_TESTS OR NOT WIN32)
  return()
endif()
add_executable(norvane_win_probe tests/platform/win_probe.cpp)
target_include_directories(norvane_win_probe PRIVATE tests)
target_link_libraries(norvane_win_probe PRIVATE norvane_platform shell32 crypt32)

# A stand-in for a system library, planted beside a copy of the probe: loading it leaves a marker.
add_library(norvane_planted_dll SHARED tests/platform/planted_dll.cpp)
set_target_properties(norvane_planted_dll PROPERTIES PREFIX "")
# Nothing of its own to load beside it (winpthread), whatever folder it is planted in.
target_link_options(norvane_planted_dll PRIVATE -static)

if(TARGET norvane_platform_tests)
  add_dependencies(norvane_platform_tests norvane_win_probe norvane_planted_dll)
  target_compile_definitions(norvane_platform_tests PRIVATE NORVANE_WIN_PROBE="$<TARGET_FILE_NAME:norvane_win_probe>"
                                                            NORVANE_PLANTED_DLL="$<TARGET_FILE_NAME:norvane_planted_dll>")
endif()
