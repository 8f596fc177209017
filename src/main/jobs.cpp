#include "main/jobs.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "main/check.h"
#include "core/events.h"
#include "core/paths.h"
#include "platform/thread.h"
#include "prism/play.h"
#include "prism/signin.h"

namespace norvane {

bool start_job(AppHandle& app, App& st, std::string_view first_mode, std::function<Status()> body) {
  // The mode goes out before the swap, so a refused start shows the page that a job still runs.
  set_mode(app, st, first_mode);
  if (st.busy.exchange(true)) return false;
  st.cancel.store(false);
  auto started = platform::spawn_detached(platform::kJobStack, [&app, &st, body = std::move(body)] {
    run_job(app, st, body);
  });
  if (!started) {
    // Without its thread no job can ever end and free `busy`: the launcher cannot go on. It ends the
    // way every abnormal end does, with the text on the error stream only (abort could bring up the
    // system's crash report).
    std::fprintf(stderr, "norvane-launcher: cannot start the job thread: %s\n", started.error().c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }
  return true;
}

void finish_job(AppHandle& app, App& st, const Status& outcome) {
  if (!outcome) {
    log_line("오류: " + outcome.error());
    emit_status(app, "오류", outcome.error(), "bad");
    emit_progress(app, -1, false);
    st.busy.store(false);
    set_mode(app, st, "retry");
  }
  st.busy.store(false);
  std::string mode = st.mode.get();
  set_mode(app, st, mode);
}

void run_job(AppHandle& app, App& st, const std::function<Status()>& body) {
  Status outcome;
  // A body that throws still has to free `busy`, or no later job could start.
  try {
    outcome = body();
  } catch (...) {
    outcome = fail(exception_text(std::current_exception()));
  }
  finish_job(app, st, outcome);
}

void check_worker(AppHandle& app, App& st, bool full) {
  run_job(app, st, [&] { return run_check(app, st, full); });
}

void start_check(AppHandle& app, App& st, bool full) {
  start_job(app, st, "wait", [&app, &st, full] { return run_check(app, st, full); });
}

void start_play(AppHandle& app, App& st) {
  start_job(app, st, "wait", [&app, &st] { return run_play(app, st); });
}

void start_sign_in(AppHandle& app, App& st) {
  start_job(app, st, "cancel", [&app, &st] { return sign_in(app, st, system_clock()); });
}

}  // namespace norvane
