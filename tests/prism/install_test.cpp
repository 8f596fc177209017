/*
 * Tests archive extraction and the Prism install flow against archives built in place, either
 * through libzip or byte by byte for shapes libzip's writer would not give. The extraction tests
 * check several things: entry names are judged as Windows paths, nothing lands outside the
 * destination or through a link, and a bad entry stops extraction while earlier files stay. The
 * install tests run ensure_prism against a loopback HTTP server that counts requests and shapes
 * its HEAD answer. They then check the installed files, the version record, the log and the
 * progress and status events.
 */
#include "prism/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <stdexcept>
#include <thread>

#include "base/path_text.h"
#include "core/events.h"
#include "core/paths.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/system.h"
#include "support/http_server.h"
#include "support/path_hazards.h"
#include "support/test_os.h"
#include "support/test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackServer;
using testing::read_file;
using testing::RecordedEvent;
using testing::RecordingHandle;
using testing::TempDataDir;
using testing::TempDir;
using testing::write_file;

// The exact texts extraction returns for each failure kind; tests compare whole strings, so any
// change of wording in the extractor breaks them.
constexpr std::string_view PASSWORD_REQUIRED = "unsupported Zip archive: Password required to decrypt file";
constexpr std::string_view METHOD_UNSUPPORTED = "unsupported Zip archive: Compression method not supported";
constexpr std::string_view BAD_LOCAL_HEADER = "invalid Zip archive: Invalid local file header";
constexpr std::string_view BAD_CHECKSUM = "invalid Zip archive: Invalid checksum";
constexpr std::string_view INCONSISTENT = "invalid Zip archive: Zip archive inconsistent";

// ---- archives built here -------------------------------------------------------------------------

struct Entry {
  std::string name;
  std::string data;
  // Passed to zip_set_file_compression for file entries; folder entries ignore it.
  int method = ZIP_CM_DEFLATE;
  // Anything other than ZIP_EM_NONE encrypts the entry with a fixed password.
  std::uint16_t encryption = ZIP_EM_NONE;
  // When set, the mode bits go into the high 16 bits of the external attributes, where archives
  // made on Unix keep the file mode.
  std::optional<std::pair<zip_uint8_t, std::uint32_t>> made_on = {};  // the system and its mode bits
};

// An archive written with libzip; a name ending with "/" is added as a folder entry.
std::string zip_bytes(const std::vector<Entry>& entries) {
  // zip_open works on a path, so the archive goes to a temporary file and is read back before the
  // folder is removed on return.
  TempDir dir;
  const fs::path file = dir / "built.zip";
  int error = 0;
  zip_t* za = zip_open(path_to_utf8(file).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (za == nullptr) throw std::runtime_error("zip_open");
  for (const auto& e : entries) {
    zip_int64_t index = 0;
    if (e.name.ends_with('/')) {
      index = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // With freep 0 libzip does not free the buffer; the data stays owned by `entries`, which
      // outlives zip_close.
      zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
      index = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
      // Each setter runs only when the add succeeded; a failed add falls through to the index
      // check below, which reports libzip's error.
      if (index >= 0 && zip_set_file_compression(za, static_cast<zip_uint64_t>(index), e.method, 0) != 0) {
        throw std::runtime_error(zip_strerror(za));
      }
      if (index >= 0 && e.made_on &&
          zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0, e.made_on->first,
                                           e.made_on->second << 16) != 0) {
        throw std::runtime_error(zip_strerror(za));
      }
      if (index >= 0 && e.encryption != ZIP_EM_NONE &&
          zip_file_set_encryption(za, static_cast<zip_uint64_t>(index), e.encryption, "secret") != 0) {
        throw std::runtime_error(zip_strerror(za));
      }
    }
    if (index < 0) throw std::runtime_error(zip_strerror(za));
  }
  // libzip writes and compresses the archive at zip_close, so a failure here leaves no usable
  // file.
  if (zip_close(za) != 0) throw std::runtime_error("zip_close");
  return read_file(file);
}

// Little-endian, as every ZIP field is: 0x0800 appends the bytes 0x00 then 0x08.
void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
// The low half goes first, so put32(out, 0x04034b50) appends 0x50 0x4B 0x03 0x04.
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// Bitwise CRC-32 with the reflected polynomial 0xEDB88320, starting from all ones and inverted at
// the end, as ZIP stores it. The expression 0u - (crc & 1u) is all ones when the low bit is set
// and zero otherwise, so the polynomial is XORed in only then.
std::uint32_t crc32_of(std::string_view data) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// One entry for raw_zip; size and crc may be set to disagree with the data, and both headers then
// carry the same wrong value.
struct RawEntry {
  std::string name;
  std::string data;          // the bytes stored
  std::uint16_t method = 0;  // recorded as given; the data must already be in that form
  std::optional<std::uint32_t> size = std::nullopt;  // the declared uncompressed size; default: the data's
  std::optional<std::uint32_t> crc = std::nullopt;   // default: the data's
};

// An end-of-central-directory record without a comment.
std::string end_record(std::uint32_t count, std::uint32_t size, std::uint32_t offset) {
  std::string out;
  // End-of-central-directory signature, then disk numbers of zero and the entry count for this
  // disk and in total.
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, count);
  put16(out, count);
  put32(out, size);
  put32(out, offset);
  // Comment length zero; with_comment replaces these last two bytes.
  put16(out, 0);
  return out;
}

