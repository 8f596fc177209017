/*
 * Counts renames onto name_ by keeping one overlapped ReadDirectoryChangesW request open on the
 * folder. count() polls that request without waiting, walks each finished batch and then starts
 * the next one. The destructor cancels the open request and waits for it to end before the buffer
 * it writes into is freed.
 */
#include "support/rename_counter.h"

#include <windows.h>

#include <cstring>
#include <string>

namespace norvane::testing {

struct RenameCounter::Watch {
  HANDLE folder = INVALID_HANDLE_VALUE;
  OVERLAPPED overlapped{};
  alignas(DWORD) unsigned char buffer[16384];

  // Asks for the next batch of changes; the system keeps collecting between batches.
  void request() {
    ReadDirectoryChangesW(folder, buffer, sizeof buffer, FALSE, FILE_NOTIFY_CHANGE_FILE_NAME, nullptr, &overlapped,
                          nullptr);
  }
};

RenameCounter::RenameCounter(const std::filesystem::path& folder, std::string name)
    : watch_(std::make_unique<Watch>()), name_(std::move(name)) {
  watch_->folder = CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  watch_->overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  watch_->request();
}

RenameCounter::~RenameCounter() {
  CancelIoEx(watch_->folder, &watch_->overlapped);
  DWORD ignored = 0;
  GetOverlappedResult(watch_->folder, &watch_->overlapped, &ignored, TRUE);
  CloseHandle(watch_->overlapped.hEvent);
  CloseHandle(watch_->folder);
}

int RenameCounter::count() {
  // name_ is read as UTF-8 and turned into the wide form that the notifications carry.
  const std::wstring wanted = std::filesystem::path(std::u8string(name_.begin(), name_.end())).native();
  DWORD n = 0;
  // A batch that is still pending makes GetOverlappedResult fail, which ends the loop.
  while (GetOverlappedResult(watch_->folder, &watch_->overlapped, &n, FALSE) && n > 0) {
    for (const unsigned char* p = watch_->buffer;;) {
      FILE_NOTIFY_INFORMATION info;
      // Records are copied out because they are only DWORD-aligned and the name runs past the
      // struct's declared array.
      std::memcpy(&info, p, sizeof info);
      std::wstring file(info.FileNameLength / sizeof(wchar_t), L'\0');
      std::memcpy(file.data(), p + offsetof(FILE_NOTIFY_INFORMATION, FileName), info.FileNameLength);
      // Only the new name of a rename counts; FileNameLength is given in bytes.
      if (info.Action == FILE_ACTION_RENAMED_NEW_NAME && file == wanted) ++count_;
      if (info.NextEntryOffset == 0) break;
      p += info.NextEntryOffset;
    }
    // Cleared before the next request, which reuses the same buffer, event and OVERLAPPED.
    ResetEvent(watch_->overlapped.hEvent);
    watch_->request();
  }
  return count_;
}

}  // namespace norvane::testing
