#include "prism/install.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "core/events.h"
#include "core/http.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/file.h"
#include "platform/beneath.h"
#include "platform/system.h"
#include "core/file_io.h"
#include "prism/processes.h"

namespace norvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view INSTALL_STATUS = "Prism 설치";
constexpr std::string_view PASSWORD_REQUIRED = "unsupported Zip archive: Password required to decrypt file";
constexpr std::string_view METHOD_UNSUPPORTED = "unsupported Zip archive: Compression method not supported";
constexpr std::string_view BAD_LOCAL_HEADER = "invalid Zip archive: Invalid local file header";
constexpr std::string_view BAD_CHECKSUM = "invalid Zip archive: Invalid checksum";

// After a C library call (fseek, fread, fwrite, fclose).
std::string errno_text() { return platform::errno_text(errno); }
// After platform::open_file, which leaves the system's code in errno.
std::string open_error_text() { return platform::os_error_text(errno); }

// The version recorded by the last complete install still names the wanted build.
bool prism_is_current(const std::string& version) {
  std::error_code ec;
  if (!fs::exists(prism_exe_path(), ec) || ec) return false;
  const FileBytes recorded = read_whole_file(prism_dir() / ".version");
  if (recorded.outcome != FileBytes::Outcome::Ok || !is_valid_utf8(recorded.bytes)) return false;
  return trim_unicode(recorded.bytes) == version;
}

// ---- ZIP reading -------------------------------------------------------------------------------

std::string zip_error_text(const zip_error_t* error) {
  const int code = zip_error_code_zip(error);
  // zip_error_strerror wants a mutable error; copy it.
  zip_error_t copy;
  zip_error_init(&copy);
  zip_error_set(&copy, code, zip_error_code_system(error));
  std::string detail = zip_error_strerror(&copy);
  zip_error_fini(&copy);
  switch (code) {
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_ENCRNOTSUPP:
      return std::string(PASSWORD_REQUIRED);
    case ZIP_ER_COMPNOTSUPP:
      return std::string(METHOD_UNSUPPORTED);
    case ZIP_ER_CRC:
      return std::string(BAD_CHECKSUM);
    case ZIP_ER_MULTIDISK:
      return "unsupported Zip archive: " + detail;
    case ZIP_ER_NOZIP:
    case ZIP_ER_INCONS:
    case ZIP_ER_EOF:
    case ZIP_ER_COMPRESSED_DATA:
    case ZIP_ER_ZLIB:
      return "invalid Zip archive: " + detail;
    default:
      return detail;
  }
}

std::string zip_code_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_text(&error);
  zip_error_fini(&error);
  return text;
}

struct ArchiveCloser {
  void operator()(zip_t* za) const { zip_discard(za); }
};
struct EntryCloser {
  void operator()(zip_file_t* zf) const { zip_fclose(zf); }
};

