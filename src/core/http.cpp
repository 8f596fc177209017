#include "core/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/build_info.h"
#include "platform/net.h"
#include "platform/system.h"

namespace norvane {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 65'536;
constexpr std::size_t kTextLimit = 10'485'760;
// Four redirects are followed; the fifth answer fails the request.
constexpr long kMaxRedirects = 4;
constexpr int kRedirectLimit = 5;
constexpr std::size_t kMaxIdleHandles = 16;

std::mutex g_base_mutex;
std::string g_base_override;
bool g_base_set = false;

std::atomic<long long> g_connect_ms{10'000};
std::atomic<long long> g_read_ms{60'000};

// curl's own sockets are inherited by every program started while they are open (Prism, the game,
// the viewer); these are not. Everything else curl does with the socket stays as it is.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  const std::intptr_t fd = platform::open_socket_not_inherited(address->family, address->socktype, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : static_cast<curl_socket_t>(fd);
}

// The process-wide client: DNS answers and TLS sessions live in a share handle (safe across threads
// with its locks); connections live in the easy handles, which go back to a pool when a request ends
// so the next request can reuse a connection that is still open.
class Agent {
 public:
  Agent() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    user_agent_ = std::string("NorvaneLauncher/") + BUILD;
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Agent::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Agent::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  // Lives until the process ends; cleaning up at exit would race threads still in a request.
  ~Agent() = delete;

  // A handle keeps the options set here for its whole life; perform sets the ones that differ between
  // requests and clears them again, so that no reset (which frees and copies every option) is needed.
  CURL* take() {
    {
      std::lock_guard lock(pool_mutex_);
      if (!idle_.empty()) {
        CURL* h = idle_.back();
        idle_.pop_back();
        return h;
      }
    }
    CURL* h = curl_easy_init();
    if (h != nullptr) configure(h);
    return h;
  }

  void give_back(CURL* h) {
    {
      std::lock_guard lock(pool_mutex_);
      if (idle_.size() < kMaxIdleHandles) {
        idle_.push_back(h);
        return;
      }
    }
    curl_easy_cleanup(h);
  }

 private:
  void configure(CURL* h) {
    curl_easy_setopt(h, CURLOPT_SHARE, share_);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent_.c_str());
    // Environment proxies are not consulted.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kChunk));
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // A revocation server that cannot be reached (blocked by the network) does not fail the request;
    // a certificate reported revoked still does.
    if (platform::tls_revocation_best_effort()) {
      curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, long{CURLSSLOPT_REVOKE_BEST_EFFORT});
    }
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Agent*>(self)->locks_[slot(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<Agent*>(self)->locks_[slot(data)].unlock(); }
  static std::size_t slot(curl_lock_data data) {
    auto i = static_cast<std::size_t>(data);
    return i < kLockSlots ? i : kLockSlots - 1;
  }

  static constexpr std::size_t kLockSlots = CURL_LOCK_DATA_LAST + 1;
  std::string user_agent_;
  CURLSH* share_ = nullptr;
  std::mutex locks_[kLockSlots];
  std::mutex pool_mutex_;
  std::vector<CURL*> idle_;
};

Agent& agent() {
  // Built once, by the first user; every other first user waits for it.
  static Agent* a = new Agent();
  return *a;
}

struct HandleLease {
  CURL* h;
  explicit HandleLease(CURL* handle) : h(handle) {}
  ~HandleLease() {
    if (h != nullptr) agent().give_back(h);
  }
  HandleLease(const HandleLease&) = delete;
  HandleLease& operator=(const HandleLease&) = delete;
};

// What one request's callbacks share.
struct Transfer {
  // The read time-out counts from the moment a connection is ready; before that the connect time-out rules.
  bool connected = false;
  Clock::time_point last_activity = Clock::now();
  std::chrono::milliseconds read_timeout{g_read_ms.load()};
  bool read_timed_out = false;
  // Set by the body sink when it gives up; the text replaces curl's.
  std::optional<std::string> sink_error;
  std::function<bool(const char*, std::size_t)> sink;  // false: stop the transfer
  // HEAD only.
  HeadResponse* head = nullptr;
  long status = 0;
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->last_activity = Clock::now();
  std::size_t len = size * n;
  if (t->sink && !t->sink(data, len)) return 0;
  return len;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->last_activity = Clock::now();
  std::size_t len = size * n;
  if (t->head != nullptr) {
    std::string_view line(data, len);
    if (line.starts_with("HTTP/")) {
      // A new response (after a redirect): only the last one's headers count.
      t->head->headers.clear();
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      t->head->headers[lower(trim(line.substr(0, colon)))] = std::string(trim(line.substr(colon + 1)));
    }
  }
  return len;
}

int on_connected(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  t->connected = true;
  t->last_activity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->connected && Clock::now() - t->last_activity > t->read_timeout) {
    t->read_timed_out = true;
    return 1;
  }
  return 0;
}

std::string_view kind_of(CURLcode code) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
      return "Bad URL";
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "Unknown Scheme";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "Dns Failed";
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
      return "Connection Failed";
    case CURLE_TOO_MANY_REDIRECTS:
      return "Too Many Redirects";
    case CURLE_WEIRD_SERVER_REPLY:
      return "Bad Status";
    default:
      return "Network Error";
  }
}

