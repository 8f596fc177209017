// Runs the launcher's own file writing in a process of its own, for tests that trace it or kill it.
//   norvane-file-probe write FILE TEXT     replaces FILE with TEXT once
//   norvane-file-probe rewrite FILE        replaces FILE over and over, in turn with
//                                          rewrite_content(0) and rewrite_content(1), until killed
//   norvane-file-probe pack DATA BASE      the play job's pack update: the full check of the pack
//                                          that BASE's manifest.json lists against the data folder
//                                          DATA, six download workers over what must be fetched,
//                                          then state.json saved
//   norvane-file-probe keys DATA KEY VALUE the play job's default key binding KEY=VALUE written into
//                                          the game's options.txt of the data folder DATA, then
//                                          state.json saved
// Exit code 0 on success; 2 with the error text on the standard error stream otherwise.

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/file_io.h"
#include "core/http.h"
#include "core/manifest.h"
#include "core/pack.h"
#include "core/paths.h"
#include "core/state.h"
#include "prism/play.h"
#include "support/file_probe/rewrite_content.h"

namespace {

int failed(const std::string& text) {
  std::fprintf(stderr, "norvane-file-probe: %s\n", text.c_str());
  return 2;
}

int pack(const std::filesystem::path& data, const std::string& base) {
  norvane::set_data_dir_for_tests(data);
  norvane::set_base_override(base);
  auto text = norvane::http_get_text(norvane::base_url() + "manifest.json");
  if (!text) return failed(text.error());
  auto manifest = norvane::parse_manifest(*text);
  if (!manifest) return failed(manifest.error());

  norvane::DownloadShared shared;
  shared.state = norvane::load_state();
  norvane::UpdatePlan plan = norvane::check_pack_files(manifest->files, shared.state, false);
  norvane::fill_download_queue(shared, plan.fetch);
  std::vector<std::thread> workers;
  for (int i = 0; i < 6; ++i) workers.emplace_back([&shared] { norvane::download_worker(shared); });
  for (auto& w : workers) w.join();
  if (shared.first_error) return failed(*shared.first_error);
  if (auto saved = norvane::save_state(shared.state); !saved) return failed(saved.error());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "write") {
    auto written = norvane::write_whole_file(args[1], args[2]);
    return written ? 0 : failed(written.error());
  }
  if (args.size() == 2 && args[0] == "rewrite") {
    const std::string contents[] = {norvane::testing::rewrite_content(0), norvane::testing::rewrite_content(1)};
    for (unsigned i = 0;; i ^= 1) {
      if (auto written = norvane::write_whole_file(args[1], contents[i]); !written) return failed(written.error());
    }
  }
  if (args.size() == 3 && args[0] == "pack") return pack(args[1], args[2]);
  if (args.size() == 4 && args[0] == "keys") {
    norvane::set_data_dir_for_tests(args[1]);
    norvane::State state = norvane::load_state();
    norvane::apply_default_keys(state, {{args[2], args[3]}});
    auto saved = norvane::save_state(state);
    return saved ? 0 : failed(saved.error());
  }
  std::fprintf(stderr, "usage: norvane-file-probe write FILE TEXT | rewrite FILE | pack DATA BASE | keys DATA KEY VALUE\n");
  return 64;
}
