// The Windows program itself, run under the system as a player starts it: a copy of
// norvane-launcher.exe in a fresh folder (its data folder beside it) goes through start-up until the
// window. Where no WebView2 runtime is installed (Wine) start-up ends there, with 101.

// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/build_info.h"
#include "core/http.h"
#include "launcher_windows/launcher_run.h"
#include "main/app_config.h"
#include "main/startup.h"
#include "main/web_view_loader.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/windows_test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::beside_me;
using testing::eventually;
using testing::Install;
using testing::kLauncher;
using testing::LauncherRun;
using testing::read_bytes;
using testing::ScratchFolder;
using testing::text;

// Beside this test program the build puts the launcher, the probe, and a copy of the SDK's loader
// library, which the launcher must carry unchanged.
const fs::path kLoader = beside_me(NORVANE_SDK_LOADER_COPY);
const fs::path kProbe = beside_me(NORVANE_WIN_PROBE);

TEST(LauncherWindows, StartsUpToTheWindowAndEndsWith101WithoutAWebViewRuntime) {
  Install in;
  ASSERT_FALSE(fs::exists(in.data));
  EXPECT_EQ(in.run(), 101);

  // The loader is written from the bytes the program carries, which are the SDK's own.
  EXPECT_TRUE(read_bytes(in.loader) == read_bytes(kLoader)) << "the written loader differs from the SDK's";
  EXPECT_EQ(fs::file_size(in.loader), WEBVIEW2_LOADER_IMAGE.size());
  // The banner with the --base address is the first and the last log line.
  EXPECT_EQ(in.log().size(), 1u);
  EXPECT_EQ(in.last_log_text(), start_banner(BUILD, "http://127.0.0.1:9/pack/"));
  // The diagnostic goes to the standard error stream.
  const std::string err = read_bytes(in.errors);
  EXPECT_NE(err.find("norvane-launcher: "), std::string::npos) << err;
  EXPECT_NE(err.find("WebView2"), std::string::npos) << err;
}

TEST(LauncherWindows, BannerNamesTheBuiltInSiteWithoutBase) {
  Install in;
  EXPECT_EQ(in.run({}), 101);
  EXPECT_EQ(in.last_log_text(), start_banner(BUILD, DEFAULT_BASE));
  EXPECT_EQ(in.run({L"--base"}), 101);
  EXPECT_EQ(in.log().size(), 2u);
  EXPECT_EQ(in.last_log_text(), start_banner(BUILD, DEFAULT_BASE));
}

