# The check and play jobs end to end against the Win32 stand-ins, under Wine 10: like the desktop
# tests it needs a display and window-show events, so it is not among the CTest unit tests.
# tests/play_windows/run runs it (tools/test does).
if(NOT WIN32 OR NOT NORVANE_TESTS OR NOT TARGET norvane_standin_prism_windows)
  return()
endif()

add_executable(norvane_play_windows_tests tests/play_windows/play_test.cpp tests/desktop_windows/support.cpp)
# tools: the stand-ins' Win32 helpers, which the shared desktop test support uses.
target_include_directories(norvane_play_windows_tests PRIVATE tests tools)
target_link_libraries(norvane_play_windows_tests PRIVATE norvane_test_support GTest::gtest_main user32)
add_dependencies(norvane_play_windows_tests norvane_standin_prism_windows norvane_standin_game_windows)
