# The Windows window under Wine through a stand-in WebView2 runtime (tests/support/webview2_standin):
# the real norvane-launcher.exe loads the stand-in in place of WebView2's loader, and the test program
# plays the page. It needs a display, so it is not among the CTest tests:
# tests/launcher_windows/run-window runs it (tools/test does).
if(NOT WIN32 OR NOT NORVANE_TESTS OR NOT NORVANE_GUI)
  return()
endif()

# The program keeps a file of the carried loader's size in its data folder: the stand-in is built
# small and padded to exactly that size (tests/support/webview2_standin/fit.cmake fails the build
# when it is larger).
set(standin_dir ${CMAKE_SOURCE_DIR}/tests/support/webview2_standin)
add_library(norvane_webview2_standin SHARED ${standin_dir}/standin.cpp ${standin_dir}/standin.def)
set_target_properties(norvane_webview2_standin PROPERTIES OUTPUT_NAME webview2-standin PREFIX ""
                      COMPILE_OPTIONS "-Wall;-Wextra;-Wpedantic;-Os;-g0;-fno-rtti;-fno-exceptions;-ffunction-sections;-fdata-sections")
if(NORVANE_WERROR)
  target_compile_options(norvane_webview2_standin PRIVATE -Werror)
endif()
target_include_directories(norvane_webview2_standin SYSTEM PRIVATE ${NORVANE_WEBVIEW2_SDK}/build/native/include
                           ${webview2_shim})
target_link_options(norvane_webview2_standin PRIVATE -s -Wl,--gc-sections -static)
target_link_libraries(norvane_webview2_standin PRIVATE ws2_32 ole32 user32 gdi32)
add_custom_command(TARGET norvane_webview2_standin POST_BUILD
                   COMMAND ${CMAKE_COMMAND} -DDLL=$<TARGET_FILE:norvane_webview2_standin>
                           -DLOADER=${NORVANE_WEBVIEW2_SDK}/build/native/x64/WebView2Loader.dll -P ${standin_dir}/fit.cmake
                   VERBATIM)

# The test program: the launcher, the stand-in, and the page files to compare with what is served.
add_executable(norvane_window_tests tests/launcher_windows/window_windows_test.cpp)
target_link_libraries(norvane_window_tests PRIVATE norvane_test_support GTest::gtest ws2_32 user32)
add_dependencies(norvane_window_tests norvane-launcher norvane_webview2_standin)
target_compile_definitions(norvane_window_tests PRIVATE
                           NORVANE_LAUNCHER_EXE="$<TARGET_FILE_NAME:norvane-launcher>"
                           NORVANE_WEBVIEW2_STANDIN="$<TARGET_FILE_NAME:norvane_webview2_standin>"
                           NORVANE_WIN_PROBE="$<TARGET_FILE_NAME:norvane_win_probe>"
                           NORVANE_UI_DIR="${CMAKE_SOURCE_DIR}/ui"
                           NORVANE_FONT_DIR="${NORVANE_FONT_DIR}")
