#include "platform/process.h"

// clang-format off
#include <windows.h>
#include <tlhelp32.h>
#include <winternl.h>
// clang-format on

#include <algorithm>
#include <cwchar>
#include <memory>
#include <thread>
#include <utility>

#include "platform/programs_windows.h"
#include "platform/system.h"
#include "platform/wide_windows.h"

namespace norvane::platform {

namespace fs = std::filesystem;

namespace {

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

std::string last_error() { return os_error_text(static_cast<int>(GetLastError())); }

// ---- the process list ----------------------------------------------------------------------------

// Not named in mingw's PROCESSINFOCLASS: the command line as one UNICODE_STRING (Windows 8.1 on).
constexpr auto kProcessCommandLineInformation = static_cast<PROCESSINFOCLASS>(60);
constexpr NTSTATUS kStatusInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);

// Through the query that Windows 8.1 added; none when the system does not know it.
std::optional<std::string> command_line_by_query(HANDLE process) {
  // The answer is a UNICODE_STRING followed by its text; 8-byte units keep it aligned.
  std::vector<std::uint64_t> buffer(64);
  for (int attempt = 0; attempt < 4; ++attempt) {
    const auto bytes = static_cast<ULONG>(buffer.size() * sizeof buffer[0]);
    ULONG needed = 0;
    NTSTATUS status = NtQueryInformationProcess(process, kProcessCommandLineInformation, buffer.data(), bytes, &needed);
    if (NT_SUCCESS(status)) {
      const auto* text = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
      if (text->Buffer == nullptr) return std::string();
      return to_utf8(std::wstring_view(text->Buffer, text->Length / sizeof(wchar_t)));
    }
    if (status != kStatusInfoLengthMismatch || needed <= bytes) return std::nullopt;
    buffer.resize((needed + sizeof buffer[0] - 1) / sizeof buffer[0]);
  }
  return std::nullopt;
}

// Read from the process's own memory: its process block (PEB) points at its start-up parameters,
// which hold the command line. For systems without the query (Wine among them).
std::string command_line_from_memory(std::uint32_t pid) {
  UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
  if (!process) return {};
  PROCESS_BASIC_INFORMATION basic{};
  if (!NT_SUCCESS(NtQueryInformationProcess(process.get(), ProcessBasicInformation, &basic, sizeof basic, nullptr)) ||
      basic.PebBaseAddress == nullptr) {
    return {};
  }
  auto read = [&](const void* at, void* into, std::size_t size) {
    SIZE_T got = 0;
    return ReadProcessMemory(process.get(), at, into, size, &got) && got == size;
  };
  PEB peb{};
  RTL_USER_PROCESS_PARAMETERS parameters{};
  if (!read(basic.PebBaseAddress, &peb, sizeof peb) || peb.ProcessParameters == nullptr ||
      !read(peb.ProcessParameters, &parameters, sizeof parameters)) {
    return {};
  }
  const UNICODE_STRING& line = parameters.CommandLine;
  if (line.Buffer == nullptr || line.Length == 0) return {};
  std::wstring text(line.Length / sizeof(wchar_t), L'\0');
  if (!read(line.Buffer, text.data(), text.size() * sizeof(wchar_t))) return {};
  return to_utf8(text);
}

std::string command_line_of(HANDLE process, std::uint32_t pid) {
  if (auto line = command_line_by_query(process)) return std::move(*line);
  return command_line_from_memory(pid);
}

fs::path image_path_of(HANDLE process) {
  std::wstring buffer(32768, L'\0');
  auto size = static_cast<DWORD>(buffer.size());
  if (!QueryFullProcessImageNameW(process, 0, buffer.data(), &size)) return {};
  buffer.resize(size);
  return fs::path(std::move(buffer));
}

// None when the process has ended (its object may live on while someone holds a handle to it).
std::optional<ProcessInfo> describe(const PROCESSENTRY32W& entry) {
  ProcessInfo info;
  info.pid = entry.th32ProcessID;
  info.name = to_utf8(entry.szExeFile);
  // Processes of other users or of the system refuse this; they keep their id and name only.
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
  if (process) {
    DWORD code = 0;
    if (GetExitCodeProcess(process.get(), &code) && code != STILL_ACTIVE) return std::nullopt;
    info.exe = image_path_of(process.get());
    info.command_line = command_line_of(process.get(), entry.th32ProcessID);
  }
  return info;
}

// Calls `visit` for each entry of a fresh snapshot until it answers false.
template <class Visit>
void for_each_process(Visit visit) {
  UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot || snapshot.get() == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    if (!visit(entry)) return;
  }
}

