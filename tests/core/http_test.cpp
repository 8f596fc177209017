/*
 * Runs the HTTP layer against a LoopbackServer started in each test. It covers URL resolution
 * against the base address, text requests with their time parameter, headers, redirects, size cap
 * and UTF-8 repair, streaming downloads with chunk callbacks, time-outs, and connection reuse.
 * Routes go on srv.server() before srv.start(). Handlers run on server threads, so whatever they
 * record is guarded by a mutex. Failures are compared as full texts, mostly the requested address
 * followed by the kind of failure.
 */
#include "core/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/build_info.h"
#include "platform/file.h"
#include "support/http_server.h"
#include "support/test_support.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::TempDir;

constexpr const char* kBinary = "application/octet-stream";

// 31: a gzip wrapper around the deflate stream.
std::string gzip(std::string_view data) { return testing::deflate_bytes(data, 31); }

// Restores the default time-outs when a test that shortened them ends.
struct ShortTimeouts {
  // Time-outs are process-wide settings, so the destructor must put the defaults back or later
  // tests would run with the short ones.
  explicit ShortTimeouts(HttpTimeouts t) { set_http_timeouts(t); }
  ~ShortTimeouts() { set_http_timeouts(HttpTimeouts{}); }
};

// A handler that waits until the test lets it go, so that a stalled response never outlives the test.
struct Gate {
  // Guards open; the handler threads and the test thread share it.
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock lock(m);
    // The 60-second cap keeps a handler from waiting forever if nothing ever releases the gate.
    cv.wait_for(lock, 60s, [&] { return open; });
  }
  void release() {
    {
      std::lock_guard lock(m);
      open = true;
    }
    cv.notify_all();
  }
};
// Declared after the server in each test, so it is destroyed first and lets waiting handlers
// finish before the server shuts down and joins them.
struct GateOpener {
  Gate& gate;
  ~GateOpener() { gate.release(); }
};

struct Download {
  Result<std::uint64_t> result;
  std::string bytes;
  // Sizes passed to the progress callback, in order.
  std::vector<std::uint64_t> chunks;
};

// The TempDir is removed when this function returns, so the written bytes are read back before
// then. The FILE is closed before reading so that buffered bytes reach the disk.
Download download(const std::string& url) {
  TempDir dir;
  auto path = dir / "out.bin";
  std::FILE* f = platform::open_file(path, "wb");
  Download d;
  d.result = download_to_writer(url, f, [&](std::uint64_t n) { d.chunks.push_back(n); });
  std::fclose(f);
  d.bytes = testing::read_file(path);
  return d;
}

TEST(ResolveUrl, KeepsAbsoluteAddressesAndPrefixesTheRest) {
  // The override has no trailing slash; base_url adds one.
  set_base_override("https://site.test/pack");
  EXPECT_EQ(base_url(), "https://site.test/pack/");
  struct Case {
    std::string in, out;
  } cases[] = {
      {"http://a.test/x", "http://a.test/x"},
      {"https://a.test/x", "https://a.test/x"},
      {"httpfoo", "httpfoo"},  // four lower-case letters are enough
      {"http", "http"},
      {"HTTP://a.test/x", "https://site.test/pack/HTTP://a.test/x"},
      {"Http://a.test/x", "https://site.test/pack/Http://a.test/x"},
      {"htt", "https://site.test/pack/htt"},
      {"", "https://site.test/pack/"},
      {"/mods/a.jar", "https://site.test/pack//mods/a.jar"},
      {"mods/a b.jar", "https://site.test/pack/mods/a b.jar"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_url(c.in), c.out) << c.in;
}

TEST(BaseUrl, DefaultsToTheBuiltInSite) {
  EXPECT_EQ(base_url(), std::string(DEFAULT_BASE));
  EXPECT_TRUE(base_url().ends_with('/'));
  set_base_override("http://127.0.0.1:1/");
  EXPECT_EQ(base_url(), "http://127.0.0.1:1/");
}

TEST(HttpGetText, AddsTheTimeParameterAndTheLauncherHeaders) {
  LoopbackServer srv;
  std::mutex m;
  std::vector<httplib::Request> seen;
  srv.server().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(m);
    seen.push_back(req);
    res.set_content("ok", kBinary);
  });
  srv.start();

  // Milliseconds since the epoch, the same unit as the t parameter checked below.
  auto ms_now = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  long long before = ms_now();
  ASSERT_EQ(http_get_text(srv.url("manifest.json")), "ok");
  ASSERT_EQ(http_get_text(srv.url("p?x=1")), "ok");
  long long after = ms_now();

  ASSERT_EQ(seen.size(), 2u);
  for (const auto& req : seen) {
    // Every request carries exactly one t, taken between the two clock readings around the calls.
    ASSERT_EQ(req.params.count("t"), 1u) << req.target;
    long long t = std::stoll(req.get_param_value("t"));
    EXPECT_GE(t, before);
    EXPECT_LE(t, after);
    EXPECT_EQ(req.get_header_value("Cache-Control"), "no-cache");
    EXPECT_EQ(req.get_header_value("User-Agent"), std::string("NorvaneLauncher/") + BUILD);
    EXPECT_EQ(req.get_header_value("Accept"), "*/*");
    EXPECT_NE(req.get_header_value("Accept-Encoding").find("gzip"), std::string::npos);
  }
  EXPECT_EQ(seen[0].path, "/manifest.json");
  EXPECT_TRUE(seen[0].target.starts_with("/manifest.json?t=")) << seen[0].target;
  // With a query already present, t is appended after an "&" rather than a second "?".
  EXPECT_TRUE(seen[1].target.starts_with("/p?x=1&t=")) << seen[1].target;
  EXPECT_EQ(seen[1].get_param_value("x"), "1");
}

