/*
 * Implements the shared test helpers: temporary folders, a handle that records events and window
 * calls under one mutex, polling waits, process starts that wait until the system lists the
 * program, probe-report parsing, and file, hash, log and compression utilities. The process
 * helpers all poll through wait_until. RunningCopy is built on start_program, which uses
 * spawn_program and listed_command_line. Failures throw std::runtime_error, which ends the calling
 * test.
 */
#include "support/test_support.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/hashing.h"
#include "base/path_text.h"
#include "core/paths.h"

namespace norvane::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device rd;
  // Each attempt names the folder after the process id and a random number. create_directory
  // returns false when the folder already exists, so a name collision just moves on to the next
  // attempt. After 100 attempts it throws.
  for (int i = 0; i < 100; ++i) {
    fs::path candidate = fs::temp_directory_path() /
                         ("norvane-test-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Uses the error_code overload so the destructor never throws, even when the folder is already
  // gone.
  fs::remove_all(path_, ec);
}

TempDataDir::TempDataDir() { set_data_dir_for_tests(path() / "NorvaneData"); }

std::string RecordedEvent::text() const { return name + " " + json::write(payload); }

void RecordingHandle::emit(std::string_view event, const json::Value& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), payload});
  // Each event goes into both events_ and timeline_ under the same lock, so timeline() keeps
  // events and window calls in one shared order.
  timeline_.push_back(events_.back().text());
}

// Only the label "main" finds a window, and that window is this handle itself. Any other label
// gives nullptr.
AppWindow* RecordingHandle::get_window(std::string_view label) { return label == "main" ? this : nullptr; }

void RecordingHandle::exit(int code) {
  std::lock_guard lock(mutex_);
  exit_codes_.push_back(code);
}

void RecordingHandle::minimize() {
  std::lock_guard lock(mutex_);
  window_calls_.push_back("minimize");
  timeline_.push_back("window minimize");
}
void RecordingHandle::unminimize() {
  std::lock_guard lock(mutex_);
  window_calls_.push_back("unminimize");
  timeline_.push_back("window unminimize");
}
void RecordingHandle::set_focus() {
  std::lock_guard lock(mutex_);
  window_calls_.push_back("set_focus");
  timeline_.push_back("window set_focus");
}

void ThrowingHandle::emit(std::string_view, const json::Value&) { throw std::runtime_error("window gone"); }

std::vector<RecordedEvent> RecordingHandle::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordedEvent> RecordingHandle::events_named(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedEvent> out;
  for (const auto& e : events_) {
    if (e.name == name) out.push_back(e);
  }
  return out;
}

std::vector<std::string> RecordingHandle::window_calls() const {
  std::lock_guard lock(mutex_);
  return window_calls_;
}

std::vector<std::string> RecordingHandle::timeline() const {
  std::lock_guard lock(mutex_);
  return timeline_;
}

std::vector<int> RecordingHandle::exit_codes() const {
  std::lock_guard lock(mutex_);
  return exit_codes_;
}

void RecordingHandle::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
  window_calls_.clear();
  timeline_.clear();
  exit_codes_.clear();
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // After the deadline, done is asked once more, so a condition that came true during the last 5
    // ms sleep still counts. With a limit of 0, done is called twice.
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

fs::path sleeper() { return path_from_utf8(NORVANE_SLEEPER); }

namespace {

bool same_ascii_ci(std::string_view a, std::string_view b) {
  // Compares bytes with tolower. The four-iterator form of std::equal also requires both strings
  // to have the same length.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::string described(const std::optional<platform::ProcessInfo>& info) {
  if (!info) return "not listed";
  return "listed as name \"" + info->name + "\", path \"" + path_to_utf8(info->exe) + "\", command line \"" +
         info->command_line + "\"";
}

}  // namespace

Result<platform::Child> spawn_program(const platform::SpawnRequest& request) {
  auto started = platform::spawn(request);
  // Retries only once, and only when the error text ends with that code. Any other failure is
  // returned unchanged.
  if (!started && started.error().ends_with("(os error 1359)")) started = platform::spawn(request);
  return started;
}

platform::Child start_program(const platform::SpawnRequest& request, std::chrono::seconds limit) {
  auto started = spawn_program(request);
  if (!started) throw std::runtime_error("cannot start " + path_to_utf8(request.program) + ": " + started.error());
  platform::Child child = std::move(*started);
  const std::string command_line = listed_command_line(request.program, request.args);
  // The name as the system gives it; Windows keeps a file name's case as it was asked for or as it
  // is on disk.
  const std::string name = path_to_utf8(request.program.filename());
  std::optional<platform::ProcessInfo> info;
  bool ended = false;
  // Each poll re-reads the process entry. It succeeds only when the name matches ignoring case,
  // the executable is the same file, and the command line matches exactly. Otherwise it stops once
  // the child has exited.
  const bool listed = wait_until(
      [&] {
        info = platform::find_process(child.pid());
        std::error_code ec;
        if (info && same_ascii_ci(info->name, name) && fs::equivalent(info->exe, request.program, ec) &&
            info->command_line == command_line) {
          return true;
        }
        ended = child.has_exited();
        return ended;
      },
      limit);
  // wait_until also returns true when the child has ended, so "listed" alone does not mean
  // success.
  if (listed && !ended) return child;
  (void)child.kill();
  // The child is killed and reaped before throwing, so no process outlives the failed test. `info`
  // keeps the last entry seen, for the message.
  child.wait();
  throw std::runtime_error("started " + path_to_utf8(request.program) + ", but it " +
                           (ended ? "ended before the process list showed it"
                                  : "was not listed within " + std::to_string(limit.count()) + " s") +
                           " with command line \"" + command_line + "\"; last " + described(info));
}

