/*
 * Drives BridgeShell through a fake back end that has no view. Messages enter through
 * handle_message, and answers are queued as posted work. run_posted drains that work into the
 * FakeWindow's delivered list, which the tests compare with exact JSON texts. The tests cover
 * answers matched by id, messages ignored because they are no invocation, and the permission list
 * that grants shell operations only to "main". They also cover listener ids per page, late replies
 * dropped after a page change, the order of events from many threads, and the wake and end rules
 * of the post queue.
 */
#include "platform/shell_bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace norvane::platform {
namespace {

// A back end without a view: what the bridge hands to the page is kept, posted work runs when the
// test says.
struct FakeWindow : BridgeWindow {
  // Returned by shows_our_page. A test clears it to stand for the view having moved to a page the
  // bridge does not serve.
  bool our_page = true;
  std::vector<std::string> delivered;
  // Count the two window operations the bridge carries out. The plain minimize and unminimize
  // overrides do nothing here.
  int minimized = 0, dragged = 0;

  void minimize() override {}
  void unminimize() override {}
  void set_focus() override {}
  bool shows_our_page() const override { return our_page; }
  void deliver(const std::string& message) override { delivered.push_back(message); }
  void minimize_now() override { ++minimized; }
  void start_dragging_now() override { ++dragged; }
};

class FakeShell final : public BridgeShell {
 public:
  // Reads config_, the base class's copy, because the config parameter has already been moved from
  // in the initializer. Windows are created in settings order, so window(0) is the
  // default-labelled main window and window(1) is "other".
  FakeShell(ShellConfig config, CommandHandler handler) : BridgeShell(std::move(config), std::move(handler)) {
    for (const auto& s : config_.windows) {
      auto w = std::make_unique<FakeWindow>();
      w->settings = s;
      windows_.push_back(std::move(w));
    }
  }
  int run() override { return 0; }
  void exit(int) override {}
  // Counted so a test can check that posting wakes the window thread once per batch, not once per
  // item.
  void wake() override { ++wakes; }

  // The cast holds because the constructor puts only FakeWindows into windows_.
  FakeWindow& window(std::size_t i) { return static_cast<FakeWindow&>(*windows_[i]); }
  using BridgeShell::end_posting;
  using BridgeShell::run_posted;

  std::atomic<int> wakes{0};
};

ShellConfig two_windows() {
  ShellConfig c;
  WindowSettings main_window;
  WindowSettings other;
  other.label = "other";
  c.windows = {main_window, other};
  // Each of these four operations is allowed only on the window labelled "main". An operation
  // listed nowhere, such as plugin:window|close, is refused even there.
  for (const char* key : {"plugin:event|listen", "plugin:event|unlisten", "plugin:window|minimize",
                          "plugin:window|start_dragging"}) {
    c.permissions.push_back({key, {"main"}});
  }
  return c;
}

// Echoes its arguments, answers "later" from another thread, knows nothing else.
bool echo_handler(AppHandle&, std::string_view cmd, const json::Value& args, Reply reply) {
  if (cmd == "echo") {
    reply.resolve(args);
    return true;
  }
  if (cmd == "later") {
    // The Reply is copied into a thread that answers it and is joined before the handler returns.
    // The answer therefore comes from a thread other than the one handling the message.
    std::thread([reply] { reply.resolve("from a thread"); }).join();
    return true;
  }
  return false;
}

struct BridgeTest : ::testing::Test {
  FakeShell shell{two_windows(), echo_handler};
  FakeWindow& main_window = shell.window(0);
  FakeWindow& other = shell.window(1);