// An archive written byte by byte, for what libzip's writer would not write. `at` is where its
// first byte lies in the file, for an archive placed inside another one's comment.
std::string raw_zip(const std::vector<RawEntry>& entries, std::uint32_t at = 0) {
  std::string out;
  std::string directory;
  for (const auto& e : entries) {
    // The local header's position in the whole file, which the central directory records; `at`
    // shifts every offset so the archive still reads when it sits after other bytes.
    const auto offset = static_cast<std::uint32_t>(at + out.size());
    const std::uint32_t crc = e.crc.value_or(crc32_of(e.data));
    const auto stored = static_cast<std::uint32_t>(e.data.size());
    const std::uint32_t size = e.size.value_or(stored);
    // Local file header: signature, version needed 20, flag bit 11 for UTF-8 names, method, zero
    // time and date, CRC, stored and declared sizes, name length and no extra field.
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0x0800);  // UTF-8 name
    put16(out, e.method);
    put16(out, 0);
    put16(out, 0);
    put32(out, crc);
    put32(out, stored);
    put32(out, size);
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += e.data;
    // The matching central directory record: made-by and needed version 20, the same flags,
    // method, CRC and sizes, no extra field, comment, disk or attributes, then the local header's
    // offset.
    put32(directory, 0x02014b50);
    put16(directory, 20);
    put16(directory, 20);
    put16(directory, 0x0800);
    put16(directory, e.method);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, crc);
    put32(directory, stored);
    put32(directory, size);
    put16(directory, static_cast<std::uint32_t>(e.name.size()));
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, 0);
    put32(directory, offset);
    directory += e.name;
  }
  // The directory follows the last entry's data; its offset includes `at` like the entry offsets
  // do.
  const auto directory_offset = static_cast<std::uint32_t>(at + out.size());
  out += directory;
  out += end_record(static_cast<std::uint32_t>(entries.size()), static_cast<std::uint32_t>(directory.size()),
                    directory_offset);
  return out;
}

// The archive with `comment` as its archive comment (it has none yet).
std::string with_comment(std::string archive, std::string_view comment) {
  // Drops the zero comment length written by end_record and appends the real length and the
  // comment text.
  archive.resize(archive.size() - 2);
  put16(archive, static_cast<std::uint32_t>(comment.size()));
  return archive + std::string(comment);
}

// Every file and folder below `root`: relative path (folders end with "/") to content.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // generic_string gives '/' separators on every system, so the expected maps are written once;
    // folders get a trailing '/' and empty content.
    std::string rel = fs::relative(e.path(), root).generic_string();
    if (e.is_directory()) {
      out[rel + "/"] = "";
    } else {
      out[rel] = read_file(e.path());
    }
  }
  return out;
}

// The tree below `root`, or nothing when it does not exist.
std::map<std::string, std::string> tree_if_any(const fs::path& root) {
  // A destination that was never created compares equal to an empty map.
  return fs::exists(root) ? tree(root) : std::map<std::string, std::string>{};
}

// The bytes at the n-th (0-based) occurrence of `needle`, overwritten by `with`.
std::string patched(std::string bytes, std::string_view needle, int n, std::string_view with) {
  std::size_t at = std::string::npos;
  std::size_t from = 0;
  for (int i = 0; i <= n; ++i) {
    at = bytes.find(needle, from);
    if (at == std::string::npos) throw std::runtime_error("needle not found");
    from = at + 1;
  }
  bytes.replace(at, with.size(), with);
  return bytes;
}

// ---- extraction ----------------------------------------------------------------------------------

TEST(ArchiveEntryTarget, JudgesNamesAsWindowsPaths) {
  struct Case {
    std::string name;
    std::optional<std::string> target;  // generic form; none: passed over
  };
  // Names are folded over '.', '..', doubled slashes and backslashes. A name is passed over if any
  // step climbs above the root, even when it comes back down, if a device name appears anywhere
  // along it, or if it has a drive, a root, a share or a NUL.
  const Case cases[] = {
      {"prismlauncher.exe", "prismlauncher.exe"},
      {"a/../x.dll", "x.dll"},
      {"./x.dll", "x.dll"},
      {"a\\b\\c.dll", "a/b/c.dll"},
      {"a//b/./c.dll", "a/b/c.dll"},
      {"a/b/../../c.dll", "c.dll"},
      {"jars/", "jars"},
      {"./", ""},
      {"a/../CON/x.dll", std::nullopt},
      {"a/CON/../x.dll", std::nullopt},
      {"../x.dll", std::nullopt},
      {"..\\x.dll", std::nullopt},
      {"a/../../x.dll", std::nullopt},
      {"a/../../a/x.dll", std::nullopt},
      {"./../x.dll", std::nullopt},
      {"..", std::nullopt},
      {"C:\\x.dll", std::nullopt},
      {"C:x.dll", std::nullopt},
      {"c:/x.dll", std::nullopt},
      {"/x.dll", std::nullopt},
      {"\\x.dll", std::nullopt},
      {"\\\\server\\share\\x.dll", std::nullopt},
      {"//server/share/x.dll", std::nullopt},
      {"\\\\?\\C:\\x.dll", std::nullopt},
      {std::string("a\0b.dll", 7), std::nullopt},
  };
  for (const auto& c : cases) {
    auto target = archive_entry_target(c.name);
    if (!c.target) {
      // The target is printed when one was returned, to show what a refused name turned into.
      EXPECT_FALSE(target) << c.name << " -> " << (target ? target->string() : "");
    } else {
      ASSERT_TRUE(target) << c.name;
      // Compared in generic form, so a backslash in the name must come out as a '/' separator.
      EXPECT_EQ(target->generic_string(), *c.target) << c.name;
    }
  }
}

