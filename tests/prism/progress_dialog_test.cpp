/*
 * Tests for reading Prism's progress dialog and for hiding its native window. Each test installs a
 * FakeDesktop through ScopedDesktop, builds an accessibility tree under a process id, and calls
 * read_progress_dialog or hide_automation_window once. It then checks the returned label and
 * fraction, or the window calls the desktop recorded. Most tests rely on a fixture that starts a
 * copy of the sleeper program at prism_exe_path(), so the process lookup finds a live Prism id.
 * Case tables build a fresh desktop for every case, so no recorded call or count carries over
 * between cases.
 */
#include "prism/progress_dialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/paths.h"
#include "prism/processes.h"
#include "support/fake_desktop.h"
#include "support/test_support.h"

namespace norvane {
namespace {

using platform::ControlType;
using platform::RangeValue;
using platform::WindowId;
using testing::FakeDesktop;
using testing::FakeNode;
using testing::NodeId;
using testing::RunningCopy;
using testing::ScopedDesktop;
using testing::TempDataDir;

using Calls = std::vector<std::string>;
using Num = std::optional<double>;

using testing::window_node;
FakeNode text(std::string name) { return testing::text_node(std::move(name)); }

// An empty optional in value, minimum or maximum stands for a part of the range that cannot be
// read, as the fraction cases use it.
FakeNode bar(Num value, Num minimum, Num maximum) {
  FakeNode n;
  n.control_type = ControlType::ProgressBar;
  n.range = RangeValue{value, minimum, maximum};
  return n;
}

// Takes the node by value, applies the change and returns the copy, so a variant node can be
// written inline inside an initializer list.
template <class F>
FakeNode with(FakeNode n, F change) {
  change(n);
  return n;
}

// Builds an entry in the format FakeDesktop records: call("hide", 5) gives "hide 5" and
// call("set_alpha", 5, "0") gives "set_alpha 5 0". An empty value leaves off the trailing space
// and argument.
std::string call(const std::string& what, WindowId w, const std::string& value = "") {
  return what + " " + std::to_string(w) + (value.empty() ? "" : " " + value);
}

// Turns a failed creation into a thrown runtime_error carrying the desktop's message, so a broken
// setup fails the test instead of dereferencing an empty result.
std::unique_ptr<platform::Accessibility> accessibility(FakeDesktop& desktop) {
  auto a = desktop.create_accessibility();
  if (!a) throw std::runtime_error(a.error());
  return std::move(*a);
}

// data is declared before prism, so the temporary data directory exists before the copy is started
// at prism_exe_path().
class ProgressDialogTest : public ::testing::Test {
 protected:
  // A dialog of the running Prism with `children` directly below it, read once.
  std::optional<PrismProgress> read_dialog_with(const std::vector<FakeNode>& children) {
    // A fresh desktop for every read; the result is returned by value, so it stays valid after
    // scoped removes the desktop.
    FakeDesktop desktop;
    ScopedDesktop scoped(desktop);
    // Registers the dialog as a top-level window of the running copy with the exact class name the
    // reader looks for.
    const NodeId dialog = desktop.add_process_window(prism.pid(), window_node("ProgressDialog"));
    for (const auto& c : children) desktop.add_child(dialog, c);
    return read_progress_dialog(accessibility(desktop).get());
  }

