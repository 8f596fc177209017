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

# A real program that reports how it was started (id, and on Linux session and group; arguments,
# environment) and runs until ended: started programs and the process list are tested with it, and
# copies stand in for Prism. Each system has its own (the Linux one reads /proc).
if(WIN32)
  add_executable(norvane_process_probe tests/support/process_probe/main_windows.cpp)
  target_link_libraries(norvane_process_probe PRIVATE norvane_platform shell32)
else()
  add_executable(norvane_process_probe tests/support/process_probe/main_linux.cpp)
endif()
foreach(tests IN ITEMS norvane_platform_tests norvane_prism_tests)
  if(TARGET ${tests})
    add_dependencies(${tests} norvane_process_probe)
    target_compile_definitions(${tests} PRIVATE NORVANE_PROCESS_PROBE="$<TARGET_FILE:norvane_process_probe>")
  endif()
endforeach()

# The descriptor lister reads /proc: Linux only.
if(WIN32)
  return()
endif()
add_executable(norvane_fd_lister tests/platform/fd_lister.cpp)
if(TARGET norvane_platform_tests)
  add_dependencies(norvane_platform_tests norvane_fd_lister)
  target_compile_definitions(norvane_platform_tests PRIVATE NORVANE_FD_LISTER="$<TARGET_FILE:norvane_fd_lister>")
endif()
