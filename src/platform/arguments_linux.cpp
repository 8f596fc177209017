/*
 * Copies main's arguments unchanged, name first, stopping at a null entry; a null argv gives an
 * empty list.
 */
#include "platform/arguments.h"

namespace norvane::platform {

std::vector<std::string> program_arguments(int argc, const char* const* argv) {
  std::vector<std::string> args;
  if (argv == nullptr) return args;
  for (int i = 0; i < argc && argv[i] != nullptr; ++i) args.emplace_back(argv[i]);
  return args;
}

}  // namespace norvane::platform
