# The program that the Windows-only platform tests start (tests/platform/win_probe.cpp). It is built
# beside the test program, which finds it there by the file name given here.
if(NOT NORVANE_TESTS OR NOT WIN32)
  return()
endif()
add_executable(norvane_win_probe tests/platform/win_probe.cpp)
target_include_directories(norvane_win_probe PRIVATE tests)
target_link_libraries(norvane_win_probe PRIVATE norvane_platform shell32)
if(TARGET norvane_platform_tests)
  add_dependencies(norvane_platform_tests norvane_win_probe)
  target_compile_definitions(norvane_platform_tests PRIVATE NORVANE_WIN_PROBE="$<TARGET_FILE_NAME:norvane_win_probe>")
endif()
