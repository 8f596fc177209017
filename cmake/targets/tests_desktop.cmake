# The desktop backend against real windows of real processes: its own test program, which needs a
# display, a session bus with the accessibility bus and a window manager, so it is not among the
# CTest unit tests. tests/desktop/run starts that session and runs it (tools/test does).
if(NOT NORVANE_TESTS OR NOT TARGET norvane_standin_prism)
  return()
endif()

# Plain X11 windows in a process of their own, driven line by line by the tests.
add_executable(norvane_window_process tests/desktop/window_process.cpp)
target_link_libraries(norvane_window_process PRIVATE PkgConfig::X11)

file(GLOB desktop_test_sources CONFIGURE_DEPENDS tests/desktop/*_test.cpp)
list(APPEND desktop_test_sources tests/desktop/support.cpp)
add_executable(norvane_desktop_tests ${desktop_test_sources})
target_link_libraries(norvane_desktop_tests PRIVATE norvane_test_support GTest::gtest_main PkgConfig::X11)
add_dependencies(norvane_desktop_tests norvane_window_process norvane_standin_prism norvane_standin_game)
target_compile_definitions(norvane_desktop_tests PRIVATE
  NORVANE_STANDIN_DIR="${NORVANE_STANDIN_DIR}"
  NORVANE_WINDOW_PROCESS="$<TARGET_FILE:norvane_window_process>")