// /r/N answers with a redirect to /r/N-1; /r/0 gives the body.
void serve_redirect_chain(LoopbackServer& srv) {
  // /r/N needs N redirects: /r/4 takes four and lands, while /r/5 takes five and fails.
  srv.server().Get(R"(/r/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    int n = std::stoi(req.matches[1]);
    if (n == 0) return res.set_content("landed", kBinary);
    res.set_redirect("/r/" + std::to_string(n - 1), 302);
  });
  // Redirects to a route with no handler, to test the error for a redirect that ends in a 404.
  srv.server().Get("/gone", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/missing"); });
}

TEST(HttpGetText, FollowsFourRedirectsAndRefusesTheFifth) {
  LoopbackServer srv;
  serve_redirect_chain(srv);
  srv.start();
  EXPECT_EQ(http_get_text(srv.url("r/1")), "landed");
  EXPECT_EQ(http_get_text(srv.url("r/4")), "landed");
  auto too_many = download(srv.url("r/5"));
  ASSERT_FALSE(too_many.result);
  // The error names the address first requested, and nothing is written to the file.
  EXPECT_EQ(too_many.result.error(), srv.url("r/5") + ": Too Many Redirects: reached max redirects (5)");
  EXPECT_EQ(too_many.bytes, "");
}

TEST(HttpGetText, StatusErrorsNameTheAddress) {
  LoopbackServer srv;
  serve_redirect_chain(srv);
  srv.server().Get("/teapot", [](const httplib::Request&, httplib::Response& res) {
    res.status = 418;
    res.set_content("body is not read", kBinary);
  });
  srv.start();

  auto missing = http_get_text(srv.url("manifest.json"));
  ASSERT_FALSE(missing);
  // The address as requested, time parameter included.
  EXPECT_TRUE(missing.error().starts_with(srv.url("manifest.json?t="))) << missing.error();
  EXPECT_TRUE(missing.error().ends_with(": status code 404")) << missing.error();

  auto d = download(srv.url("teapot"));
  ASSERT_FALSE(d.result);
  EXPECT_EQ(d.result.error(), srv.url("teapot") + ": status code 418");
  // An error status writes no body bytes and reports no progress.
  EXPECT_EQ(d.bytes, "") << "nothing is written for an error status";
  EXPECT_TRUE(d.chunks.empty());

  auto redirected = download(srv.url("gone"));
  ASSERT_FALSE(redirected.result);
  // After redirects, the error names the final address and then the one first asked for.
  EXPECT_EQ(redirected.result.error(),
            srv.url("missing") + ": status code 404 (redirected from " + srv.url("gone") + ")");
}