TEST(ExtractArchive, WritesNothingOutsideTheFolder) {
  TempDir root;
  // The destination sits two levels deep, so climbs of one, two or three levels land inside root,
  // where the tree check below sees them.
  const fs::path dest = root / "l1" / "l2" / "prism";
  fs::create_directories(dest);
  // Includes names that return to the destination after climbing, such as "../prism/up15.dll";
  // these are passed over as well.
  const std::vector<std::string> escaping = {
      "../up1.dll", "a/../../up2.dll", "C:\\up3.dll", "C:up4.dll", "/tmp/up5.dll", "\\up6.dll",
      "\\\\server\\share\\up7.dll", "//server/share/up8.dll", "..\\up9.dll", "a\\..\\..\\up10.dll",
      "./../up11.dll", "c:/up12.dll", "a/b/../../../up13.dll", "../../../up14.dll", "../prism/up15.dll",
      "../../../sub/",
  };
  std::vector<Entry> entries;
  for (const auto& name : escaping) entries.push_back({name, "escaped"});
  entries.push_back({"a/../x1.dll", "one"});
  entries.push_back({"./x2.dll", "two"});
  entries.push_back({"./a/./b/../x3.dll", "three"});
  entries.push_back({"win\\sub\\x4.dll", "four"});
  entries.push_back({"empty/", ""});
  entries.push_back({"deep1/deep2/x5.txt", "five"});
  entries.push_back({"prismlauncher.exe", std::string(100000, 'p')});
  write_file(root / "prism.zip", zip_bytes(entries));

  auto r = extract_archive(root / "prism.zip", dest);
  ASSERT_TRUE(r) << r.error();

  // The whole of root is compared, so a file that an escaping name created anywhere in it would
  // show up.
  const std::map<std::string, std::string> expected = {
      {"prism.zip", read_file(root / "prism.zip")},
      {"l1/", ""},
      {"l1/l2/", ""},
      {"l1/l2/prism/", ""},
      {"l1/l2/prism/x1.dll", "one"},
      {"l1/l2/prism/x2.dll", "two"},
      {"l1/l2/prism/a/", ""},
      {"l1/l2/prism/a/x3.dll", "three"},
      {"l1/l2/prism/win/", ""},
      {"l1/l2/prism/win/sub/", ""},
      {"l1/l2/prism/win/sub/x4.dll", "four"},
      {"l1/l2/prism/empty/", ""},
      {"l1/l2/prism/deep1/", ""},
      {"l1/l2/prism/deep1/deep2/", ""},
      {"l1/l2/prism/deep1/deep2/x5.txt", "five"},
      {"l1/l2/prism/prismlauncher.exe", std::string(100000, 'p')},
  };
  EXPECT_EQ(tree(root.path()), expected);
  // Where the absolute and share names would land on Linux if they were taken as written.
  EXPECT_FALSE(fs::exists("/tmp/up5.dll"));
  EXPECT_FALSE(fs::exists("/server"));
}

// Entries that Windows would read as a drive, share, device, stream or another name are passed over
// on both systems: the folder gets exactly the plain entries, and nothing lands beside it.
TEST(ExtractArchive, PassesOverWindowsPathHazards) {
  TempDir root;
  const fs::path dest = root / "prism";
  fs::create_directories(dest);
  std::vector<Entry> entries;
  // Each hazard name carries content that must never appear anywhere in the tree.
  for (std::string_view hazard : testing::kWindowsPathHazards) entries.push_back({std::string(hazard), "hazard"});
  // Folder entries with a device name or a trailing dot are passed over too.
  entries.push_back({"CON/", ""});
  entries.push_back({"mods./", ""});
  // The archive's bytes are filled in once it has been written.
  std::map<std::string, std::string> expected = {{"prism.zip", ""}, {"prism/", ""}};
  for (std::string_view plain : testing::kPlainLookalikes) {
    entries.push_back({std::string(plain), "plain"});
    std::string at = "prism/";
    // Each plain lookalike adds every parent folder it implies: for "a/b/c", "prism/a/" and
    // "prism/a/b/" come before the file itself.
    for (std::size_t slash = plain.find('/'); slash != std::string_view::npos; slash = plain.find('/', slash + 1)) {
      expected[at + std::string(plain.substr(0, slash + 1))] = "";
    }
    expected[at + std::string(plain)] = "plain";
  }
  write_file(root / "prism.zip", zip_bytes(entries));
  expected["prism.zip"] = read_file(root / "prism.zip");

  auto r = extract_archive(root / "prism.zip", dest);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(tree(root.path()), expected);
}

TEST(ExtractArchive, PassesOverNamesHoldingNul) {
  TempDir root;
  // Both names holding a NUL are passed over without stopping extraction, and the entry after them
  // is still written.
  write_file(root / "a.zip", raw_zip({{"ok.txt", "ok"},
                                      {std::string("nul\0.txt", 8), "x"},
                                      {std::string("a\0/../../up.txt", 15), "x"},
                                      {"z.txt", "z"}}));
  auto r = extract_archive(root / "a.zip", root / "out");
  ASSERT_TRUE(r) << r.error();
  const std::map<std::string, std::string> expected = {{"ok.txt", "ok"}, {"z.txt", "z"}};
  EXPECT_EQ(tree(root / "out"), expected);
}

TEST(ExtractArchive, ReplacesFilesAndKeepsEverythingElse) {
  TempDir root;
  const fs::path dest = root / "prism";
  // Files already present must survive, including one the archive does not carry and one in a
  // folder it also fills; only the names in the archive are overwritten.
  write_file(dest / "prismlauncher.exe", "old build");
  write_file(dest / "accounts.json", "{\"accounts\":[]}");
  write_file(dest / "jars" / "old.jar", "old jar");
  write_file(root / "a.zip", zip_bytes({{"prismlauncher.exe", "new build"}, {"jars/new.jar", "new jar"}}));
  ASSERT_TRUE(extract_archive(root / "a.zip", dest));
  const std::map<std::string, std::string> expected = {
      {"prismlauncher.exe", "new build"}, {"accounts.json", "{\"accounts\":[]}"}, {"jars/", ""},
      {"jars/old.jar", "old jar"},       {"jars/new.jar", "new jar"},
  };
  EXPECT_EQ(tree(dest), expected);
}

TEST(ExtractArchive, KeepsOnlyTheExecuteBitsOfEntriesMadeOnUnix) {
  NORVANE_LINUX_ONLY("Windows files have no execute bits");
  // Only execute bits carry over: 0104777 gives 0755, not setuid or group and other write bits.
  // Entries made on DOS, and entries without attributes, get 0644.
  struct Case {
    const char* name;
    std::optional<std::pair<zip_uint8_t, std::uint32_t>> made_on;
    fs::perms mode;
  } cases[] = {
      {"run", std::pair<zip_uint8_t, std::uint32_t>{ZIP_OPSYS_UNIX, 0100755}, fs::perms(0755)},
      {"setuid", std::pair<zip_uint8_t, std::uint32_t>{ZIP_OPSYS_UNIX, 0104777}, fs::perms(0755)},
      {"plain", std::pair<zip_uint8_t, std::uint32_t>{ZIP_OPSYS_UNIX, 0100644}, fs::perms(0644)},
      {"dos", std::pair<zip_uint8_t, std::uint32_t>{ZIP_OPSYS_DOS, 0100755}, fs::perms(0644)},
      {"default", std::nullopt, fs::perms(0644)},
  };
  TempDir root;
  std::vector<Entry> entries;
  // Every entry holds the same script, so only the recorded mode differs.
  for (const auto& c : cases) entries.push_back({c.name, "#!/bin/sh\n", ZIP_CM_DEFLATE, ZIP_EM_NONE, c.made_on});
  write_file(root / "a.zip", zip_bytes(entries));
  // A fixed umask of 022 makes the expected modes independent of the runner's, and it is restored
  // before any assertion can return.
  const mode_t old_mask = ::umask(022);
  auto extracted = extract_archive(root / "a.zip", root / "prism");
  ::umask(old_mask);
  ASSERT_TRUE(extracted) << extracted.error();
  for (const auto& c : cases) {
    EXPECT_EQ(fs::status(root / "prism" / c.name).permissions(), c.mode) << c.name;
  }
}

