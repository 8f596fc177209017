// The sign-in job on a real desktop: the stand-in Prism installed where the managed Prism goes,
// driven through X11 and AT-SPI, with the real clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "base/json.h"
#include "core/paths.h"
#include "desktop/support.h"
#include "prism/processes.h"
#include "prism/signin.h"
#include "support/test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using testing::RecordingHandle;
using testing::wait_until;

// Compared as text against json::write output, so the keys must keep this order and spelling. The
// arguments are inserted unescaped and must not contain quotes or backslashes.
std::string status_json(std::string_view text, std::string_view detail, std::string_view tone) {
  return R"({"detail":")" + std::string(detail) + R"(","text":")" + std::string(text) + R"(","tone":")" +
         std::string(tone) + R"("})";
}

class SignInOnTheDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stand-in takes the managed Prism's place, as an install of the manifest's version.
    fs::create_directories(prism_dir());
    // The whole folder is copied, so the program's neighbouring files come along to prism_dir.
    fs::copy(testing::desktop::standin_prism().parent_path(), prism_dir(), fs::copy_options::recursive);
    testing::prepare_job_app(st, "9.9", "cancel");
    knob("NORVANE_STANDIN_LOG", (data.path() / "standin.log").string());
  }
  // Every knob is unset so later tests in this process start without it. Any Prism process still
  // running is ended.
  void TearDown() override {
    for (const auto& name : knobs_) ::unsetenv(name.c_str());
    kill_prism_processes();
  }

  // The stand-in reads its knobs from the environment the launcher passes on.
  void knob(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
    // The name is kept for TearDown; setenv overwrites, so a repeated name only leads to a second
    // harmless unset.
    knobs_.push_back(name);
  }
  std::vector<std::string> standin_log() const {
    std::vector<std::string> lines;
    // A missing log, as when the program never started, gives no lines rather than a read error.
    if (!fs::exists(data.path() / "standin.log")) return lines;
    std::istringstream in(testing::read_file(data.path() / "standin.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::vector<std::string> presses() const {
    std::vector<std::string> out;
    for (const auto& line : standin_log()) {
      // Strips the six-character "press " prefix, leaving the button's name.
      if (line.starts_with("press ")) out.push_back(line.substr(6));
    }
    return out;
  }
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    // Each payload is written back to text so it compares directly with status_json.
    for (const auto& e : app.events_named("status")) out.push_back(json::write(e.payload));
    return out;
  }
  bool saw(const std::string& status) const {
    auto all = statuses();
    return std::find(all.begin(), all.end(), status) != all.end();
  }
  void expect_cancelled() {
    EXPECT_EQ(statuses().back(), status_json("취소", "", "warn"));
    EXPECT_EQ(json::write(app.events_named("mode").back().payload), R"({"busy":false,"mode":"login"})");
    EXPECT_FALSE(st.account.get().has_value());
    // No Prism process may be left behind after a cancel.
    EXPECT_TRUE(prism_process_ids().empty());
  }

  testing::TempDataDir data;
  RecordingHandle app;
  App st;
  std::vector<std::string> knobs_;
};

TEST_F(SignInOnTheDesktop, ShowsTheCodePressesBothButtonsInOrderAndReportsTheAccount) {
  knob("NORVANE_STANDIN_SIGNIN_MS", "2000");
  ASSERT_TRUE(sign_in(app, st, system_clock()));
  EXPECT_EQ(presses(), (std::vector<std::string>{"Add Microsoft Account", "Sign in with Microsoft"}));
  EXPECT_TRUE(saw(status_json("로그인 대기", "코드 Q7RT2K9M", "")));
  EXPECT_EQ(statuses().back(), status_json("준비", "", "ok"));
  EXPECT_EQ(json::write(app.events_named("mode").back().payload), R"({"busy":false,"mode":"play"})");
  // The id is compared with itself, so only the name is checked.
  EXPECT_EQ(st.account.get(), (Account{"StandinPlayer", st.account.get().value_or(Account{}).id}));
  EXPECT_TRUE(prism_process_ids().empty());
}

TEST_F(SignInOnTheDesktop, AnAccountAlreadyThereIsReportedWithoutPressingAnything) {
  // An active account on file: sign_in reports it at once and presses nothing.
  testing::write_file(prism_dir() / "accounts.json",
                      R"({"accounts":[{"active":true,"profile":{"name":"Alex","id":"a1"}}]})");
  ASSERT_TRUE(sign_in(app, st, system_clock()));
  EXPECT_TRUE(presses().empty());
  EXPECT_EQ(statuses().back(), status_json("준비", "", "ok"));
  EXPECT_EQ(st.account.get(), (Account{"Alex", "a1"}));
}

TEST_F(SignInOnTheDesktop, AButtonDisabledAtFirstIsPressedOnceItIsEnabled) {
  knob("NORVANE_STANDIN_ADD_DISABLED", "3");
  ASSERT_TRUE(sign_in(app, st, system_clock()));
  EXPECT_EQ(presses(), (std::vector<std::string>{"Add Microsoft Account", "Sign in with Microsoft"}));
  EXPECT_EQ(statuses().back(), status_json("준비", "", "ok"));
}

TEST_F(SignInOnTheDesktop, PrismEndingByItselfCancels) {
  knob("NORVANE_STANDIN_SIGNIN_MS", "600000");  // no account comes
  knob("NORVANE_STANDIN_EXIT_AFTER", "4");
  ASSERT_TRUE(sign_in(app, st, system_clock()));
  expect_cancelled();
}

TEST_F(SignInOnTheDesktop, CancelWhileWaitingEndsPrism) {
  knob("NORVANE_STANDIN_SIGNIN_MS", "600000");
  // The job runs on its own thread so this one can set the cancel flag while sign_in waits.
  std::atomic<bool> done{false};
  Status outcome;
  std::thread job([&] {
    outcome = sign_in(app, st, system_clock());
    done = true;
  });
  // The code is on the page: the wait runs.
  EXPECT_TRUE(wait_until([&] { return saw(status_json("로그인 대기", "코드 Q7RT2K9M", "")); }));
  // Set only after the code status is seen, so the cancel lands in the wait for the account and
  // not during startup.
  st.cancel = true;
  job.join();
  // A cancel still returns success; the cancel shows in the last status and mode events.
  ASSERT_TRUE(outcome);
  expect_cancelled();
}

}  // namespace
}  // namespace norvane