// ---- starting programs ---------------------------------------------------------------------------

// Appends one argument so that CommandLineToArgvW (and the C runtime) give it back unchanged:
// backslashes are literal except before a quote, where they and the quote are escaped.
void append_argument(std::wstring& line, std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line.append(arg);
    return;
  }
  line.push_back(L'"');
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line.push_back(c);
  }
  // Before the closing quote every backslash is doubled, so that none escapes it.
  line.append(backslashes * 2, L'\\');
  line.push_back(L'"');
}

std::wstring command_line(const SpawnRequest& req) {
  std::wstring line;
  append_argument(line, req.program.native());
  for (const auto& arg : req.args) {
    line.push_back(L' ');
    append_argument(line, to_wide(arg));
  }
  return line;
}

// The name of an environment entry "NAME=value"; the system's hidden entries ("=C:=C:\\dir") begin
// with "=", which is part of their name.
std::wstring_view entry_name(std::wstring_view entry) {
  const std::size_t equals = entry.find(L'=', 1);
  return entry.substr(0, equals == std::wstring_view::npos ? entry.size() : equals);
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// Our environment with the request's variables in place of inherited ones of the same name (names
// compared regardless of case, as Windows does), sorted by name as Windows keeps it.
std::wstring environment_block(const SpawnRequest& req) {
  std::vector<std::wstring> added;
  for (const auto& [name, value] : req.environment) added.push_back(to_wide(name) + L"=" + to_wide(value));
  std::vector<std::wstring> entries;
  if (wchar_t* own = GetEnvironmentStringsW()) {
    for (const wchar_t* e = own; *e != L'\0'; e += std::wcslen(e) + 1) {
      const std::wstring_view entry(e);
      const bool replaced = std::any_of(added.begin(), added.end(),
                                        [&](const std::wstring& a) { return same_name(entry_name(a), entry_name(entry)); });
      if (!replaced) entries.emplace_back(entry);
    }
    FreeEnvironmentStringsW(own);
  }
  entries.insert(entries.end(), added.begin(), added.end());
  std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    const std::wstring_view x = entry_name(a), y = entry_name(b);
    return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()), TRUE) ==
           CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const auto& e : entries) {
    block += e;
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

// The standard handles a child gets; null ones it does not get. Each must be inheritable.
struct StdHandles {
  HANDLE in = nullptr;
  HANDLE out = nullptr;
  HANDLE err = nullptr;
};

// An inheritable copy of one of our standard handles, for a child to take over; none when we have
// none (a program without a console).
UniqueHandle inheritable_copy(DWORD which) {
  HANDLE own = GetStdHandle(which);
  if (own == nullptr || own == INVALID_HANDLE_VALUE) return {};
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) return {};
  return UniqueHandle(copy);
}

struct AttributeListDeleter {
  void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const {
    DeleteProcThreadAttributeList(list);
    ::operator delete(list);
  }
};

struct Started {
  UniqueHandle process;
  DWORD pid = 0;
};

