# The Windows program itself under Wine (tests/launcher_windows): copies of norvane-launcher.exe go
# through start-up, and its resources are read back. They share the launcher's one single-instance
# mutex, and each starts a graphical program in the shared Wine prefix: they run alone.
if(NOT NORVANE_TESTS OR NOT WIN32 OR NOT NORVANE_GUI)
  return()
endif()
add_executable(norvane_launcher_tests tests/launcher_windows/launcher_windows_test.cpp)
target_link_libraries(norvane_launcher_tests PRIVATE norvane_test_support GTest::gtest_main version)
add_dependencies(norvane_launcher_tests norvane-launcher norvane_win_probe)
set(sdk_loader_copy sdk-WebView2Loader.dll)
add_custom_command(TARGET norvane_launcher_tests POST_BUILD
                   COMMAND ${CMAKE_COMMAND} -E copy_if_different ${NORVANE_WEBVIEW2_SDK}/build/native/x64/WebView2Loader.dll
                           $<TARGET_FILE_DIR:norvane_launcher_tests>/${sdk_loader_copy})
target_compile_definitions(norvane_launcher_tests PRIVATE
                           NORVANE_LAUNCHER_EXE="$<TARGET_FILE_NAME:norvane-launcher>"
                           NORVANE_WIN_PROBE="$<TARGET_FILE_NAME:norvane_win_probe>"
                           NORVANE_SDK_LOADER_COPY="${sdk_loader_copy}")
gtest_discover_tests(norvane_launcher_tests DISCOVERY_TIMEOUT 60
                     PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
