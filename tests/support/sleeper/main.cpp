// Test helper: sleeps for the seconds given as its first argument, then ends with 0. Copied under
// other names (Prism, a game's java) it stands in for a running program on every system.

#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
  const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return 0;
}
