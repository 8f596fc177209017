// Measures the pack check and the download workers against command-line tools that do the same work
// over the same generated files, and prints one line per figure: ours, the reference, their ratio and
// the target. Each figure is the median of rounds in which ours and the reference take turns.
//
//   norvane-bench [--rounds N] [--mib N] [--files N] [--small N] [--many N] [--only NAME]... [--dir FOLDER] [--keep]
//
// NAME is one of quick, full, core, download; without --only every benchmark runs.
// Packs: "large" (--mib MiB in --files files), "small" (--small files of 256 B to 16 KiB) and
// "many" (--many such files). A download runs in a fresh child process of this program, so that its
// peak memory and CPU time are its own, just as curl's are.

#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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
constexpr double kMiB = 1024.0 * 1024.0;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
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

// What a finished child process took.
struct Run {
  int status = -1;  // the exit status; -1 when it could not start or did not exit
  double wall = 0;
  double cpu = 0;              // user and system seconds
  std::uint64_t peak_kib = 0;  // its peak resident memory
};

// Runs a program in `cwd` (empty: ours) with its output going to `stdout_path` (and its error
// output too when `quiet`), and waits for it.
Run spawn_and_wait(const std::vector<std::string>& args, const std::string& stdout_path, const std::string& cwd,
                   bool quiet = false) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (quiet) posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  Run r;
  auto start = Clock::now();
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return r;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  r.wall = seconds_since(start);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  r.cpu = secs(usage.ru_utime) + secs(usage.ru_stime);
  r.peak_kib = static_cast<std::uint64_t>(usage.ru_maxrss);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string g_self;  // this program, for the measuring child

// Runs a program through a fresh, small copy of this program that measures it: a child's peak
// memory as the kernel reports it starts from the memory of the process it was started from, and
// this one holds the generated packs.
Run run(const std::vector<std::string>& args, const char* stdout_path = "/dev/null", const fs::path* cwd = nullptr,
        bool quiet = false) {
  const fs::path report = fs::temp_directory_path() / ("norvane-bench-run-" + std::to_string(getpid()));
  std::vector<std::string> measured{g_self,      "--measure", report.string(), stdout_path, cwd ? cwd->string() : "",
                                    quiet ? "quiet" : "-"};
  measured.insert(measured.end(), args.begin(), args.end());
  Run r;
  if (spawn_and_wait(measured, "/dev/null", "").status != 0) return r;
  std::ifstream in(report);
  in >> r.status >> r.wall >> r.cpu >> r.peak_kib;
  fs::remove(report);
  return r;
}

// Child mode (--measure REPORT STDOUT CWD quiet|- PROGRAM ARGS...): runs the program and writes
// "status wall cpu peak-kib" to REPORT.
int measure(const std::vector<std::string>& args) {
  const std::vector<std::string> program(args.begin() + 5, args.end());
  Run r = spawn_and_wait(program, args[2], args[3], args[4] == "quiet");
  std::ofstream out(args[1]);
  out << r.status << ' ' << r.wall << ' ' << r.cpu << ' ' << r.peak_kib << '\n';
  return out ? 0 : 1;
}

[[noreturn]] void give_up(const std::string& why) {
  std::cerr << "norvane-bench: " << why << "\n";
  std::exit(1);
}

// A generated pack: its data folder, the game folder inside it, and its manifest entries.
struct Pack {
  std::string label;
  fs::path data;
  fs::path game;
  std::vector<PackFile> files;
  std::uint64_t bytes = 0;
};

class Random {
 public:
  std::uint64_t next() {
    x_ ^= x_ << 13;
    x_ ^= x_ >> 7;
    x_ ^= x_ << 17;
    return x_;
  }
  double unit() { return static_cast<double>(next() % 1'000'000) / 1'000'000.0; }

 private:
  std::uint64_t x_ = 0x9E3779B97F4A7C15ull;
};

