/*
 * Checks how launcher state becomes events on a handle: size and duration texts, the JSON payloads
 * of the status, progress, account, mode and pack emitters, and that a handle whose sends throw
 * never stops the caller. Every event is read back from a RecordingHandle as its name, a space and
 * its payload, so expected texts also fix key order and number formatting.
 */
#include "core/events.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/test_support.h"

namespace norvane {
namespace {

using testing::RecordingHandle;
using testing::ThrowingHandle;

// Flattens the recorded events to their texts in send order, so a whole run can be compared with
// one vector.
std::vector<std::string> texts(const RecordingHandle& h) {
  std::vector<std::string> out;
  for (const auto& e : h.events()) out.push_back(e.text());
  return out;
}

TEST(FormatSize, MebibytesBelowOneGibibyteElseGibibytes) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  // Whole mebibytes are rounded half to even: 1.5 becomes 2, 2.5 becomes 2 and 3.5 becomes 4. From
  // 1,073,741,824 bytes on, the text switches to gibibytes with one decimal. 53,687,091 bytes is
  // just under 0.05 GiB, so 5.05 GiB rounds down to 5.0.
  const Case cases[] = {
      {0, "0MB"},
      {524'288, "0MB"},            // half a MiB goes to the even 0
      {1'048'576, "1MB"},
      {1'572'864, "2MB"},          // 1.5 goes up to 2
      {2'621'440, "2MB"},          // 2.5 goes down to 2
      {3'670'016, "4MB"},          // 3.5 goes up to 4
      {1'073'741'823, "1024MB"},   // one byte short of a GiB stays in MB
      {1'073'741'824, "1.0GB"},
      {1'610'612'736, "1.5GB"},
      {std::uint64_t{5} * 1'073'741'824 + 53'687'091, "5.0GB"},  // 5.05 GiB, just under the half
      {std::uint64_t{1} << 40, "1024.0GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
}

TEST(FormatDuration, SecondsThenMinutesWithTwoDigitSeconds) {
  struct Case {
    std::uint64_t seconds;
    const char* text;
  };
  // Minutes are never carried into hours: 3,725 s is 62 minutes and 5 seconds, giving "62m 05s".
  const Case cases[] = {{0, "0s"},         {59, "59s"},         {60, "1m 00s"},    {65, "1m 05s"},
                        {600, "10m 00s"}, {3'600, "60m 00s"}, {3'725, "62m 05s"}};
  for (const auto& c : cases) EXPECT_EQ(format_duration(c.seconds), c.text) << c.seconds;
}

TEST(Emitters, PayloadsAreObjectsWithSortedKeysAndTextsUnchanged) {
  RecordingHandle h;
  // The arguments are text, detail and tone. Quotes and the newline come back escaped in JSON,
  // while the Hangul text and the trailing space are kept as given.
  emit_status(h, "확인 중", "a \"quoted\"\nline ", "");
  emit_progress(h, 0, true);
  emit_progress(h, 0.25, false);
  // Progress numbers are always written with a decimal point, so 0 becomes 0.0 and -1 becomes
  // -1.0. A negative value passes through unchanged.
  emit_progress(h, -1, false);
  emit_account(h, Account{"Steve", "0123abcd"});
  emit_account(h, Account{"Alex", ""});
  // No account sends a bare JSON null instead of an object.
  emit_account(h, std::nullopt);
  EXPECT_EQ(texts(h), (std::vector<std::string>{
                          R"(status {"detail":"a \"quoted\"\nline ","text":"확인 중","tone":""})",
                          R"(progress {"indeterminate":true,"value":0.0})",
                          R"(progress {"indeterminate":false,"value":0.25})",
                          R"(progress {"indeterminate":false,"value":-1.0})",
                          R"(account {"id":"0123abcd","name":"Steve"})",
                          R"(account {"id":"","name":"Alex"})",
                          "account null",
                      }));
}

TEST(Emitters, NonFiniteProgressIsSentAsNull) {
  RecordingHandle h;
  // NaN and both infinities have no JSON form, so each one must arrive as null rather than as text
  // that cannot be parsed.
  emit_progress(h, std::numeric_limits<double>::quiet_NaN(), false);
  emit_progress(h, std::numeric_limits<double>::infinity(), true);
  emit_progress(h, -std::numeric_limits<double>::infinity(), false);
  auto events = h.events();
  ASSERT_EQ(events.size(), 3u);
  for (const auto& e : events) {
    ASSERT_NE(e.payload.find("value"), nullptr);
    EXPECT_TRUE(e.payload.find("value")->is_null()) << e.text();
  }
}

TEST(SetMode, StoresTheModeAndSendsTheBusyFlagOfTheMoment) {
  RecordingHandle h;
  App st;
  // The busy flag is read when each mode is sent. It is not fixed when the App is built, so the
  // second event shows true after st.busy is set.
  set_mode(h, st, "wait");
  EXPECT_EQ(st.mode.get(), "wait");
  st.busy = true;
  set_mode(h, st, "cancel");
  EXPECT_EQ(st.mode.get(), "cancel");
  EXPECT_EQ(texts(h), (std::vector<std::string>{R"(mode {"busy":false,"mode":"wait"})",
                                                R"(mode {"busy":true,"mode":"cancel"})"}));
}

TEST(SetMode, AFailedEmitIsIgnoredAndTheModeStillStored) {
  // Every send on this handle throws. The test passes only if none of the emitters lets that
  // escape, and if set_mode still stores its mode.
  ThrowingHandle h;
  App st;
  set_mode(h, st, "play");
  emit_status(h, "준비", "", "ok");
  emit_progress(h, -1, false);
  emit_account(h, std::nullopt);
  emit_pack(h, Manifest{}, false, UpdatePlan{});
  emit_event(h, "meta", json::Object{{"pack", "1.0"}});
  EXPECT_EQ(st.mode.get(), "play");
}

// Builds a PackFile from only its p and s members; the rest stay at their defaults.
PackFile file(std::string p, std::uint64_t s) {
  PackFile f;
  f.p = std::move(p);
  f.s = s;
  return f;
}

// Not installed reports the whole manifest's size, 1 MiB plus 2 MiB giving "3MB", whatever the
// plan holds. Installed with an empty plan reports the up-to-date state with no detail. Otherwise
// the detail is the count of fetches plus deletes and the plan's total_bytes: three deletes give
// "3개  0MB", and one fetch plus one delete give "2개  2MB".
TEST(EmitPack, ChoosesStateDetailAndToneByTheFirstCaseThatHolds) {
  Manifest m;
  m.packVersion = "1.4.2";
  m.files = {file("mods/a.jar", 1'048'576), file("mods/b.jar", 2'097'152)};

  UpdatePlan empty;
  UpdatePlan deletes_only;
  deletes_only.delete_ = {"a", "b", "c"};
  UpdatePlan mixed;
  mixed.fetch = {m.files[1]};
  mixed.delete_ = {"old.jar"};
  mixed.total_bytes = 2'097'152;

  Manifest no_files;  // empty pack version too

  struct Case {
    const Manifest* manifest;
    bool installed;
    const UpdatePlan* plan;
    const char* expected;
  };
  const Case cases[] = {
      // Not installed: the whole pack's size, whatever the plan says.
      {&m, false, &mixed, R"(pack {"detail":"3MB","state":"설치 필요","tone":"warn","version":"1.4.2"})"},
      {&no_files, false, &empty, R"(pack {"detail":"0MB","state":"설치 필요","tone":"warn","version":""})"},
      {&m, true, &empty, R"(pack {"detail":"","state":"최신","tone":"ok","version":"1.4.2"})"},
      {&no_files, true, &empty, R"(pack {"detail":"","state":"최신","tone":"ok","version":""})"},
      {&m, true, &deletes_only, R"(pack {"detail":"3개  0MB","state":"업데이트","tone":"warn","version":"1.4.2"})"},
      {&m, true, &mixed, R"(pack {"detail":"2개  2MB","state":"업데이트","tone":"warn","version":"1.4.2"})"},
  };
  for (const auto& c : cases) {
    // A fresh handle for each case, so every case must send exactly one pack event.
    RecordingHandle h;
    emit_pack(h, *c.manifest, c.installed, *c.plan);
    EXPECT_EQ(texts(h), std::vector<std::string>{c.expected});
  }
}

}  // namespace
}  // namespace norvane