TEST(HttpGetText, DecodesGzipBodies) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "norvane " + std::to_string(i) + "\n";
  LoopbackServer srv;
  srv.server().Get("/z", [&](const httplib::Request&, httplib::Response& res) {
    // The body is sent gzipped and must come back decoded, both as text and in a download, whose
    // result counts the decoded bytes.
    res.set_header("Content-Encoding", "gzip");
    res.set_content(gzip(text), kBinary);
  });
  srv.start();
  EXPECT_EQ(http_get_text(srv.url("z")), text);
  auto d = download(srv.url("z"));
  ASSERT_TRUE(d.result) << d.result.error();
  EXPECT_EQ(*d.result, text.size());
  EXPECT_EQ(d.bytes, text);
}

TEST(HttpGetText, TakesTenMebibytesAndNoMore) {
  constexpr std::size_t kLimit = 10'485'760;
  const std::string body(kLimit + 1, 'x');
  LoopbackServer srv;
  srv.server().Get(R"(/size/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    std::size_t n = std::stoull(req.matches[1]);
    res.set_content(body.data(), n, kBinary);
  });
  srv.start();

  // Exactly 10,485,760 bytes is accepted; one byte more is refused by the text call.
  auto exact = http_get_text(srv.url("size/" + std::to_string(kLimit)));
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->size(), kLimit);
  auto over = http_get_text(srv.url("size/" + std::to_string(kLimit + 1)));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "response too big for into_string");
  // Downloads have no limit.
  auto d = download(srv.url("size/" + std::to_string(kLimit + 1)));
  ASSERT_TRUE(d.result) << d.result.error();
  EXPECT_EQ(*d.result, kLimit + 1);
}

TEST(HttpGetText, ReplacesInvalidUtf8) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xEA\xB0\x80\xF0\x9F\x98\x80", "\xEA\xB0\x80\xF0\x9F\x98\x80"},          // valid 3- and 4-byte forms
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},                                         // a byte that never starts one
      {"\xE2\x82x", "\xEF\xBF\xBDx"},                                              // cut short: one replacement
      {"\xE2\x82", "\xEF\xBF\xBD"},                                                // cut short by the end
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                   // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                   // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                   // lone continuations
  };
  LoopbackServer srv;
  srv.server().Get(R"(/c/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    // The latin1 charset in the response is ignored: the body is still decoded as UTF-8 and
    // repaired.
    res.set_content(cases[std::stoul(req.matches[1])].in, "text/plain; charset=latin1");
  });
  srv.start();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto got = http_get_text(srv.url("c/" + std::to_string(i)));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, cases[i].out) << "case " << i;
  }
}

TEST(DownloadToWriter, StreamsChunksOfAtMost64KiB) {
  std::string body;
  for (int i = 0; body.size() < 1'000'003; ++i) body += std::to_string(i * 7919) + ",";
  LoopbackServer srv;
  srv.server().Get("/big", [&](const httplib::Request&, httplib::Response& res) { res.set_content(body, kBinary); });
  srv.server().Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.set_content("", kBinary); });
  srv.start();

  auto d = download(srv.url("big"));
  ASSERT_TRUE(d.result) << d.result.error();
  EXPECT_EQ(*d.result, body.size());
  EXPECT_EQ(d.bytes, body);
  std::uint64_t sum = 0;
  for (auto n : d.chunks) {
    EXPECT_GT(n, 0u);
    // Every progress callback reports between 1 and 65,536 bytes, and together they add up to the
    // whole body.
    EXPECT_LE(n, 65'536u);
    sum += n;
  }
  EXPECT_EQ(sum, body.size());

  auto empty = download(srv.url("empty"));
  ASSERT_TRUE(empty.result) << empty.result.error();
  // An empty body succeeds with 0 and never calls the progress callback.
  EXPECT_EQ(*empty.result, 0u);
  EXPECT_TRUE(empty.chunks.empty());
}

TEST(DownloadToWriter, ShowsEachChunksBytesOnceWritten) {
  std::string body;
  for (std::uint64_t i = 0; body.size() < 300'007; ++i) body += std::to_string(i * 104'729) + ";";
  LoopbackServer srv;
  srv.server().Get("/big", [&](const httplib::Request&, httplib::Response& res) { res.set_content(body, kBinary); });
  srv.start();
  TempDir dir;
  std::FILE* f = platform::open_file(dir / "out", "wb");
  std::vector<std::uint64_t> chunks, seen_sizes;
  std::string seen;
  auto r = download_to_writer(
      srv.url("big"), f, [&](std::uint64_t n) { chunks.push_back(n); },
      [&](std::string_view bytes) {
        seen_sizes.push_back(bytes.size());
        seen.append(bytes);
      });
  std::fclose(f);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(seen, body);
  EXPECT_EQ(testing::read_file(dir / "out"), body);
  // The fourth argument receives each chunk's bytes; its sizes must match the progress counts one
  // for one and in the same order.
  EXPECT_EQ(seen_sizes, chunks) << "each chunk is shown as it is counted";
}

