# Helpers of the start-up and window shell tests (included after tests.cmake, which makes the test targets).
if(NOT NORVANE_TESTS)
  return()
endif()

# A process that takes the single-instance lock, for the lock tests.
add_executable(norvane_lock_holder tests/platform/lock_holder.cpp)
target_link_libraries(norvane_lock_holder PRIVATE norvane_platform)
if(TARGET norvane_platform_tests)
  add_dependencies(norvane_platform_tests norvane_lock_holder)
  target_compile_definitions(norvane_platform_tests PRIVATE NORVANE_LOCK_HOLDER="$<TARGET_FILE:norvane_lock_holder>")
endif()

# The asset tests compare every embedded file with the file it was made from.
if(TARGET norvane_main_tests)
  target_compile_definitions(norvane_main_tests PRIVATE NORVANE_ASSET_SOURCES="${NORVANE_ASSET_DIR}/sources.tsv")
endif()

# The window shell itself, on a virtual display: a page drives the bridge and the program checks it.
if(NORVANE_GUI)
  find_program(NORVANE_XVFB_RUN xvfb-run)
  add_executable(norvane_shell_smoke tests/platform/shell_smoke.cpp)
  target_link_libraries(norvane_shell_smoke PRIVATE norvane_shell)
  # On Windows it is built, which checks the WebView2 shell against the same interface, but not run:
  # Wine has no WebView2 runtime.
  if(NORVANE_XVFB_RUN AND NOT WIN32)
    add_test(NAME shell_smoke COMMAND ${NORVANE_XVFB_RUN} -a -s "-screen 0 1280x800x24"
                                      $<TARGET_FILE:norvane_shell_smoke>)
    set_tests_properties(shell_smoke PROPERTIES TIMEOUT 180)
  endif()
endif()