  TempDataDir data;
  RunningCopy prism{testing::sleeper(), prism_exe_path(), {"600"}};
};

// In these cases, Text elements are tried in tree order and the first that is not passed over
// becomes the label. "Requesting" lines and lines containing "KiB" or "MiB" are passed over,
// case-sensitively and even inside a word. The label is kept unchanged, spaces and newline
// included. Non-Text elements, and elements whose type cannot be read, are passed over. An
// unreadable name counts as empty.
TEST_F(ProgressDialogTest, LabelIsTheFirstStageLine) {
  struct Case {
    const char* what;
    std::vector<FakeNode> children;
    std::string label;
  };
  const Case cases[] = {
      {"download lines are passed over",
       {text("Requesting metadata"), text("Downloading 12.5 MiB / 30 MiB"), text("Installing Fabric")},
       "Installing Fabric"},
      {"only a size", {text("512 KiB")}, ""},
      {"only an empty text", {text("")}, ""},
      {"no elements at all", {}, ""},
      {"the first stage line wins", {text("Stage one"), text("Stage two")}, "Stage one"},
      {"tests are case-sensitive", {text("requesting x"), text("3 mib")}, "requesting x"},
      {"size words inside a word", {text("xKiBx"), text("Loading")}, "Loading"},
      {"taken whole", {text("  Launching Minecraft\n")}, "  Launching Minecraft\n"},
      {"an unreadable name counts as empty",
       {with(text("Hidden stage"), [](FakeNode& n) { n.fail_name = true; }), text("Visible stage")},
       "Visible stage"},
      {"an unreadable control type is passed over",
       {with(text("Unknown"), [](FakeNode& n) { n.fail_control_type = true; }), text("Known")},
       "Known"},
      {"buttons and other elements are no text",
       {with(text("Cancel"), [](FakeNode& n) { n.control_type = ControlType::Button; }),
        with(text("Pane"), [](FakeNode& n) { n.control_type = ControlType::Other; }), text("Stage")},
       "Stage"},
      {"Korean text", {text("게임 준비 중")}, "게임 준비 중"},
  };
  for (const auto& c : cases) {
    const auto got = read_dialog_with(c.children);
    ASSERT_TRUE(got.has_value()) << c.what;
    EXPECT_EQ(got->label, c.label) << c.what;
    // None of these trees holds a bar, so the fraction must stay empty.
    EXPECT_EQ(got->fraction, std::nullopt) << c.what;
  }
}

// The fraction is (value - minimum) / (maximum - minimum), clamped to [0, 1]. For example, bar(15,
// 10, 20) gives 5 / 10 = 0.5. An unreadable part counts as 0: bar(-5, -10, none) gives (-5 + 10) /
// (0 + 10) = 0.5. bar(5, 0, none) gives minimum = maximum = 0, an empty range, so it yields
// nothing. Bars whose minimum is not below their maximum are skipped and the next bar is tried.
TEST_F(ProgressDialogTest, FractionComesFromTheFirstBarWithARange) {
  // One empty optional serves both as an unreadable range part and as the expected "no fraction".
  const Num none;
  struct Case {
    const char* what;
    std::vector<FakeNode> children;
    Num fraction;
  };
  const Case cases[] = {
      {"a quarter", {bar(25, 0, 100)}, 0.25},
      {"over the maximum", {bar(150, 0, 100)}, 1.0},
      {"under the minimum", {bar(-5, 0, 100)}, 0.0},
      {"a range not from zero", {bar(15, 10, 20)}, 0.5},
      {"unreadable value counts 0", {bar(none, 0, 100)}, 0.0},
      {"unreadable minimum counts 0", {bar(50, none, 200)}, 0.25},
      {"unreadable maximum counts 0", {bar(-5, -10, none)}, 0.5},
      {"unreadable maximum leaves no range", {bar(5, 0, none)}, none},
      {"an empty range, then a proper one", {bar(3, 50, 50), bar(5, 0, 10)}, 0.5},
      {"only an empty range", {bar(3, 50, 50)}, none},
      {"a reversed range", {bar(3, 10, 0)}, none},
      {"the first proper bar wins", {bar(1, 0, 4), bar(3, 0, 4)}, 0.25},
      {"a bar without a range value", {with(bar(1, 0, 1), [](FakeNode& n) { n.range.reset(); }), bar(3, 0, 4)}, 0.75},
      {"an unreadable control type", {with(bar(1, 0, 1), [](FakeNode& n) { n.fail_control_type = true; })}, none},
      {"no bar", {text("Stage")}, none},
  };
  // Exact comparison holds because every expected fraction (0, 0.25, 0.5, 0.75, 1) is exactly
  // representable and comes from a division that gives it exactly.
  for (const auto& c : cases) {
    const auto got = read_dialog_with(c.children);
    ASSERT_TRUE(got.has_value()) << c.what;
    EXPECT_EQ(got->fraction, c.fraction) << c.what;
  }
}

// The search covers descendants at any depth in depth-first tree order. "Requesting assets" inside
// the pane is passed over, so the label is "Downloading libraries". The nested bar(3, 0, 12) =
// 0.25 comes before bar(1, 0, 2) and wins.
TEST_F(ProgressDialogTest, ReadsTheWholeTreeBelowTheDialog) {
  FakeDesktop desktop;
  ScopedDesktop scoped(desktop);
  const NodeId dialog = desktop.add_process_window(prism.pid(), window_node("ProgressDialog"));
  // A default FakeNode serves only as a container; it is neither text nor bar.
  const NodeId pane = desktop.add_child(dialog, FakeNode{});
  desktop.add_child(pane, text("Requesting assets"));
  const NodeId inner = desktop.add_child(pane, FakeNode{});
  desktop.add_child(inner, bar(3, 0, 12));
  desktop.add_child(dialog, text("Downloading libraries"));
  desktop.add_child(dialog, bar(1, 0, 2));

  const auto got = read_progress_dialog(accessibility(desktop).get());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->label, "Downloading libraries");
  EXPECT_EQ(got->fraction, 0.25);
}

// Class names must match exactly and case-sensitively, and windows of other processes are ignored.
// A failing root, process-window search or true condition gives no result at all. An unreadable
// class name only skips that window.
TEST_F(ProgressDialogTest, FindsNoDialogOrGivesUp) {
  struct Case {
    const char* what;
    std::function<void(FakeDesktop&)> setup;
    std::optional<std::string> label;  // none: no dialog found
  };
  const auto dialog_with_stage = [](FakeDesktop& d, std::uint32_t pid, const char* stage) {
    d.add_child(d.add_process_window(pid, window_node("ProgressDialog")), text(stage));
  };
  const std::uint32_t pid = prism.pid();
  const Case cases[] = {
      {"the main window only", [&](FakeDesktop& d) { d.add_process_window(pid, window_node("MainWindow")); },
       std::nullopt},
      {"a dialog of another process", [&](FakeDesktop& d) { dialog_with_stage(d, 4242, "Other"); }, std::nullopt},
      {"class names are exact", [&](FakeDesktop& d) { d.add_process_window(pid, window_node("progressdialog")); },
       std::nullopt},
      {"the dialog after the main window",
       [&](FakeDesktop& d) {
         d.add_process_window(pid, window_node("MainWindow"));
         dialog_with_stage(d, pid, "Stage");
       },
       "Stage"},
      {"the root cannot be had",
       [&](FakeDesktop& d) {
         dialog_with_stage(d, pid, "Stage");
         d.set_root_fails(true);
       },
       std::nullopt},
      {"the search for Prism's windows fails",
       [&](FakeDesktop& d) {
         dialog_with_stage(d, pid, "Stage");
         d.set_process_windows_fails(pid, true);
       },
       std::nullopt},
      {"the true condition cannot be had",
       [&](FakeDesktop& d) {
         dialog_with_stage(d, pid, "Stage");
         d.set_true_condition_fails(true);
       },
       std::nullopt},
      {"an unreadable class name is passed over",
       [&](FakeDesktop& d) {
         d.add_process_window(pid, with(window_node("ProgressDialog"), [](FakeNode& n) { n.fail_class_name = true; }));
         dialog_with_stage(d, pid, "Second dialog");
       },
       "Second dialog"},
      {"the search inside the dialog fails",
       [&](FakeDesktop& d) {
         // The bar exists but the search below the dialog fails. The dialog is still returned,
         // with an empty label and no fraction, rather than no result.
         d.add_child(d.add_process_window(pid, with(window_node("ProgressDialog"),
                                                    [](FakeNode& n) { n.fail_descendants = true; })),
                     bar(1, 0, 2));
       },
       ""},
  };
  for (const auto& c : cases) {
    FakeDesktop desktop;
    ScopedDesktop scoped(desktop);
    c.setup(desktop);
    const auto got = read_progress_dialog(accessibility(desktop).get());
    // An empty expected label means the read must find no dialog at all.
    if (!c.label) {
      EXPECT_EQ(got.has_value(), false) << c.what;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.what;
    EXPECT_EQ(got->label, *c.label) << c.what;
    EXPECT_EQ(got->fraction, std::nullopt) << c.what;
  }
}

// Where the desktop names no class (Qt over AT-SPI), a dialog with a progress bar inside is the
// progress dialog; where it names one, the name alone decides.
TEST_F(ProgressDialogTest, ADialogWithABarIsTheDialogWhereNoClassIsNamed) {
  // An empty class name stands for a desktop that names none. The control type Dialog is what lets
  // such a window qualify.
  const auto dialog = [](std::string class_name) {
    return with(window_node(std::move(class_name)), [](FakeNode& n) { n.control_type = ControlType::Dialog; });
  };
  // A window with a stage line and a bar at a quarter below it.
  const auto staged = [](FakeDesktop& d, std::uint32_t pid, FakeNode window) {
    // Returns the node id so a caller could add more below the window.
    const NodeId w = d.add_process_window(pid, std::move(window));
    d.add_child(w, text("Stage"));
    d.add_child(w, bar(1, 0, 4));
    return w;
  };
  struct Case {
    const char* what;
    std::function<void(FakeDesktop&, std::uint32_t)> setup;
    bool found;
  };
  const Case cases[] = {
      {"an unnamed dialog with a bar", [&](FakeDesktop& d, std::uint32_t pid) { staged(d, pid, dialog("")); }, true},
      {"the bar deeper inside",
       [&](FakeDesktop& d, std::uint32_t pid) {
         const NodeId w = d.add_process_window(pid, dialog(""));
         d.add_child(w, text("Stage"));
         d.add_child(d.add_child(w, FakeNode{}), bar(1, 0, 4));
       },
       true},
      {"a message box first, then the progress dialog",
       [&](FakeDesktop& d, std::uint32_t pid) {
         // The first unnamed dialog has no bar, so it is passed over and the second, with its bar,
         // is read.
         d.add_child(d.add_process_window(pid, dialog("")), text("Something failed"));
         staged(d, pid, dialog(""));
       },
       true},
      {"an unnamed dialog without a bar",
       [&](FakeDesktop& d, std::uint32_t pid) { d.add_child(d.add_process_window(pid, dialog("")), text("Stage")); },
       false},
      {"an unnamed window that is no dialog",
       [&](FakeDesktop& d, std::uint32_t pid) { staged(d, pid, window_node("")); }, false},
      {"a named dialog of another class",
       [&](FakeDesktop& d, std::uint32_t pid) { staged(d, pid, dialog("MainWindow")); }, false},
      {"an unnamed dialog that cannot be searched",
       [&](FakeDesktop& d, std::uint32_t pid) {
         // With the search below the window failing, its bar cannot be seen, so the unnamed dialog
         // is not accepted.
         staged(d, pid, with(dialog(""), [](FakeNode& n) { n.fail_descendants = true; }));
       },
       false},
      {"an unnamed window whose control type cannot be read",
       [&](FakeDesktop& d, std::uint32_t pid) {
         staged(d, pid, with(dialog(""), [](FakeNode& n) { n.fail_control_type = true; }));
       },
       false},
  };
  for (const auto& c : cases) {
    FakeDesktop desktop;
    ScopedDesktop scoped(desktop);
    c.setup(desktop, prism.pid());
    const auto got = read_progress_dialog(accessibility(desktop).get());
    if (!c.found) {
      EXPECT_EQ(got.has_value(), false) << c.what;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.what;
    EXPECT_EQ(got->label, "Stage") << c.what;
    EXPECT_EQ(got->fraction, 0.25) << c.what;
  }
}

// Checks that an unnamed dialog accepted for its bar is still hidden. The descendant count of 1
// shows that the search that found the bar also supplies the label and fraction; nothing is
// searched a second time.
TEST_F(ProgressDialogTest, AnUnnamedDialogIsHiddenAndSearchedOnce) {
  FakeDesktop desktop;
  ScopedDesktop scoped(desktop);
  // The native window starts with style 0; window_node("", w) links the accessibility node to it.
  const WindowId w = desktop.add_window({.pid = prism.pid(), .title = "Please wait...", .style = 0});
  const NodeId node = desktop.add_process_window(
      prism.pid(), with(window_node("", w), [](FakeNode& n) { n.control_type = ControlType::Dialog; }));
  desktop.add_child(node, bar(1, 0, 2));
  ASSERT_TRUE(read_progress_dialog(accessibility(desktop).get()).has_value());
  EXPECT_EQ(desktop.calls(), (Calls{call("set_ex_style", w, "0x80080"), call("set_alpha", w, "0"), call("hide", w),
                                    call("show_no_activate", w)}));
  // One descendant search in total, for detection and reading together.
  EXPECT_EQ(desktop.counts().descendants, 1);
}

TEST_F(ProgressDialogTest, NoAccessibilityObjectGivesNone) {
  FakeDesktop desktop;
  ScopedDesktop scoped(desktop);
  desktop.add_process_window(prism.pid(), window_node("ProgressDialog"));
  // A null accessibility object yields nothing even though a matching dialog exists.
  EXPECT_EQ(read_progress_dialog(nullptr).has_value(), false);
}

// The read stops at the first matching dialog; the second dialog's node is never read at all.
TEST_F(ProgressDialogTest, ReadsOnlyTheFirstDialog) {
  FakeDesktop desktop;
  ScopedDesktop scoped(desktop);
  const NodeId first = desktop.add_process_window(prism.pid(), window_node("ProgressDialog"));
  desktop.add_child(first, text("First"));
  const NodeId second = desktop.add_process_window(prism.pid(), window_node("ProgressDialog"));
  desktop.add_child(second, text("Second"));
  const auto got = read_progress_dialog(accessibility(desktop).get());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->label, "First");
  EXPECT_EQ(desktop.reads(second), 0);
}

// No fixture runs here, so no Prism copy is running. The dialog under 4242 is not found, and the
// zero count shows that no window search was even made.
TEST(ProgressDialog, NoneWithoutARunningPrism) {
  TempDataDir data;
  FakeDesktop desktop;
  ScopedDesktop scoped(desktop);
  desktop.add_process_window(4242, window_node("ProgressDialog"));
  EXPECT_EQ(read_progress_dialog(accessibility(desktop).get()).has_value(), false);
  EXPECT_EQ(desktop.counts().process_windows, 0);
}

// Two copies at different paths both count as Prism, and they are tried in the order
// prism_process_ids() returns. The cases show that a failing search on the copy currently tried
// ends the read with nothing, even when a later copy has a dialog. A failure on a copy after a
// dialog was found does not matter.
TEST(ProgressDialog, TakesPrismCopiesInProcessListOrder) {
  TempDataDir data;
  RunningCopy one(testing::sleeper(), prism_exe_path(), {"600"});
  RunningCopy two(testing::sleeper(), data_dir() / "PRISM" / "prismlauncher.exe", {"600"});
  const auto ids = prism_process_ids();
  ASSERT_EQ(ids.size(), 2u);
  const std::uint32_t first = ids[0];
  const std::uint32_t second = ids[1];

  struct Case {
    const char* what;
    bool first_has_dialog;
    bool first_search_fails;
    bool second_search_fails;
    std::optional<std::string> label;
  };
  const Case cases[] = {
      {"both have one: the first copy's", true, false, false, "first"},
      {"the second copy's search fails after the first gave one", true, false, true, "first"},
      {"only the second has one", false, false, false, "second"},
      {"the first copy's search fails: no further copy", true, true, false, std::nullopt},
      {"the first has none, the second's search fails", false, false, true, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeDesktop desktop;
    ScopedDesktop scoped(desktop);
    const NodeId first_window =
        desktop.add_process_window(first, window_node(c.first_has_dialog ? "ProgressDialog" : "MainWindow"));
    desktop.add_child(first_window, text("first"));
    const NodeId second_window = desktop.add_process_window(second, window_node("ProgressDialog"));
    desktop.add_child(second_window, text("second"));
    desktop.set_process_windows_fails(first, c.first_search_fails);
    desktop.set_process_windows_fails(second, c.second_search_fails);

    const auto got = read_progress_dialog(accessibility(desktop).get());
    if (c.label) {
      ASSERT_TRUE(got.has_value()) << c.what;
      EXPECT_EQ(got->label, *c.label) << c.what;
    } else {
      EXPECT_EQ(got.has_value(), false) << c.what;
    }
    // Once the first copy's dialog is taken, the second copy's window is never read.
    if (c.first_has_dialog) {
      EXPECT_EQ(desktop.reads(second_window), 0) << c.what;
    }
  }
}

TEST_F(ProgressDialogTest, HidesTheDialogOnceAndLeavesItThen) {
  FakeDesktop desktop;
  ScopedDesktop scoped(desktop);
  // The starting style differs from the one the first read writes, so the first read must hide the
  // window.
  const WindowId w = desktop.add_window({.pid = prism.pid(), .title = "Launching", .style = 0x40000});
  desktop.add_child(desktop.add_process_window(prism.pid(), window_node("ProgressDialog", w)), text("Stage"));
  auto a = accessibility(desktop);

  ASSERT_TRUE(read_progress_dialog(a.get()).has_value());
  EXPECT_EQ(desktop.calls(), (Calls{call("set_ex_style", w, "0x80080"), call("set_alpha", w, "0"), call("hide", w),
                                    call("show_no_activate", w)}));

  // Made opaque again in between: later readings leave it so.
  desktop.update_window(w, [](testing::FakeWindow& fw) { fw.alpha = 255; });
  desktop.clear_calls();
  ASSERT_TRUE(read_progress_dialog(a.get()).has_value());
  EXPECT_TRUE(desktop.calls().empty());
  EXPECT_EQ(desktop.window(w).alpha, 255);
}

// The cases show that when 0x80000 and 0x80 are both already set, nothing is done. Otherwise the
// written style is the old one with 0x40000 cleared and 0x80080 set. For example, 0x40080 gives
// 0x80080 and 0x80008 gives 0x80088. The write is followed by alpha 0, hide and a show without
// activation.
TEST(HideAutomationWindow, RewritesTheStyleAndReshowsWithoutActivating) {
  struct Case {
    const char* what;
    std::uint64_t style;
    bool fail_native;
    bool no_native;
    bool unknown_window;
    std::optional<std::string> written;  // none: nothing at all is done
  };
  const Case cases[] = {
      {"tool window only", 0x40080, false, false, false, "0x80080"},
      {"plain window", 0x0, false, false, false, "0x80080"},
      {"layered only, other bits kept", 0x80008, false, false, false, "0x80088"},
      {"both bits already", 0x80080, false, false, false, std::nullopt},
      {"both bits and the app bit", 0xC0080, false, false, false, std::nullopt},
      {"native window unreadable", 0x0, true, false, false, std::nullopt},
      {"no window of its own", 0x0, false, true, false, std::nullopt},
      {"calls on a vanished window are still all made", 0x0, false, false, true, "0x80080"},
  };
  for (const auto& c : cases) {
    FakeDesktop desktop;
    ScopedDesktop scoped(desktop);
    const WindowId w = desktop.add_window({.pid = 7, .visible = true, .style = c.style});
    // Target 0 for a node without a native window, w + 100 for an id the desktop does not know,
    // and w otherwise.
    const WindowId target = c.no_native ? 0 : c.unknown_window ? w + 100 : w;
    const NodeId node = desktop.add_process_window(7, with(window_node("Dialog", target), [&](FakeNode& n) {
      n.fail_native_window = c.fail_native;
    }));
    auto a = accessibility(desktop);
    // The single process window of pid 7 is handed straight to hide_automation_window, bypassing
    // the dialog search.
    auto elements = a->process_windows(*a->root(), 7);
    ASSERT_TRUE(elements && elements->size() == 1) << c.what;
    hide_automation_window(*a, elements->front());

    Calls expected;
    if (c.written) {
      expected = {call("set_ex_style", target, *c.written), call("set_alpha", target, "0"), call("hide", target),
                  call("show_no_activate", target)};
    }
    EXPECT_EQ(desktop.calls(), expected) << c.what;
    // The node is read in every case, including those where nothing is written.
    EXPECT_GT(desktop.reads(node), 0) << c.what;
    // Calls to an unknown id are recorded but cannot change w, so w's state is checked only when w
    // itself was the target. In that case w ends up visible, fully transparent and first in the
    // window order.
    if (c.written && !c.unknown_window) {
      EXPECT_TRUE(desktop.window(w).visible) << c.what;
      EXPECT_EQ(desktop.window(w).alpha, 0) << c.what;
      EXPECT_EQ(desktop.window_order().front(), w) << c.what;
    }
  }
}

}  // namespace
}  // namespace norvane