TEST(DownloadToWriter, ABodyCutShortFailsAndKeepsWhatArrived) {
  LoopbackServer srv;
  srv.server().Get("/cut", [](const httplib::Request&, httplib::Response& res) {
    // A Content-Length of 100,000 is promised, but only 40,000 bytes are sent before the
    // connection is dropped.
    res.set_content_provider(100'000, kBinary, [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;  // drop the connection after the first part
      std::string part(40'000, 'c');
      sink.write(part.data(), part.size());
      return true;
    });
  });
  srv.start();
  auto d = download(srv.url("cut"));
  ASSERT_FALSE(d.result);
  EXPECT_EQ(d.result.error(), "response body closed before all bytes were read");
  // The bytes that arrived stay in the file; nothing is rolled back.
  EXPECT_EQ(d.bytes, std::string(40'000, 'c'));
}

TEST(DownloadToWriter, ReportsAFileThatCannotBeWritten) {
  LoopbackServer srv;
  srv.server().Get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("data", kBinary); });
  srv.start();
  // A stream opened for reading refuses writes.
  TempDir dir;
  testing::write_file(dir / "ro", "");
  std::FILE* f = platform::open_file(dir / "ro", "rb");
  auto r = download_to_writer(srv.url("x"), f, [](std::uint64_t) {});
  std::fclose(f);
  ASSERT_FALSE(r);
  // The write failure is reported with the system's error text.
  EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
}

TEST(HttpTimeouts, AStalledBodyHitsTheReadTimeout) {
  // Here the second value acts as the read time-out: one second without data ends the transfer.
  ShortTimeouts timeouts({10s, 1s});
  Gate gate;
  LoopbackServer srv;
  srv.server().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(kBinary, [&](std::size_t offset, httplib::DataSink& sink) {
      if (offset > 0) {
        // Holds the response open after the first five bytes until the test releases the gate.
        gate.wait();
        return false;
      }
      sink.write("first", 5);
      return true;
    });
  });
  srv.server().Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
    gate.wait();
    res.set_content("late", kBinary);
  });
  srv.start();
  GateOpener opener{gate};

  auto d = download(srv.url("stall"));
  ASSERT_FALSE(d.result);
  EXPECT_EQ(d.result.error(), srv.url("stall") + ": Network Error: timed out reading response");
  // The five bytes that arrived before the stall are kept in the file.
  EXPECT_EQ(d.bytes, "first");

  // No answer at all: the wait for the headers is a read too.
  auto silent = http_head(srv.url("silent"));
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), srv.url("silent") + ": Network Error: timed out reading response");
}

TEST(HttpTimeouts, ATransferThatKeepsDeliveringIsNeverCut) {
  // Two seconds between reads, while the server sends a byte every quarter second.
  ShortTimeouts timeouts({10s, 2s});
  LoopbackServer srv;
  srv.server().Get("/trickle", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(kBinary, [&](std::size_t offset, httplib::DataSink& sink) {
      // After 14 bytes the stream ends normally.
      if (offset >= 14) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(250ms);
      sink.write("t", 1);
      return true;
    });
  });
  srv.start();
  // 14 bytes a quarter second apart: 3.5 s in all, longer than the read time-out.
  auto d = download(srv.url("trickle"));
  ASSERT_TRUE(d.result) << d.result.error();
  // The time-out applies to each wait for data, not to the whole transfer, so 3.5 seconds in total
  // still succeeds.
  EXPECT_EQ(d.bytes, std::string(14, 't'));
}

TEST(HttpClient, ReusesTheIdleConnection) {
  LoopbackServer srv;
  std::mutex m;
  std::vector<int> ports;
  srv.server().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(m);
    ports.push_back(req.remote_port);
    res.set_content("x", kBinary);
  });
  srv.start();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(http_get_text(srv.url("a")));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(download(srv.url("b")).result);
  ASSERT_EQ(ports.size(), 5u);
  // Text requests and downloads share one connection, so every request arrives from the same
  // client port.
  EXPECT_EQ(std::set<int>(ports.begin(), ports.end()).size(), 1u) << "one connection for five requests";
}