  // Clears earlier output, hands in the message, then runs the posted work, because answers reach
  // delivered only through run_posted.
  std::vector<std::string> send(FakeWindow& w, std::string_view message) {
    w.delivered.clear();
    shell.handle_message(w, message);
    shell.run_posted();
    return w.delivered;
  }
};

TEST_F(BridgeTest, AnswersEachInvocationByItsId) {
  struct Case {
    const char* message;
    const char* answer;
  };
  // Missing args reach the handler as {}, and object keys come back sorted ("s","n" in, "n" first
  // out). A command the handler declines gets "command … not found". A plugin operation that is
  // not permitted, or has an argument of the wrong type, is answered by the bridge itself.
  const Case cases[] = {
      {R"({"id":1,"cmd":"echo","args":{"s":"한글","n":2}})", R"({"ok":true,"reply":1,"value":{"n":2,"s":"한글"}})"},
      {R"({"id":2,"cmd":"echo"})", R"({"ok":true,"reply":2,"value":{}})"},
      {R"({"id":3,"cmd":"later","args":{}})", R"({"ok":true,"reply":3,"value":"from a thread"})"},
      {R"({"id":4,"cmd":"nope","args":{}})", R"({"ok":false,"reply":4,"value":"command nope not found"})"},
      {R"({"id":5,"cmd":"plugin:window|close","args":{}})",
       R"({"ok":false,"reply":5,"value":"plugin:window|close not allowed on window main"})"},
      {R"({"id":6,"cmd":"plugin:event|listen","args":{"event":7}})",
       R"({"ok":false,"reply":6,"value":"invalid args `event` for command `plugin:event|listen`: expected a string"})"},
      {R"({"id":7,"cmd":"plugin:window|minimize","args":{}})", R"({"ok":true,"reply":7,"value":null})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(send(main_window, c.message), std::vector<std::string>{c.answer}) << c.message;
  }
  // Only the permitted minimize in case 7 reached the window, so the count is exactly one.
  EXPECT_EQ(main_window.minimized, 1);
}

TEST_F(BridgeTest, IgnoresMessagesThatAreNoInvocation) {
  bool called = false;
  FakeShell strict(two_windows(), [&called](AppHandle&, std::string_view, const json::Value&, Reply) {
    called = true;
    return true;
  });
  // Each message either is not a JSON object, lacks a non-negative integer id (-1, "1" and 1.5 all
  // fail), or lacks a string cmd. None of them gets an answer, and the handler never runs.
  for (const char* message : {"", "not json", "[]", R"({"cmd":"echo"})", R"({"id":-1,"cmd":"echo"})",
                              R"({"id":"1","cmd":"echo"})", R"({"id":1.5,"cmd":"echo"})", R"({"id":1})",
                              R"({"id":1,"cmd":7})"}) {
    auto& w = strict.window(0);
    strict.handle_message(w, message);
    strict.run_posted();
    EXPECT_TRUE(w.delivered.empty()) << message;
  }
  EXPECT_FALSE(called);
}

TEST_F(BridgeTest, GrantsShellOperationsOnlyToTheWindowsTheListNames) {
  for (const char* op : {"plugin:window|minimize", "plugin:window|start_dragging", "plugin:event|listen"}) {
    // Every operation carries a valid string "event", so the refusal can come only from the
    // window's missing permission.
    std::string message = std::string(R"({"id":9,"cmd":")") + op + R"(","args":{"event":"x"}})";
    EXPECT_EQ(send(other, message),
              std::vector<std::string>{std::string(R"({"ok":false,"reply":9,"value":")") + op +
                                       R"( not allowed on window other"})"});
  }
  EXPECT_EQ(other.minimized + other.dragged, 0);

  send(main_window, R"({"id":1,"cmd":"plugin:window|start_dragging","args":{}})");
  EXPECT_EQ(main_window.dragged, 1);
}

TEST_F(BridgeTest, ListenerIdsStartAfreshWithEachPage) {
  auto listen = [&] { return send(main_window, R"({"id":1,"cmd":"plugin:event|listen","args":{"event":"x"}})"); };
  EXPECT_EQ(listen(), std::vector<std::string>{R"({"ok":true,"reply":1,"value":1})"});
  EXPECT_EQ(listen(), std::vector<std::string>{R"({"ok":true,"reply":1,"value":2})"});
  // A new page resets the listener counter, so numbering starts again at 1.
  main_window.page_committed();
  EXPECT_EQ(listen(), std::vector<std::string>{R"({"ok":true,"reply":1,"value":1})"});
}

TEST_F(BridgeTest, DropsRepliesThatWouldReachAnotherPage) {
  std::optional<Reply> held;
  FakeShell holding(two_windows(), [&held](AppHandle&, std::string_view, const json::Value&, Reply reply) {
    held = reply;
    return true;
  });
  auto& w = holding.window(0);

  // The handler keeps the Reply without answering it, standing for a command that is still
  // running.
  holding.handle_message(w, R"({"id":1,"cmd":"slow"})");
  w.page_committed();  // the page reloaded while the command ran
  // This answer belongs to the page before the reload, so nothing is delivered.
  held->resolve("late");
  holding.run_posted();
  EXPECT_TRUE(w.delivered.empty());

  holding.handle_message(w, R"({"id":2,"cmd":"slow"})");
  w.our_page = false;  // the view went to a page that is not ours
  held->resolve("late");
  holding.run_posted();
  EXPECT_TRUE(w.delivered.empty());

  w.our_page = true;
  holding.handle_message(w, R"({"id":3,"cmd":"slow"})");
  held->resolve("in time");
  held->resolve("twice");  // only the first answer counts
  holding.run_posted();
  // Of the three held replies, only the one answered while the same page of ours was showing
  // arrives, and only with its first value.
  EXPECT_EQ(w.delivered, std::vector<std::string>{R"({"ok":true,"reply":3,"value":"in time"})"});
}

TEST_F(BridgeTest, DeliversEventsFromEveryThreadInTheOrderEachEmitted) {
  constexpr int kThreads = 4, kEach = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      // Each thread numbers its events 0 to 249 under its own t, and both windows must receive all
      // 1000 of them.
      for (int i = 0; i < kEach; ++i) shell.emit("tick", json::Object{{"n", i}, {"t", t}});
    });
  }
  // The window thread drains while the others post.
  std::atomic<bool> posting{true};
  // Drains on a thread of its own while the emitters post, so posting and running overlap.
  std::thread drainer([&] {
    while (posting) shell.run_posted();
  });
  for (auto& t : threads) t.join();
  posting = false;
  drainer.join();
  // A last drain picks up anything posted after the drainer's final pass.
  shell.run_posted();

