// The accessibility tree of the stand-in Prism (a GTK program) through AT-SPI: its windows by
// process, the elements inside them, pressing its buttons and reading its progress dialog.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include "desktop/support.h"
#include "desktop/watch.h"
#include "platform/desktop.h"
#include "support/test_support.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;
using platform::Accessibility;
using platform::ControlType;
using platform::desktop;
using platform::ElementRef;
using testing::TempDir;
using testing::wait_until;
using testing::desktop::Process;
using testing::desktop::Watch;
using testing::desktop::WindowProcess;

// The stand-in Prism in a folder of its own, with its event log there.
class StandinPrism {
 public:
  // The program path is put in front of `args`, the child runs in the temporary folder, and the
  // log variable is added last. Process drops any earlier entry with the same name before adding
  // one, so this log path wins over an inherited one or one the caller passed.
  explicit StandinPrism(std::vector<std::string> args, std::vector<std::string> env = {})
      : process_(command(std::move(args)), dir_.path(), with_log(std::move(env))) {}

  std::uint32_t pid() const { return process_.pid(); }
  const std::filesystem::path& dir() const { return dir_.path(); }
  // The file is read again on every call, so the lines include everything the child has written so
  // far, in order, one entry per line.
  std::vector<std::string> log() const {
    std::istringstream in(testing::read_file(dir_ / "log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  // Process hands `args[0]` straight to posix_spawn with no PATH search, so the first element must
  // be the program's full path.
  static std::vector<std::string> command(std::vector<std::string> args) {
    args.insert(args.begin(), testing::desktop::standin_prism().string());
    return args;
  }
  // This runs inside process_'s initializer, which is why it can use dir_ here: dir_ is already
  // built by then.
  std::vector<std::string> with_log(std::vector<std::string> env) {
    env.push_back("NORVANE_STANDIN_LOG=" + (dir_ / "log").string());
    return env;
  }

  // Declared before process_, so the folder exists when the child starts and outlives it. Members
  // are destroyed in reverse order, so the child is ended and reaped before the folder goes.
  TempDir dir_;
  Process process_;
};

// A failure is recorded as a non-fatal expectation with its error text, and nullptr is returned so
// that callers can stop with ASSERT_NE.
std::unique_ptr<Accessibility> accessibility() {
  auto a = desktop().create_accessibility();
  EXPECT_TRUE(a) << a.error();
  return a ? std::move(*a) : nullptr;
}

// The process's top-level elements once there are `count` of them.
std::vector<ElementRef> windows_of(Accessibility& a, std::uint32_t pid, std::size_t count) {
  // Only a list of exactly `count` elements is taken, so a window that has not appeared yet, or
  // one too many, keeps the wait going. If the wait runs out, `found` stays empty, the count check
  // fails, and callers see size 0.
  std::vector<ElementRef> found;
  wait_until([&] {
    auto root = a.root();
    if (!root) return false;
    auto w = a.process_windows(*root, pid);
    if (!w || w->size() != count) return false;
    found = *w;
    return true;
  });
  EXPECT_EQ(found.size(), count);
  return found;
}

// The first match in the given order is returned. A name that cannot be read counts as "", so it
// only matches a search for the empty name.
ElementRef named(Accessibility& a, const std::vector<ElementRef>& elements, const std::string& name) {
  for (const auto& e : elements) {
    if (a.name(e).value_or("") == name) return e;
  }
  ADD_FAILURE() << "no element named " << name;
  return nullptr;
}

// The X11 client window of a process with that title, once it is shown.
platform::WindowId x_window(std::uint32_t pid, const std::string& title) {
  // Zero means "not found yet". A window must also be visible, so a created but unmapped window
  // with the same title is not taken. If several match, the last one listed wins.
  platform::WindowId id = 0;
  wait_until([&] {
    for (const auto& w : desktop().top_level_windows()) {
      if (w.pid == pid && w.title == title && w.visible) id = w.id;
    }
    return id != 0;
  });
  EXPECT_NE(id, 0u) << title;
  return id;
}

// Compared with the defaulted ==, so two vectors of Seen are equal only when every element
// matches, in the same order.
struct Seen {
  ControlType type;
  std::string name;
  bool operator==(const Seen&) const = default;
};

// Printed by gtest in failure messages, with the control type as its integer value.
std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << static_cast<int>(s.type) << " '" << s.name << "'";
}

// A type that cannot be read becomes Other and a name becomes "(unreadable)". A failed read
// therefore still takes its place in the comparison, though it cannot be told apart from a real
// Other.
std::vector<Seen> seen(Accessibility& a, const std::vector<ElementRef>& elements) {
  std::vector<Seen> out;
  for (const auto& e : elements) {
    out.push_back({a.control_type(e).value_or(ControlType::Other), a.name(e).value_or("(unreadable)")});
  }
  return out;
}

// The stand-in in its sign-in mode, an accessibility object, and the stand-in's main window once
// it shows.
struct SignInWindow {
  // The members are built in declaration order: the process first, then the accessibility object.
  // `main` stays null when there is no accessibility object or the process does not show exactly
  // one window, so every test asserts on it first.
  explicit SignInWindow(std::vector<std::string> env = {}) : prism({}, std::move(env)), a(accessibility()) {
    if (a == nullptr) return;
    auto wins = windows_of(*a, prism.pid(), 1);
    if (wins.size() == 1) main = wins[0];
  }
  StandinPrism prism;
  std::unique_ptr<Accessibility> a;
  ElementRef main;
};

TEST(Accessibility, SignsInThroughTheStandinsWindows) {
  SignInWindow s;
  ASSERT_NE(s.main, nullptr);
  auto& a = s.a;
  auto& prism = s.prism;
  const ElementRef main = s.main;
  // The window's name is its title, and GTK gives it no class name over AT-SPI.
  EXPECT_EQ(a->name(main), "Prism Launcher");
  EXPECT_EQ(a->class_name(main), "");
  platform::WindowId main_x = x_window(prism.pid(), "Prism Launcher");
  // The AT-SPI window and the X11 window with the same title and pid must be one and the same.
  EXPECT_EQ(a->native_window(main), main_x);

  // The condition that matches everything yields the whole subtree in tree order.
  auto inside = a->descendants(main, *a->true_condition());
  ASSERT_TRUE(inside) << inside.error();
  // Tree order: the box first, then what it holds.
  std::vector<Seen> want{{ControlType::Other, ""},
                         {ControlType::Text, "Accounts"},
                         {ControlType::Button, "Add Microsoft Account"}};
  EXPECT_EQ(seen(*a, *inside), want);
  // Asserted before indexing [2], so a short list stops the test instead of reading past its end.
  ASSERT_EQ(inside->size(), 3u);
  const ElementRef add = (*inside)[2];
  EXPECT_EQ(a->enabled(add), true);
  EXPECT_EQ(a->offscreen(add), false);
  // A label has no action: invoke gives false rather than an error.
  EXPECT_EQ(a->invoke((*inside)[1]), false) << "a label has no action: nothing is pressed";
  // Child elements report window 0; only top-level elements map to an X11 window.
  EXPECT_EQ(a->native_window(add), 0u) << "no window of its own";
  EXPECT_FALSE(a->range_value(add)) << "a button has no range";

  // The user works in another window meanwhile.
  WindowProcess elsewhere;
  // Another process's window is put in front and awaited through _NET_ACTIVE_WINDOW. The later
  // check can then show that showing main without activation left the focus where it was.
  auto other = elsewhere.show("other", "Elsewhere");
  testing::desktop::XProbe x;
  desktop().bring_to_foreground(other);
  ASSERT_TRUE(wait_until([&] { return x.active_window() == other; }));

  // A watch on the stand-in, live once it has seen the main window shown again.
  Watch watch(prism.pid());
  ASSERT_TRUE(wait_until([&] {
    desktop().hide(main_x);
    if (!wait_until([&] { return !desktop().window_visible(main_x); }, 5s)) return false;
    desktop().show_no_activate(main_x);
    return wait_until([&] { return watch.count(main_x) > 0; }, 2s);
  }));
  // GTK keeps its user time on a window of its own: shown again without the focus all the same.
  ASSERT_TRUE(wait_until([&] { return desktop().window_visible(main_x); }));
  // The other window is still active after main was mapped again.
  EXPECT_EQ(x.active_window(), other);

  // Pressing the button opens the dialog, so the process now has two top-level windows.
  ASSERT_EQ(a->invoke(add), true);
  auto both = windows_of(*a, prism.pid(), 2);
  ASSERT_EQ(both.size(), 2u);
  ElementRef dialog = named(*a, both, "Add Microsoft Account");
  ASSERT_NE(dialog, nullptr);
  auto dialog_x = a->native_window(dialog);
  ASSERT_TRUE(dialog_x && *dialog_x != 0);
  // The dialog has its own X11 window, distinct from main's and owned by the same process.
  EXPECT_NE(*dialog_x, main_x);
  EXPECT_EQ(desktop().window_pid(*dialog_x), prism.pid());
  // The dialog, shown after the watch began, is reported as its client window.
  EXPECT_TRUE(wait_until([&] { return watch.count(*dialog_x) == 1; }));

  auto dialog_inside = a->descendants(dialog, *a->true_condition());
  ASSERT_TRUE(dialog_inside) << dialog_inside.error();
  auto dialog_seen = seen(*a, *dialog_inside);
  // Found by value rather than by position, since only the code label's presence is fixed.
  EXPECT_NE(std::find(dialog_seen.begin(), dialog_seen.end(), Seen{ControlType::Text, "Q7RT2K9M"}),
            dialog_seen.end());
  ElementRef sign_in = named(*a, *dialog_inside, "Sign in with Microsoft");
  ASSERT_NE(sign_in, nullptr);
  EXPECT_EQ(a->control_type(sign_in), ControlType::Button);
  ASSERT_EQ(a->invoke(sign_in), true);

  // The sign-in ends when the account file appears; the log then holds start, both presses in
  // order, and the file.
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(prism.dir() / "accounts.json"); }));
  std::vector<std::string> want_log{"start", "press Add Microsoft Account", "press Sign in with Microsoft",
                                    "accounts.json"};
  EXPECT_EQ(prism.log(), want_log);
  EXPECT_TRUE(watch.stop());
  // After stop (true: the watch was installed), every reported window is one of the process's two
  // windows, so no other process's shows leaked in.
  for (const auto& e : watch.events()) EXPECT_TRUE(e.window == main_x || e.window == *dialog_x) << e.window;
}

