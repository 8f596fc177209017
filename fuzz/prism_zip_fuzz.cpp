// Feeds arbitrary archives to Prism's extraction: whatever the input, nothing may be written
// outside the destination folder, no entry may be given a target that leaves it, and the links
// planted inside the folder are never followed.

#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "prism/install.h"

namespace fs = std::filesystem;

namespace {

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "prism_zip_fuzz: %s\n", what);
    std::abort();
  }
}

// A relative path made of normal components only.
void check_target(std::string_view name) {
  auto target = norvane::archive_entry_target(name);
  if (!target) return;
  require(target->is_relative() && !target->has_root_name() && !target->has_root_directory(),
          "entry target is not relative");
  for (const auto& part : *target) {
    require(part != ".." && part != "." && !part.empty(), "entry target climbs out");
  }
}

const fs::path& base_dir() {
  // Never destroyed, so that the clean-up at exit can still use it.
  static const fs::path* base = [] {
    std::random_device rd;
    auto* p = new fs::path(fs::temp_directory_path() / ("prism_zip_fuzz-" + std::to_string(rd()) + std::to_string(rd())));
    fs::create_directories(*p);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(base_dir(), ec);
    });
    return p;
  }();
  return *base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_target(bytes);

  const fs::path root = base_dir() / "run";
  const fs::path dest = root / "a" / "b" / "c" / "prism";
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(dest);
  // Links inside the folder that lead out of it: to a folder and to a file that does not exist yet.
  const fs::path outside = root / "outside";
  fs::create_directories(outside);
  const fs::path linked_dir = dest / "linked";
  const fs::path linked_file = dest / "linked.txt";
  fs::create_directory_symlink(outside, linked_dir);
  fs::create_symlink(outside / "target.txt", linked_file);
  const fs::path archive = root / "in.zip";
  {
    std::ofstream out(archive, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  // Every name the reader decodes gets a target inside the folder, or none.
  int error = 0;
  if (zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &error)) {
    const zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < count && i < 10000; ++i) {
      if (const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), 0)) check_target(name);
    }
    zip_discard(za);
  }

  (void)norvane::extract_archive(archive, dest);

  // Only the archive, the folders on the way and what lies below the destination.
  for (auto it = fs::recursive_directory_iterator(base_dir()); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    if (p == root || p == archive || p == root / "a" || p == root / "a" / "b" || p == root / "a" / "b" / "c" ||
        p == dest || p == outside) {
      continue;
    }
    const auto rel = p.lexically_relative(dest);
    require(!rel.empty() && *rel.begin() != "..", "a file was written outside the destination");
    require(!it->is_symlink() || p == linked_dir || p == linked_file, "a link was created");
  }
  fs::remove_all(root, ec);
  return 0;
}
