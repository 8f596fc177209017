// Measures the pack check's hashing, the six download workers and their peak memory against the
// usual command-line tools over the same generated pack, and prints one summary line per benchmark.
//
//   norvane-bench [--mib N] [--files N] [--dir FOLDER] [--keep]
//
// The download runs in a fresh child process of this program so that its peak memory is its own.

#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/http.h"
#include "core/pack.h"
#include "core/paths.h"
#include "core/state.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using norvane::PackFile;

namespace {

constexpr int kWorkers = 6;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string hex(const unsigned char* d, unsigned n) {
  static constexpr char k[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out.push_back(k[d[i] >> 4]);
    out.push_back(k[d[i] & 15]);
  }
  return out;
}

// Runs a program and waits; gives its exit status (-1 when it could not start).
int run(const std::vector<std::string>& args, const char* stdout_path = nullptr) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_path != nullptr) posix_spawn_file_actions_addopen(&actions, 1, stdout_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::uint64_t vm_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key)) return std::stoull(line.substr(std::string_view(key).size()));
  }
  return 0;
}

// The pack: PackFile records with paths relative to the game folder, and the folder holding them.
struct Pack {
  fs::path game;
  std::vector<PackFile> files;
  std::uint64_t bytes = 0;
};

Pack generate(const fs::path& game, std::uint64_t total, int count) {
  Pack pack{game, {}, 0};
  fs::create_directories(game / "mods");
  // Sizes spread over two orders of magnitude, as in a real modpack: many small files, a few large.
  std::vector<double> weights;
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  double sum = 0;
  for (int i = 0; i < count; ++i) {
    double w = std::pow(10.0, static_cast<double>(next() % 1000) / 500.0);  // 1 .. 100
    weights.push_back(w);
    sum += w;
  }
  std::vector<std::uint64_t> buf(1 << 17);  // 1 MiB
  for (int i = 0; i < count; ++i) {
    std::uint64_t size = static_cast<std::uint64_t>(static_cast<double>(total) * weights[static_cast<std::size_t>(i)] / sum) + 1;
    char name[32];
    std::snprintf(name, sizeof name, "mods/f%04d.jar", i);
    std::FILE* f = std::fopen((game / name).c_str(), "wb");
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
    std::uint64_t left = size;
    while (left > 0) {
      for (auto& v : buf) v = next();
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size() * 8));
      std::fwrite(buf.data(), 1, n, f);
      EVP_DigestUpdate(ctx, buf.data(), n);
      left -= n;
    }
    std::fclose(f);
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned dn = 0;
    EVP_DigestFinal_ex(ctx, d, &dn);
    EVP_MD_CTX_free(ctx);
    pack.files.push_back(PackFile{name, hex(d, dn), size, false, {std::string("files/") + name}});
    pack.bytes += size;
  }
  return pack;
}

void write_list(const fs::path& p, const std::vector<PackFile>& files) {
  std::ofstream out(p);
  for (const auto& f : files) out << f.p << ' ' << f.h << ' ' << f.s << '\n';
}

std::vector<PackFile> read_list(const fs::path& p) {
  std::vector<PackFile> files;
  std::ifstream in(p);
  PackFile f;
  while (in >> f.p >> f.h >> f.s) {
    f.u = {"files/" + f.p};
    files.push_back(f);
  }
  return files;
}

// Child mode: six workers fetch the listed files into a fresh data folder; prints
// "seconds done error-count vmhwm-before-kib vmhwm-after-kib".
int download_child(const std::string& base, const fs::path& list, const fs::path& data) {
  norvane::set_data_dir_for_tests(data);
  norvane::set_base_override(base);
  std::vector<PackFile> files = read_list(list);
  std::uint64_t before = vm_kib("VmHWM:");
  norvane::DownloadShared shared;
  norvane::fill_download_queue(shared, files);
  auto start = Clock::now();
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i) workers.emplace_back([&] { norvane::download_worker(shared); });
  for (auto& w : workers) w.join();
  double took = seconds_since(start);
  if (shared.first_error) std::cerr << "download failed: " << *shared.first_error << "\n";
  std::cout << took << ' ' << shared.done.load() << ' ' << (shared.first_error ? 1 : 0) << ' ' << before << ' '
            << vm_kib("VmHWM:") << std::endl;
  return shared.first_error ? 1 : 0;
}