void write_random_file(const fs::path& p, std::uint64_t size, Random& rnd, PackFile& entry) {
  static std::vector<std::uint64_t> buf(1 << 17);  // 1 MiB
  std::FILE* f = std::fopen(p.c_str(), "wb");
  if (f == nullptr) give_up("cannot write " + p.string());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
  for (std::uint64_t left = size; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size() * 8));
    for (std::size_t i = 0; i < (n + 7) / 8; ++i) buf[i] = rnd.next();
    std::fwrite(buf.data(), 1, n, f);
    EVP_DigestUpdate(ctx, buf.data(), n);
    left -= n;
  }
  std::fclose(f);
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned dn = 0;
  EVP_DigestFinal_ex(ctx, d, &dn);
  EVP_MD_CTX_free(ctx);
  entry.h = hex(d, dn);
  entry.s = size;
  entry.u = {"files/" + entry.p};
}

// Sizes spread over two orders of magnitude, as in a real modpack: many small jars, a few large.
Pack generate_large(const fs::path& root, std::uint64_t total, int count) {
  Pack pack{"large", root / "large", {}, {}, 0};
  norvane::set_data_dir_for_tests(pack.data);
  pack.game = norvane::game_dir();
  fs::create_directories(pack.game / "mods");
  Random rnd;
  std::vector<double> weights;
  double sum = 0;
  for (int i = 0; i < count; ++i) {
    weights.push_back(std::pow(10.0, 2 * rnd.unit()));  // 1 .. 100
    sum += weights.back();
  }
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "mods/f%04d.jar", i);
    PackFile f{name, "", 0, false, {}};
    auto size = static_cast<std::uint64_t>(static_cast<double>(total) * weights[static_cast<std::size_t>(i)] / sum) + 1;
    write_random_file(pack.game / f.p, size, rnd, f);
    pack.bytes += f.s;
    pack.files.push_back(std::move(f));
  }
  return pack;
}

// Configuration-like files of 256 B to 16 KiB, a hundred to a folder, every tenth a jar in mods/.
Pack generate_small(const std::string& label, const fs::path& root, int count) {
  Pack pack{label, root / label, {}, {}, 0};
  norvane::set_data_dir_for_tests(pack.data);
  pack.game = norvane::game_dir();
  Random rnd;
  for (int i = 0; i < count; ++i) {
    char name[48];
    if (i % 10 == 0) {
      std::snprintf(name, sizeof name, "mods/m%06d.jar", i);
    } else {
      std::snprintf(name, sizeof name, "config/d%04d/f%06d.txt", i / 100, i);
    }
    PackFile f{name, "", 0, false, {}};
    fs::create_directories((pack.game / f.p).parent_path());
    auto size = static_cast<std::uint64_t>(256.0 * std::pow(2.0, 6 * rnd.unit()));
    write_random_file(pack.game / f.p, size, rnd, f);
    pack.bytes += f.s;
    pack.files.push_back(std::move(f));
  }
  return pack;
}

std::string describe(const Pack& pack) {
  char text[96];
  if (pack.label == "large") {
    std::snprintf(text, sizeof text, "%.0f MiB in %zu files", static_cast<double>(pack.bytes) / kMiB, pack.files.size());
  } else {
    std::snprintf(text, sizeof text, "%zu small files (%.0f MiB)", pack.files.size(),
                  static_cast<double>(pack.bytes) / kMiB);
  }
  return text;
}

// Runs `reference` and `ours` in turns, the first turn going to each alternately; gives their medians.
struct Medians {
  double ours, reference;
};
Medians alternate(int rounds, const std::function<double()>& ours, const std::function<double()>& reference) {
  std::vector<double> a, b;
  for (int i = 0; i < rounds; ++i) {
    if (i % 2 == 0) {
      b.push_back(reference());
      a.push_back(ours());
    } else {
      a.push_back(ours());
      b.push_back(reference());
    }
  }
  return {median(a), median(b)};
}

void line(const char* format, auto... args) {
  std::printf(format, args...);
  std::printf("\n");
  std::fflush(stdout);
}

// ---- the check ----------------------------------------------------------------------------------

double time_check(const Pack& pack, norvane::State& state, bool quick, unsigned threads, bool want_records) {
  norvane::set_data_dir_for_tests(pack.data);
  auto start = Clock::now();
  norvane::UpdatePlan plan = norvane::check_pack_files(pack.files, state, quick, threads);
  double took = seconds_since(start);
  if (!plan.fetch.empty() || !plan.delete_.empty() || (want_records && state.files.size() != pack.files.size()))
    give_up("the check did not accept the generated " + pack.label + " pack");
  return took;
}

