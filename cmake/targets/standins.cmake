# The stand-in Prism and the stand-in game, for the desktop tests and the demo: laid out as a Prism
# folder, <build>/prism-standin/prismlauncher.exe with the game at java/bin/java beside it, so
# that the folder can be zipped as it is. They are tools, not the product: built without the
# sanitizers (whose reports about GTK would only bury the tests' own).
pkg_check_modules(STANDIN_GTK IMPORTED_TARGET gtk+-3.0)
if(NOT STANDIN_GTK_FOUND)
  message(STATUS "GTK 3 not found: the stand-in Prism is not built")
  return()
endif()

set(NORVANE_STANDIN_DIR ${CMAKE_BINARY_DIR}/prism-standin)

add_executable(norvane_standin_prism tools/standin_prism/main.cpp)
target_include_directories(norvane_standin_prism PRIVATE tools)
target_link_libraries(norvane_standin_prism PRIVATE PkgConfig::STANDIN_GTK)
set_target_properties(norvane_standin_prism PROPERTIES
  OUTPUT_NAME prismlauncher.exe SUFFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${NORVANE_STANDIN_DIR})

add_executable(norvane_standin_game tools/standin_game/main.cpp)
target_include_directories(norvane_standin_game PRIVATE tools)
target_link_libraries(norvane_standin_game PRIVATE PkgConfig::X11)
set_target_properties(norvane_standin_game PROPERTIES
  OUTPUT_NAME java
  RUNTIME_OUTPUT_DIRECTORY ${NORVANE_STANDIN_DIR}/java/bin)

foreach(t norvane_standin_prism norvane_standin_game)
  set_target_properties(${t} PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra;-Wpedantic" LINK_OPTIONS "")
  if(NORVANE_WERROR)
    target_compile_options(${t} PRIVATE -Werror)
  endif()
endforeach()
