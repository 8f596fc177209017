# A small program that runs the launcher's real self-update against a --base from its command line;
# the check job's tests copy it to a temporary folder and let it replace itself.
if(NOT NORVANE_TESTS)
  return()
endif()
add_executable(norvane-update-probe tests/support/update_probe/main.cpp)
target_link_libraries(norvane-update-probe PRIVATE norvane_main)
if(TARGET norvane_main_tests)
  add_dependencies(norvane_main_tests norvane-update-probe)
  target_compile_definitions(norvane_main_tests PRIVATE
    NORVANE_UPDATE_PROBE="$<TARGET_FILE:norvane-update-probe>")
endif()