// The button the sign-in presses, while the stand-in keeps it disabled or hidden.
struct ButtonState {
  // One NAME=VALUE environment entry for the process, followed by the button state that AT-SPI is
  // expected to report.
  const char* knob;
  bool enabled;
  bool offscreen;
};

class ButtonStates : public ::testing::TestWithParam<ButtonState> {};

// Each case starts its own process with the knob in its environment and reads only the button's
// state flags.
TEST_P(ButtonStates, AreReadAsTheProgramHasThem) {
  SignInWindow s({GetParam().knob});
  ASSERT_NE(s.main, nullptr);
  auto& a = s.a;
  auto inside = a->descendants(s.main, *a->true_condition());
  ASSERT_TRUE(inside) << inside.error();
  ElementRef add = named(*a, *inside, "Add Microsoft Account");
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(a->enabled(add), GetParam().enabled);
  EXPECT_EQ(a->offscreen(add), GetParam().offscreen);
  // The window stays on screen even when its button is hidden, so offscreen is read per element
  // and not taken from the window.
  EXPECT_EQ(a->offscreen(s.main), false);
}

// Names come from the index: 0 is Disabled and every other index is Hidden. A third value would
// need its own name here, since gtest needs the names to differ.
INSTANTIATE_TEST_SUITE_P(Accessibility, ButtonStates,
                         ::testing::Values(ButtonState{"NORVANE_STANDIN_ADD_DISABLED=600", false, false},
                                           ButtonState{"NORVANE_STANDIN_ADD_HIDDEN=600", true, true}),
                         [](const auto& info) { return info.index == 0 ? "Disabled" : "Hidden"; });

