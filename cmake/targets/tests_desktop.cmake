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

# A Qt progress dialog, to see how Qt presents one over AT-SPI (Prism is a Qt program). Built like
# the stand-ins, without the sanitizers.
find_package(Qt6 COMPONENTS Widgets QUIET)
if(Qt6Widgets_FOUND)
  add_executable(norvane_qt_progress_dialog tests/desktop/qt_progress_dialog.cpp)
  set_target_properties(norvane_qt_progress_dialog PROPERTIES AUTOMOC ON
    COMPILE_OPTIONS "-Wall;-Wextra;-Wpedantic" LINK_OPTIONS "")
  target_link_libraries(norvane_qt_progress_dialog PRIVATE Qt6::Widgets)
  if(NORVANE_WERROR)
    target_compile_options(norvane_qt_progress_dialog PRIVATE -Werror)
  endif()
else()
  message(STATUS "Qt 6 not found: the desktop tests leave out the Qt progress dialog")
  list(FILTER desktop_test_sources EXCLUDE REGEX "qt_dialog_test\\.cpp$")
endif()
add_executable(norvane_desktop_tests ${desktop_test_sources})
target_link_libraries(norvane_desktop_tests PRIVATE norvane_test_support GTest::gtest_main PkgConfig::X11)
add_dependencies(norvane_desktop_tests norvane_window_process norvane_standin_prism norvane_standin_game)
if(TARGET norvane_qt_progress_dialog)
  add_dependencies(norvane_desktop_tests norvane_qt_progress_dialog)
  target_compile_definitions(norvane_desktop_tests PRIVATE
    NORVANE_QT_PROGRESS_DIALOG="$<TARGET_FILE:norvane_qt_progress_dialog>")
endif()
target_compile_definitions(norvane_desktop_tests PRIVATE
  NORVANE_STANDIN_DIR="${NORVANE_STANDIN_DIR}"
  NORVANE_WINDOW_PROCESS="$<TARGET_FILE:norvane_window_process>")