TEST(ExtractArchive, StopsAtTheFirstBadEntryKeepingTheOnesBefore) {
  const std::string payload(5000, 'd');
  const std::vector<Entry> good_before = {{"first.txt", "1"}, {"dir/second.txt", "2"}};
  // Two good entries, then the bad one third and one more after it, so extraction must stop at the
  // third and leave only the first two.
  auto with_bad = [&](Entry bad) {
    std::vector<Entry> entries = good_before;
    entries.push_back(std::move(bad));
    entries.push_back({"after.txt", "3"});
    return entries;
  };
  struct Case {
    const char* what;
    std::string archive;
    std::string_view error;
  };
  // Stored, so the payload appears as is in the archive bytes for patched to find.
  const std::string stored = zip_bytes(with_bad({"bad.txt", payload, ZIP_CM_STORE}));
  // Encryption and unknown methods are refused with their own texts. A missing local signature, or
  // one changed data byte that leaves the sizes right but not the CRC, are refused as invalid.
  const Case cases[] = {
      {"AES encryption", zip_bytes(with_bad({"bad.txt", payload, ZIP_CM_DEFLATE, ZIP_EM_AES_256})),
       PASSWORD_REQUIRED},
      {"traditional encryption", zip_bytes(with_bad({"bad.txt", payload, ZIP_CM_DEFLATE, ZIP_EM_TRAD_PKWARE})),
       PASSWORD_REQUIRED},
      // Written for real where this libzip can (Windows' is built without bzip2); the reader refuses
      // the method before it reads any data, so a marked entry stands in elsewhere.
      {"bzip2",
       zip_compression_method_supported(ZIP_CM_BZIP2, 1) != 0
           ? zip_bytes(with_bad({"bad.txt", payload, ZIP_CM_BZIP2}))
           : raw_zip({{"first.txt", "1"}, {"dir/second.txt", "2"}, {"bad.txt", payload, ZIP_CM_BZIP2}, {"after.txt", "3"}}),
       METHOD_UNSUPPORTED},
      {"a method the reader lacks",
       raw_zip({{"first.txt", "1"}, {"dir/second.txt", "2"}, {"bad.txt", payload, 98}, {"after.txt", "3"}}),
       METHOD_UNSUPPORTED},
      // The third local header loses its signature.
      {"local header", patched(stored, "PK\x03\x04", 2, "XX\x03\x04"), BAD_LOCAL_HEADER},
      {"checksum", patched(stored, payload, 0, "D"), BAD_CHECKSUM},
  };
  // A fresh folder for each case, so the first two files must come from this case's archive.
  for (const auto& c : cases) {
    TempDir root;
    write_file(root / "a.zip", c.archive);
    auto r = extract_archive(root / "a.zip", root / "prism");
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
    EXPECT_EQ(read_file(root / "prism" / "first.txt"), "1") << c.what;
    EXPECT_EQ(read_file(root / "prism" / "dir" / "second.txt"), "2") << c.what;
    EXPECT_FALSE(fs::exists(root / "prism" / "after.txt")) << c.what;
  }
}

// An archive whose entries and directory lie past 2 GiB (here after a sparse gap): its offsets are
// read with 64-bit positions, which the C library's long is not on Windows.
TEST(ExtractArchive, ReadsEntriesPastTwoGibibytes) {
  TempDir root;
  // 2^31 + 17 = 2147483665, past the largest signed 32-bit value yet still within the 32-bit
  // fields raw_zip writes.
  constexpr std::uint32_t kAt = (std::uint32_t{2} << 30) + 17;
  // Every offset raw_zip writes includes kAt, so the headers point into the far end of the file.
  const std::string archive = raw_zip({{"prismlauncher.exe", "far away"}, {"jars/a.jar", "jar"}}, kAt);
  {
    std::FILE* f = platform::open_file(root / "far.zip", "wb");
    ASSERT_NE(f, nullptr);
    // Nothing is written before kAt; writing after the seek extends the file, and the gap reads as
    // zeros.
    ASSERT_TRUE(platform::seek_file(f, kAt));
    ASSERT_EQ(std::fwrite(archive.data(), 1, archive.size(), f), archive.size());
    ASSERT_TRUE(platform::close_file(f));
  }
  auto extracted = extract_archive(root / "far.zip", root / "prism");
  ASSERT_TRUE(extracted) << extracted.error();
  const std::map<std::string, std::string> expected = {
      {"prismlauncher.exe", "far away"}, {"jars/", ""}, {"jars/a.jar", "jar"}};
  EXPECT_EQ(tree(root / "prism"), expected);
}

TEST(ExtractArchive, RefusesWhatIsNoArchive) {
  TempDir root;
  write_file(root / "junk.zip", "this is no zip archive at all");
  auto r = extract_archive(root / "junk.zip", root / "prism");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("invalid Zip archive: ")) << r.error();

  // A missing archive fails before the destination is created.
  r = extract_archive(root / "missing.zip", root / "prism");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_FALSE(fs::exists(root / "prism"));
}

// ---- hostile archives ----------------------------------------------------------------------------

