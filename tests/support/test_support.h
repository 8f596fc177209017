#pragma once

// Helpers shared by the unit tests: fresh temporary folders, a recording application handle,
// small file utilities.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "base/app_handle.h"
#include "base/json.h"
#include "platform/process.h"
#include "support/test_os.h"

namespace norvane::testing {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

 private:
  std::filesystem::path path_;
};

// Points the launcher's data folder at a fresh temporary folder for one test.
class TempDataDir : public TempDir {
 public:
  TempDataDir();
};

struct RecordedEvent {
  std::string name;
  json::Value payload;
  std::string text() const;  // "name payload-json", handy in assertions
};

// Keeps every event in order, and what was asked of the window and the program.
class RecordingHandle : public AppHandle, public AppWindow {
 public:
  void emit(std::string_view event, const json::Value& payload) override;
  AppWindow* get_window(std::string_view label) override;
  void exit(int code) override;
  void minimize() override;
  void unminimize() override;
  void set_focus() override;

  std::vector<RecordedEvent> events() const;
  std::vector<RecordedEvent> events_named(std::string_view name) const;
  std::vector<std::string> window_calls() const;
  // Events (as RecordedEvent::text) and window calls ("window minimize") in the order they came.
  std::vector<std::string> timeline() const;
  std::vector<int> exit_codes() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
  std::vector<std::string> window_calls_;
  std::vector<std::string> timeline_;
  std::vector<int> exit_codes_;
};

// A shell whose every emit fails.
class ThrowingHandle : public RecordingHandle {
 public:
  void emit(std::string_view event, const json::Value& payload) override;
};

// Polls `done` until it holds or `limit` has passed; gives its last answer. Generous limits keep
// tests steady on a loaded machine.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(60));

// A program built with the tests that sleeps for the seconds of its first argument.
std::filesystem::path sleeper();

// platform::spawn, tried once more when the system ended the new process before it could run. Wine
// does so now and then under load (CreateProcessW then fails with ERROR_INTERNAL_ERROR, 1359; a
// process that fails so never ran any of its own code); Windows and Linux never do.
Result<platform::Child> spawn_program(const platform::SpawnRequest& request);

// Starts a program and returns once the system lists it as it will stay: under its own name and
// path, with its command line. Until then the list can show the starting test's image, or the new
// one without a command line, and code that looks for it would miss it. Throws (failing the test,
// the program ended) when the program ends first or is not listed so within `limit`.
platform::Child start_program(const platform::SpawnRequest& request,
                              std::chrono::seconds limit = std::chrono::seconds(30));

// A copy of a small program (the sleeper) at `at`, started with `args` by start_program; ended when
// the copy goes out of scope.
class RunningCopy {
 public:
  RunningCopy(const std::filesystem::path& program, const std::filesystem::path& at, std::vector<std::string> args);
  ~RunningCopy();
  RunningCopy(const RunningCopy&) = delete;
  RunningCopy& operator=(const RunningCopy&) = delete;
  std::uint32_t pid() const { return child_.pid(); }
  bool ended_within(std::chrono::seconds limit);
  bool has_exited() { return child_.has_exited(); }

 private:
  platform::Child child_;
};

// What the process probe (tests/support/process_probe) wrote about itself at its start.
struct ProbeReport {
  std::uint32_t pid = 0, sid = 0, pgid = 0;
  std::vector<std::string> args;
  std::vector<std::string> environment;  // "NAME=VALUE", in its order
  // The value of a variable; none when it is not set.
  std::optional<std::string> variable(std::string_view name) const;
};
// The report of the probe whose executable is `exe`, once it is there (within the usual wait);
// none when it never comes.
std::optional<ProbeReport> probe_report(const std::filesystem::path& exe);
std::filesystem::path probe_report_path(const std::filesystem::path& exe);

// A process that runs but is not this process's child (a shell's background job), so that
// waiting for it fails; ended at the end of its life.
class NotAChild {
 public:
  NotAChild();
  ~NotAChild();
  NotAChild(const NotAChild&) = delete;
  NotAChild& operator=(const NotAChild&) = delete;
  std::uint32_t pid() const { return pid_; }

 private:
  TempDir dir_;
  platform::Child shell_;
  std::uint32_t pid_ = 0;
};

void write_file(const std::filesystem::path& p, std::string_view bytes);
std::string read_file(const std::filesystem::path& p);
std::string sha1_hex_of(std::string_view bytes);
// `data` compressed with deflate; `window_bits` as zlib takes them (31: a gzip stream, -15: a bare one).
std::string deflate_bytes(std::string_view data, int window_bits);

// A job's App as the check leaves it: a manifest naming Prism `prism_version` (already installed,
// as ".version" says) and the memory setting; mode `mode`. The Prism executable is the caller's.
void prepare_job_app(App& st, const std::string& prism_version, const std::string& mode);

// launcher.log's lines without the time in front; none when there is no log.
std::vector<std::string> log_lines();

}  // namespace norvane::testing
