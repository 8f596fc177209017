# Fits the built stand-in to the size of the loader the program carries: the program keeps a file of
# that size in its data folder, so the stand-in must not be larger, and is padded to it exactly
# (bytes after the image are never read). Run as: cmake -DDLL=... -DLOADER=... -P fit.cmake
file(SIZE "${DLL}" size)
file(SIZE "${LOADER}" limit)
if(size GREATER limit)
  message(FATAL_ERROR "the stand-in WebView2 runtime is ${size} bytes, more than the carried loader's ${limit}")
endif()
execute_process(COMMAND truncate --size=${limit} "${DLL}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot pad ${DLL} to ${limit} bytes")
endif()
message(STATUS "stand-in WebView2 runtime: ${size} bytes, padded to ${limit}")
