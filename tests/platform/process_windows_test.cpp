#include "platform/process.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/system.h"
#include "platform/wide_windows.h"
#include "platform/windows_test_support.h"
#include "support/test_support.h"

namespace norvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::read_bytes;
using testing::ScratchFolder;
using testing::text;
using testing::win_probe;

std::string nul_joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += a + '\0';
  return out;
}

Child start_probe(std::vector<std::string> args, fs::path working_dir = {}) {
  auto child = spawn(SpawnRequest{win_probe(), std::move(args), std::move(working_dir)});
  EXPECT_TRUE(child.has_value()) << child.error();
  return child ? std::move(*child) : Child();
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Every argument reaches the program as it was given, whatever the quoting rules make of quotes,
// backslashes and white space.
TEST(SpawnWindows, ArgumentsArriveUnchanged) {
  ScratchFolder dir;
  const fs::path out = dir / "args.bin";
  const std::vector<std::string> cases = {
      "plain",
      "",                            // an empty argument still counts
      "two words",
      "tab\there",
      "line\nbreak",
      "say \"hi\"",
      "\"",
      "C:\\folder\\",                // a trailing backslash inside quotes must not escape the quote
      "C:\\two words\\",
      "C:\\no-space\\",              // no quotes needed: backslashes stay literal
      "\\\\server\\share",
      "back\\\"slash quote",
      "back\\\\\"two",
      "게임 폴더\\한글.txt",
      "--base=https://example.com/a b/",
  };
  Child child = start_probe([&] {
    std::vector<std::string> args = {"args", text(out)};
    args.insert(args.end(), cases.begin(), cases.end());
    return args;
  }());
  ASSERT_EQ(child.wait(), 0);
  EXPECT_EQ(read_bytes(out), nul_joined(cases));
}

TEST(SpawnWindows, StartsInTheWorkingFolder) {
  ScratchFolder dir;
  const fs::path work = dir / "작업 폴더";
  fs::create_directories(work);
  Child child = start_probe({"cwd", text(dir / "cwd.txt")}, work);
  ASSERT_EQ(child.wait(), 0);
  EXPECT_EQ(lower(read_bytes(dir / "cwd.txt")), lower(text(work)));
}

// The request's variables are added to ours; one of the same name, in any case, is replaced.
TEST(SpawnWindows, AddsToTheInheritedEnvironment) {
  ScratchFolder dir;
  ASSERT_TRUE(SetEnvironmentVariableW(L"NORVANE_TEST_KEPT", L"kept"));
  ASSERT_TRUE(SetEnvironmentVariableW(L"NORVANE_TEST_REPLACED", L"old"));
  const fs::path out = dir / "env.bin";
  SpawnRequest req{win_probe(), {"env", text(out), "NORVANE_TEST_KEPT", "NORVANE_TEST_REPLACED", "NORVANE_TEST_ADDED", "PATH"}, {}};
  req.environment = {{"norvane_test_replaced", "새 값"}, {"NORVANE_TEST_ADDED", "a=b c"}};
  auto child = spawn(req);
  ASSERT_TRUE(child.has_value()) << child.error();
  ASSERT_EQ(child->wait(), 0);
  const std::string report = read_bytes(out);
  const std::string inherited = nul_joined({"1 kept", "1 새 값", "1 a=b c"});
  EXPECT_TRUE(report.starts_with(inherited)) << report;
  EXPECT_TRUE(report.substr(inherited.size()).starts_with("1 ") && report.size() > inherited.size() + 3)
      << "PATH is inherited: " << report;

  // Without additions the child gets our environment as it is.
  auto plain = spawn(SpawnRequest{win_probe(), {"env", text(out), "NORVANE_TEST_REPLACED", "NORVANE_TEST_ADDED"}, {}});
  ASSERT_TRUE(plain.has_value());
  ASSERT_EQ(plain->wait(), 0);
  EXPECT_EQ(read_bytes(out), nul_joined({"1 old", "0 "}));
  SetEnvironmentVariableW(L"NORVANE_TEST_KEPT", nullptr);
  SetEnvironmentVariableW(L"NORVANE_TEST_REPLACED", nullptr);
}

TEST(SpawnWindows, MissingProgramGivesTheSystemText) {
  ScratchFolder dir;
  auto child = spawn(SpawnRequest{dir / "missing.exe", {}, {}});
  ASSERT_FALSE(child.has_value());
  EXPECT_TRUE(child.error().ends_with("(os error 2)")) << child.error();
  EXPECT_FALSE(spawn_detached(SpawnRequest{dir / "missing.exe", {}, {}}).has_value());
}

TEST(ChildWindows, ExitCodesWaitingAndEnding) {
  for (int code : {0, 3, 255}) {
    Child child = start_probe({"exit", std::to_string(code)});
    EXPECT_EQ(child.wait(), code);
    EXPECT_TRUE(child.has_exited());
    EXPECT_EQ(child.wait(), code) << "a second wait gives the same code";
  }

  Child running = start_probe({"sleep"});
  EXPECT_FALSE(running.has_exited());
  ASSERT_TRUE(running.kill().has_value());
  EXPECT_EQ(running.wait(), 1) << "ended with exit code 1";
  EXPECT_TRUE(running.kill().has_value()) << "ending an ended child is no error";

  // A handle made from an id alone opens the process when it is first asked.
  Child other = start_probe({"sleep"});
  Child by_id(other.pid());
  EXPECT_FALSE(by_id.has_exited());
  ASSERT_TRUE(by_id.kill().has_value());
  EXPECT_TRUE(eventually([&] { return other.has_exited(); }));
  Child gone(0xFFFFFFF1u);  // no process has this id (ids are multiples of 4)
  EXPECT_TRUE(gone.has_exited());
  EXPECT_EQ(gone.wait(), -1);

  // Moving keeps the process handle with the child.
  Child first = start_probe({"exit", "4"});
  Child moved(std::move(first));
  EXPECT_EQ(first.pid(), 0u);
  EXPECT_EQ(moved.wait(), 4);
}

// ---- the process list --------------------------------------------------------------------------

TEST(ProcessListWindows, GivesIdNamePathAndCommandLine) {
  ScratchFolder dir;
  Child child = testing::start_program({win_probe(), {"sleep", "한국어 인수", "C:\\게임\\폴더\\", "plain"}, {}});
  const fs::path probe = fs::weakly_canonical(win_probe());

  auto check = [&](const ProcessInfo& info) {
    EXPECT_EQ(info.pid, child.pid());
    EXPECT_EQ(lower(info.name), lower(text(probe.filename())));
    EXPECT_EQ(lower(text(info.exe)), lower(text(probe)));
    EXPECT_TRUE(info.command_line.ends_with(" sleep \"한국어 인수\" C:\\게임\\폴더\\ plain")) << info.command_line;
    EXPECT_NE(info.command_line.find(text(win_probe())), std::string::npos) << info.command_line;
  };

  std::vector<ProcessInfo> all = list_processes();
  const ProcessInfo* listed = nullptr;
  for (const auto& info : all) {
    EXPECT_NE(info.pid, 0u);
    if (info.pid == child.pid()) listed = &info;
  }
  ASSERT_NE(listed, nullptr);
  check(*listed);

  bool ours = false;
  for (const auto& info : all) ours = ours || info.pid == GetCurrentProcessId();
  EXPECT_TRUE(ours) << "the list holds this process too";

  auto found = find_process(child.pid());
  ASSERT_TRUE(found.has_value());
  check(*found);

  ASSERT_TRUE(child.kill().has_value());
  child.wait();
  EXPECT_FALSE(find_process(child.pid()).has_value()) << "an ended child is not found while we hold its handle";
  EXPECT_FALSE(find_process(0).has_value());
}

// ---- ending a process by id --------------------------------------------------------------------

TEST(KillProcessWindows, TaskkillEndsARunningProgram) {
  Child child = start_probe({"sleep"});
  ASSERT_TRUE(find_process(child.pid()).has_value());
  const auto killed = kill_process(child.pid());
  EXPECT_TRUE(killed.has_value()) << killed.error();
  EXPECT_TRUE(child.has_exited()) << "taskkill.exe is awaited, and it waits for the end";
  EXPECT_FALSE(find_process(child.pid()).has_value());

  // No such process (ids are multiples of 4): taskkill.exe fails, and that comes back as an error.
  EXPECT_FALSE(kill_process(0xFFFFFFF1u).has_value());
}

// Windows looks for a bare "taskkill.exe" in the program's own folder first, and in the current one
// next (where that can be written): a copy of the probe planted there under that name (it would end
// with 0 and leave its arguments beside itself) is never run, and System32's ends the program.
TEST(KillProcessWindows, PlantedTaskkillBesideTheProgramNeverRuns) {
  const fs::path here = executable_path()->parent_path();
  std::vector<std::unique_ptr<testing::Planted>> planted;
  planted.push_back(std::make_unique<testing::Planted>(win_probe(), here / "taskkill.exe"));
  ASSERT_TRUE(planted.front()->ok());
  std::error_code ec;
  const fs::path current = fs::current_path(ec);
  if (!ec && !fs::equivalent(current, here, ec)) {
    planted.push_back(std::make_unique<testing::Planted>(win_probe(), current / "taskkill.exe"));
    if (!planted.back()->ok()) planted.pop_back();
  }

  Child child = start_probe({"sleep"});
  const auto killed = kill_process(child.pid());
  EXPECT_TRUE(killed.has_value()) << killed.error();
  EXPECT_TRUE(child.has_exited()) << "the system's taskkill.exe ended it";
  for (const auto& p : planted) EXPECT_FALSE(fs::exists(p->args())) << "the planted " << text(p->path()) << " ran";
  if (!child.has_exited()) (void)child.kill();
}

// ---- what started programs inherit -------------------------------------------------------------

// An inheritable handle of ours, as a library might leave one, must not reach a started program.
TEST(StartedProgramsWindows, InheritNoHandleOfOurs) {
  ScratchFolder dir;
  const fs::path marker = dir / "marker-inheritable.txt";
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE open = CreateFileW(marker.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            &inheritable, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(open, INVALID_HANDLE_VALUE);
  DWORD flags = 0;
  ASSERT_TRUE(GetHandleInformation(open, &flags));
  ASSERT_TRUE(flags & HANDLE_FLAG_INHERIT);
  const std::string value = std::to_string(reinterpret_cast<std::uintptr_t>(open));

  const fs::path spawned = dir / "spawn.txt";
  Child child = start_probe({"handle", value, text(marker.filename()), text(spawned)});
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(read_bytes(spawned), "not inherited");

  const fs::path detached = dir / "detached.txt";
  ASSERT_TRUE(spawn_detached(SpawnRequest{win_probe(), {"handle", value, text(marker.filename()), text(detached)}, {}}));
  EXPECT_TRUE(eventually([&] { return read_bytes(detached).ends_with("inherited"); }));
  EXPECT_EQ(read_bytes(detached), "not inherited");

  // The probe does see a handle that it did inherit: the check above can fail.
  const fs::path plain = dir / "plain.txt";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring line = L"\"" + win_probe().native() + L"\" handle " + to_wide(value) + L" " +
                      marker.filename().native() + L" \"" + plain.native() + L"\"";
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(read_bytes(plain), "inherited");

  CloseHandle(open);
}

}  // namespace
}  // namespace norvane::platform
