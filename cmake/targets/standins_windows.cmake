# The Win32 stand-in Prism and stand-in game, for the Windows desktop tests and the Windows demo:
# laid out as a Prism folder, <build>/prism-standin/prismlauncher.exe with the game at
# java/bin/java.exe beside it, so that the folder can be zipped as it is.
if(NOT WIN32)
  return()
endif()

set(NORVANE_STANDIN_DIR ${CMAKE_BINARY_DIR}/prism-standin)

add_executable(norvane_standin_prism_windows WIN32 tools/standin_prism_windows/main.cpp)
target_link_libraries(norvane_standin_prism_windows PRIVATE comctl32 user32 gdi32 shell32)
set_target_properties(norvane_standin_prism_windows PROPERTIES
  OUTPUT_NAME prismlauncher
  RUNTIME_OUTPUT_DIRECTORY ${NORVANE_STANDIN_DIR})

add_executable(norvane_standin_game_windows WIN32 tools/standin_game_windows/main.cpp)
target_link_libraries(norvane_standin_game_windows PRIVATE user32 gdi32 shell32)
set_target_properties(norvane_standin_game_windows PROPERTIES
  OUTPUT_NAME java
  RUNTIME_OUTPUT_DIRECTORY ${NORVANE_STANDIN_DIR}/java/bin)

foreach(t norvane_standin_prism_windows norvane_standin_game_windows)
  target_include_directories(${t} PRIVATE tools)
  # Tools, not the product: no sanitizers.
  set_target_properties(${t} PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra;-Wpedantic")
  if(NORVANE_WERROR)
    target_compile_options(${t} PRIVATE -Werror)
  endif()
endforeach()