// Starts the program with exactly the handles in `std_handles` inherited and nothing else: an
// explicit handle list, so that an inheritable handle opened elsewhere in the process (a library's,
// or one another thread is passing to its own child right now) never leaks into the child. The
// command line is the request's by the C runtime's rules unless `line` gives one.
Result<Started> start(const SpawnRequest& req, DWORD flags, const StdHandles& std_handles, std::wstring line = {}) {
  if (line.empty()) line = command_line(req);
  std::vector<HANDLE> inherited;
  for (HANDLE h : {std_handles.in, std_handles.out, std_handles.err}) {
    if (h != nullptr) inherited.push_back(h);
  }

  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info.StartupInfo;
  std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>, AttributeListDeleter> attributes;
  if (!inherited.empty()) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    auto* list = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(::operator new(size));
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      std::string error = last_error();
      ::operator delete(list);
      return fail(error);
    }
    attributes.reset(list);
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return fail(last_error());
    }
    info.StartupInfo.cb = sizeof info;
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = std_handles.in;
    info.StartupInfo.hStdOutput = std_handles.out;
    info.StartupInfo.hStdError = std_handles.err;
    info.lpAttributeList = list;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }

  std::wstring environment;
  if (!req.environment.empty()) {
    environment = environment_block(req);
    flags |= CREATE_UNICODE_ENVIRONMENT;
  }

  // A bare name would be found by the system's program search, which looks in our own folder
  // first: the launcher gives full paths.
  const wchar_t* application = req.program.has_parent_path() ? req.program.c_str() : nullptr;
  const wchar_t* folder = req.working_dir.empty() ? nullptr : req.working_dir.c_str();
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(application, line.data(), nullptr, nullptr, inherited.empty() ? FALSE : TRUE, flags,
                      environment.empty() ? nullptr : environment.data(), folder, &info.StartupInfo, &pi)) {
    return fail(last_error());
  }
  CloseHandle(pi.hThread);
  return Started{UniqueHandle(pi.hProcess), pi.dwProcessId};
}

// Our own standard handles, as a console program's child gets them by default.
Result<Started> start_with_our_streams(const SpawnRequest& req, DWORD flags, std::wstring line = {}) {
  UniqueHandle in = inheritable_copy(STD_INPUT_HANDLE);
  UniqueHandle out = inheritable_copy(STD_OUTPUT_HANDLE);
  UniqueHandle err = inheritable_copy(STD_ERROR_HANDLE);
  return start(req, flags, StdHandles{in.get(), out.get(), err.get()}, std::move(line));
}

// Reads a pipe to its end and drops what it reads.
void drain(HANDLE pipe) {
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
  }
}

// A pipe whose write end alone may be inherited.
bool output_pipe(UniqueHandle& read_end, UniqueHandle& write_end) {
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, nullptr, 0)) return false;
  read_end.reset(r);
  write_end.reset(w);
  return SetHandleInformation(w, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) != 0;
}

}  // namespace

std::vector<ProcessInfo> list_processes() {
  std::vector<ProcessInfo> out;
  for_each_process([&](const PROCESSENTRY32W& entry) {
    if (entry.th32ProcessID == 0) return true;  // the idle process: not a program
    if (auto info = describe(entry)) out.push_back(std::move(*info));
    return true;
  });
  return out;
}

std::optional<ProcessInfo> find_process(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  std::optional<ProcessInfo> found;
  for_each_process([&](const PROCESSENTRY32W& entry) {
    if (entry.th32ProcessID != pid) return true;
    found = describe(entry);
    return false;
  });
  return found;
}

// System32's "taskkill.exe /PID id /F", without a console window, its output read and dropped, awaited.
Status kill_process(std::uint32_t pid) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  UniqueHandle empty_input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                       OPEN_EXISTING, 0, nullptr));
  if (empty_input.get() == INVALID_HANDLE_VALUE) return fail(last_error());
  UniqueHandle out_read, out_write, err_read, err_write;
  if (!output_pipe(out_read, out_write) || !output_pipe(err_read, err_write)) return fail(last_error());

  auto taskkill = system32_program(L"taskkill.exe");
  if (!taskkill) return fail(taskkill.error());
  auto started = start(SpawnRequest{*taskkill, {"/PID", std::to_string(pid), "/F"}, {}}, CREATE_NO_WINDOW,
                       StdHandles{empty_input.get(), out_write.get(), err_write.get()});
  // Our copies of the write ends go, so that the reads below end when the child's do.
  out_write.reset();
  err_write.reset();
  empty_input.reset();
  if (!started) return fail(started.error());

  // Both pipes at once: a child blocked on a full error pipe would never close its output.
  std::thread errors([pipe = err_read.get()] { drain(pipe); });
  drain(out_read.get());
  errors.join();

  if (WaitForSingleObject(started->process.get(), INFINITE) != WAIT_OBJECT_0) return fail(last_error());
  DWORD code = 0;
  if (!GetExitCodeProcess(started->process.get(), &code)) return fail(last_error());
  if (code != 0) return fail("taskkill.exe exited with code " + std::to_string(code));
  return {};
}