void bench_quick_check(const Pack& pack, int rounds) {
  norvane::State state;
  time_check(pack, state, false, 0, true);  // records every file, as after an install
  const std::vector<std::string> find = {"find", pack.game.string(), "-type", "f", "-printf", "%s %T@\\n"};
  auto m = alternate(
      rounds, [&] { return time_check(pack, state, true, 0, true); },
      [&] {
        Run r = run(find);
        if (r.status != 0) give_up("find failed");
        return r.wall;
      });
  line("quick check, %zu files, all recorded: %.1f ms vs find DIR -type f -printf '%%s %%T@\\n' %.1f ms: "
       "%.2fx its time (target <= 1.50)",
       pack.files.size(), m.ours * 1e3, m.reference * 1e3, m.ours / m.reference);
}

std::vector<std::string> sha1sum_args(const Pack& pack) {
  std::vector<std::string> args{"sha1sum"};
  for (const auto& f : pack.files) args.push_back(f.p);
  return args;
}

// Leaves the pack's files in the page cache as a read from the disk puts them there, the way a
// check finds a player's files: just written, they lie in the cache in small pieces, which make
// reading them cost about a sixth more.
void read_in_from_disk(const Pack& pack) {
  ::sync();
  for (const auto& f : pack.files) {
    const int fd = ::open((pack.game / f.p).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) give_up("cannot open " + f.p);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
  if (run(sha1sum_args(pack), "/dev/null", &pack.game).status != 0) give_up("sha1sum failed");
}

void bench_full_check(const Pack& pack, int rounds) {
  const auto args = sha1sum_args(pack);
  read_in_from_disk(pack);  // the page cache holds the files for both sides
  auto m = alternate(
      rounds,
      [&] {
        norvane::State state;
        return time_check(pack, state, false, 0, true);
      },
      [&] {
        Run r = run(args, "/dev/null", &pack.game);
        if (r.status != 0) give_up("sha1sum failed");
        return r.wall;
      });
  const double mib = static_cast<double>(pack.bytes) / kMiB;
  line("full check, %s, nothing recorded: %.0f MiB/s on %u threads vs sha1sum %.0f MiB/s: %.2fx its speed "
       "(target >= 3.00)",
       describe(pack).c_str(), mib / m.ours, std::thread::hardware_concurrency(), mib / m.reference,
       m.reference / m.ours);
}

// openssl's own figure for hashing 16 KiB blocks in memory on one core, in bytes per second.
double openssl_speed() {
  const fs::path out = fs::temp_directory_path() / ("norvane-bench-openssl-" + std::to_string(getpid()));
  Run r = run({"openssl", "speed", "-seconds", "1", "-evp", "sha1", "-bytes", "16384"}, out.c_str(), nullptr, true);
  std::ifstream in(out);
  std::string text, last;
  while (std::getline(in, text)) {
    if (!text.empty()) last = text;
  }
  fs::remove(out);
  std::istringstream fields(last);
  std::string name, rate;
  fields >> name >> rate;  // "sha1  1883196.72k": thousands of bytes per second
  if (r.status != 0 || rate.empty() || rate.back() != 'k') give_up("cannot read openssl speed's figure");
  return std::stod(rate.substr(0, rate.size() - 1)) * 1000;
}

// The least that reading and hashing the files costs on one core: read() into one aligned 1 MiB
// block and SHA-1 over it, nothing else. Seconds per byte.
double bare_read_and_hash(const Pack& pack) {
  constexpr std::size_t kBlock = 1 << 20;
  static char* block = static_cast<char*>(std::aligned_alloc(4096, kBlock));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  auto start = Clock::now();
  for (const auto& f : pack.files) {
    const int fd = ::open((pack.game / f.p).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) give_up("cannot open " + f.p);
    EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
    for (ssize_t n; (n = ::read(fd, block, kBlock)) > 0;) EVP_DigestUpdate(ctx, block, static_cast<std::size_t>(n));
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned dn = 0;
    EVP_DigestFinal_ex(ctx, d, &dn);
    ::close(fd);
  }
  const double took = seconds_since(start);
  EVP_MD_CTX_free(ctx);
  return took / static_cast<double>(pack.bytes);
}

void bench_hashing_per_core(const Pack& pack, int rounds) {
  read_in_from_disk(pack);
  const double bytes = static_cast<double>(pack.bytes);
  std::vector<double> bare;
  auto m = alternate(
      rounds,
      [&] {
        norvane::State state;
        return time_check(pack, state, false, 1, true) / bytes;  // seconds per byte
      },
      [&] {
        bare.push_back(bare_read_and_hash(pack));
        return 1 / openssl_speed();
      });
  const double floor = median(bare);
  line("hashing per core, %s: full check on 1 thread %.0f MiB/s vs openssl speed -evp sha1 -bytes 16384 "
       "%.0f MiB/s: %.2fx its speed (target >= 0.90); a bare read()-and-hash loop %.0f MiB/s, %.2fx",
       describe(pack).c_str(), 1 / m.ours / kMiB, 1 / m.reference / kMiB, m.reference / m.ours, 1 / floor / kMiB,
       m.reference / floor);
}

// ---- downloads ----------------------------------------------------------------------------------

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

// Child mode: what the play job does with a plan, into a fresh data folder: six workers over the
// queue, then the final save of state.json.
int download_child(const std::string& base, const fs::path& list, const fs::path& data) {
  norvane::set_data_dir_for_tests(data);
  norvane::set_base_override(base);
  fs::create_directories(data);
  norvane::DownloadShared shared;
  norvane::fill_download_queue(shared, read_list(list));
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i) workers.emplace_back([&] { norvane::download_worker(shared); });
  for (auto& w : workers) w.join();
  if (shared.first_error) {
    std::cerr << "download failed: " << *shared.first_error << "\n";
    return 1;
  }
  if (auto saved = norvane::save_shared_state(shared); !saved) {
    std::cerr << "save failed: " << saved.error() << "\n";
    return 1;
  }
  std::cout << shared.done.load() << std::endl;
  return 0;
}

