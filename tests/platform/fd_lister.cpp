// Test helper: writes the numbers of the descriptors it was started with, ascending and separated
// by spaces, to the file named by its last argument (whole, through a rename). The descriptor of
// its own listing is left out. Started as "xdg-open" it stands in for the desktop's viewer.

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 3;
  const int own = dirfd(dir);
  std::vector<int> fds;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (const int fd = std::atoi(name.c_str()); fd != own) fds.push_back(fd);
  }
  closedir(dir);
  std::sort(fds.begin(), fds.end());

  std::string text;
  for (int fd : fds) text += (text.empty() ? "" : " ") + std::to_string(fd);
  const std::filesystem::path out = argv[argc - 1];
  const std::filesystem::path tmp = out.native() + ".part";
  { std::ofstream(tmp) << text; }
  std::filesystem::rename(tmp, out);
  return 0;
}