// The child runs on; Windows keeps nothing of it once the last handle is closed.
void Child::let_go() noexcept {
  if (handle_ != 0) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = 0;
  pid_ = 0;
  exited_ = false;
  code_ = -1;
}

namespace {

// The handle of a child known by id only (made from an id rather than started here), opened on
// first use; null when it cannot be opened (GetLastError says why).
HANDLE child_handle(std::uintptr_t& handle, std::uint32_t pid) {
  if (handle == 0) {
    handle = reinterpret_cast<std::uintptr_t>(
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, pid));
  }
  return reinterpret_cast<HANDLE>(handle);
}

int exit_code_of(HANDLE process) {
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return -1;
  return static_cast<int>(code);
}

}  // namespace

bool Child::has_exited() {
  if (pid_ == 0 || exited_) return true;
  HANDLE process = child_handle(handle_, pid_);
  if (process == nullptr) {
    // No such process any more; refused access (another user's) tells nothing: still running.
    if (GetLastError() != ERROR_INVALID_PARAMETER) return false;
    exited_ = true;
    return true;
  }
  // A failed wait counts as still running: the caller asks again later.
  if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) return false;
  exited_ = true;
  code_ = exit_code_of(process);
  return true;
}

Status Child::kill() {
  if (pid_ == 0 || exited_) return {};
  HANDLE process = child_handle(handle_, pid_);
  if (process == nullptr) return fail(last_error());
  if (!TerminateProcess(process, 1)) {
    const DWORD error = GetLastError();
    // Refused because it has just ended by itself: ended all the same.
    if (has_exited()) return {};
    return fail(os_error_text(static_cast<int>(error)));
  }
  return {};
}

int Child::wait() {
  if (pid_ == 0) return -1;
  if (!exited_) {
    HANDLE process = child_handle(handle_, pid_);
    if (process == nullptr) {
      if (GetLastError() != ERROR_INVALID_PARAMETER) return -1;  // cannot wait for it
      exited_ = true;
      return code_;
    }
    if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0) return -1;
    exited_ = true;
    code_ = exit_code_of(process);
  }
  return code_;
}

Result<Child> spawn(const SpawnRequest& req) {
  // No creation flags: the program shares our console, if we have one, as a child normally does.
  auto started = start_with_our_streams(req, 0);
  if (!started) return fail(started.error());
  Child child(static_cast<std::uint32_t>(started->pid));
  child.handle_ = reinterpret_cast<std::uintptr_t>(started->process.release());
  return child;
}

Status spawn_detached(const SpawnRequest& req) {
  // A group of its own, so that a Ctrl+C meant for us does not reach it; nobody keeps its handle.
  auto started = start_with_our_streams(req, CREATE_NEW_PROCESS_GROUP);
  if (!started) return fail(started.error());
  return {};
}

Result<HANDLE> start_viewer(Viewed what, const fs::path& target) {
  auto viewer = what == Viewed::folder ? windows_program(L"explorer.exe") : system32_program(L"notepad.exe");
  if (!viewer) return fail(viewer.error());
  auto started = start_with_our_streams(SpawnRequest{*viewer, {}, {}}, CREATE_NEW_PROCESS_GROUP,
                                        viewer_command_line(*viewer, target));
  if (!started) return fail(started.error());
  return started->process.release();
}

}  // namespace norvane::platform