  std::map<int, int> next;
  for (FakeWindow* w : {&main_window, &other}) {
    ASSERT_EQ(w->delivered.size(), std::size_t{kThreads * kEach});
    next.clear();
    for (const auto& m : w->delivered) {
      auto v = json::parse(m);
      ASSERT_TRUE(v) << m;
      EXPECT_EQ(*v->find("event")->as_string(), "tick");
      int t = static_cast<int>(*v->find("payload")->find("t")->as_u64());
      int n = static_cast<int>(*v->find("payload")->find("n")->as_u64());
      // next[t] starts at 0 for each new t, so each thread's events must arrive as 0, 1, 2, and so
      // on, however the threads interleave.
      EXPECT_EQ(n, next[t]++) << "thread " << t;
    }
  }
}

TEST_F(BridgeTest, WakesTheWindowThreadOncePerBatchAndStopsTakingWorkAtTheEnd) {
  int ran = 0;
  EXPECT_TRUE(shell.post([&] { ++ran; }));
  EXPECT_TRUE(shell.post([&] { ++ran; }));
  // The second post finds work already queued and does not wake again.
  EXPECT_EQ(shell.wakes.load(), 1);
  shell.run_posted();
  EXPECT_EQ(ran, 2);
  EXPECT_TRUE(shell.post([&] { ++ran; }));
  // After the drain the queue is empty, so the next post wakes the window thread again.
  EXPECT_EQ(shell.wakes.load(), 2);

  shell.end_posting();
  // Once posting has ended, post refuses new work and returns false.
  EXPECT_FALSE(shell.post([&] { ++ran; }));
  shell.run_posted();
  EXPECT_EQ(ran, 2);  // what was queued before the end is dropped too
}

TEST(BridgeScript, NamesTheWindowAndChannelAsScriptStrings) {
  // The label contains a quote, which must come out escaped inside a script string. Both
  // placeholders must be gone from the text.
  std::string script = bridge_script("ma\"in", "webview2");
  EXPECT_NE(script.find(R"(const label = "ma\"in";)"), std::string::npos);
  EXPECT_NE(script.find(R"(const channel = "webview2";)"), std::string::npos);
  EXPECT_EQ(script.find("__LABEL__"), std::string::npos);
  EXPECT_EQ(script.find("__CHANNEL__"), std::string::npos);
}

}  // namespace
}  // namespace norvane::platform