// Serves the pack's files as they lie on disk, streamed, so that the server's memory stays flat.
// Replies go out at once (no Nagle delay), or the figures would measure the server.
class FileServer {
 public:
  explicit FileServer(fs::path root) : root_(std::move(root)) {
    server_.set_keep_alive_max_count(1'000'000);
    server_.set_tcp_nodelay(true);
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

// Writes out what the previous run left in the page cache, and the deletion of its files, before a
// run starts: a flush of the file system (ours makes each file last) would otherwise pay for the
// other side's writes.
void settle_disk() { ::sync(); }

void bench_download(const Pack& pack, const fs::path& root, const std::string& self, int rounds) {
  FileServer server(pack.game);
  const fs::path work = root / ("download-" + pack.label);
  fs::create_directories(work);
  const fs::path list = work / "list.txt";
  write_list(list, pack.files);
  const fs::path curl_cfg = work / "curl.cfg";
  const fs::path curl_out = work / "curl-out";
  {
    std::ofstream cfg(curl_cfg);
    for (const auto& f : pack.files) {
      cfg << "url = \"" << server.base() << "files/" << f.p << "\"\n";
      cfg << "output = \"" << (curl_out / f.p).string() << "\"\n";
    }
  }
  const fs::path ours_data = work / "data";
  const fs::path report = work / "child.txt";
  std::vector<Run> ours_runs, curl_runs;
  auto m = alternate(
      rounds,
      [&] {
        fs::remove_all(ours_data);
        settle_disk();
        Run r = run({self, "--download-child", server.base(), list.string(), ours_data.string()}, report.c_str());
        if (r.status != 0) give_up("the download child failed");
        ours_runs.push_back(r);
        return r.wall;
      },
      [&] {
        fs::remove_all(curl_out);
        settle_disk();
        Run r = run({"curl", "--silent", "--show-error", "--no-progress-meter", "--fail", "--noproxy", "*", "--create-dirs", "--parallel",
                     "--parallel-max", std::to_string(kWorkers), "--config", curl_cfg.string()});
        if (r.status != 0) give_up("curl failed");
        curl_runs.push_back(r);
        return r.wall;
      });
  fs::remove_all(ours_data);
  fs::remove_all(curl_out);

  auto median_of = [](const std::vector<Run>& runs, auto field) {
    std::vector<double> v;
    for (const Run& r : runs) v.push_back(static_cast<double>(field(r)));
    return median(v);
  };
  const double cpu_ours = median_of(ours_runs, [](const Run& r) { return r.cpu; });
  const double cpu_curl = median_of(curl_runs, [](const Run& r) { return r.cpu; });
  const double peak_ours = median_of(ours_runs, [](const Run& r) { return r.peak_kib; }) / 1024;
  const double peak_curl = median_of(curl_runs, [](const Run& r) { return r.peak_kib; }) / 1024;
  const double mib = static_cast<double>(pack.bytes) / kMiB;
  line("download, %s: 6 workers with SHA-1 verification %.0f MiB/s (%.2f s) vs curl --parallel --parallel-max 6 "
       "%.0f MiB/s (%.2f s): %.2fx its speed (target >= 0.95); CPU time %.2fx curl's (%.2f s vs %.2f s)",
       describe(pack).c_str(), mib / m.ours, m.ours, mib / m.reference, m.reference, m.reference / m.ours,
       cpu_ours / cpu_curl, cpu_ours, cpu_curl);
  line("memory, download of %s: peak resident %.1f MiB vs curl %.1f MiB (target < 64 MiB)", describe(pack).c_str(),
       peak_ours, peak_curl);
}

struct Options {
  int rounds = 5;
  std::uint64_t mib = 1024;
  int files = 300;
  int small = 10'000;
  int many = 100'000;
  std::vector<std::string> only;
  std::optional<fs::path> dir;
  bool keep = false;
  bool wants(std::string_view name) const {
    return only.empty() || std::find(only.begin(), only.end(), name) != only.end();
  }
};

int orchestrate(const Options& opt, const std::string& self) {
  const fs::path root = opt.dir ? *opt.dir : fs::temp_directory_path() / ("norvane-bench-" + std::to_string(getpid()));
  fs::create_directories(root);
  std::cerr << "generating the packs under " << root << "\n";
  const bool quick = opt.wants("quick"), full = opt.wants("full"), core = opt.wants("core"),
             download = opt.wants("download");
  Pack large, small, many;
  if (full || core || download) large = generate_large(root, opt.mib << 20, opt.files);
  if (quick || full) small = generate_small("small", root, opt.small);
  if (quick || download) many = generate_small("many", root, opt.many);

  if (quick) {
    bench_quick_check(small, opt.rounds);
    bench_quick_check(many, opt.rounds);
  }
  if (full) {
    bench_full_check(large, opt.rounds);
    bench_full_check(small, opt.rounds);
  }
  if (core) bench_hashing_per_core(large, opt.rounds);
  if (download) {
    bench_download(large, root, self, opt.rounds);
    bench_download(many, root, self, opt.rounds);
  }

  if (!opt.keep) fs::remove_all(root);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  g_self = fs::read_symlink("/proc/self/exe").string();
  if (args.size() >= 6 && args[0] == "--measure") return measure(args);
  if (args.size() == 4 && args[0] == "--download-child") return download_child(args[1], args[2], args[3]);
  Options opt;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const bool has_value = i + 1 < args.size();
    if (args[i] == "--rounds" && has_value) {
      opt.rounds = std::max(1, std::stoi(args[++i]));
    } else if (args[i] == "--mib" && has_value) {
      opt.mib = std::stoull(args[++i]);
    } else if (args[i] == "--files" && has_value) {
      opt.files = std::stoi(args[++i]);
    } else if (args[i] == "--small" && has_value) {
      opt.small = std::stoi(args[++i]);
    } else if (args[i] == "--many" && has_value) {
      opt.many = std::stoi(args[++i]);
    } else if (args[i] == "--only" && has_value) {
      opt.only.push_back(args[++i]);
    } else if (args[i] == "--dir" && has_value) {
      opt.dir = fs::path(args[++i]);
    } else if (args[i] == "--keep") {
      opt.keep = true;
    } else {
      std::cerr << "usage: norvane-bench [--rounds N] [--mib N] [--files N] [--small N] [--many N] [--only NAME]... "
                   "[--dir FOLDER] [--keep]\n";
      return 2;
    }
  }
  return orchestrate(opt, g_self);
}
