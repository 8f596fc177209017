# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread model: the win32 model has no
# std::mutex). Use with -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake.
#
# The libraries Debian has no mingw package for (libcurl, libzip, Brotli, GoogleTest, cpp-httplib) come
# from tools/win-deps, which installs them into a prefix under ~/.cache/norvane/win-deps and points the
# "current" link there; NORVANE_WIN_DEPS (variable or environment) names another prefix.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(NORVANE_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${NORVANE_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NORVANE_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${NORVANE_MINGW}-windres)
set(CMAKE_AR ${NORVANE_MINGW}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${NORVANE_MINGW}-ranlib CACHE FILEPATH "")

if(NOT NORVANE_WIN_DEPS)
  if(DEFINED ENV{NORVANE_WIN_DEPS})
    set(NORVANE_WIN_DEPS "$ENV{NORVANE_WIN_DEPS}")
  else()
    set(NORVANE_WIN_DEPS "$ENV{HOME}/.cache/norvane/win-deps/current")
  endif()
endif()
# try_compile projects re-read this file: hand them the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NORVANE_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${NORVANE_MINGW} ${NORVANE_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the prefix's .pc files (and mingw's zlib), never the build host's.
set(ENV{PKG_CONFIG_LIBDIR} "${NORVANE_WIN_DEPS}/lib/pkgconfig:/usr/${NORVANE_MINGW}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# The C and C++ runtimes and winpthread go into each executable, which then imports only system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Windows programs built here (tests, probes) run under Wine.
get_filename_component(NORVANE_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${NORVANE_WINE_RUN})

# mingw ships zlib both as a DLL import library and as a static one: take the static one.
set(ZLIB_USE_STATIC_LIBS ON)