// The error text of a request that curl ended with `code`.
std::string transport_error(CURL* h, CURLcode code, std::string_view url, const Transfer& t, const char* errbuf) {
  if (code == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    char* effective = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
    long redirects = 0;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
    std::string text = effective != nullptr ? std::string(effective) : std::string(url);
    text += ": status code " + std::to_string(status);
    if (redirects > 0) text += " (redirected from " + std::string(url) + ")";
    return text;
  }
  if (code == CURLE_PARTIAL_FILE) return "response body closed before all bytes were read";
  if (t.sink_error) return *t.sink_error;
  std::string text(url);
  text += ": ";
  std::string_view kind = kind_of(code);
  if (code == CURLE_OPERATION_TIMEDOUT && !t.connected) kind = "Connection Failed";
  if (code == CURLE_WEIRD_SERVER_REPLY && std::string_view(errbuf).find("eader") != std::string_view::npos)
    kind = "Bad Header";
  text += kind;
  if (code == CURLE_TOO_MANY_REDIRECTS) {
    text += ": reached max redirects (" + std::to_string(kRedirectLimit) + ")";
  } else if (t.read_timed_out) {
    text += ": timed out reading response";
  } else {
    text += ": ";
    text += errbuf[0] != '\0' ? errbuf : curl_easy_strerror(code);
  }
  return text;
}

