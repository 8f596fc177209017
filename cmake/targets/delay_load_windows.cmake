# Windows looks for a statically imported DLL that is not on its list of known DLLs (bcrypt, crypt32,
# and version, which a test reads resources with) in the program's own folder first, usually
# Downloads, before System32. Every program that links the platform library imports them by delay
# instead: their delay-import libraries are made
# here from mingw's import libraries (every function they export), and the platform library's hook
# (src/platform/dll_search_windows.cpp) loads them from System32 at their first call.
if(NOT WIN32)
  return()
endif()

find_program(NORVANE_DLLTOOL ${NORVANE_MINGW}-dlltool REQUIRED)
set(NORVANE_DELAY_DIR ${CMAKE_BINARY_DIR}/delay-imports)
file(MAKE_DIRECTORY ${NORVANE_DELAY_DIR})

set(NORVANE_DELAY_LOADED bcrypt crypt32 version)
foreach(dll IN LISTS NORVANE_DELAY_LOADED)
  find_library(NORVANE_IMPORT_LIB_${dll} ${dll} REQUIRED)
  set(import ${NORVANE_IMPORT_LIB_${dll}})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${import})
  execute_process(COMMAND ${CMAKE_NM} --defined-only ${import} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
  # Each function of an import library is a code thunk ("T name"); data exports have none.
  string(REGEX MATCHALL "[^\n]* T [A-Za-z_][A-Za-z0-9_]*" thunks "${symbols}")
  list(TRANSFORM thunks REPLACE ".* T " "")
  list(REMOVE_DUPLICATES thunks)
  list(JOIN thunks "\n" exports)
  file(WRITE ${NORVANE_DELAY_DIR}/${dll}.def "LIBRARY ${dll}.dll\nEXPORTS\n${exports}\n")
  execute_process(COMMAND ${NORVANE_DLLTOOL} --input-def ${NORVANE_DELAY_DIR}/${dll}.def --dllname ${dll}.dll
                          --output-delaylib ${NORVANE_DELAY_DIR}/lib${dll}_delay.a
                  COMMAND_ERROR_IS_FATAL ANY)
  set(NORVANE_DELAY_LIB_${dll} ${NORVANE_DELAY_DIR}/lib${dll}_delay.a)
endforeach()

# Targets named after the libraries take the place of the import libraries wherever a program
# or library links them by name (the platform library's "bcrypt", any later one's).
foreach(dll IN LISTS NORVANE_DELAY_LOADED)
  add_library(${dll} STATIC IMPORTED GLOBAL)
  set_target_properties(${dll} PROPERTIES IMPORTED_LOCATION ${NORVANE_DELAY_LIB_${dll}})
endforeach()
# The platform library's hook, kept by -u: the linker would otherwise take the C runtime's empty one,
# which it meets first.
target_link_options(norvane_platform INTERFACE "LINKER:-u,__pfnDliNotifyHook2")

# The libraries built by tools/win-deps name them in their pkg-config links, found as files: the
# delay-import libraries' files take their places there (as files, so that each stays where it is
# on the link line, after the library that needs it).
foreach(target IN ITEMS PkgConfig::CURL PkgConfig::LIBZIP)
  get_target_property(libs ${target} INTERFACE_LINK_LIBRARIES)
  foreach(dll IN LISTS NORVANE_DELAY_LOADED)
    list(TRANSFORM libs REPLACE "^(.*/)?lib${dll}\\.a$" "${NORVANE_DELAY_LIB_${dll}}")
  endforeach()
  set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES "${libs}")
endforeach()

# A test that every program built here (but the stand-ins of Prism and the game, which stand for
# outside programs) imports statically only DLLs that Windows takes from System32. Deferred to the
# end of the tree, when every target exists.
function(norvane_check_imports_test)
  if(NOT NORVANE_TESTS)
    return()
  endif()
  get_property(targets DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
  set(programs "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE" AND NOT target MATCHES "standin")
      list(APPEND programs "$<TARGET_FILE:${target}>")
    endif()
  endforeach()
  add_test(NAME WindowsImports.OnlyDllsWindowsTakesFromSystem32
           COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} "-DPROGRAMS=${programs}"
                   -P ${CMAKE_SOURCE_DIR}/cmake/check_imports.cmake)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL norvane_check_imports_test)
