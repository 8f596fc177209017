// Show events of one process's windows, as the window hook thread receives them, and the quit
// that ends the watch.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "desktop/support.h"
#include "desktop/watch.h"
#include "platform/desktop.h"
#include "support/test_support.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;
using platform::desktop;
using testing::wait_until;
using testing::desktop::Watch;
using testing::desktop::WindowProcess;

TEST(ShowWatch, ReportsEveryShowOfTheWatchedProcessAndNoOther) {
  WindowProcess watched, other;
  Watch watch(watched.pid());

  ASSERT_TRUE(watch.wait_live(watched));

  // The other process's window is on the screen before the watched ones are shown, so the watch
  // has seen it by the time it reports them.
  auto stranger = other.show("s", "Stranger");

  auto main = watched.create("main", "Main");
  watched.command("map main");
  ASSERT_TRUE(wait_until([&] { return watch.count(main) == 1; }));
  auto dialog = watched.create("dialog", "Shown later");
  watched.command("map dialog");
  ASSERT_TRUE(wait_until([&] { return watch.count(dialog) == 1; }));
  // Shown again: reported again.
  watched.command("unmap main");
  ASSERT_TRUE(wait_until([&] { return !desktop().window_visible(main); }));
  watched.command("map main");
  ASSERT_TRUE(wait_until([&] { return watch.count(main) == 2; }));

  EXPECT_EQ(watch.count(stranger), 0);
  for (const auto& e : watch.events()) {
    EXPECT_TRUE(e.window == main || e.window == dialog || desktop().window_pid(e.window) == watched.pid())
        << e.window;
    EXPECT_EQ(e.object_id, 0);
    EXPECT_EQ(e.child_id, 0);
  }
  EXPECT_EQ(watch.count(dialog), 1);

  EXPECT_TRUE(watch.stop()) << "installed on the display";
  EXPECT_FALSE(desktop().post_quit(watch.tid())) << "the thread has ended";
}

TEST(ShowWatch, AQuitPostedBeforeTheWatchBeganEndsIt) {
  std::promise<std::uint32_t> id;
  std::promise<void> go;
  std::atomic<bool> delivered{false};
  std::thread t([&] {
    id.set_value(desktop().current_thread_id());
    go.get_future().wait();
    desktop().run_show_watch(static_cast<std::uint32_t>(::getpid()), [&](const platform::ShowEvent&) {
      delivered = true;
    });
  });
  std::uint32_t tid = id.get_future().get();
  EXPECT_TRUE(desktop().post_quit(tid));
  go.set_value();
  t.join();  // returns only because the quit was kept for the watch
  EXPECT_FALSE(delivered);
}

TEST(ShowWatch, ThreadIdsNameLiveThreadsOnly) {
  std::uint32_t mine = desktop().current_thread_id();
  EXPECT_NE(mine, 0u);
  EXPECT_EQ(desktop().current_thread_id(), mine);

  std::uint32_t other = 0;
  std::thread([&] { other = desktop().current_thread_id(); }).join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, mine);
  EXPECT_FALSE(desktop().post_quit(other)) << "that thread has ended";
  EXPECT_FALSE(desktop().post_quit(0));
}

TEST(ShowWatch, EndsOnTheQuitWhileWaitingForEvents) {
  WindowProcess watched;
  Watch watch(watched.pid());
  ASSERT_TRUE(watch.wait_live(watched));
  EXPECT_FALSE(watch.ended());
  EXPECT_TRUE(desktop().post_quit(watch.tid()));
  EXPECT_TRUE(wait_until([&] { return watch.ended(); }));
  EXPECT_TRUE(watch.stop());
}

}  // namespace
// Process 0 is no process: a watch of it would take every window without an owner for its own.
TEST(ShowWatch, NoWatchOfProcessZeroAndTheThreadsEndCanBeAwaited) {
  using namespace std::chrono_literals;
  Watch watch(0);
  // No quit yet: the thread waits for it, watch or none.
  EXPECT_FALSE(desktop().wait_thread_end(watch.tid(), 100ms));
  EXPECT_TRUE(desktop().post_quit(watch.tid()));
  EXPECT_TRUE(desktop().wait_thread_end(watch.tid(), 1min));
  EXPECT_TRUE(watch.ended());
  EXPECT_FALSE(watch.stop()) << "a watch of process 0 was installed";
  EXPECT_TRUE(desktop().wait_thread_end(0, 1min));
}

}  // namespace norvane
