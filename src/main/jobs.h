#pragma once

// The long jobs' threads: one job at a time, each reporting its end the same way.

#include <functional>
#include <string_view>

#include "core/app.h"
#include "base/app_handle.h"
#include "base/result.h"

namespace norvane {

// Emits `first_mode`, takes `busy` (doing nothing more when a job runs), clears `cancel` and runs
// `body` on a detached thread with a 2 MiB stack, followed by the job-end wrapper.
// Gives whether the job was started.
bool start_job(AppHandle& app, App& st, std::string_view first_mode, std::function<Status()> body);

// The job-end wrapper: on error logs "오류: {}", shows it and sets mode "retry"; then clears `busy`
// and emits the stored mode again.
void finish_job(AppHandle& app, App& st, const Status& outcome);

// Runs `body` and then the job-end wrapper, also when the body ends by an exception.
void run_job(AppHandle& app, App& st, const std::function<Status()>& body);

// The check thread's body: run_check, then the job-end wrapper.
void check_worker(AppHandle& app, App& st, bool full);

// Starts the quick or full check unless a job runs.
void start_check(AppHandle& app, App& st, bool full);

// Starts the play job, first mode "wait", unless a job runs: its thread runs run_play, then the
// job-end wrapper.
void start_play(AppHandle& app, App& st);

// Starts the sign-in job, first mode "cancel", unless a job runs; its thread ends with the same
// wrapper.
void start_sign_in(AppHandle& app, App& st);

}  // namespace norvane
