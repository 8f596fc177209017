#include "core/server_status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "base/path_text.h"
#include "core/paths.h"
#include "platform/process.h"
#include "platform/system.h"
#include "support/game_server.h"
#include "support/test_os.h"
#include "support/test_support.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;
using platform::TcpStream;
using testing::answer_ping;
using testing::Exchange;
using testing::GameServerStandIn;
using testing::read_frame;
using testing::read_request;
using testing::replying;
using testing::reply_frame;
using testing::log_lines;
using testing::wait_until;
using testing::RecordingHandle;
using testing::TempDataDir;

// Each int is narrowed to char, so values from 0x80 to 0xFF become the matching high bytes on the
// wire.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

// Wraps write_varint, which appends to the string it is given, so that a value's encoding can be
// compared directly.
std::string varint(std::uint32_t v) {
  std::string s;
  write_varint(s, v);
  return s;
}

// --- The wire operations --------------------------------------------------------------------

TEST(VarInt, WritesGroupsOfSevenBitsLowFirst) {
  // Each byte carries seven bits with 0x80 set when more follow. For example, 128 gives 0x80 then
  // 0x01, and 763 = 5*128 + 123 gives 0xFB (123|0x80) then 0x05. 0xFFFFFFFF needs five bytes, the
  // last holding only the top four bits, 0x0F.
  struct Case {
    std::uint32_t value;
    std::string wire;
  };
  const Case cases[] = {
      {0, bytes({0x00})},
      {1, bytes({0x01})},
      {127, bytes({0x7F})},
      {128, bytes({0x80, 0x01})},
      {763, bytes({0xFB, 0x05})},
      {2097151, bytes({0xFF, 0xFF, 0x7F})},
      {0x7FFFFFFF, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x07})},
      {0xFFFFFFFF, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(varint(c.value), c.wire) << c.value;
    // Reading back must consume exactly the bytes written, leaving nothing in the buffer.
    BufferSource in(c.wire);
    auto back = read_varint(in);
    ASSERT_TRUE(back.has_value()) << c.value;
    EXPECT_EQ(static_cast<std::uint32_t>(*back), c.value);
    EXPECT_EQ(in.remaining(), 0u);
  }
}

