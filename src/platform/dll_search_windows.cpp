// The libraries that Windows programs import by delay (cmake/targets/delay_load_windows.cmake):
// each is loaded from System32 at its first call, never from the program's folder, whether or not
// restrict_library_search has run by then.

// clang-format off
#include <windows.h>
#include <delayimp.h>
// clang-format on

namespace {

// Should System32 not hold it, the helper loads it by name itself, which the start-up's restriction
// keeps to System32 as well.
FARPROC WINAPI load_from_system32(unsigned notify, PDelayLoadInfo info) {
  if (notify != dliNotePreLoadLibrary) return nullptr;
  return reinterpret_cast<FARPROC>(LoadLibraryExA(info->szDll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
}

}  // namespace

// The C runtime's delay-load helper asks this hook before it loads a library by name itself; the
// linker is told to take this definition (-u) over the runtime's empty one.
PfnDliHook __pfnDliNotifyHook2 = &load_from_system32;  // declared extern "C" by delayimp.h