TEST(Accessibility, ReadsTheProgressDialog) {
  // With these arguments the process opens its progress dialog as its only window instead of the
  // sign-in window.
  StandinPrism prism({"-l", "norvane"}, {"NORVANE_STANDIN_STEP_MS=1500"});
  auto a = accessibility();
  ASSERT_NE(a, nullptr);
  auto wins = windows_of(*a, prism.pid(), 1);
  ASSERT_EQ(wins.size(), 1u);
  const ElementRef dialog = wins[0];
  // GTK reports this dialog's class name over AT-SPI; the Qt dialog elsewhere gets only its role.
  EXPECT_EQ(a->class_name(dialog), "ProgressDialog");
  EXPECT_EQ(a->native_window(dialog), x_window(prism.pid(), "Please wait..."));

  auto inside = a->descendants(dialog, *a->true_condition());
  ASSERT_TRUE(inside) << inside.error();
  auto got = seen(*a, *inside);
  // Asserted before indexing up to [4].
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], (Seen{ControlType::Other, ""}));
  EXPECT_EQ(got[1], (Seen{ControlType::Text, "Requesting version list..."}));
  EXPECT_EQ(got[2], (Seen{ControlType::Text, "12.5 MiB / 40 MiB"}));
  EXPECT_EQ(got[3].type, ControlType::Text);
  // The stage text changes as the program runs, so only its presence is checked.
  EXPECT_FALSE(got[3].name.empty()) << "the stage";
  EXPECT_EQ(got[4].type, ControlType::ProgressBar);
  const ElementRef bar = (*inside)[4];
  EXPECT_EQ(a->native_window(bar), 0u);
  EXPECT_EQ(a->class_name(bar), "");

  // The bar moves: a value strictly inside its range, read as it is now.
  platform::RangeValue range;
  // A read at the very ends of the range is retried, so the test only passes once a live, moving
  // value is seen. `range` keeps the last successful read for the checks below.
  ASSERT_TRUE(wait_until([&] {
    auto r = a->range_value(bar);
    if (!r) return false;
    range = *r;
    return range.value && *range.value > 0.0 && *range.value < 1.0;
  }));
  // Exact comparison holds because 0 and 1 are exactly representable.
  EXPECT_EQ(range.minimum, 0.0);
  EXPECT_EQ(range.maximum, 1.0);
  EXPECT_FALSE(a->range_value((*inside)[1])) << "a label has no range";
}

