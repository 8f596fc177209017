#pragma once

// OS facilities that are not processes or windows: the executable's path, memory size,
// a file's final path, error texts, the desktop's file viewer and where libraries are loaded from.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace norvane::platform {

// The running executable's path as the system reports it; none when it cannot be had.
std::optional<std::filesystem::path> executable_path();

// Total physical memory in bytes; none when the query fails.
std::optional<std::uint64_t> total_memory_bytes();

// Gives the system back the memory that the allocator keeps after it was freed, which otherwise
// stays with the heap of the thread that allocated it.
void release_unused_memory();

// The final path of an existing file or folder (links resolved); none when it cannot be resolved.
std::optional<std::filesystem::path> final_path(const std::filesystem::path& p);

// "{system message} (os error {code})", the text of a failed system call: `code` is the system's
// own (errno on Linux; GetLastError or WSAGetLastError on Windows).
std::string os_error_text(int code);

// The same form for an errno value that the C library left (fread, fwrite, fseek, fclose): on
// Windows these are the C runtime's numbers, not the system's, and have their own texts.
std::string errno_text(int code);

// The text of an error code from the standard library (std::filesystem): the system's codes as
// os_error_text, the C library's (generic category, which mingw's std::filesystem gives) as
// errno_text, any other category its own message.
std::string os_error_text(const std::error_code& ec);

// Loads the library at the full path `p` into the process for the rest of its life; false when the
// system refuses it.
bool load_library(const std::filesystem::path& p);

// Opens a folder in the desktop's file manager (Windows: Explorer), also one that is missing, and
// a file in the desktop's viewer (Windows: Notepad); neither waits for the viewer.
bool open_folder_in_viewer(const std::filesystem::path& folder);
bool open_file_in_viewer(const std::filesystem::path& file);

// Called first thing at start-up: libraries loaded by name come from the system's own folder only
// (Windows: System32), never from the program's folder or the current one. Nothing on Linux, where
// the program's folder is not searched.
void restrict_library_search();

}  // namespace norvane::platform