std::uint64_t le(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

bool read_at(std::FILE* f, std::uint64_t offset, std::size_t size, std::vector<unsigned char>& out) {
  out.resize(size);
  if (!platform::seek_file(f, offset)) return false;
  return std::fread(out.data(), 1, size, f) == size;
}

// What libzip does not tell of an entry: whether its stored name holds a NUL (libzip turns one
// into a space) and where its local header lies (libzip does not check that header's signature).
struct CentralEntry {
  bool name_has_nul = false;
  std::uint64_t local_offset = 0;
};

// How libzip gave an entry: its name and sizes, for matching a directory read here against.
struct LibzipEntry {
  std::string name;
  zip_stat_t stat;
};

// libzip searches the end record among the archive's last bytes: the longest comment, the record
// and the ZIP64 locator before it.
constexpr std::uint64_t END_SEARCH_BYTES = 65535 + 22 + 20;

// A central directory's bytes, read entry by entry against libzip's entries; none unless every
// entry agrees and the directory holds exactly these.
std::optional<std::vector<CentralEntry>> directory_matching(const std::vector<unsigned char>& cd,
                                                            const std::vector<LibzipEntry>& wanted) {
  std::vector<CentralEntry> entries;
  std::size_t at = 0;
  while (at < cd.size()) {
    if (entries.size() == wanted.size()) return std::nullopt;
    if (cd.size() - at < 46 || le(&cd[at], 4) != 0x02014b50) return std::nullopt;
    const auto name_len = static_cast<std::size_t>(le(&cd[at + 28], 2));
    const auto extra_len = static_cast<std::size_t>(le(&cd[at + 30], 2));
    const auto comment_len = static_cast<std::size_t>(le(&cd[at + 32], 2));
    if (cd.size() - at - 46 < name_len + extra_len + comment_len) return std::nullopt;
    const std::string_view name(reinterpret_cast<const char*>(&cd[at + 46]), name_len);
    const unsigned char* extra = &cd[at + 46 + name_len];
    std::uint64_t crc = le(&cd[at + 16], 4);
    std::uint64_t compressed = le(&cd[at + 20], 4);
    std::uint64_t size = le(&cd[at + 24], 4);
    std::uint64_t offset = le(&cd[at + 42], 4);
    // ZIP64 values stand in their extra field in this order, each only when its 32-bit field is full;
    // an Info-ZIP Unicode path field gives the name libzip prefers.
    const bool wide = size == 0xFFFFFFFF || compressed == 0xFFFFFFFF || offset == 0xFFFFFFFF;
    bool widened = false;
    std::optional<std::string_view> unicode_name;
    for (std::size_t e = 0; e + 4 <= extra_len;) {
      const auto id = le(extra + e, 2);
      const auto len = static_cast<std::size_t>(le(extra + e + 2, 2));
      if (e + 4 + len > extra_len) break;
      const unsigned char* data = extra + e + 4;
      if (id == 0x0001 && wide && !widened) {
        std::size_t used = 0;
        for (std::uint64_t* field : {&size, &compressed, &offset}) {
          if (*field != 0xFFFFFFFF) continue;
          if (used + 8 > len) return std::nullopt;
          *field = le(data + used, 8);
          used += 8;
        }
        widened = true;
      } else if (id == 0x7075 && len >= 5 && data[0] == 1 && !unicode_name) {
        unicode_name = std::string_view(reinterpret_cast<const char*>(data + 5), len - 5);
      }
      e += 4 + len;
    }

    const LibzipEntry& theirs = wanted[entries.size()];
    std::string spaced(name);
    std::replace(spaced.begin(), spaced.end(), '\0', ' ');
    const bool same_name = theirs.name == spaced ||
                           (unicode_name && theirs.name == unicode_name->substr(0, unicode_name->find('\0')));
    const zip_stat_t& st = theirs.stat;
    if (!same_name || ((st.valid & ZIP_STAT_SIZE) != 0 && st.size != size) ||
        ((st.valid & ZIP_STAT_COMP_SIZE) != 0 && st.comp_size != compressed) ||
        ((st.valid & ZIP_STAT_CRC) != 0 && st.crc != crc)) {
      return std::nullopt;
    }
    CentralEntry entry;
    entry.name_has_nul = name.find('\0') != std::string_view::npos ||
                         (unicode_name && unicode_name->find('\0') != std::string_view::npos);
    entry.local_offset = offset;
    entries.push_back(entry);
    at += 46 + name_len + extra_len + comment_len;
  }
  if (entries.size() != wanted.size()) return std::nullopt;
  return entries;
}

// The central directory that libzip read, read once more from the archive's bytes: libzip does not
// say where it found it, so every end record among the last bytes is followed, and the one
// directory that reads as libzip's entries is taken. None, or two in different places, and the
// archive is refused: the checks below could otherwise look at other entries than those extracted.
Result<std::vector<CentralEntry>> directory_as_libzip_read(zip_t* za, std::FILE* f) {
  const zip_int64_t count = zip_get_num_entries(za, 0);
  if (count <= 0) return std::vector<CentralEntry>{};
  std::vector<LibzipEntry> wanted(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const char* name = zip_get_name(za, i, ZIP_FL_ENC_RAW);
    zip_stat_init(&wanted[i].stat);
    if (name == nullptr || zip_stat_index(za, i, ZIP_FL_ENC_RAW, &wanted[i].stat) != 0) {
      return fail(zip_error_text(zip_get_error(za)));
    }
    wanted[i].name = name;
  }

  const std::string inconsistent = zip_code_text(ZIP_ER_INCONS);
  const auto end = platform::stream_size(f);
  if (!end) return fail(errno_text());
  const std::uint64_t size = *end;
  if (size < 22) return fail(inconsistent);
  const std::uint64_t tail_start = size > END_SEARCH_BYTES ? size - END_SEARCH_BYTES : 0;
  std::vector<unsigned char> tail;
  if (!read_at(f, tail_start, static_cast<std::size_t>(size - tail_start), tail)) return fail(errno_text());

  std::optional<std::vector<CentralEntry>> found;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> tried;
  for (std::size_t pos = 0; pos + 22 <= tail.size(); ++pos) {
    if (le(&tail[pos], 4) != 0x06054b50) continue;
    const std::uint64_t record = tail_start + pos;
    std::uint64_t cd_size = le(&tail[pos + 12], 4);
    std::uint64_t cd_offset = le(&tail[pos + 16], 4);
    // A ZIP64 locator right before the record points at the record that holds the true values.
    std::vector<unsigned char> locator;
    if (record >= 20 && read_at(f, record - 20, 20, locator) && le(locator.data(), 4) == 0x07064b50) {
      std::vector<unsigned char> wide;
      if (!read_at(f, le(&locator[8], 8), 56, wide) || le(wide.data(), 4) != 0x06064b50) continue;
      cd_size = le(&wide[40], 8);
      cd_offset = le(&wide[48], 8);
    }
    // The directory lies before its record and holds the entries at their smallest and largest.
    if (cd_offset > record || cd_size > record - cd_offset || cd_size < 46 * wanted.size() ||
        cd_size > (46 + 3 * 65535) * wanted.size()) {
      continue;
    }
    const std::pair<std::uint64_t, std::uint64_t> place{cd_offset, cd_size};
    if (std::find(tried.begin(), tried.end(), place) != tried.end()) continue;
    tried.push_back(place);
    std::vector<unsigned char> cd;
    if (!read_at(f, cd_offset, static_cast<std::size_t>(cd_size), cd)) continue;
    auto entries = directory_matching(cd, wanted);
    if (!entries) continue;
    if (found) return fail(inconsistent);
    found = std::move(entries);
  }
  if (!found) return fail(inconsistent);
  return std::move(*found);
}

bool local_header_signed(std::FILE* f, std::uint64_t offset) {
  std::vector<unsigned char> sig;
  return read_at(f, offset, 4, sig) && le(sig.data(), 4) == 0x04034b50;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Copies one opened entry into a new file at `rel` below `dest`. No more than the declared size is
// ever written: an entry that goes on past it fails like a checksum mismatch and leaves no file.
Status copy_entry(zip_file_t* entry, const fs::path& dest, const fs::path& rel, std::optional<std::uint64_t> declared,
                  bool executable) {
  auto created = platform::create_file_beneath(dest, rel, executable);
  if (!created) return fail(created.error());
  File guard(*created);
  std::array<char, 8192> buffer{};
  std::uint64_t written = 0;
  for (;;) {
    zip_int64_t n = zip_fread(entry, buffer.data(), buffer.size());
    if (n < 0) {
      // libzip reports a size that differs at the entry's end as an inconsistency.
      const zip_error_t* error = zip_file_get_error(entry);
      if (zip_error_code_zip(error) == ZIP_ER_INCONS) return fail(std::string(BAD_CHECKSUM));
      return fail(zip_error_text(error));
    }
    if (n == 0) break;
    const auto got = static_cast<std::uint64_t>(n);
    if (declared && got > *declared - written) {
      guard.reset();
      platform::remove_file_beneath(dest, rel);
      return fail(std::string(BAD_CHECKSUM));
    }
    if (std::fwrite(buffer.data(), 1, static_cast<std::size_t>(n), *created) != static_cast<std::size_t>(n)) {
      return fail(errno_text());
    }
    written += got;
  }
  // On the disk before ".version" can name the install complete.
  return platform::close_file_synced(guard.release());
}

// An entry made on a Unix system with an execute bit in its mode (the external attributes' upper
// half): the Prism build for such a system, whose programs have to stay runnable.
bool made_executable_on_unix(zip_t* za, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0) return false;
  return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0111) != 0;
}

}  // namespace