TEST(Accessibility, OtherProcessesElementsAndProgramsThatWentAway) {
  // This window exists only in X11: AT-SPI lists no element for its pid, and that is an empty
  // list, not an error.
  WindowProcess plain;  // X11 windows, no accessibility
  plain.create("w", "Plain");
  plain.command("map w");
  auto a = accessibility();
  auto b = accessibility();
  ASSERT_TRUE(a && b);
  auto root = a->root();
  ASSERT_TRUE(root) << root.error();
  auto none = a->process_windows(*root, plain.pid());
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());

  // An element of one object is not one of another's.
  EXPECT_FALSE(b->name(*root));

  // Held in an optional so reset() can end the process mid-test; the Process destructor sends
  // SIGTERM and reaps it.
  std::optional<StandinPrism> prism;
  prism.emplace(std::vector<std::string>{});
  std::uint32_t pid = prism->pid();
  auto wins = windows_of(*a, pid, 1);
  ASSERT_EQ(wins.size(), 1u);
  EXPECT_EQ(a->name(wins[0]), "Prism Launcher");
  prism.reset();  // ended
  // Waits until the name read fails, which shows each call asks the live program.
  EXPECT_TRUE(wait_until([&] { return !a->name(wins[0]); })) << "read from the program, not from a cache";
  const auto pressed = a->invoke(wins[0]);
  // Either an error or false passes; only a reported press fails.
  EXPECT_FALSE(pressed && *pressed) << "nothing is pressed in an ended program";
  // The listing for a vanished pid still succeeds, just empty.
  auto after = a->process_windows(*root, pid);
  ASSERT_TRUE(after) << after.error();
  EXPECT_TRUE(after->empty());
}

TEST(Accessibility, AStoppedProgramGivesErrorsInsteadOfAStall) {
  SignInWindow s;
  ASSERT_NE(s.main, nullptr);
  auto root = s.a->root();
  ASSERT_TRUE(root) << root.error();

  // SIGSTOP freezes the process so that it cannot answer AT-SPI requests. Both reads must then
  // come back as errors and not block. SIGCONT follows at once, and the same element reads
  // correctly again.
  ASSERT_EQ(::kill(static_cast<pid_t>(s.prism.pid()), SIGSTOP), 0);
  EXPECT_FALSE(s.a->name(s.main));
  EXPECT_FALSE(s.a->process_windows(*root, s.prism.pid()));
  ASSERT_EQ(::kill(static_cast<pid_t>(s.prism.pid()), SIGCONT), 0);
  EXPECT_TRUE(wait_until([&] { return s.a->name(s.main) == "Prism Launcher"; })) << "usable again";
}

}  // namespace
}  // namespace norvane