RunningCopy::RunningCopy(const fs::path& program, const fs::path& at, std::vector<std::string> args) {
  fs::create_directories(at.parent_path());
  // A copy already there is started again: on Windows a name differing only in case is that same
  // file, which cannot be overwritten while it runs.
  if (!fs::exists(at) || read_file(at) != read_file(program)) {
    fs::copy_file(program, at, fs::copy_options::overwrite_existing);
    fs::permissions(at, fs::perms::owner_all, fs::perm_options::add);
  }
  child_ = start_program({at, std::move(args), {}});
}

RunningCopy::~RunningCopy() {
  (void)child_.kill();
  child_.wait();
}

bool RunningCopy::ended_within(std::chrono::seconds limit) {
  return wait_until([&] { return child_.has_exited(); }, limit);
}

std::optional<std::string> ProbeReport::variable(std::string_view name) const {
  for (const std::string& entry : environment) {
    // Requires '=' right after the name, so "PATH" does not match "PATHEXT=x".
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      return entry.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

fs::path probe_report_path(const fs::path& exe) { return exe.string() + ".report"; }

std::optional<ProbeReport> probe_report(const fs::path& exe) {
  const fs::path path = probe_report_path(exe);
  // Opened once it can be: on Windows another copy's report renamed over it keeps it shut a moment.
  // A report is renamed into place whole, so whatever opens is complete.
  std::string text;
  // Uses the default 60 s limit of wait_until. If the file never opens in that time, the result is
  // nullopt.
  if (!wait_until([&] {
        std::ifstream file(path, std::ios::binary);
        if (!file) return false;
        text.assign(std::istreambuf_iterator<char>(file), {});
        return true;
      })) {
    return std::nullopt;
  }
  ProbeReport report;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // The key is the text before the first space. A line with no space gets an empty value, and
    // stoul then throws for pid, sid or pgid. Unknown keys are ignored.
    const auto space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "pid") report.pid = static_cast<std::uint32_t>(std::stoul(value));
    if (key == "sid") report.sid = static_cast<std::uint32_t>(std::stoul(value));
    if (key == "pgid") report.pgid = static_cast<std::uint32_t>(std::stoul(value));
    if (key == "arg") report.args.push_back(value);
    if (key == "env") report.environment.push_back(value);
  }
  return report;
}

NotAChild::NotAChild() {
  const fs::path pid_file = dir_ / "pid";
  // The shell starts "sleep 600" as its background job and writes the job's pid to a ".tmp" file,
  // then renames it. The file therefore appears complete. The `wait` keeps the shell alive for as
  // long as the job runs.
  auto shell = platform::spawn({"/bin/sh", {"-c", "sleep 600 & echo $! > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"; wait", "sh",
                                            pid_file.string()}, {}});
  if (!shell) throw std::runtime_error(shell.error());
  shell_ = std::move(*shell);
  if (!wait_until([&] { return fs::exists(pid_file); })) throw std::runtime_error("no background job");
  // stoul skips leading white space and stops at the trailing newline.
  pid_ = static_cast<std::uint32_t>(std::stoul(read_file(pid_file)));
}

NotAChild::~NotAChild() {
  (void)platform::kill_process(pid_);
  shell_.wait();
}

void write_file(const fs::path& p, std::string_view bytes) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Checked after the write, so a failed open or a failed write both throw.
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string sha1_hex_of(std::string_view bytes) {
  // The system's provider, whose answers the hashing tests pin down with the standard's examples.
  Sha1 digest;
  digest.update(bytes);
  auto hex = digest.hex();
  if (!hex) throw std::runtime_error(hex.error());
  return *hex;
}

std::vector<std::string> log_lines() {
  std::vector<std::string> lines;
  if (!fs::exists(log_path())) return lines;
  std::istringstream in(read_file(log_path()));
  for (std::string line; std::getline(in, line);) {
    auto space = line.find(' ');
    // Removes the text up to and including the first space. A line with no space is kept whole.
    lines.push_back(space == std::string::npos ? line : line.substr(space + 1));
  }
  return lines;
}

std::string deflate_bytes(std::string_view data, int window_bits) {
  z_stream zs{};
  // Uses level 9 and memory level 8. `window_bits` picks the gzip, zlib or bare format.
  if (deflateInit2(&zs, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // deflateBound plus some slack lets a single Z_FINISH call finish the stream. Anything short of
  // Z_STREAM_END throws.
  std::string out(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int done = deflate(&zs, Z_FINISH);
  // The buffer is cut to what was actually written before the status is checked.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (done != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

void prepare_job_app(App& st, const std::string& prism_version, const std::string& mode) {
  Manifest m;
  m.title = "Norvane II";
  m.packVersion = "1";
  m.minecraft = "1.20.1";
  m.fabricLoader = "0.15.11";
  m.prism = {prism_version, "http://127.0.0.1:9/prism.zip"};
  st.manifest.set(m);
  st.memory.set(4096);
  st.mode.set(mode);
  // The ".version" file is written with the same version the manifest names, so the two agree.
  write_file(prism_dir() / ".version", prism_version);
}

}  // namespace norvane::testing
