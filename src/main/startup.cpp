/*
 * Turns the command line into texts and reads from it what start-up needs: the arguments a
 * restarted build gets, a "--base" address and the run's first log line.
 */
#include "main/startup.h"

namespace norvane {

std::vector<std::string> process_arguments(int argc, const char* const* argv) {
  std::vector<std::string> args;
  if (argv == nullptr) return args;
  // Stops at the first null entry even when argc claims more.
  for (int i = 0; i < argc && argv[i] != nullptr; ++i) args.emplace_back(argv[i]);
  return args;
}

std::vector<std::string> restart_arguments(std::span<const std::string> args) {
  if (args.empty()) return {};
  return {args.begin() + 1, args.end()};
}

std::optional<std::string> base_override_from_args(std::span<const std::string> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--base") continue;
    if (i + 1 == args.size()) return std::nullopt;
    std::string v = args[i + 1];
    if (v.empty() || v.back() != '/') v.push_back('/');
    return v;
  }
  return std::nullopt;
}

std::string start_banner(std::string_view build, std::string_view base) {
  return "===== 런처 " + std::string(build) + " 시작 (" + std::string(base) + ")";
}

}  // namespace norvane
