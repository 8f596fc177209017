#include "platform/arguments.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/wide_windows.h"

namespace norvane::platform {

std::vector<std::string> program_arguments(int argc, const char* const* argv) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  // The C runtime splits the same command line by the same rules; should the counts disagree, its
  // narrow arguments are all there is.
  if (wide != nullptr && count == argc) {
    for (int i = 0; i < count; ++i) args.push_back(to_utf8(wide[i]));
  } else if (argv != nullptr) {
    for (int i = 0; i < argc && argv[i] != nullptr; ++i) args.emplace_back(argv[i]);
  }
  if (wide != nullptr) LocalFree(wide);
  return args;
}

}  // namespace norvane::platform