TEST(LauncherWindows, WritesTheLoaderOnlyWhenItsSizeDiffers) {
  const std::string image = read_bytes(kLoader);
  struct Case {
    const char* name;
    bool plant;  // false: no "bin" folder at all
    std::string existing;
    bool rewritten;
  };
  const Case cases[] = {
      {"missing bin folder", false, "", true},
      {"truncated", true, image.substr(0, image.size() / 2), true},
      {"longer", true, image + "x", true},
      {"empty file", true, "", true},
      {"right size, other bytes", true, std::string(image.size(), 'z'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Install in;
    const bool plant = c.plant;
    if (plant) {
      fs::create_directories(in.loader.parent_path());
      std::ofstream(in.loader, std::ios::binary) << c.existing;
      // An old time, so that a rewrite shows in it.
      fs::last_write_time(in.loader, fs::last_write_time(in.loader) - 24h);
    }
    const auto before = plant ? fs::last_write_time(in.loader) : fs::file_time_type{};
    EXPECT_EQ(in.run(), 101);
    const std::string now = read_bytes(in.loader);
    EXPECT_TRUE(now == (c.rewritten ? image : c.existing))
        << (c.rewritten ? "not rewritten" : "rewritten") << ": " << now.size() << " bytes there";
    if (!c.rewritten) {
      EXPECT_EQ(fs::last_write_time(in.loader), before);
    }
    EXPECT_FALSE(fs::exists(fs::path(in.loader) += ".tmp"));
    EXPECT_EQ(in.last_log_text(), start_banner(BUILD, "http://127.0.0.1:9/pack/"));
  }
}

// A probe holds the launcher's own single-instance mutex until `go` exists.
struct Holder {
  Holder(const ScratchFolder& dir) : ready(dir / "held"), go(dir / "go") {
    auto c = platform::spawn(platform::SpawnRequest{
        kProbe, {"mutex", "NorvaneLauncher-single", "0", text(ready), text(go)}, {}});
    EXPECT_TRUE(c.has_value()) << c.error();
    if (c) child = std::move(*c);
    EXPECT_TRUE(eventually([&] { return fs::exists(ready) || child.has_exited(); }));
    EXPECT_TRUE(fs::exists(ready)) << "the probe did not take the mutex";
  }
  ~Holder() {
    release();
    child.wait();
  }
  void release() { std::ofstream(go).put('x'); }

  fs::path ready, go;
  platform::Child child;
};

TEST(LauncherWindows, ASecondCopyGivesUpSilentlyWhileTheFirstKeepsRunning) {
  Install in;
  Holder first(in.folder);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(in.run(), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 7s) << "it waits about 8 s for the first copy";
  EXPECT_TRUE(in.log().empty()) << in.last_log_text();
  EXPECT_EQ(read_bytes(in.errors), "");
}

TEST(LauncherWindows, ASecondCopyGoesOnOnceTheFirstEnds) {
  Install in;
  Holder first(in.folder);
  LauncherRun second(in.exe, {L"--base", L"http://127.0.0.1:9/"}, in.errors);
  ASSERT_TRUE(second.started());
  // It cannot get past the wait while the first holds the mutex.
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(second.ended());
  EXPECT_TRUE(in.log().empty());
  first.release();  // ends owning the mutex: abandoned, which counts as obtained
  EXPECT_EQ(second.wait(), 101);
  EXPECT_EQ(in.last_log_text(), start_banner(BUILD, "http://127.0.0.1:9/"));
}

// Resource types, as the wide-character calls take them.
const LPCWSTR kIcon = MAKEINTRESOURCEW(3), kGroupIcon = MAKEINTRESOURCEW(14), kVersion = MAKEINTRESOURCEW(16),
              kManifest = MAKEINTRESOURCEW(24);

// The resources the system and Explorer read from the program file.
class Resources : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryExW(kLauncher.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  // The bytes of one resource in English (United States); empty when there is none.
  std::string resource(LPCWSTR type, LPCWSTR name) const {
    HRSRC found = FindResourceExW(module_, type, name, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (found == nullptr) return {};
    HGLOBAL loaded = LoadResource(module_, found);
    const char* p = static_cast<const char*>(LockResource(loaded));
    return p == nullptr ? std::string() : std::string(p, SizeofResource(module_, found));
  }
  HMODULE module_ = nullptr;
};

TEST_F(Resources, IconGroupHoldsSixSquareSizesOf32Bits) {
  const std::string group = resource(kGroupIcon, MAKEINTRESOURCEW(ICON_RESOURCE));
  ASSERT_GE(group.size(), 6u);
  auto u16 = [&](std::size_t at) { return static_cast<unsigned>(static_cast<std::uint8_t>(group[at]) | static_cast<std::uint8_t>(group[at + 1]) << 8); };
  ASSERT_EQ(u16(4), 6u);
  ASSERT_EQ(group.size(), 6u + 6u * 14u);
  std::vector<unsigned> sizes;
  for (std::size_t i = 0; i < 6; ++i) {
    const std::size_t at = 6 + 14 * i;
    const unsigned w = static_cast<std::uint8_t>(group[at]), h = static_cast<std::uint8_t>(group[at + 1]);
    EXPECT_EQ(w, h);
    EXPECT_EQ(u16(at + 6), 32u) << "bits per pixel";
    sizes.push_back(w == 0 ? 256 : w);
    // Each image is a PNG.
    const std::string image = resource(kIcon, MAKEINTRESOURCEW(u16(at + 12)));
    EXPECT_EQ(image.substr(0, 4), "\x89PNG");
  }
  EXPECT_EQ(sizes, (std::vector<unsigned>{16, 32, 48, 64, 128, 256}));
}

TEST_F(Resources, ManifestAsksForTheCommonControlsOfVersionSixAndLongPaths) {
  const std::string manifest = resource(kManifest, MAKEINTRESOURCEW(1));
  EXPECT_NE(manifest.find(R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"), std::string::npos)
      << manifest;
  EXPECT_NE(manifest.find(R"(publicKeyToken="6595b64144ccf1df")"), std::string::npos);
  EXPECT_NE(manifest.find(R"(<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true)"),
            std::string::npos);
}

// Sharp at every display scale: the system scales nothing for a process that declares per-monitor
// awareness (v2), and Windows before 10 1607 reads the older element.
TEST_F(Resources, ManifestDeclaresPerMonitorDpiAwareness) {
  const std::string manifest = resource(kManifest, MAKEINTRESOURCEW(1));
  EXPECT_NE(manifest.find(R"(<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2)"),
            std::string::npos)
      << manifest;
  EXPECT_NE(manifest.find(R"(<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true/pm</dpiAware>)"),
            std::string::npos)
      << manifest;
}

TEST_F(Resources, VersionBlockNamesTheApplicationVersion) {
  const std::string block = resource(kVersion, MAKEINTRESOURCEW(1));
  ASSERT_FALSE(block.empty());
  void* fixed = nullptr;
  UINT size = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &fixed, &size));
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  EXPECT_EQ(info->dwFileVersionMS, 0x00000002u);  // 0.2
  EXPECT_EQ(info->dwFileVersionLS, 0x00000000u);  // .0.0
  EXPECT_EQ(info->dwProductVersionMS, 0x00000002u);
  EXPECT_EQ(info->dwFileFlagsMask, 0x3fu);
  EXPECT_EQ(info->dwFileFlags, 0u);
  EXPECT_EQ(info->dwFileOS, 0x40004u);
  EXPECT_EQ(info->dwFileType, 1u);

  auto string = [&](const wchar_t* name) {
    wchar_t* value = nullptr;
    UINT n = 0;
    const std::wstring key = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
    if (!VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &n) || value == nullptr) {
      return std::string("<none>");
    }
    return platform::to_utf8(value);
  };
  EXPECT_EQ(string(L"FileVersion"), APP_VERSION);
  EXPECT_EQ(string(L"ProductVersion"), APP_VERSION);
  EXPECT_EQ(string(L"ProductName"), PRODUCT_NAME);
  EXPECT_EQ(string(L"FileDescription"), PRODUCT_NAME);
  EXPECT_NE(string(L"CompanyName"), "<none>");

  DWORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &size));
  ASSERT_EQ(size, 4u);
  EXPECT_EQ(*translation, 0x04b00000u);  // language 0x0000, code page 0x04b0
}

}  // namespace
}  // namespace norvane