std::uint64_t announced_size(const std::string* content_length) {
  if (content_length == nullptr) return 0;
  std::string_view v = *content_length;
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return 0;
  std::uint64_t size = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (size > (UINT64_MAX - digit) / 10) return 0;
    size = size * 10 + digit;
  }
  return size;
}

void report_prism_download(AppHandle& app, std::uint64_t done, std::uint64_t total) {
  std::string detail;
  if (total > 0) {
    emit_progress(app, static_cast<double>(done) / static_cast<double>(total), false);
    detail = format_size(done) + " / " + format_size(total);
  } else {
    emit_progress(app, 0, true);
    detail = format_size(done);
  }
  emit_status(app, INSTALL_STATUS, detail, "");
}

void count_prism_bytes(AppHandle& app, std::uint64_t& done, std::uint64_t total, std::uint64_t block) {
  done += block;
  report_prism_download(app, done, total);
}

std::optional<fs::path> archive_entry_target(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  if (!name.empty() && is_separator(name.front())) return std::nullopt;
  // A drive letter ("C:", "C:x"), as Windows reads it.
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    return std::nullopt;
  }
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    std::string_view part = name.substr(start, end - start);
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      // A stream, a device or a name that Windows would strip or refuse is no file of the folder.
      if (!is_plain_name(part)) return std::nullopt;
      parts.push_back(part);
    }
    start = end + 1;
  }
  fs::path rel;
  for (auto part : parts) rel /= path_from_utf8(part);
  return rel;
}

