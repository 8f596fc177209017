# The Windows desktop backend against real windows of the Win32 stand-ins, under Wine: its own test
# program, which needs a display (and, for the show hook, Wine 10), so it is not among the CTest
# unit tests. tests/desktop_windows/run runs it (tools/test does).
if(NOT WIN32 OR NOT NORVANE_TESTS OR NOT TARGET norvane_standin_prism_windows)
  return()
endif()

file(GLOB desktop_windows_test_sources CONFIGURE_DEPENDS tests/desktop_windows/*_test.cpp)
add_executable(norvane_desktop_windows_tests ${desktop_windows_test_sources} tests/desktop_windows/support.cpp)
# tools: the stand-ins' Win32 helpers (command-line quoting).
target_include_directories(norvane_desktop_windows_tests PRIVATE tests tools)
target_link_libraries(norvane_desktop_windows_tests PRIVATE norvane_test_support GTest::gtest_main user32 ole32 oleaut32)
add_dependencies(norvane_desktop_windows_tests norvane_standin_prism_windows norvane_standin_game_windows)