TEST(ExtractArchive, ASecondDirectoryRecordInTheCommentKeepsTheChecks) {
  const std::string nul_name("nul\0.txt", 8);
  // One entry's name holds a NUL, so the first directory alone gives ok.txt and z.txt.
  const std::string nul_zip = raw_zip({{"ok.txt", "ok"}, {nul_name, "x"}, {"z.txt", "z"}});
  const std::vector<RawEntry> plain = {{"first.txt", "1"}, {"bad.txt", "bad"}, {"after.txt", "3"}};
  // The second local header loses its signature.
  const std::string unsigned_zip = patched(raw_zip(plain), "PK\x03\x04", 1, "XX\x03\x04");
  // A comment begins where the archive without one ends.
  auto end_of = [](const std::string& zip) { return static_cast<std::uint32_t>(zip.size()); };
  // A record that reads as no directory: its directory would lie beyond the file.
  const std::string unreadable = end_record(1, 46, 0xFFFFFF00);

  struct Case {
    const char* what;
    std::string archive;
    std::string_view error;  // empty: extracted
    std::map<std::string, std::string> tree;
  };
  // Each case plants a second end record in the archive comment, which libzip may take as the real
  // one. Extraction must give what the first directory would give. When the two directories could
  // differ where the checks look, the archive is refused as inconsistent before any file is
  // written.
  const Case cases[] = {
      {"NUL name, unreadable record", with_comment(nul_zip, unreadable), "", {{"ok.txt", "ok"}, {"z.txt", "z"}}},
      {"unsigned header, unreadable record", with_comment(unsigned_zip, unreadable), BAD_LOCAL_HEADER,
       {{"first.txt", "1"}}},
      // libzip may take either directory; both give the same two files.
      {"NUL name, a directory of the other entries",
       with_comment(nul_zip, raw_zip({{"ok.txt", "ok"}, {"z.txt", "z"}}, end_of(nul_zip))), "",
       {{"ok.txt", "ok"}, {"z.txt", "z"}}},
      // Two directories libzip reads alike that differ where the checks look: no telling which one it took.
      {"NUL name, a copy with a space",
       with_comment(nul_zip, raw_zip({{"ok.txt", "ok"}, {"nul .txt", "x"}, {"z.txt", "z"}}, end_of(nul_zip))),
       INCONSISTENT, {}},
      {"unsigned header, a signed copy", with_comment(unsigned_zip, raw_zip(plain, end_of(unsigned_zip))),
       INCONSISTENT, {}},
  };
  for (const auto& c : cases) {
    TempDir root;
    write_file(root / "a.zip", c.archive);
    auto r = extract_archive(root / "a.zip", root / "prism");
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.what << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), c.error) << c.what;
    }
    // A refused archive may leave the destination absent, which tree_if_any turns into an empty
    // map.
    EXPECT_EQ(tree_if_any(root / "prism"), c.tree) << c.what;
  }
}

TEST(ExtractArchive, AnEntryNeverGrowsPastItsDeclaredSize) {
  const std::string big(1 << 20, 'b');
  struct Case {
    const char* what;
    RawEntry entry;
  };
  // Each entry declares 100 bytes, or none, but holds more: 1 MiB stored, 1 MiB deflated with its
  // true CRC, or three bytes. Extraction must stop at the declared size, fail as a checksum error
  // and remove the partial file.
  const Case cases[] = {
      {"stored", {"big.bin", big, ZIP_CM_STORE, 100}},
      {"deflated", {"big.bin", testing::deflate_bytes(big, -15), ZIP_CM_DEFLATE, 100, crc32_of(big)}},
      {"declared empty", {"big.bin", "abc", ZIP_CM_STORE, 0}},
  };
  for (const auto& c : cases) {
    TempDir root;
    write_file(root / "a.zip", raw_zip({{"first.txt", "1"}, c.entry, {"after.txt", "3"}}));
    auto r = extract_archive(root / "a.zip", root / "prism");
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), BAD_CHECKSUM) << c.what;
    EXPECT_EQ(read_file(root / "prism" / "first.txt"), "1") << c.what;
    EXPECT_FALSE(fs::exists(root / "prism" / "big.bin")) << c.what << ": the partial file is removed";
    EXPECT_FALSE(fs::exists(root / "prism" / "after.txt")) << c.what;
  }

  // Fewer bytes than declared fail the same way.
  TempDir root;
  // Declares 10 bytes but stores only 3.
  write_file(root / "a.zip", raw_zip({{"short.bin", "abc", ZIP_CM_STORE, 10}}));
  auto r = extract_archive(root / "a.zip", root / "prism");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), BAD_CHECKSUM);
}

TEST(ExtractArchive, NeverFollowsALinkInsideTheFolder) {
  NORVANE_LINUX_ONLY("the links are symbolic links of Linux; beneath_windows_test plants junctions and links");
  // The system's own text for ELOOP, which extraction returns when a folder on the way is a link.
  const std::string loop = platform::os_error_text(ELOOP);
  struct Case {
    const char* what;
    Entry entry;
    std::string_view error;  // empty: extracted as a plain file
  };
  const Case cases[] = {
      {"a link to a file where a file goes", {"file.txt", "new"}, ""},
      {"a dangling link where a file goes", {"dangling.txt", "new"}, ""},
      {"a link to a folder where a file goes", {"dir.dll", "new"}, ""},
      {"a link where a folder goes", {"jars/x.jar", "new"}, loop},
      {"a link deeper down", {"real/deep/sub/x.jar", "new"}, loop},
      {"a link where a folder entry goes", {"jars/", ""}, loop},
  };
  for (const auto& c : cases) {
    TempDir root;
    const fs::path dest = root / "prism";
    const fs::path outside = root / "outside";
    write_file(outside / "target.txt", "outside");
    // Every case gets the same links: to a file, to nowhere, and to the outside folder under a
    // file's name, a folder's name and as a folder two levels down.
    fs::create_directories(dest / "real");
    fs::create_symlink(outside / "target.txt", dest / "file.txt");
    fs::create_symlink(root / "nowhere", dest / "dangling.txt");
    fs::create_directory_symlink(outside, dest / "dir.dll");
    fs::create_directory_symlink(outside, dest / "jars");
    fs::create_directory_symlink(outside, dest / "real" / "deep");
    write_file(root / "a.zip", zip_bytes({c.entry}));

    auto r = extract_archive(root / "a.zip", dest);
    const std::map<std::string, std::string> untouched = {{"target.txt", "outside"}};
    // Whatever the outcome, the outside file is unchanged and the dangling link's target is never
    // created.
    EXPECT_EQ(tree(outside), untouched) << c.what;
    EXPECT_FALSE(fs::exists(root / "nowhere")) << c.what;
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.what << ": " << r.error();
      // A link where a file goes is replaced by a plain file rather than written through.
      EXPECT_FALSE(fs::is_symlink(dest / c.entry.name)) << c.what;
      EXPECT_EQ(read_file(dest / c.entry.name), "new") << c.what;
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), c.error) << c.what;
    }
  }
}