// Serves the pack's files as they lie on disk, streamed, so that the server's memory stays flat.
class FileServer {
 public:
  explicit FileServer(fs::path root) : root_(std::move(root)) {
    server_.set_keep_alive_max_count(100000);
    server_.Get(R"(/files/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      fs::path p = root_ / req.matches[1].str();
      int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        res.status = 404;
        return;
      }
      auto size = static_cast<std::size_t>(fs::file_size(p));
      res.set_content_provider(
          size, "application/octet-stream",
          [fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            static thread_local std::vector<char> buf(256 * 1024);
            std::size_t want = std::min(length, buf.size());
            ssize_t got = ::pread(fd, buf.data(), want, static_cast<off_t>(offset));
            if (got <= 0) return false;
            return sink.write(buf.data(), static_cast<std::size_t>(got));
          },
          [fd](bool) { ::close(fd); });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FileServer() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  fs::path root_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

struct Options {
  std::uint64_t mib = 1024;
  int files = 300;
  std::optional<fs::path> dir;
  bool keep = false;
};

int orchestrate(const Options& opt, const std::string& self) {
  fs::path root = opt.dir ? *opt.dir : fs::temp_directory_path() / ("norvane-bench-" + std::to_string(getpid()));
  fs::create_directories(root);
  fs::path data = root / "data-source";
  norvane::set_data_dir_for_tests(data);
  std::cerr << "generating " << opt.mib << " MiB in " << opt.files << " files under " << root << "\n";
  Pack pack = generate(norvane::game_dir(), opt.mib << 20, opt.files);
  double mib = static_cast<double>(pack.bytes) / (1 << 20);

  // ---- hashing: the full check with no records hashes every file.
  std::vector<std::string> sha1sum_args{"sha1sum"};
  for (const auto& f : pack.files) sha1sum_args.push_back((pack.game / f.p).string());
  run(sha1sum_args, "/dev/null");  // warms the page cache for both sides
  double best_ours = 1e9, best_ref = 1e9;
  for (int round = 0; round < 3; ++round) {
    auto t0 = Clock::now();
    if (run(sha1sum_args, "/dev/null") != 0) {
      std::cerr << "sha1sum failed\n";
      return 1;
    }
    best_ref = std::min(best_ref, seconds_since(t0));
    norvane::State state;
    t0 = Clock::now();
    norvane::UpdatePlan plan = norvane::check_pack_files(pack.files, state, false);
    best_ours = std::min(best_ours, seconds_since(t0));
    if (!plan.fetch.empty() || state.files.size() != pack.files.size()) {
      std::cerr << "the check did not accept the generated pack\n";
      return 1;
    }
  }
  std::printf("hash: full check %.0f MiB/s, sha1sum %.0f MiB/s, ratio %.2f (target >= 1.00) over %.0f MiB in %zu files\n",
              mib / best_ours, mib / best_ref, best_ref / best_ours, mib, pack.files.size());
  std::fflush(stdout);

  // ---- downloads: six workers against curl's six parallel transfers from the same server.
  FileServer server(pack.game);
  fs::path list = root / "list.txt";
  write_list(list, pack.files);
  fs::path curl_cfg = root / "curl.cfg";
  fs::path curl_out = root / "curl-out";
  {
    std::ofstream cfg(curl_cfg);
    for (const auto& f : pack.files) {
      cfg << "url = \"" << server.base() << "files/" << f.p << "\"\n";
      cfg << "output = \"" << (curl_out / f.p).string() << "\"\n";
    }
  }
  double best_dl = 1e9, best_curl = 1e9;
  std::uint64_t peak_kib = 0, base_kib = 0;
  for (int round = 0; round < 2; ++round) {
    fs::remove_all(curl_out);
    auto t0 = Clock::now();
    int rc = run({"curl", "--silent", "--show-error", "--no-progress-meter", "--fail", "--noproxy", "*", "--create-dirs", "--parallel",
                  "--parallel-max", std::to_string(kWorkers), "--config", curl_cfg.string()});
    if (rc != 0) {
      std::cerr << "curl failed (" << rc << ")\n";
      return 1;
    }
    best_curl = std::min(best_curl, seconds_since(t0));
    fs::remove_all(curl_out);

    fs::path dl_data = root / "data-download";
    fs::remove_all(dl_data);
    fs::path report = root / "child.txt";
    t0 = Clock::now();
    rc = run({self, "--download-child", server.base(), list.string(), dl_data.string()}, report.c_str());
    double whole = seconds_since(t0);
    std::ifstream in(report);
    double took = 0;
    std::uint64_t done = 0, errors = 0, before = 0, after = 0;
    in >> took >> done >> errors >> before >> after;
    if (rc != 0 || errors != 0 || done != pack.files.size()) {
      std::cerr << "the download child failed (" << rc << ", " << done << " files)\n";
      return 1;
    }
    // The whole child, start-up included, against the whole curl process.
    best_dl = std::min(best_dl, whole);
    peak_kib = std::max(peak_kib, after);
    base_kib = before;
    fs::remove_all(dl_data);
  }
  std::printf("download: 6 workers %.0f MiB/s (SHA-1 verified), curl --parallel-max 6 %.0f MiB/s, ratio %.2f (target >= 0.90)\n",
              mib / best_dl, mib / best_curl, best_curl / best_dl);
  std::printf("memory: download peak VmHWM %.1f MiB (%.1f MiB before the workers started) for a %.0f MiB pack (target < 64 MiB)\n",
              static_cast<double>(peak_kib) / 1024, static_cast<double>(base_kib) / 1024, mib);
  std::fflush(stdout);

  if (!opt.keep) fs::remove_all(root);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "--download-child") return download_child(args[1], args[2], args[3]);
  Options opt;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--mib" && i + 1 < args.size()) {
      opt.mib = std::stoull(args[++i]);
    } else if (args[i] == "--files" && i + 1 < args.size()) {
      opt.files = std::stoi(args[++i]);
    } else if (args[i] == "--dir" && i + 1 < args.size()) {
      opt.dir = fs::path(args[++i]);
    } else if (args[i] == "--keep") {
      opt.keep = true;
    } else {
      std::cerr << "usage: norvane-bench [--mib N] [--files N] [--dir FOLDER] [--keep]\n";
      return 2;
    }
  }
  std::string self = fs::read_symlink("/proc/self/exe").string();
  return orchestrate(opt, self);
}
