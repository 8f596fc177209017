#pragma once

// A loopback distribution site for pack files: serves /files/NAME, and each file can misbehave.

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/manifest.h"
#include "support/http_server.h"

namespace norvane::testing {

struct PackSite {
  struct Entry {
    std::string content;
    int cut_first = 0;  // this many first requests send half the body and drop the connection
    int status = 200;   // anything else: always this status
    std::function<void()> before_answer;
    std::atomic<int> requests{0};
  };
  std::map<std::string, Entry> entries;
  std::atomic<int> in_flight{0};      // requests being answered now
  std::atomic<int> max_in_flight{0};  // the most that were answered at once
  LoopbackServer srv;                 // last, so that it stops before what it serves goes

  Entry& add(const std::string& name, std::string content);
  // Serves the entries and points the launcher's base address at the site.
  void start();
};

// A pack file whose SHA-1 and size are those of `content`, without part addresses.
PackFile pack_file(std::string p, std::string_view content, bool once = false);

}  // namespace norvane::testing
