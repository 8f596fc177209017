// The UI Automation backend against the Win32 stand-ins: Prism's windows found by its process id,
// the owned sign-in dialog reached by the pass the sign-in job makes, class names, the buttons'
// states on a window made transparent and their Invoke, the progress bar's RangeValue, and each
// element's own window. Wine's UI Automation finds no children and supports no patterns: there
// each case skips with Wine's own answer, and on Windows the same cases run in full.

#include <gtest/gtest.h>

// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "desktop_windows/support.h"
#include "platform/uia_windows.h"
#include "prism/progress_dialog.h"
#include "support/test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using platform::Accessibility;
using platform::ControlType;
using platform::ElementRef;
using platform::WindowId;
using testing::wait_until;
using namespace testing::desktop_windows;

#define SKIP_WHERE_WINE_LACKS(result) \
  if (!(result) && wine_lacks((result).error())) GTEST_SKIP() << "Wine: " << (result).error()

WindowId id(HWND hwnd) { return static_cast<WindowId>(reinterpret_cast<std::uintptr_t>(hwnd)); }

class UiaStandin : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = platform::windows_desktop::create_uia_accessibility();
    if (!created && wine_version()) GTEST_SKIP() << "this Wine has no CUIAutomation: " << created.error();
    ASSERT_TRUE(created.has_value()) << created.error();
    a_ = std::move(*created);
  }
  void TearDown() override { a_.reset(); }

  std::string log_knob() const { return "NORVANE_STANDIN_LOG=" + path_to_utf8(log_); }
  bool logged(const std::string& line) const {
    const auto lines = log_lines(log_);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  HWND shown_window(std::uint32_t pid, const std::string& title) {
    HWND found = nullptr;
    EXPECT_TRUE(wait_until([&] {
      auto w = window_of(pid, title);
      found = w && w->visible ? w->hwnd : nullptr;
      return found != nullptr;
    })) << title;
    return found;
  }

  // Every element below `element`, as the sign-in job's pass reads it.
  Result<std::vector<ElementRef>> below(const ElementRef& element) {
    auto any = a_->true_condition();
    if (!any) return std::unexpected(any.error());
    return a_->descendants(element, *any);
  }
  std::optional<ElementRef> first(const std::vector<ElementRef>& elements, ControlType type,
                                  const std::string& name = {}) {
    for (const auto& e : elements) {
      if (a_->control_type(e).value_or(ControlType::Other) != type) continue;
      if (name.empty() || a_->name(e).value_or("") == name) return e;
    }
    return std::nullopt;
  }

  testing::TempDir dir_;
  fs::path log_ = dir_ / "standin.log";
  std::unique_ptr<Accessibility> a_;
};