TEST(VarInt, ReadsFiveBytesAtMost) {
  struct Case {
    std::string wire;
    std::int32_t value;  // when error is empty
    std::string error;
  };
  // The result is a 32-bit signed value, so a fifth byte of 0x0F gives -1 and 0x08 alone gives
  // INT32_MIN. A fifth byte with its continuation bit set is refused at once, with or without a
  // sixth byte. Input that ends early gives the reader's short-read text.
  const Case cases[] = {
      {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), -1, ""},
      {bytes({0x80, 0x80, 0x80, 0x80, 0x08}), INT32_MIN, ""},
      {bytes({0x81, 0x80, 0x80, 0x80, 0x00}), 1, ""},  // padded, still accepted
      {bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x01}), 0, "varint"},
      {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 0, "varint"},
      {bytes({0x80, 0x80}), 0, "failed to fill whole buffer"},
      {"", 0, "failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    BufferSource in(c.wire);
    auto r = read_varint(in);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(*r, c.value);
    } else {
      ASSERT_FALSE(r.has_value()) << *r;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(Handshake, CarriesProtocolHostPortAndNextState) {
  // Trace: 0x00 is the packet id, 0xFB 0x05 is the varint 763, and 14 is the host length. Then
  // come the host bytes, the port 25565 big-endian as 0x63 0xDD, and 0x01 as the next state. That
  // makes 14 + 7 bytes.
  std::string hs = handshake_payload("mc.example.net", 25565);
  EXPECT_EQ(hs, bytes({0x00, 0xFB, 0x05, 14}) + "mc.example.net" + bytes({0x63, 0xDD, 0x01}));
  EXPECT_EQ(hs.size(), 14u + 7u);
  // An empty host still writes its zero length, and port 0 writes two zero bytes.
  EXPECT_EQ(handshake_payload("", 0), bytes({0x00, 0xFB, 0x05, 0x00, 0x00, 0x00, 0x01}));
  // A host of 128 bytes needs a two-byte length.
  std::string long_host(128, 'a');
  EXPECT_EQ(handshake_payload(long_host, 1).substr(0, 5), bytes({0x00, 0xFB, 0x05, 0x80, 0x01}));
}

TEST(ServerAddress, SplitsAtTheLastColonBeforeAValidPort) {
  struct Case {
    std::string address;
    std::string host;
    std::uint16_t port;
  };
  // A port is taken only when the text after the last colon reads as 0 to 65535, with at most one
  // leading '+' and any leading zeros. Otherwise the whole text stays as the host and the port is
  // 25565. Hence "::1" splits into ":" and port 1, and brackets stay in the host.
  const Case cases[] = {
      {"mc.example.net", "mc.example.net", 25565},
      {"mc.example.net:25566", "mc.example.net", 25566},
      {"mc.example.net:+25566", "mc.example.net", 25566},
      {"mc.example.net:025566", "mc.example.net", 25566},
      {"mc.example.net:0", "mc.example.net", 0},
      {"mc.example.net:65535", "mc.example.net", 65535},
      {"mc.example.net:", "mc.example.net:", 25565},
      {"mc.example.net:+", "mc.example.net:+", 25565},
      {"mc.example.net:-1", "mc.example.net:-1", 25565},
      {"mc.example.net:65536", "mc.example.net:65536", 25565},
      {"mc.example.net:abc", "mc.example.net:abc", 25565},
      {"mc.example.net: 25566", "mc.example.net: 25566", 25565},
      {"mc.example.net:++1", "mc.example.net:++1", 25565},
      {"a.example:b.example:25566", "a.example:b.example", 25566},
      {"[::1]:25566", "[::1]", 25566},
      {"::1", ":", 1},  // "1" after the last colon is a valid port
      {":25566", "", 25566},
      {"", "", 25565},
  };
  for (const auto& c : cases) {
    ServerAddress a = split_server_address(c.address);
    EXPECT_EQ(a, (ServerAddress{c.host, c.port})) << c.address;
  }
}

// --- The status reply -----------------------------------------------------------------------

TEST(StatusReply, TakesPlayerCountsOnlyFromSigned64BitIntegers) {
  struct Case {
    std::string json;
    PlayerCounts counts;
  };
  // Counts come only from JSON integers that fit in int64. Values like 3.0, 2e1, strings, null and
  // 2^63 all give 0. A missing or non-object "players", or a non-object top level, still parses
  // and gives 0 and 0. Each case is checked again through reply_frame, so the framing must not
  // change the result.
  const Case cases[] = {
      {R"({"players":{"online":3,"max":20}})", {3, 20}},
      {R"({"version":{"name":"1.20.1"},"description":"x","players":{"max":20,"online":3,"sample":[]}})", {3, 20}},
      {R"({"description":"no players"})", {0, 0}},
      {R"({"players":{"online":-5,"max":-1}})", {-5, -1}},
      {R"({"players":{"online":3.0,"max":2e1}})", {0, 0}},
      {R"({"players":{"online":"3","max":null}})", {0, 0}},
      {R"({"players":{"online":9223372036854775807,"max":9223372036854775808}})", {INT64_MAX, 0}},
      {R"({"players":{"online":-9223372036854775808,"max":18446744073709551616}})", {INT64_MIN, 0}},
      {R"({"players":[3,20]})", {0, 0}},
      {R"({"players":{"online":7}})", {7, 0}},
      {R"([1,2])", {0, 0}},
      {R"("text")", {0, 0}},
  };
  for (const auto& c : cases) {
    auto r = parse_status_json(c.json);
    ASSERT_TRUE(r.has_value()) << c.json << ": " << r.error();
    EXPECT_EQ(*r, c.counts) << c.json;
    auto framed = parse_status_reply(reply_frame(c.json));
    ASSERT_TRUE(framed.has_value()) << c.json;
    EXPECT_EQ(*framed, c.counts) << c.json;
  }
}

TEST(StatusReply, InvalidJsonGivesTheReadersText) {
  for (std::string_view text : {"", "{", "garbage", "{\"players\":}", "{} {}"}) {
    auto r = parse_status_json(text);
    ASSERT_FALSE(r.has_value()) << text;
    // The error is the JSON reader's own text, unwrapped, so the log shows exactly what the reader
    // reported.
    EXPECT_EQ(r.error(), json::parse(text).error()) << text;
  }
}

TEST(StatusReply, RefusesANegativeOrOversizedLengthBeforeReadingIt) {
  // The bytes are the packet length, the packet id 0x00, then the JSON length varint. Here that
  // varint reads as -1, or one more than kMaxStatusJsonBytes. Leaving 2 bytes unread shows the
  // length is refused before any of the body is read.
  const std::string negative = bytes({0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}) + "{}";
  const std::string oversized =
      bytes({0x05, 0x00}) + varint(static_cast<std::uint32_t>(kMaxStatusJsonBytes) + 1) + "{}";
  for (const auto& wire : {negative, oversized}) {
    BufferSource in(wire);
    auto r = read_status_json(in);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("out of range"), std::string::npos) << r.error();
    EXPECT_EQ(in.remaining(), 2u) << "nothing after the length may be read";
  }
  // The bound itself is accepted.
  std::string at_bound = bytes({0x05, 0x00}) + varint(kMaxStatusJsonBytes) + std::string(kMaxStatusJsonBytes, ' ');
  BufferSource in(at_bound);
  auto r = read_status_json(in);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->size(), static_cast<std::size_t>(kMaxStatusJsonBytes));
}