TEST(AnnouncedSize, ReadsOnlyAPlainUnsignedNumber) {
  struct Case {
    std::optional<std::string> value;
    std::uint64_t size;
  };
  // Only ASCII digits with at most one leading '+' are read, leading zeros included. Anything else
  // gives 0, including a value above 2^64 - 1, surrounding spaces, a sign alone and a missing
  // header.
  const Case cases[] = {
      {"1024", 1024},
      {"+1024", 1024},
      {"0", 0},
      {"000123", 123},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 0},
      {"99999999999999999999999", 0},
      {"-5", 0},
      {"1,024", 0},
      {"", 0},
      {"+", 0},
      {"++1", 0},
      {" 1024", 0},
      {"1024 ", 0},
      {"1e3", 0},
      {"0x10", 0},
      {"١٢", 0},  // Arabic-Indic digits are no ASCII digits
      {std::nullopt, 0},
  };
  for (const auto& c : cases) {
    // Each case passes a pointer to its text, or nullptr for a missing value.
    EXPECT_EQ(announced_size(c.value ? &*c.value : nullptr), c.size) << (c.value ? *c.value : "(missing)");
  }
}

// ---- install -------------------------------------------------------------------------------------

std::string random_bytes(std::size_t n) {
  // A fixed seed makes every call return the same bytes, so a download can be compared with a
  // fresh call.
  std::mt19937 gen(42);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

// A distribution of Prism large enough to arrive in several blocks.
std::string prism_archive() {
  // Stored, so the archive is over 400000 bytes; the folder entry checks that empty folders are
  // installed too.
  return zip_bytes({{"prismlauncher.exe", "the new build", ZIP_CM_STORE},
                    {"jars/NewLaunch.jar", random_bytes(400000), ZIP_CM_STORE},
                    {"themes/", ""}});
}

// Only the Prism url and version are set; everything else in the manifest keeps its default.
Manifest manifest_for(std::string url, std::string version = "9.9") {
  Manifest m;
  m.prism.url = std::move(url);
  m.prism.version = std::move(version);
  return m;
}

// Empty when nothing has been logged, so tests can search the text without checking first.
std::string log_text() {
  std::error_code ec;
  return fs::exists(log_path(), ec) ? read_file(log_path()) : std::string();
}

// Serves the archive at "/prism.zip", counting requests; HEAD answers as `head` says.
struct PrismSite {
  enum class Head { Normal, Error, NoLength, Raw };
  explicit PrismSite(std::string archive, Head head = Head::Normal, std::string raw_length = "")
      : body(std::move(archive)), head_mode(head), head_length(std::move(raw_length)) {
    // cpp-httplib routes HEAD through the GET handler. Every request is counted, HEAD is also
    // counted in `heads`, and a normal HEAD falls through to set_content, so the body's length is
    // announced.
    server.server().Get("/prism.zip", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests;
      if (req.method == "HEAD") {
        ++heads;
        switch (head_mode) {
          case Head::Normal:
            break;
          case Head::Error:
            res.status = 500;
            return;
          case Head::NoLength:
            // A chunked reply that ends at once carries no Content-Length.
            res.set_chunked_content_provider("application/zip", [](std::size_t, httplib::DataSink& sink) {
              sink.done();
              return true;
            });
            return;
          case Head::Raw:
            // Sends head_length exactly as given, so announced_size sees the raw text.
            res.set_header("Content-Length", head_length);
            return;
        }
      }
      res.set_content(body, "application/zip");
    });
    server.start();
  }
  std::string url() const { return server.url("prism.zip"); }

  std::string body;
  Head head_mode;
  std::string head_length;
  // Atomic because the handler runs on the server's thread while the tests read the counts.
  std::atomic<int> requests{0};
  std::atomic<int> heads{0};
  // Declared last, so it is destroyed before the body and the counters its handler reads.
  LoopbackServer server;
};

TEST(EnsurePrism, DoesNothingWhenTheRecordedVersionMatches) {
  // Each text holds 9.9 with only the bytes around it differing, spaces, tabs, line ends and
  // multi-byte UTF-8 characters, and each counts as a match.
  const std::string recorded[] = {"9.9", "9.9\n", "  9.9  ", "\t9.9\r\n", "\xE3\x80\x80" "9.9" "\xC2\xA0"};
  for (const auto& text : recorded) {
    TempDataDir data;
    PrismSite site(prism_archive());
    write_file(prism_exe_path(), "installed build");
    write_file(prism_dir() / ".version", text);
    RecordingHandle app;
    auto r = ensure_prism(app, manifest_for(site.url()));
    ASSERT_TRUE(r) << r.error();
    // No request at all, not even HEAD, and no events, log or leftover download.
    EXPECT_EQ(site.requests, 0) << text;
    EXPECT_TRUE(app.events().empty()) << text;
    EXPECT_EQ(read_file(prism_exe_path()), "installed build");
    EXPECT_EQ(read_file(prism_dir() / ".version"), text);
    EXPECT_FALSE(fs::exists(log_path())) << text;
    EXPECT_FALSE(fs::exists(data_dir() / "prism.zip"));
  }
}

