// The X11 and AT-SPI desktop. Placeholder until the backend lands: it sees no windows and
// cannot create an accessibility object.
#include "platform/desktop.h"

#include <atomic>
#include <sys/syscall.h>
#include <unistd.h>

namespace norvane::platform {
namespace {

class NoDesktop final : public Desktop {
 public:
  std::vector<TopWindow> top_level_windows() override { return {}; }
  std::uint32_t window_pid(WindowId) override { return 0; }
  bool window_visible(WindowId) override { return false; }
  bool is_top_level(WindowId) override { return false; }
  std::uint64_t ex_style(WindowId) override { return 0; }
  void set_ex_style(WindowId, std::uint64_t) override {}
  void set_alpha(WindowId, std::uint8_t) override {}
  void hide(WindowId) override {}
  void show_no_activate(WindowId) override {}
  void bring_to_foreground(WindowId) override {}
  std::uint32_t current_thread_id() override { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }
  bool run_show_watch(std::uint32_t, const std::function<void(const ShowEvent&)>&) override { return false; }
  bool post_quit(std::uint32_t) override { return false; }
  Result<std::unique_ptr<Accessibility>> create_accessibility() override {
    return std::unexpected(std::string("no accessibility bus"));
  }
};

std::atomic<Desktop*> g_fake{nullptr};

}  // namespace

Desktop& desktop() {
  if (Desktop* fake = g_fake.load()) return *fake;
  static NoDesktop real;
  return real;
}

void set_desktop_for_tests(Desktop* fake) { g_fake.store(fake); }

}  // namespace norvane::platform