TEST(StatusReply, ShortReplyFailsToFillTheBuffer) {
  // Each reply stops one step earlier than it should: before the packet id, before the JSON
  // length, or two bytes into a JSON declared as four.
  for (const std::string& wire : {bytes({0x05}), bytes({0x05, 0x00}), bytes({0x05, 0x00, 0x04}) + "{}"}) {
    auto r = parse_status_reply(wire);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "failed to fill whole buffer");
  }
}

// --- A game server on loopback with scripted behaviour ----------------------------------------

// Waits until the client has gone.
void drain(TcpStream& s) {
  // Reads and discards until read_some reports end of stream (0) or an error, so the script holds
  // the connection open while the client is still waiting.
  char buf[256];
  for (;;) {
    auto n = s.read_some(buf, sizeof buf);
    if (!n || *n == 0) return;
  }
}

// Bundles a recording handle with an App. run sets the in-flight flag first so the test can see
// the probe clear it, runs the probe on the calling thread, and returns the last "server" payload,
// or a null Value when nothing was emitted.
struct Probe {
  RecordingHandle handle;
  App app;

  json::Value run(const std::string& address) {
    app.ping_in_flight = true;
    server_status_probe(handle, app, address);
    EXPECT_FALSE(app.ping_in_flight.load());
    auto events = handle.events_named("server");
    EXPECT_FALSE(events.empty());
    return events.empty() ? json::Value() : events.back().payload;
  }
};

// A number is read as unsigned first, then as signed. -999 marks a missing key and -998 a
// non-integer, values no case here expects as a real count.
std::int64_t field(const json::Value& v, std::string_view key) {
  const json::Value* f = v.find(key);
  if (f == nullptr) return -999;
  if (auto u = f->as_u64()) return static_cast<std::int64_t>(*u);
  if (auto i = f->as_i64()) return *i;
  return -998;
}

// Only a present key holding boolean true counts as online. A missing key or a non-boolean counts
// as offline.
bool online(const json::Value& v) {
  const json::Value* f = v.find("online");
  return f != nullptr && f->as_bool() != nullptr && *f->as_bool();
}

class ServerProbe : public ::testing::Test {
 protected:
  // Long connect and read limits keep slow test machines from failing on loopback. The 10 s poll
  // interval keeps any poll loop from firing during a test.
  void SetUp() override { set_ping_timings({.connect = 3s, .read = 4s, .poll_interval = 10s}); }
  TempDataDir data_;
};

