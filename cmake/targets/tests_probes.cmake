# Small programs that the durability and descriptor tests start as children: the launcher's file
# writing and pack update in a process of its own (to trace it or kill it), and a lister of the
# descriptors a started program inherits.
if(NOT NORVANE_TESTS)
  return()
endif()
add_executable(norvane-file-probe tests/support/file_probe/main.cpp)
target_include_directories(norvane-file-probe PRIVATE tests)
target_link_libraries(norvane-file-probe PRIVATE norvane_prism)
foreach(tests IN ITEMS norvane_core_tests norvane_prism_tests)
  if(TARGET ${tests})
    add_dependencies(${tests} norvane-file-probe)
    target_compile_definitions(${tests} PRIVATE NORVANE_FILE_PROBE="$<TARGET_FILE:norvane-file-probe>")
  endif()
endforeach()

# The descriptor lister and the process probe read /proc: Linux only. The prism tests that start
# the probe skip themselves on Windows.
if(WIN32)
  if(TARGET norvane_prism_tests)
    target_compile_definitions(norvane_prism_tests PRIVATE NORVANE_PROCESS_PROBE="")
  endif()
  return()
endif()
add_executable(norvane_fd_lister tests/platform/fd_lister.cpp)
if(TARGET norvane_platform_tests)
  add_dependencies(norvane_platform_tests norvane_fd_lister)
  target_compile_definitions(norvane_platform_tests PRIVATE NORVANE_FD_LISTER="$<TARGET_FILE:norvane_fd_lister>")
endif()

# A real program that reports how it was started (id, session, arguments, environment) and runs
# until ended: started programs and the process list are tested with it, and copies stand in for Prism.
add_executable(norvane_process_probe tests/support/process_probe/main.cpp)
foreach(tests IN ITEMS norvane_platform_tests norvane_prism_tests)
  if(TARGET ${tests})
    add_dependencies(${tests} norvane_process_probe)
    target_compile_definitions(${tests} PRIVATE NORVANE_PROCESS_PROBE="$<TARGET_FILE:norvane_process_probe>")
  endif()
endforeach()
