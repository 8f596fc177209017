#include "prism/signin.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "core/events.h"
#include "core/paths.h"
#include "core/state.h"
#include "prism/account.h"
#include "prism/config.h"
#include "prism/install.h"
#include "prism/processes.h"
#include "prism/progress_dialog.h"
#include "prism/window_hiding.h"

namespace norvane {

using namespace std::chrono_literals;

namespace {

constexpr auto kWaitLimit = 900s;
constexpr auto kCycleSleep = 700ms;
constexpr auto kAccountSettle = 1500ms;

template <std::size_t N>
bool is_caption(const std::array<std::string_view, N>& table, std::string_view name) {
  return std::find(table.begin(), table.end(), name) != table.end();
}

// A button without an invoke action is not pressed and not logged; its flag is set all the same.
// A press that was made is logged also when it reported an error.
void press(platform::Accessibility& a11y, const platform::ElementRef& button, const std::string& caption) {
  const Result<bool> pressed = a11y.invoke(button);
  if (pressed && !*pressed) return;
  log_line("Prism 버튼: " + caption);
}

// Prism as the sign-in started it, with its window hook thread. Whatever ends the job from its start
// on (an error, an exception), the child is ended and the hook thread gets its quit, unless the job
// let go of the child on purpose.
class StartedPrism {
 public:
  explicit StartedPrism(platform::Child child) : child_(std::move(child)) {
    try {
      hook_.emplace(spawn_window_hook_thread(child_.pid()));
    } catch (...) {
      (void)child_.kill();
      throw;
    }
  }
  StartedPrism(const StartedPrism&) = delete;
  StartedPrism& operator=(const StartedPrism&) = delete;
  ~StartedPrism() {
    if (owned_) (void)child_.kill();
    // hook_ posts its quit after this, unless it went out before.
  }

  platform::Child& child() { return child_; }
  HookThreadQuit& hook() { return *hook_; }
  void end_child() { (void)child_.kill(); }
  // Lets go of the child's handle; from then on it runs on, or ends, unwatched.
  void let_go() {
    owned_ = false;
    platform::Child released = std::move(child_);
  }

 private:
  platform::Child child_;
  std::optional<HookThreadQuit> hook_;
  bool owned_ = true;
};

}  // namespace

bool is_device_code(std::string_view text) {
  return text.size() == 8 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

void sign_in_cycle(AppHandle& app, platform::Accessibility& a11y, std::uint32_t prism_pid, SignInFlags& flags) {
  auto root = a11y.root();
  if (!root) return;
  auto windows = a11y.process_windows(*root, prism_pid);
  if (!windows) return;
  // Made before any window is hidden: without it the cycle does nothing at all.
  auto any = a11y.true_condition();
  if (!any) return;
  for (const auto& window : *windows) {
    hide_automation_window(a11y, window);
    auto elements = a11y.descendants(window, *any);
    if (!elements) continue;
    for (const auto& element : *elements) {
      auto type = a11y.control_type(element).value_or(platform::ControlType::Other);
      std::string name = a11y.name(element).value_or(std::string());
      if (type == platform::ControlType::Text && !flags.sign_in && is_device_code(name)) {
        emit_status(app, "로그인 대기", "코드 " + name, "");
      }
      if (type != platform::ControlType::Button) continue;
      auto enabled = a11y.enabled(element);
      auto offscreen = a11y.offscreen(element);
      if (!enabled || !offscreen || !*enabled || *offscreen) continue;
      if (!flags.add_account) {
        if (is_caption(ADD_ACCOUNT_BUTTONS, name)) {
          press(a11y, element, name);
          flags.add_account = true;
        }
      } else if (!flags.sign_in && is_caption(SIGN_IN_BUTTONS, name)) {
        flags.sign_in = true;
        press(a11y, element, name);
      }
    }
  }
}

std::optional<Account> wait_for_account(AppHandle& app, App& st, platform::Accessibility& a11y,
                                        platform::Child& prism, JobClock& clock) {
  SignInFlags flags;
  const auto start = clock.now();
  if (st.cancel.load()) return std::nullopt;
  for (;;) {
    if (clock.now() - start > kWaitLimit) return std::nullopt;
    clock.sleep(kCycleSleep);
    if (auto account = read_prism_account()) {
      clock.sleep(kAccountSettle);
      return account;
    }
    if (prism.has_exited()) return std::nullopt;
    sign_in_cycle(app, a11y, prism.pid(), flags);
    if (st.cancel.load()) return std::nullopt;
  }
}

Status sign_in(AppHandle& app, App& st, JobClock& clock) {
  auto manifest = st.manifest.with([](const std::optional<Manifest>& m) -> std::optional<Manifest> {
    if (!m) return std::nullopt;
    return clone_manifest(*m);
  });
  if (!manifest) return fail("manifest 없음");
  if (auto installed = ensure_prism(app, *manifest); !installed) return installed;
  if (auto configured = configure_prism(*manifest, memory_mb(st)); !configured) return configured;

  emit_status(app, "로그인", "", "");
  emit_progress(app, 0, true);

  kill_prism_processes();
  disable_prism_update_check();
  auto child = platform::spawn(prism_spawn_request({}));
  if (!child) return fail(child.error());
  StartedPrism prism(std::move(*child));
  auto a11y = platform::desktop().create_accessibility();
  if (!a11y) {
    // Prism keeps running and, with the hook gone, shows its later windows to the player.
    prism.hook().post();
    prism.let_go();
    return fail(a11y.error());
  }

  auto account = wait_for_account(app, st, **a11y, prism.child(), clock);

  prism.end_child();
  kill_prism_processes();
  a11y->reset();
  prism.hook().post();
  prism.let_go();
  emit_progress(app, -1, false);
  if (!account) {
    emit_status(app, "취소", "", "warn");
    set_mode(app, st, "login");
    return {};
  }
  log_line("로그인: " + account->name);
  emit_status(app, "준비", "", "ok");
  emit_account(app, account);
  st.account.set(*account);
  set_mode(app, st, "play");
  return {};
}

}  // namespace norvane