TEST_F(ServerProbe, ReadsPlayersAndPingFromANormalReply) {
  GameServerStandIn server(replying(reply_frame(R"({"players":{"max":20,"online":3},"version":{"protocol":763}})")));
  Probe probe;
  json::Value payload = probe.run(server.address());
  EXPECT_TRUE(online(payload));
  EXPECT_EQ(field(payload, "players"), 3);
  EXPECT_EQ(field(payload, "max"), 20);
  EXPECT_GE(field(payload, "ms"), 0);
  // The written payload has exactly these four keys in sorted order. ms is copied in from the
  // payload because its value depends on timing.
  EXPECT_EQ(json::write(payload),
            R"({"max":20,"ms":)" + std::to_string(field(payload, "ms")) + R"(,"online":true,"players":3})");

  // The stand-in records the exchange once its script has ended, just after the pong.
  ASSERT_TRUE(wait_until([&] { return !server.exchanges().empty(); }));
  auto ex = server.exchanges();
  ASSERT_EQ(ex.size(), 1u);
  EXPECT_EQ(ex[0].handshake_frame, bytes({16, 0x00, 0xFB, 0x05, 9}) + "127.0.0.1" +
                                        bytes({server.port() >> 8, server.port() & 0xFF, 0x01}));
  // The status request is a one-byte frame holding packet id 0 with an empty body.
  EXPECT_EQ(ex[0].request_frame, bytes({0x01, 0x00}));
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(ServerProbe, SendsThePingFrameAndTimesTheRoundTrip) {
  std::string ping;
  std::mutex m;
  GameServerStandIn server([&](TcpStream& s, Exchange& ex) {
    // This script answers the status request normally, then holds the ping frame for 400 ms before
    // echoing it, so the measured time must be at least 400 ms.
    read_request(s, ex);
    (void)s.write_all(reply_frame(R"({"players":{"max":1,"online":1}})"));
    std::string frame = read_frame(s);
    {
      std::lock_guard lock(m);
      ping = frame;
    }
    std::this_thread::sleep_for(400ms);
    (void)s.write_all(frame);
  });
  Probe probe;
  json::Value payload = probe.run(server.address());
  EXPECT_TRUE(online(payload));
  EXPECT_GE(field(payload, "ms"), 400);
  std::lock_guard lock(m);
  // The ping frame has length 9, packet id 0x01 and an eight-byte payload of zeros.
  EXPECT_EQ(ping, bytes({0x09, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(ServerProbe, PingTimeStartsAfterTheStatusReply) {
  // A slow status reply but a quick pong: the time shown is the pong's.
  GameServerStandIn server([](TcpStream& s, Exchange& ex) {
    read_request(s, ex);
    std::this_thread::sleep_for(1500ms);
    (void)s.write_all(reply_frame(R"({"players":{"max":1,"online":0}})"));
    answer_ping(s);
  });
  Probe probe;
  json::Value payload = probe.run(server.address());
  EXPECT_TRUE(online(payload));
  // Staying under 1500 ms shows that the timer starts after the status reply has been read.
  EXPECT_LT(field(payload, "ms"), 1500);
}

TEST_F(ServerProbe, DroppedConnectionAtThePingKeepsTheStatusTime) {
  GameServerStandIn server([](TcpStream& s, Exchange& ex) {
    read_request(s, ex);
    std::this_thread::sleep_for(300ms);
    (void)s.write_all(reply_frame(R"({"players":{"max":8,"online":2}})"));
    s.close();
  });
  Probe probe;
  json::Value payload = probe.run(server.address());
  EXPECT_TRUE(online(payload));
  EXPECT_EQ(field(payload, "players"), 2);
  EXPECT_EQ(field(payload, "max"), 8);
  // With no pong, the probe still reports online and uses the time it took to get the status
  // reply, which here is at least 300 ms.
  EXPECT_GE(field(payload, "ms"), 300);
  EXPECT_TRUE(log_lines().empty()) << "a failed ping is not logged";
}

TEST_F(ServerProbe, ReplyShapesThatStillCountAsOnline) {
  struct Case {
    std::string name;
    std::string wire;
    std::int64_t players, max;
  };
  const std::string counts = R"({"players":{"max":20,"online":3}})";
  std::string five_byte_length = reply_frame(counts);
  // The same reply with its packet length padded to five bytes.
  five_byte_length = bytes({static_cast<int>(five_byte_length[0]) | 0x80, 0x80, 0x80, 0x80, 0x00}) +
                     five_byte_length.substr(1);
  // Whatever the reply's shape, a readable frame with valid JSON is online, and counts that are
  // missing or fractional fall back to 0.
  const Case cases[] = {
      {"no players", reply_frame(R"({"description":{"text":"hi"}})"), 0, 0},
      {"negative counts", reply_frame(R"({"players":{"max":-20,"online":-3}})"), -3, -20},
      {"fractional counts", reply_frame(R"({"players":{"max":20.0,"online":3.5}})"), 0, 0},
      {"five-byte varint", five_byte_length, 3, 20},
  };
  for (const auto& c : cases) {
    GameServerStandIn server(replying(c.wire));
    Probe probe;
    json::Value payload = probe.run(server.address());
    EXPECT_TRUE(online(payload)) << c.name;
    EXPECT_EQ(field(payload, "players"), c.players) << c.name;
    EXPECT_EQ(field(payload, "max"), c.max) << c.name;
  }
}

TEST_F(ServerProbe, FailuresGiveTheOfflinePayloadAndALogLine) {
  // The 300 ms read limit lets the "never answers" case time out quickly.
  set_ping_timings({.connect = 3s, .read = 300ms, .poll_interval = 10s});
  struct Case {
    std::string name;
    GameServerStandIn::Script script;
    std::string error;
  };
  const std::string garbage = "{\"players\": nope}";
  const Case cases[] = {
      {"continuation bit in the fifth byte", replying(bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x01})), "varint"},
      {"garbage json", replying(reply_frame(garbage)), json::parse(garbage).error()},
      {"negative length", replying(bytes({0x06, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F})),
       "status length -1 out of range"},
      {"closed inside the json",
       [](TcpStream& s, Exchange& ex) {
         read_request(s, ex);
         (void)s.write_all(reply_frame("{\"players\":{}}").substr(0, 8));
         s.close();
       },
       "failed to fill whole buffer"},
      {"never answers",
       [](TcpStream& s, Exchange& ex) {
         read_request(s, ex);
         drain(s);
       },
       platform::os_error_text(testing::kOsCodes.timed_out)},
  };
  for (const auto& c : cases) {
    GameServerStandIn server(c.script);
    Probe probe;
    auto before = log_lines().size();
    json::Value payload = probe.run(server.address());
    EXPECT_EQ(json::write(payload), R"({"max":0,"ms":0,"online":false,"players":0})") << c.name;
    auto lines = log_lines();
    ASSERT_EQ(lines.size(), before + 1) << c.name;
    EXPECT_EQ(lines.back(), "서버 확인 실패 127.0.0.1:" + std::to_string(server.port()) + " " + c.error) << c.name;
  }
}

TEST_F(ServerProbe, AServerThatNeverAcceptsTimesOutTheConnect) {
  set_ping_timings({.connect = 300ms, .read = 4s, .poll_interval = 10s});
  // A listener that never accepts, with its queue filled, leaves the probe's connection unanswered.
  auto listener = platform::TcpListener::bind("127.0.0.1", 0, 0);
  ASSERT_TRUE(listener.has_value());
  std::vector<TcpStream> queued;
  for (int i = 0; i < 16; ++i) {
    auto c = TcpStream::connect("127.0.0.1", listener->port(), 300ms);
    if (!c) break;
    queued.push_back(std::move(*c));
  }
  Probe probe;
  json::Value payload = probe.run("127.0.0.1:" + std::to_string(listener->port()));
  EXPECT_FALSE(online(payload));
  EXPECT_EQ(log_lines(), std::vector<std::string>({"서버 확인 실패 127.0.0.1:" + std::to_string(listener->port()) +
                                                   " connection timed out"}));
}

TEST_F(ServerProbe, UnreachableServersFailWithTheSystemsText) {
  std::uint16_t port;
  {
    auto l = platform::TcpListener::bind("127.0.0.1", 0);
    ASSERT_TRUE(l.has_value());
    port = l->port();
  }
  Probe probe;
  json::Value payload = probe.run("127.0.0.1:" + std::to_string(port));
  EXPECT_FALSE(online(payload));
  Probe empty;
  // An empty address becomes an empty host with port 25565. Its error text depends on the system,
  // so only the prefix of that line is checked.
  payload = empty.run("");
  EXPECT_FALSE(online(payload));
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "서버 확인 실패 127.0.0.1:" + std::to_string(port) + " " + platform::os_error_text(testing::kOsCodes.refused));
  EXPECT_EQ(lines[1].rfind("서버 확인 실패 :25565 ", 0), 0u) << lines[1];
}

TEST_F(ServerProbe, LogsAFailureOncePerDistinctMessage) {
  std::uint16_t dead_port;
  {
    auto l = platform::TcpListener::bind("127.0.0.1", 0);
    ASSERT_TRUE(l.has_value());
    dead_port = l->port();
  }
  const std::string dead = "127.0.0.1:" + std::to_string(dead_port);
  GameServerStandIn good(replying(reply_frame(R"({"players":{"max":1,"online":1}})")));
  // Five bytes that all carry the continuation bit make the length varint fail with "varint".
  GameServerStandIn bad(replying(bytes({0x80, 0x80, 0x80, 0x80, 0x80})));

  Probe probe;
  const std::string refused = "서버 확인 실패 " + dead + " " + platform::os_error_text(testing::kOsCodes.refused);
  const std::string bad_varint = "서버 확인 실패 " + bad.address() + " varint";
  // A failure is logged unless its message repeats the previous logged one, and a success clears
  // that memory. So six runs give four log lines but still six events.
  probe.run(dead);
  probe.run(dead);
  EXPECT_EQ(log_lines(), std::vector<std::string>({refused})) << "the same outage logs once";
  probe.run(bad.address());
  probe.run(dead);
  EXPECT_EQ(log_lines(), std::vector<std::string>({refused, bad_varint, refused})) << "a new message logs at once";
  probe.run(good.address());
  probe.run(dead);
  EXPECT_EQ(log_lines(), std::vector<std::string>({refused, bad_varint, refused, refused}))
      << "after a success the next failure logs again";
  EXPECT_EQ(probe.handle.events_named("server").size(), 6u);
}

TEST_F(ServerProbe, AFailedEmitOfTheResultStaysInsideTheProbe) {
  std::uint16_t dead_port;
  {
    auto l = platform::TcpListener::bind("127.0.0.1", 0);
    ASSERT_TRUE(l.has_value());
    dead_port = l->port();
  }
  GameServerStandIn good(replying(reply_frame(R"({"players":{"max":1,"online":1}})")));
  for (const std::string& address : {good.address(), "127.0.0.1:" + std::to_string(dead_port)}) {
    testing::ThrowingHandle handle;
    App app;
    app.ping_in_flight = true;
    // For both a success and a failure, the probe must neither throw nor leave the flag set when
    // the handle's emit fails. Only the refused address adds a log line.
    EXPECT_NO_THROW(server_status_probe(handle, app, address)) << address;
    EXPECT_FALSE(app.ping_in_flight.load()) << address;
  }
  EXPECT_EQ(log_lines().size(), 1u) << "the failure is still logged";
}

// --- Starting probes --------------------------------------------------------------------------

// Notes the in-flight flag at each emit: the page must be able to start the next probe at once.
class FlagNotingHandle : public RecordingHandle {
 public:
  explicit FlagNotingHandle(App& app) : app_(app) {}
  void emit(std::string_view event, const json::Value& payload) override {
    // Noting the flag before forwarding shows whether it was already cleared when the event went
    // out.
    flags.push_back(app_.ping_in_flight.load());
    RecordingHandle::emit(event, payload);
  }
  std::vector<bool> flags;  // written by one probe thread at a time

 private:
  App& app_;
};

// Only the server address is set. Every other manifest field keeps its default.
Manifest manifest_for(const std::string& address) {
  Manifest m;
  m.server.address = address;
  return m;
}

// A stand-in that holds its reply until released.
struct HeldServer {
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  // The script reads the request, then blocks until release before replying and answering the
  // ping. This keeps a probe in flight for as long as a test needs.
  GameServerStandIn server{[this](TcpStream& s, Exchange& ex) {
    read_request(s, ex);
    std::unique_lock lock(m);
    cv.wait(lock, [this] { return released; });
    lock.unlock();
    (void)s.write_all(reply_frame(R"({"players":{"max":5,"online":1}})"));
    answer_ping(s);
  }};
  void release() {
    std::lock_guard lock(m);
    released = true;
    cv.notify_all();
  }
  // The destructor body runs before the member server is destroyed, so a test that stops early
  // never leaves the script waiting on the condition variable.
  ~HeldServer() { release(); }
};

TEST_F(ServerProbe, StartPingWithoutAManifestDoesNothing) {
  App app;
  RecordingHandle handle;
  // Without a manifest the flag stays clear, and no event arrives within the 100 ms wait.
  start_ping(handle, app);
  EXPECT_FALSE(app.ping_in_flight.load());
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(handle.events().empty());
}

TEST_F(ServerProbe, OneProbeAtATime) {
  HeldServer held;
  App app;
  FlagNotingHandle handle(app);
  app.manifest.set(manifest_for(held.server.address()));

  // Many callers at once start exactly one probe.
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) callers.emplace_back([&] { start_ping(handle, app); });
  for (auto& t : callers) t.join();
  EXPECT_TRUE(app.ping_in_flight.load());
  // One connection shows that only one of the eight callers started a probe. The further call
  // while the probe is held must not open a second connection.
  ASSERT_TRUE(wait_until([&] { return held.server.connections() == 1; }));
  start_ping(handle, app);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(held.server.connections(), 1);

  held.release();
  ASSERT_TRUE(wait_until([&] { return handle.events_named("server").size() == 1; }));
  // A single false entry shows the flag was cleared before the only emit, so a caller reacting to
  // the event can start the next probe at once.
  EXPECT_EQ(handle.flags, std::vector<bool>({false}));
  EXPECT_EQ(held.server.connections(), 1);
  EXPECT_TRUE(online(handle.events_named("server")[0].payload));

  // Once the flag is clear, the next call probes again.
  start_ping(handle, app);
  ASSERT_TRUE(wait_until([&] { return handle.events_named("server").size() == 2; }));
  EXPECT_EQ(held.server.connections(), 2);
}

TEST_F(ServerProbe, PollLoopProbesEveryInterval) {
  set_ping_timings({.connect = 3s, .read = 4s, .poll_interval = 50ms});
  GameServerStandIn server(replying(reply_frame(R"({"players":{"max":9,"online":4}})")));
  // The poll thread never ends, so the state it uses must outlive the test body.
  static auto* app = new App;
  static auto* handle = new RecordingHandle;
  app->manifest.set(manifest_for(server.address()));
  std::thread([] { server_poll_loop(*handle, *app); }).detach();
  ASSERT_TRUE(wait_until([] { return handle->events_named("server").size() >= 3; }));
  for (const auto& e : handle->events_named("server")) EXPECT_EQ(field(e.payload, "players"), 4);
  // Quiet the loop before the server goes: with no manifest it starts nothing more.
  app->manifest.set(std::nullopt);
  ASSERT_TRUE(wait_until([] { return !app->ping_in_flight.load(); }));
}

// --- The stand-in game server program ---------------------------------------------------------

// The program is built beside the test executables.
std::filesystem::path game_server_program() {
  auto exe = platform::executable_path();
  // Named like the test program itself: with ".exe" on Windows.
  return exe ? exe->parent_path() / ("norvane-game-server" + path_to_utf8(exe->extension()))
             : std::filesystem::path("norvane-game-server");
}

std::uint16_t free_port() {
  auto l = platform::TcpListener::bind("127.0.0.1", 0);
  // Returns 0 when binding fails. The listener closes on return, leaving the port free for the
  // child to bind.
  return l ? l->port() : 0;
}

TEST_F(ServerProbe, AnswersTheStandInGameServerProgram) {
  ASSERT_TRUE(std::filesystem::exists(game_server_program())) << game_server_program();
  struct Case {
    std::string mode;
    bool online;
  };
  // Only the first two modes are expected to count as online. The 500 ms read limit lets the
  // failing modes end quickly.
  const Case cases[] = {{"normal", true}, {"drop-ping", true}, {"garbage", false}, {"silent", false}};
  set_ping_timings({.connect = 3s, .read = 500ms, .poll_interval = 10s});
  for (const auto& c : cases) {
    const std::uint16_t port = free_port();
    auto child = testing::spawn_program(
        {game_server_program(), {"--port", std::to_string(port), "--players", "7", "--max", "50", "--mode", c.mode}, {}});
    ASSERT_TRUE(child.has_value()) << child.error();
    // Wait until it listens: the connection succeeds once it does.
    ASSERT_TRUE(wait_until([&] { return TcpStream::connect("127.0.0.1", port, 1s).has_value(); })) << c.mode;
    Probe probe;
    json::Value payload = probe.run("127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(online(payload), c.online) << c.mode;
    if (c.online) {
      EXPECT_EQ(field(payload, "players"), 7) << c.mode;
      EXPECT_EQ(field(payload, "max"), 50) << c.mode;
    }
    (void)child->kill();
    child->wait();
  }
}

}  // namespace
}  // namespace norvane