TEST_F(UiaStandin, SignInWindowsAreFoundByProcessAndTheirButtonsPressedWhileTransparent) {
  Program prism(standin_dir() / "prismlauncher.exe", {}, standin_dir(), {log_knob()});
  HWND main = shown_window(prism.pid(), "Prism Launcher");
  ASSERT_NE(main, nullptr);

  auto root = a_->root();
  ASSERT_TRUE(root.has_value()) << root.error();
  auto windows = a_->process_windows(*root, prism.pid());
  SKIP_WHERE_WINE_LACKS(windows);
  ASSERT_TRUE(windows.has_value()) << windows.error();
  ASSERT_EQ(windows->size(), 1u) << "only Prism's own window, by its process id";
  const ElementRef window = windows->front();
  EXPECT_EQ(a_->native_window(window), id(main));
  EXPECT_EQ(a_->class_name(window), "StandinPrismMain");

  auto inside = below(window);
  SKIP_WHERE_WINE_LACKS(inside);
  ASSERT_TRUE(inside.has_value()) << inside.error();
  auto add = first(*inside, ControlType::Button, "Add Microsoft Account");
  ASSERT_TRUE(add);
  EXPECT_EQ(a_->native_window(*add), id(control(main, "Add Microsoft Account")));

  // Made transparent as the job makes it, the button is still enabled, on screen and pressable.
  hide_automation_window(*a_, window);
  EXPECT_EQ(alpha(main), 0);
  EXPECT_EQ(a_->enabled(*add), true);
  EXPECT_EQ(a_->offscreen(*add), false);
  auto pressed = a_->invoke(*add);
  ASSERT_TRUE(pressed.has_value()) << pressed.error();
  EXPECT_TRUE(*pressed) << "the button has an Invoke pattern";
  EXPECT_TRUE(wait_until([&] { return logged("press Add Microsoft Account"); }));

  // The owned dialog: reached by the job's pass, below its owner or beside it under the root.
  HWND dialog = shown_window(prism.pid(), "Add Microsoft Account");
  ASSERT_NE(dialog, nullptr);
  std::optional<ElementRef> sign_in, code;
  bool dialog_seen = false;
  ASSERT_TRUE(wait_until([&] {
    auto now = a_->process_windows(*root, prism.pid());
    if (!now) return false;
    for (const auto& w : *now) {
      auto elements = below(w);
      if (!elements) continue;
      elements->push_back(w);
      for (const auto& e : *elements) dialog_seen = dialog_seen || a_->native_window(e) == id(dialog);
      if (!sign_in) sign_in = first(*elements, ControlType::Button, "Sign in with Microsoft");
      if (!code) code = first(*elements, ControlType::Text, "Q7RT2K9M");
    }
    return sign_in && code && dialog_seen;
  }));
  EXPECT_EQ(a_->enabled(*sign_in), true);
  EXPECT_EQ(a_->offscreen(*sign_in), false);
  pressed = a_->invoke(*sign_in);
  ASSERT_TRUE(pressed.has_value()) << pressed.error();
  EXPECT_TRUE(*pressed);
  EXPECT_TRUE(wait_until([&] { return logged("press Sign in with Microsoft"); }));
  // Pressed, the stand-in disables it.
  EXPECT_TRUE(wait_until([&] { return a_->enabled(*sign_in) == false; }));
}

TEST_F(UiaStandin, TheProgressDialogIsFoundByItsClassAndItsBarReadAsARange) {
  Program prism(standin_dir() / "prismlauncher.exe", {"-l", "norvane"}, standin_dir(),
                {log_knob(), "NORVANE_STANDIN_STEP_MS=600000"});
  HWND dialog = shown_window(prism.pid(), "Please wait...");
  ASSERT_NE(dialog, nullptr);
  HWND bar = FindWindowExW(dialog, nullptr, PROGRESS_CLASSW, nullptr);
  ASSERT_NE(bar, nullptr);

  auto root = a_->root();
  ASSERT_TRUE(root.has_value()) << root.error();
  auto windows = a_->process_windows(*root, prism.pid());
  SKIP_WHERE_WINE_LACKS(windows);
  ASSERT_TRUE(windows.has_value()) << windows.error();
  std::optional<ElementRef> found;
  for (const auto& w : *windows) {
    if (a_->class_name(w).value_or("") == "ProgressDialog") found = w;
  }
  ASSERT_TRUE(found) << "no window of class ProgressDialog";
  EXPECT_EQ(a_->native_window(*found), id(dialog));

  auto inside = below(*found);
  SKIP_WHERE_WINE_LACKS(inside);
  ASSERT_TRUE(inside.has_value()) << inside.error();
  auto bar_element = first(*inside, ControlType::ProgressBar);
  ASSERT_TRUE(bar_element);
  EXPECT_EQ(a_->native_window(*bar_element), id(bar));
  auto range = a_->range_value(*bar_element);
  SKIP_WHERE_WINE_LACKS(range);
  ASSERT_TRUE(range.has_value()) << range.error();
  EXPECT_EQ(range->minimum, 0.0);
  EXPECT_EQ(range->maximum, 100.0);
  EXPECT_EQ(range->value, static_cast<double>(SendMessageW(bar, PBM_GETPOS, 0, 0)));
  EXPECT_TRUE(first(*inside, ControlType::Text, "Requesting version list..."));
}

}  // namespace
}  // namespace norvane