TEST(EnsurePrism, InstallsWhenTheRecordOrTheExecutableDisagrees) {
  struct Case {
    const char* what;
    std::optional<std::string> exe;
    std::optional<std::string> version_file;
    std::string wanted;
  };
  // Matching is exact apart from the trimming: a different case or prefix, bytes that are not
  // UTF-8, or a space inside the wanted version all count as a mismatch.
  const Case cases[] = {
      {"executable missing", std::nullopt, "9.9", "9.9"},
      {"record missing", "old build", std::nullopt, "9.9"},
      {"other version", "old build", "9.8", "9.9"},
      {"case differs", "old build", "v9.9", "V9.9"},
      {"record not UTF-8", "old build", "9.9\xFF", "9.9"},
      {"wanted version has a space", "old build", "9.9", " 9.9"},
  };
  for (const auto& c : cases) {
    TempDataDir data;
    PrismSite site(prism_archive());
    if (c.exe) write_file(prism_exe_path(), *c.exe);
    if (c.version_file) write_file(prism_dir() / ".version", *c.version_file);
    RecordingHandle app;
    auto r = ensure_prism(app, manifest_for(site.url(), c.wanted));
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    // At least one HEAD for the size and one GET for the body.
    EXPECT_GE(site.requests, 2) << c.what;
    EXPECT_EQ(read_file(prism_exe_path()), "the new build") << c.what;
    // The record holds the wanted version exactly as the manifest gave it, spaces included.
    EXPECT_EQ(read_file(prism_dir() / ".version"), c.wanted) << c.what;
  }

  // A wanted version with a space never equals the trimmed record: every call installs again.
  TempDataDir data;
  PrismSite site(prism_archive());
  RecordingHandle app;
  ASSERT_TRUE(ensure_prism(app, manifest_for(site.url(), " 9.9")));
  const int after_first = site.requests;
  ASSERT_TRUE(ensure_prism(app, manifest_for(site.url(), " 9.9")));
  EXPECT_GT(site.requests, after_first);
  // Back to a plain version: one install, after which the recorded 9.9 matches and no request
  // follows.
  ASSERT_TRUE(ensure_prism(app, manifest_for(site.url(), "9.9")));
  const int after_plain = site.requests;
  ASSERT_TRUE(ensure_prism(app, manifest_for(site.url(), "9.9")));
  EXPECT_EQ(site.requests, after_plain);
}

TEST(EnsurePrism, EndsPrismDownloadsReportsExtractsAndRecords) {
  TempDataDir data;
  const std::string archive = prism_archive();
  PrismSite site(archive);
  write_file(prism_dir() / ".version", "9.8");
  write_file(prism_dir() / "accounts.json", "{\"accounts\":[]}");
  write_file(prism_dir() / "jars" / "Old.jar", "from 9.8");
  // The old build runs: a stand-in at the executable's path.
  testing::RunningCopy old_prism(testing::sleeper(), prism_exe_path(), {"600"});

  RecordingHandle app;
  auto r = ensure_prism(app, manifest_for(site.url()));
  ASSERT_TRUE(r) << r.error();

  // The running program at the executable's path was stopped before its file was replaced.
  EXPECT_TRUE(old_prism.has_exited());

  EXPECT_EQ(read_file(prism_exe_path()), "the new build");
  EXPECT_EQ(read_file(prism_dir() / "jars" / "NewLaunch.jar"), random_bytes(400000));
  EXPECT_TRUE(fs::is_directory(prism_dir() / "themes"));
  // Files the new archive does not name, such as the old jar and the account data, stay.
  EXPECT_EQ(read_file(prism_dir() / "jars" / "Old.jar"), "from 9.8");
  EXPECT_EQ(read_file(prism_dir() / "accounts.json"), "{\"accounts\":[]}");
  EXPECT_EQ(read_file(prism_dir() / ".version"), "9.9");
  EXPECT_FALSE(fs::exists(data_dir() / "prism.zip"));
  EXPECT_NE(log_text().find(" Prism 9.9 설치\n"), std::string::npos) << log_text();
  // Exactly one HEAD, for the size.
  EXPECT_EQ(site.heads, 1);

  const auto events = app.events();
  // One status first, then a progress and a status for each block received.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().name, "status");
  EXPECT_EQ(events.front().payload,
            json::Value(json::Object{{"detail", ""}, {"text", "Prism 설치"}, {"tone", ""}}));
  // Then one progress and one status per block, the last one complete.
  ASSERT_EQ((events.size() - 1) % 2, 0u);
  // More than five events means at least three blocks: 1 + 2 × 3 = 7.
  EXPECT_GT(events.size(), 5u) << "the archive should arrive in several blocks";
  double last = 0;
  for (std::size_t i = 1; i < events.size(); i += 2) {
    ASSERT_EQ(events[i].name, "progress");
    ASSERT_EQ(events[i + 1].name, "status");
    const double value = *events[i].payload.find("value")->as_f64();
    EXPECT_GT(value, last);
    last = value;
    EXPECT_EQ(*events[i].payload.find("indeterminate")->as_bool(), false);
    EXPECT_EQ(*events[i + 1].payload.find("text")->as_string(), "Prism 설치");
    EXPECT_TRUE(events[i + 1].payload.find("detail")->as_string()->ends_with(" / " + format_size(archive.size())));
  }
  // The last value is exactly 1.0 because the announced size equals the body's size.
  EXPECT_EQ(last, 1.0);
  EXPECT_EQ(*events.back().payload.find("detail")->as_string(),
            format_size(archive.size()) + " / " + format_size(archive.size()));
}

TEST(EnsurePrism, ShowsIndeterminateProgressWithoutAUsableSize) {
  struct Case {
    const char* what;
    PrismSite::Head head;
    std::string length;
  };
  // Without a usable size every progress is indeterminate at 0 and the last status shows only the
  // bytes received. This holds when the HEAD failed, carried no length, or gave one that
  // announced_size reads as 0.
  const Case cases[] = {
      {"HEAD fails", PrismSite::Head::Error, ""},
      {"no Content-Length", PrismSite::Head::NoLength, ""},
      {"negative", PrismSite::Head::Raw, "-5"},
      {"with a comma", PrismSite::Head::Raw, "1,024"},
      {"zero", PrismSite::Head::Raw, "0"},
      {"plus alone", PrismSite::Head::Raw, "+"},
      {"too large", PrismSite::Head::Raw, "18446744073709551616"},
  };
  for (const auto& c : cases) {
    TempDataDir data;
    PrismSite site(prism_archive(), c.head, c.length);
    RecordingHandle app;
    auto r = ensure_prism(app, manifest_for(site.url()));
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    EXPECT_EQ(read_file(prism_dir() / ".version"), "9.9") << c.what;
    const auto progress = app.events_named("progress");
    const auto status = app.events_named("status");
    ASSERT_FALSE(progress.empty()) << c.what;
    for (const auto& e : progress) {
      EXPECT_EQ(*e.payload.find("value")->as_f64(), 0.0) << c.what;
      EXPECT_TRUE(*e.payload.find("indeterminate")->as_bool()) << c.what;
    }
    EXPECT_EQ(*status.back().payload.find("detail")->as_string(), format_size(site.body.size())) << c.what;
  }
}