// Runs one request on a pooled handle; `prepare` sets what differs between the operations.
Status perform(std::string_view url, Transfer& t, const std::function<void(CURL*)>& prepare) {
  CURL* raw = agent().take();
  if (raw == nullptr) return fail(std::string(url) + ": Network Error: cannot create a request");
  HandleLease lease(raw);
  std::string url_text(url);
  char errbuf[CURL_ERROR_SIZE] = {0};
  // The time-outs may have changed since the handle was made.
  curl_easy_setopt(raw, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(g_connect_ms.load()));
  curl_easy_setopt(raw, CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(raw, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(raw, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(raw, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(raw, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(raw, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(raw, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(raw, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(raw, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(raw, CURLOPT_PREREQFUNCTION, &on_connected);
  curl_easy_setopt(raw, CURLOPT_PREREQDATA, &t);
  prepare(raw);
  t.last_activity = Clock::now();
  CURLcode code = curl_easy_perform(raw);
  // What prepare may have set, and everything that points into this call, goes before the handle
  // serves another request: a HEAD would stay a HEAD, and headers would point into the caller's list.
  curl_easy_setopt(raw, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(raw, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(raw, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(raw, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(raw, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(raw, CURLOPT_XFERINFODATA, nullptr);
  curl_easy_setopt(raw, CURLOPT_PREREQDATA, nullptr);
  if (code != CURLE_OK) return fail(transport_error(raw, code, url, t, errbuf));
  curl_easy_getinfo(raw, CURLINFO_RESPONSE_CODE, &t.status);
  return {};
}

// Each invalid sequence becomes U+FFFD: a cut-short sequence's valid prefix counts as one.
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  std::size_t i = 0;
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out.append(kReplacement);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    std::size_t got = 0;
    while (got < need && j < n) {
      unsigned char b = s[j];
      unsigned char l = got == 0 ? lo : 0x80, h = got == 0 ? hi : 0xBF;
      if (b < l || b > h) break;
      ++j;
      ++got;
    }
    if (got == need) {
      out.append(bytes.substr(i, j - i));
    } else {
      out.append(kReplacement);
    }
    i = j;
  }
  return out;
}

}  // namespace

void set_base_override(std::string base) {
  if (!base.ends_with('/')) base.push_back('/');
  std::lock_guard lock(g_base_mutex);
  g_base_override = std::move(base);
  g_base_set = true;
}

namespace {

// The base address in force; g_base_mutex is held.
std::string_view base_locked() { return g_base_set ? std::string_view(g_base_override) : DEFAULT_BASE; }

}  // namespace

std::string base_url() {
  std::lock_guard lock(g_base_mutex);
  return std::string(base_locked());
}

void set_http_timeouts(HttpTimeouts t) {
  g_connect_ms.store(t.connect.count());
  g_read_ms.store(t.read.count());
}

std::string resolve_url(std::string_view url) {
  if (url.starts_with("http")) return std::string(url);
  std::string out;
  {
    std::lock_guard lock(g_base_mutex);
    const std::string_view base = base_locked();
    out.reserve(base.size() + url.size());
    out = base;
  }
  out.append(url);
  return out;
}

Result<std::string> http_get_text(std::string_view url) {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  if (ms < 0) ms = 0;
  std::string request = std::string(url) + (url.find('?') != std::string_view::npos ? "&" : "?") + "t=" +
                        std::to_string(ms);

  std::string body;
  Transfer t;
  t.sink = [&](const char* data, std::size_t len) {
    if (body.size() + len > kTextLimit) {
      t.sink_error = "response too big for into_string";
      return false;
    }
    body.append(data, len);
    return true;
  };
  curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_guard(headers, &curl_slist_free_all);
  auto done = perform(request, t, [&](CURL* h) { curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers); });
  if (!done) return fail(done.error());
  return utf8_lossy(body);
}

Result<std::uint64_t> download_to_writer(std::string_view url, std::FILE* file,
                                         const std::function<void(std::uint64_t)>& on_chunk) {
  return download_to_writer(url, file, on_chunk, nullptr);
}

Result<std::uint64_t> download_to_writer(std::string_view url, std::FILE* file,
                                         const std::function<void(std::uint64_t)>& on_chunk,
                                         const std::function<void(std::string_view)>& seen) {
  std::uint64_t total = 0;
  Transfer t;
  t.sink = [&](const char* data, std::size_t len) {
    if (len == 0) return true;
    errno = 0;
    if (std::fwrite(data, 1, len, file) != len) {
      int err = errno != 0 ? errno : EIO;
      t.sink_error = platform::errno_text(err);
      return false;
    }
    total += len;
    if (seen) seen(std::string_view(data, len));
    if (on_chunk) on_chunk(len);
    return true;
  };
  auto done = perform(url, t, [](CURL*) {});
  if (!done) return fail(done.error());
  return total;
}

const std::string* HeadResponse::header(std::string_view name) const {
  auto it = headers.find(lower(name));
  return it == headers.end() ? nullptr : &it->second;
}

Result<HeadResponse> http_head(std::string_view url) {
  HeadResponse response;
  Transfer t;
  t.head = &response;
  auto done = perform(url, t, [](CURL* h) { curl_easy_setopt(h, CURLOPT_NOBODY, 1L); });
  if (!done) return fail(done.error());
  response.status = static_cast<int>(t.status);
  return response;
}

}  // namespace norvane
