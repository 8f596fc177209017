// A real program for the tests that start programs or look for them in the process list (a shell
// script never shows there under its own path). At its start it writes a report beside its own
// executable, "<executable>.report", whole through a rename: a line "pid N", "sid N" and "pgid N"
// each, one "arg TEXT" per argument and one "env NAME=VALUE" per variable of its environment.
// Then it runs until it is ended, or exits with code 0 at once when its environment has
// NORVANE_PROBE_EXIT. A copy at the managed Prism's place stands in for Prism.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return 3;
  std::string text = "pid " + std::to_string(::getpid()) + "\nsid " + std::to_string(::getsid(0)) + "\npgid " +
                     std::to_string(::getpgid(0)) + "\n";
  for (int i = 1; i < argc; ++i) text += std::string("arg ") + argv[i] + "\n";
  for (char** e = environ; *e != nullptr; ++e) text += std::string("env ") + *e + "\n";

  const std::string report = self.string() + ".report";
  const std::string temp = report + "." + std::to_string(::getpid());
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (f == nullptr) return 4;
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) != 0 || !written || std::rename(temp.c_str(), report.c_str()) != 0) return 5;

  if (std::getenv("NORVANE_PROBE_EXIT") != nullptr) return 0;
  for (;;) ::pause();
}