TEST(EnsurePrism, TakesAPlusSignedSize) {
  TempDataDir data;
  // "+1024" is read as 1024 though the body is far larger.
  PrismSite site(prism_archive(), PrismSite::Head::Raw, "+1024");
  RecordingHandle app;
  ASSERT_TRUE(ensure_prism(app, manifest_for(site.url())));
  const auto progress = app.events_named("progress");
  ASSERT_FALSE(progress.empty());
  // Not clamped: more arrived than was announced.
  EXPECT_EQ(*progress.back().payload.find("value")->as_f64(), static_cast<double>(site.body.size()) / 1024.0);
  EXPECT_EQ(*app.events_named("status").back().payload.find("detail")->as_string(),
            format_size(site.body.size()) + " / " + format_size(1024));
}

TEST(EnsurePrism, ACutDownloadLeavesTheRecordAndTheNextCallStartsAfresh) {
  TempDataDir data;
  const std::string archive = prism_archive();
  write_file(prism_dir() / ".version", "9.8");
  {
    LoopbackServer server;
    server.server().Get("/prism.zip", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(archive.size(), "application/zip",
                               [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // Returning false stops the reply partway, so the client sees the
                                 // connection cut after half the archive.
                                 if (offset >= archive.size() / 2) return false;  // the connection drops
                                 // Blocks of at most 64 KiB, never past the halfway mark.
                                 sink.write(archive.data() + offset, std::min<std::size_t>(65536, archive.size() / 2 - offset));
                                 return true;
                               });
    });
    server.start();
    RecordingHandle app;
    auto r = ensure_prism(app, manifest_for(server.url("prism.zip")));
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
  }
  // The failed download leaves the old record, the partial file in the data folder, no executable
  // and no install line in the log.
  EXPECT_EQ(read_file(prism_dir() / ".version"), "9.8");
  ASSERT_TRUE(fs::exists(data_dir() / "prism.zip"));
  EXPECT_LT(fs::file_size(data_dir() / "prism.zip"), archive.size());
  EXPECT_FALSE(fs::exists(prism_exe_path()));
  EXPECT_EQ(log_text().find("설치"), std::string::npos);

  // A full download then replaces the partial file, and the file is removed after installing.
  PrismSite site(archive);
  RecordingHandle app;
  ASSERT_TRUE(ensure_prism(app, manifest_for(site.url())));
  EXPECT_EQ(read_file(prism_dir() / ".version"), "9.9");
  EXPECT_FALSE(fs::exists(data_dir() / "prism.zip"));
}

TEST(EnsurePrism, FailsOnAnErrorStatusOrABadArchive) {
  {
    TempDataDir data;
    write_file(prism_dir() / ".version", "9.8");
    LoopbackServer server;
    // A 404 reply: the error names the status and the record stays.
    server.server().Get("/prism.zip", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    server.start();
    RecordingHandle app;
    auto r = ensure_prism(app, manifest_for(server.url("prism.zip")));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("404"), std::string::npos) << r.error();
    EXPECT_EQ(read_file(prism_dir() / ".version"), "9.8");
  }
  {
    TempDataDir data;
    write_file(prism_dir() / ".version", "9.8");
    // The second entry is encrypted, so extraction stops there. The first file is already in
    // place, the third never arrives, the record keeps 9.8 and the downloaded archive is kept.
    const std::string archive =
        zip_bytes({{"prismlauncher.exe", "new"}, {"secret.dll", "x", ZIP_CM_DEFLATE, ZIP_EM_AES_256}, {"z.txt", "z"}});
    PrismSite site(archive);
    RecordingHandle app;
    auto r = ensure_prism(app, manifest_for(site.url()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), PASSWORD_REQUIRED);
    EXPECT_EQ(read_file(prism_exe_path()), "new");
    EXPECT_FALSE(fs::exists(prism_dir() / "z.txt"));
    EXPECT_EQ(read_file(prism_dir() / ".version"), "9.8");
    EXPECT_EQ(read_file(data_dir() / "prism.zip"), archive);
  }
}

TEST(ReportPrismDownload, GivesAFractionOrAnIndeterminateBar) {
  auto status = [](std::string detail) {
    return json::Value(json::Object{{"detail", std::move(detail)}, {"text", "Prism 설치"}, {"tone", ""}});
  };
  auto progress = [](double value, bool indeterminate) {
    return json::Value(json::Object{{"indeterminate", indeterminate}, {"value", value}});
  };
  RecordingHandle app;
  // 3 MiB of 4 MiB gives 0.75 and "3MB / 4MB"; 6 of 4 gives 1.5, not clamped; a total of 0 gives
  // an indeterminate bar and only the received size.
  report_prism_download(app, 3 << 20, 4 << 20);
  report_prism_download(app, 6 << 20, 4 << 20);
  report_prism_download(app, 5 << 20, 0);
  const std::vector<std::pair<std::string, json::Value>> expected = {
      {"progress", progress(0.75, false)}, {"status", status("3MB / 4MB")},
      {"progress", progress(1.5, false)},  {"status", status("6MB / 4MB")},
      {"progress", progress(0, true)},     {"status", status("5MB")},
  };
  const auto events = app.events();
  ASSERT_EQ(events.size(), expected.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].name, expected[i].first);
    EXPECT_EQ(events[i].payload, expected[i].second) << events[i].text();
  }

  app.clear();
  std::uint64_t done = 0;
  // Each block is added to `done` before reporting: 40, then 60 of 100, ends at exactly 1.0.
  count_prism_bytes(app, done, 100, 40);
  count_prism_bytes(app, done, 100, 60);
  EXPECT_EQ(done, 100u);
  ASSERT_EQ(app.events_named("progress").size(), 2u);
  EXPECT_EQ(app.events_named("progress").back().payload, progress(1.0, false));
}

}  // namespace
}  // namespace norvane