// Handles are kept for the next request: what one request set (a HEAD, the text's no-cache header)
// must not reach the next one on the same handle.
TEST(HttpClient, ARequestCarriesNothingOfTheOneBeforeOnTheSameHandle) {
  LoopbackServer srv;
  std::mutex m;
  std::vector<std::string> seen;
  auto record = [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(m);
    seen.push_back(req.method + " " + req.path + " " + req.get_header_value("Cache-Control"));
    res.set_content("body", kBinary);
  };
  srv.server().Get(".*", record);
  srv.start();
  ASSERT_TRUE(http_head(srv.url("a")));
  auto after_head = download(srv.url("b"));
  ASSERT_TRUE(after_head.result) << after_head.result.error();
  EXPECT_EQ(after_head.bytes, "body");
  ASSERT_EQ(http_get_text(srv.url("c")), "body");
  ASSERT_TRUE(download(srv.url("d")).result);
  ASSERT_TRUE(http_head(srv.url("e")));
  // Only the text request carries no-cache, and a GET after a HEAD still receives its body; the
  // server's GET route also answers the HEADs.
  EXPECT_EQ(seen, (std::vector<std::string>{"HEAD /a ", "GET /b ", "GET /c no-cache", "GET /d ", "HEAD /e "}));
}

TEST(HttpClient, ServesManyThreadsAtOnce) {
  std::string body(300'000, 'm');
  LoopbackServer srv;
  srv.server().Get(R"(/f/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_content(body + req.matches[1].str(), kBinary);
  });
  srv.start();
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        std::string id = std::to_string(t * 100 + i);
        auto d = download(srv.url("f/" + id));
        // Each body ends with its own id, so a response delivered to the wrong thread counts as a
        // failure. 8 threads with 10 downloads each should give 80.
        if (d.result && d.bytes == body + id) ok.fetch_add(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), 80);
}

TEST(HttpClient, TransportFailuresNameTheirKind) {
  // A port that was just free: nothing listens there.
  int port;
  {
    // The port of a server just started and shut down is free right after, so a connection to it
    // is refused.
    LoopbackServer probe;
    probe.start();
    port = probe.port();
  }
  std::string closed = "http://127.0.0.1:" + std::to_string(port) + "/x";
  auto refused = http_head(closed);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with(closed + ": Connection Failed: ")) << refused.error();

  auto scheme = download("ftp://127.0.0.1/x");
  ASSERT_FALSE(scheme.result);
  EXPECT_TRUE(scheme.result.error().starts_with("ftp://127.0.0.1/x: Unknown Scheme: ")) << scheme.result.error();

  // ".invalid" never resolves.
  auto dns = download("http://norvane.invalid/x");
  ASSERT_FALSE(dns.result);
  EXPECT_TRUE(dns.result.error().starts_with("http://norvane.invalid/x: Dns Failed: ")) << dns.result.error();

  // An unclosed IPv6 bracket cannot be parsed; the address appears before the kind, so only the
  // kind is searched for.
  auto bad = http_get_text("http://[::1");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find(": Bad URL: "), std::string::npos) << bad.error();
}

TEST(HttpHead, ReadsHeadersByName) {
  LoopbackServer srv;
  srv.server().Get("/prism.zip", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(12'345, 'z'), kBinary);
    res.set_header("X-Custom", "yes");
  });
  srv.start();
  auto head = http_head(srv.url("prism.zip"));
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->status, 200);
  // Header names are matched without regard to case, and a header that is absent gives a null
  // pointer.
  ASSERT_NE(head->header("content-length"), nullptr);
  // The length of the body a GET would return is reported, though a HEAD response carries no body.
  EXPECT_EQ(*head->header("Content-Length"), "12345");
  ASSERT_NE(head->header("X-CUSTOM"), nullptr);
  EXPECT_EQ(*head->header("x-custom"), "yes");
  EXPECT_EQ(head->header("ETag"), nullptr);

  auto missing = http_head(srv.url("nope"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), srv.url("nope") + ": status code 404");
}

}  // namespace
}  // namespace norvane
