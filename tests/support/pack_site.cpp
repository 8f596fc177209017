/*
 * Serves the entries under /files/NAME from the loopback server and records how many requests run
 * at once. An entry can answer with a fixed status, run a hook before answering, or cut off its
 * first answers. Server threads look names up in the map without a lock, so entries are added
 * before start().
 */
#include "support/pack_site.h"

#include "core/http.h"
#include "support/test_support.h"

namespace norvane::testing {

PackSite::Entry& PackSite::add(const std::string& name, std::string content) {
  Entry& e = entries[name];
  e.content = std::move(content);
  return e;
}

void PackSite::start() {
  srv.server().Get(R"(/files/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
    const int now = ++in_flight;
    // Raises max_in_flight to now unless a higher value is already stored; a failed exchange
    // reloads seen and tries again.
    for (int seen = max_in_flight.load(); now > seen && !max_in_flight.compare_exchange_weak(seen, now);) {
    }
    // Lowers in_flight on every return, including the 404 and status answers.
    struct Leave {
      std::atomic<int>& n;
      ~Leave() { --n; }
    } leave{in_flight};

    auto it = entries.find(req.matches[1]);
    if (it == entries.end()) {
      res.status = 404;
      return;
    }
    Entry& e = it->second;
    // n is this request's number, counting from 1, and it also counts answers that fail or are
    // cut.
    int n = ++e.requests;
    if (e.before_answer) e.before_answer();
    if (e.status != 200) {
      res.status = e.status;
      return;
    }
    // The full size is declared but only the first half is sent. Returning false at a later offset
    // ends the body short. With 10 bytes and cut_first 1, the first request gets 5 bytes and the
    // second gets all 10.
    if (n <= e.cut_first) {
      const std::string half = e.content.substr(0, e.content.size() / 2);
      res.set_content_provider(e.content.size(), "application/octet-stream",
                               [half](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset > 0) return false;
                                 sink.write(half.data(), half.size());
                                 return true;
                               });
      return;
    }
    res.set_content(e.content, "application/octet-stream");
  });
  srv.start();
  // Set only after start(), because base() needs the bound port.
  set_base_override(srv.base());
}

PackFile pack_file(std::string p, std::string_view content, bool once) {
  return PackFile{std::move(p), sha1_hex_of(content), content.size(), once, {}};
}

}  // namespace norvane::testing