Status extract_archive(const fs::path& archive, const fs::path& dest) {
  int open_error = 0;
  std::unique_ptr<zip_t, ArchiveCloser> za(zip_open(path_to_utf8(archive).c_str(), ZIP_RDONLY, &open_error));
  if (!za) return fail(zip_code_text(open_error));
  File raw(platform::open_file(archive, "rb"));
  if (!raw) return fail(open_error_text());
  auto central = directory_as_libzip_read(za.get(), raw.get());
  if (!central) return fail(central.error());

  for (std::size_t i = 0; i < central->size(); ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const CentralEntry& stored = (*central)[i];
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za.get(), index, 0, &st) != 0) return fail(zip_error_text(zip_get_error(za.get())));
    // Nothing here knows a password.
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE) {
      return fail(std::string(PASSWORD_REQUIRED));
    }
    if (!local_header_signed(raw.get(), stored.local_offset)) return fail(std::string(BAD_LOCAL_HEADER));
    std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(za.get(), index, 0));
    if (!entry) return fail(zip_error_text(zip_get_error(za.get())));
    // libzip would also decode bzip2 and others; the archive is expected to use only these two.
    if ((st.valid & ZIP_STAT_COMP_METHOD) != 0 && st.comp_method != ZIP_CM_STORE &&
        st.comp_method != ZIP_CM_DEFLATE) {
      return fail(std::string(METHOD_UNSUPPORTED));
    }

    const char* name = zip_get_name(za.get(), index, 0);
    if (name == nullptr) return fail(zip_error_text(zip_get_error(za.get())));
    if (stored.name_has_nul) continue;
    const std::string_view text(name);
    const auto rel = archive_entry_target(text);
    if (!rel) continue;

    if (!text.empty() && is_separator(text.back())) {
      if (auto made = platform::create_folders_beneath(dest, *rel); !made) return made;
      continue;
    }
    const std::optional<std::uint64_t> declared =
        (st.valid & ZIP_STAT_SIZE) != 0 ? std::optional<std::uint64_t>(st.size) : std::nullopt;
    if (auto copied = copy_entry(entry.get(), dest, *rel, declared, made_executable_on_unix(za.get(), index)); !copied) {
      return copied;
    }
  }
  return {};
}

Status ensure_prism(AppHandle& app, const Manifest& manifest) {
  const PrismInfo& prism = manifest.prism;
  if (prism_is_current(prism.version)) return {};

  emit_status(app, INSTALL_STATUS, "", "");
  kill_prism_processes();
  if (auto made = platform::create_folders(data_dir()); !made) return made;

  std::uint64_t total = 0;
  if (auto head = http_head(prism.url)) total = announced_size(head->header("Content-Length"));

  const fs::path archive = data_dir() / "prism.zip";
  std::FILE* file = platform::open_file(archive, "wb");
  if (file == nullptr) return fail(open_error_text());
  std::uint64_t done = 0;
  auto downloaded =
      download_to_writer(prism.url, file, [&](std::uint64_t block) { count_prism_bytes(app, done, total, block); });
  auto closed = platform::close_file(file);
  if (!downloaded) return fail(downloaded.error());
  if (!closed) return closed;

  if (auto made = platform::create_folders(prism_dir()); !made) return made;
  if (auto extracted = extract_archive(archive, prism_dir()); !extracted) return extracted;
  (void)platform::remove_file(archive);
  if (auto written = write_whole_file(prism_dir() / ".version", prism.version); !written) return written;
  log_line("Prism " + prism.version + " 설치");
  return {};
}

}  // namespace norvane
