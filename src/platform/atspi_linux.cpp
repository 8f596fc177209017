// The accessibility tree over AT-SPI, read by a helper process.
//
// libatspi keeps one connection to the accessibility bus per process and shares it with the
// toolkit's own accessibility bridge: in the launcher (a GTK program) that connection is the one
// through which the bridge serves the launcher's own window, dispatched by the GTK main loop, and
// libatspi adds its message filter and event queue to it. Used from a job thread, the two would
// share that state without a lock. So the reads run in a helper: this same executable started
// again with NORVANE_ACCESSIBILITY_HELPER set, which never starts GTK and answers requests over a
// socket pair. Each accessibility object owns one helper; its elements are handles into the
// helper's table of AtspiAccessible references.
#include "platform/atspi_linux.h"

#include <atspi/atspi.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

extern char** environ;

namespace norvane::platform::linux_desktop {
namespace {

constexpr const char* kHelperVariable = "NORVANE_ACCESSIBILITY_HELPER";
constexpr int kHelperFd = 3;
// A call that the helper does not answer in this time ends the helper.
constexpr auto kReplyLimit = std::chrono::seconds(20);
// Each AT-SPI call to another program; a program that hangs costs at most this per call.
constexpr int kCallTimeoutMs = 2000;

const char* const kNoBusText = "접근성 버스(AT-SPI)에 연결할 수 없음";
const char* const kHelperGoneText = "접근성 도우미가 응답하지 않음";

// ---- messages ---------------------------------------------------------------------------------

enum class Op : std::uint8_t {
  Hello = 1,
  Root,
  Windows,
  Descendants,
  ClassName,
  ControlType,
  Name,
  States,
  Window,
  Invoke,
  Range,
  Release,
};

class Writer {
 public:
  Writer& u8(std::uint8_t v) {
    buf_.push_back(static_cast<char>(v));
    return *this;
  }
  Writer& u32(std::uint32_t v) { return raw(&v, sizeof v); }
  Writer& i32(std::int32_t v) { return raw(&v, sizeof v); }
  Writer& u64(std::uint64_t v) { return raw(&v, sizeof v); }
  Writer& f64(double v) { return raw(&v, sizeof v); }
  Writer& str(std::string_view s) {
    u32(static_cast<std::uint32_t>(s.size()));
    buf_.append(s);
    return *this;
  }
  Writer& append(const Writer& other) {
    buf_.append(other.buf_);
    return *this;
  }
  // The frame: its length, then the body.
  std::string frame() const {
    std::uint32_t n = static_cast<std::uint32_t>(buf_.size());
    std::string out(reinterpret_cast<const char*>(&n), sizeof n);
    return out + buf_;
  }

 private:
  Writer& raw(const void* p, std::size_t n) {
    buf_.append(static_cast<const char*>(p), n);
    return *this;
  }
  std::string buf_;
};

class Reader {
 public:
  explicit Reader(std::string body) : buf_(std::move(body)) {}
  bool ok() const { return ok_; }
  std::uint8_t u8() {
    std::uint8_t v = 0;
    raw(&v, 1);
    return v;
  }
  std::uint32_t u32() { return get<std::uint32_t>(); }
  std::int32_t i32() { return get<std::int32_t>(); }
  std::uint64_t u64() { return get<std::uint64_t>(); }
  double f64() { return get<double>(); }
  std::string str() {
    std::uint32_t n = u32();
    if (!ok_ || n > buf_.size() - pos_) {
      ok_ = false;
      return {};
    }
    std::string s = buf_.substr(pos_, n);
    pos_ += n;
    return s;
  }

 private:
  template <class T>
  T get() {
    T v{};
    raw(&v, sizeof v);
    return v;
  }
  void raw(void* p, std::size_t n) {
    if (!ok_ || n > buf_.size() - pos_) {
      ok_ = false;
      return;
    }
    std::memcpy(p, buf_.data() + pos_, n);
    pos_ += n;
  }
  std::string buf_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

bool send_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads exactly `n` bytes; false at the end of the stream, on an error or past `deadline`.
bool recv_all(int fd, char* out, std::size_t n, std::chrono::steady_clock::time_point deadline) {
  std::size_t done = 0;
  while (done < n) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t got = ::recv(fd, out + done, n - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

std::optional<std::string> recv_frame(int fd, std::chrono::steady_clock::time_point deadline) {
  std::uint32_t n = 0;
  if (!recv_all(fd, reinterpret_cast<char*>(&n), sizeof n, deadline)) return std::nullopt;
  if (n > (64u << 20)) return std::nullopt;
  std::string body(n, '\0');
  if (n > 0 && !recv_all(fd, body.data(), n, deadline)) return std::nullopt;
  return body;
}

// ---- the helper process -------------------------------------------------------------------------

enum StateBits : std::uint8_t { kEnabled = 1, kOffscreen = 2 };
enum ControlCode : std::uint8_t { kOther = 0, kButton = 1, kText = 2, kProgressBar = 3, kDialog = 4 };
// The deepest element and the most elements one search walks: a bound for trees that repeat.
constexpr int kMaxDepth = 64;
constexpr std::size_t kMaxElements = 20000;

class Helper {
 public:
  explicit Helper(int fd) : fd_(fd) {}
  ~Helper() {
    for (auto& [h, a] : handles_) g_object_unref(a);
  }

  // Answers requests until the launcher's end of the socket closes.
  void run() {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // The default context also carries libatspi's bus connections: running it between requests
    // keeps their incoming messages from piling up.
    g_unix_fd_add(
        fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](gint, GIOCondition, gpointer data) -> gboolean {
          auto* self = static_cast<Helper*>(data);
          if (self->serve_one()) return G_SOURCE_CONTINUE;
          g_main_loop_quit(self->loop_);
          return G_SOURCE_REMOVE;
        },
        this);
    loop_ = loop;
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
  }

 private:
  bool serve_one() {
    auto body = recv_frame(fd_, std::chrono::steady_clock::now() + std::chrono::seconds(30));
    if (!body) return false;
    Reader in(std::move(*body));
    auto op = static_cast<Op>(in.u8());
    if (op == Op::Release) {
      std::uint32_t n = in.u32();
      for (std::uint32_t i = 0; i < n && in.ok(); ++i) release(in.u64());
      return true;
    }
    std::string error;
    Writer payload;
    bool ok = handle(op, in, payload, error);
    if (!in.ok()) {
      ok = false;
      error = "bad request";
    }
    Writer reply;
    if (ok) {
      reply.u8(0).append(payload);
    } else {
      reply.u8(1).str(error);
    }
    return send_all(fd_, reply.frame());
  }

  static std::string take_error(GError* error, const char* fallback) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : fallback;
    if (error != nullptr) g_error_free(error);
    return text;
  }

  // libatspi answers a property it could not read (the program hung or went away) with an empty
  // value and no error; a method call does report it. So an empty answer is confirmed by asking
  // for the element's role.
  static bool confirm(AtspiAccessible* a, std::string& error) {
    GError* e = nullptr;
    atspi_accessible_get_role(a, &e);
    if (e == nullptr) return true;
    error = take_error(e, "no answer");
    return false;
  }

  // A child count, or -1 with `error` set.
  static gint child_count(AtspiAccessible* a, std::string& error) {
    GError* e = nullptr;
    gint n = atspi_accessible_get_child_count(a, &e);
    if (e != nullptr) {
      error = take_error(e, "no answer");
      return -1;
    }
    if (n < 0) error = "no answer";
    return n;
  }

  static AtspiAccessible* child_at(AtspiAccessible* a, gint i, std::string& error) {
    GError* e = nullptr;
    AtspiAccessible* child = atspi_accessible_get_child_at_index(a, i, &e);
    if (e != nullptr || child == nullptr) {
      if (child != nullptr) g_object_unref(child);
      error = take_error(e, "no answer");
      return nullptr;
    }
    return child;
  }

  std::uint64_t keep(AtspiAccessible* a) {
    std::uint64_t h = next_++;
    handles_.emplace(h, a);
    return h;
  }

  void release(std::uint64_t h) {
    auto it = handles_.find(h);
    if (it == handles_.end()) return;
    g_object_unref(it->second);
    handles_.erase(it);
  }

  AtspiAccessible* find(std::uint64_t h, std::string& error) {
    auto it = handles_.find(h);
    if (it == handles_.end()) {
      error = "unknown element";
      return nullptr;
    }
    return it->second;
  }

  bool handle(Op op, Reader& in, Writer& out, std::string& error) {
    switch (op) {
      case Op::Hello:
        return hello(error);
      case Op::Root: {
        AtspiAccessible* desktop = atspi_get_desktop(0);
        if (desktop == nullptr) {
          error = "no desktop";
          return false;
        }
        out.u64(keep(desktop));
        return true;
      }
      case Op::Windows:
        return windows(in.u32(), out, error);
      default:
        break;
    }
    AtspiAccessible* a = find(in.u64(), error);
    if (a == nullptr) return false;
    switch (op) {
      case Op::Descendants:
        return descendants(a, out, error);
      case Op::ClassName:
        return text(a, atspi_accessible_get_accessible_id, out, error);
      case Op::ControlType:
        return control_type(a, out, error);
      case Op::Name:
        return text(a, atspi_accessible_get_name, out, error);
      case Op::States: {
        AtspiStateSet* set = atspi_accessible_get_state_set(a);
        if (set == nullptr || atspi_state_set_contains(set, ATSPI_STATE_DEFUNCT)) {
          if (set != nullptr) g_object_unref(set);
          error = "the element is gone";
          return false;
        }
        std::uint8_t bits = 0;
        if (atspi_state_set_contains(set, ATSPI_STATE_ENABLED) && atspi_state_set_contains(set, ATSPI_STATE_SENSITIVE))
          bits |= kEnabled;
        if (!(atspi_state_set_contains(set, ATSPI_STATE_SHOWING) && atspi_state_set_contains(set, ATSPI_STATE_VISIBLE)))
          bits |= kOffscreen;
        g_object_unref(set);
        out.u8(bits);
        return true;
      }
      case Op::Window:
        return window(a, out, error);
      case Op::Invoke: {
        // The action looked up once: an element without one is not pressed (0).
        AtspiAction* action = atspi_accessible_get_action_iface(a);
        if (action == nullptr) {
          out.u8(0);
          return true;
        }
        GError* e = nullptr;
        const bool has = atspi_action_get_n_actions(action, &e) >= 1 && e == nullptr;
        if (e != nullptr) g_error_free(e);
        e = nullptr;
        const gboolean done = has && atspi_action_do_action(action, 0, &e);
        g_object_unref(action);
        if (!has) {
          out.u8(0);
          return true;
        }
        if (e != nullptr || !done) {
          error = take_error(e, "the action failed");
          return false;
        }
        out.u8(1);
        return true;
      }
      case Op::Range:
        return range(a, out, error);
      default:
        error = "bad request";
        return false;
    }
  }

  // A text property of the element (an empty one confirmed, see confirm()).
  static bool text(AtspiAccessible* a, gchar* (*read)(AtspiAccessible*, GError**), Writer& out, std::string& error) {
    GError* e = nullptr;
    gchar* value = read(a, &e);
    if (e != nullptr) {
      g_free(value);
      error = take_error(e, "no answer");
      return false;
    }
    std::string s = value != nullptr ? value : "";
    g_free(value);
    if (s.empty() && !confirm(a, error)) return false;
    out.str(s);
    return true;
  }

  bool hello(std::string& error) {
    // Every read goes to the program itself: the values as they are now, not as last cached.
    g_setenv("ATSPI_NO_CACHE", "1", TRUE);
    if (atspi_init() > 1) {
      error = kNoBusText;
      return false;
    }
    atspi_set_timeout(kCallTimeoutMs, kCallTimeoutMs);
    // The registry answers only when the bus really is there.
    AtspiAccessible* desktop = atspi_get_desktop(0);
    GError* e = nullptr;
    gint n = desktop != nullptr ? atspi_accessible_get_child_count(desktop, &e) : -1;
    if (desktop != nullptr) g_object_unref(desktop);
    if (e != nullptr || n < 0) {
      error = std::string(kNoBusText) + (e != nullptr && e->message != nullptr ? ": " + std::string(e->message) : "");
      if (e != nullptr) g_error_free(e);
      return false;
    }
    return true;
  }

  // The top-level children of every application that belongs to process `pid`.
  bool windows(std::uint32_t pid, Writer& out, std::string& error) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (desktop == nullptr) {
      error = "no desktop";
      return false;
    }
    gint apps = child_count(desktop, error);
    if (apps < 0) {
      g_object_unref(desktop);
      return false;
    }
    GError* e = nullptr;
    std::vector<std::uint64_t> found;
    bool ok = true;
    for (gint i = 0; i < apps && ok; ++i) {
      AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &e);
      if (e != nullptr || app == nullptr) {
        // An application that went away meanwhile.
        if (e != nullptr) g_clear_error(&e);
        if (app != nullptr) g_object_unref(app);
        continue;
      }
      guint app_pid = atspi_accessible_get_process_id(app, &e);
      if (e != nullptr || app_pid != pid) {
        g_clear_error(&e);
        g_object_unref(app);
        continue;
      }
      gint count = child_count(app, error);
      ok = count >= 0;
      for (gint j = 0; ok && j < count; ++j) {
        AtspiAccessible* w = child_at(app, j, error);
        ok = w != nullptr;
        if (ok) found.push_back(keep(w));
      }
      g_object_unref(app);
    }
    g_object_unref(desktop);
    return answer(ok, found, out);
  }

  // The elements found as the answer; after a failure, none (and their handles let go).
  bool answer(bool ok, const std::vector<std::uint64_t>& found, Writer& out) {
    if (!ok) {
      for (auto h : found) release(h);
      return false;
    }
    out.u32(static_cast<std::uint32_t>(found.size()));
    for (auto h : found) out.u64(h);
    return true;
  }

  // Depth first, parents before their children; any failed read fails the whole search.
  bool descendants(AtspiAccessible* top, Writer& out, std::string& error) {
    std::vector<std::uint64_t> found;
    struct Frame {
      AtspiAccessible* node;
      gint next;
      gint count;
    };
    std::vector<Frame> stack;
    gint count = child_count(top, error);
    bool ok = count >= 0;
    if (ok) stack.push_back({top, 0, count});
    while (ok && !stack.empty()) {
      Frame& f = stack.back();
      if (f.next >= f.count || found.size() >= kMaxElements) {
        stack.pop_back();
        continue;
      }
      AtspiAccessible* child = child_at(f.node, f.next++, error);
      ok = child != nullptr;
      if (!ok) break;
      found.push_back(keep(child));
      if (stack.size() < kMaxDepth) {
        gint n = child_count(child, error);
        ok = n >= 0;
        if (ok && n > 0) stack.push_back({child, 0, n});
      }
    }
    return answer(ok, found, out);
  }

  bool control_type(AtspiAccessible* a, Writer& out, std::string& error) {
    GError* e = nullptr;
    AtspiRole role = atspi_accessible_get_role(a, &e);
    if (e != nullptr) {
      error = take_error(e, "no role");
      return false;
    }
    std::uint8_t code = kOther;
    switch (role) {
      case ATSPI_ROLE_PUSH_BUTTON:
      case ATSPI_ROLE_TOGGLE_BUTTON:
        code = kButton;
        break;
      case ATSPI_ROLE_LABEL:
      case ATSPI_ROLE_STATIC:
        code = kText;
        break;
      case ATSPI_ROLE_TEXT: {
        // Text that can be edited is a field, not a text.
        AtspiStateSet* set = atspi_accessible_get_state_set(a);
        if (set != nullptr && !atspi_state_set_contains(set, ATSPI_STATE_EDITABLE)) code = kText;
        if (set != nullptr) g_object_unref(set);
        break;
      }
      case ATSPI_ROLE_PROGRESS_BAR:
        code = kProgressBar;
        break;
      case ATSPI_ROLE_DIALOG:
        code = kDialog;
        break;
      default:
        break;
    }
    out.u8(code);
    return true;
  }

  // Whether the element is a window of its own (a child of its application), with what finds its
  // X11 window: the process, the title and the place on the screen.
  bool window(AtspiAccessible* a, Writer& out, std::string& error) {
    GError* e = nullptr;
    AtspiAccessible* parent = atspi_accessible_get_parent(a, &e);
    if (e != nullptr) {
      if (parent != nullptr) g_object_unref(parent);
      error = take_error(e, "no parent");
      return false;
    }
    if (parent == nullptr && !confirm(a, error)) return false;
    bool top = false;
    if (parent != nullptr) {
      AtspiRole role = atspi_accessible_get_role(parent, &e);
      top = e == nullptr && role == ATSPI_ROLE_APPLICATION;
      g_clear_error(&e);
      g_object_unref(parent);
    }
    if (!top) {
      out.u8(0);
      return true;
    }
    guint pid = atspi_accessible_get_process_id(a, &e);
    gchar* name = e == nullptr ? atspi_accessible_get_name(a, &e) : nullptr;
    if (e != nullptr) {
      g_free(name);
      error = take_error(e, "the window cannot be read");
      return false;
    }
    out.u8(1).u32(pid).str(name != nullptr ? name : "");
    g_free(name);
    AtspiRect* rect = nullptr;
    if (AtspiComponent* component = atspi_accessible_get_component_iface(a)) {
      rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &e);
      g_clear_error(&e);
      g_object_unref(component);
    }
    if (rect != nullptr) {
      out.u8(1).i32(rect->x).i32(rect->y).i32(rect->width).i32(rect->height);
      g_free(rect);
    } else {
      out.u8(0);
    }
    return true;
  }

  bool range(AtspiAccessible* a, Writer& out, std::string& error) {
    AtspiValue* value = atspi_accessible_get_value_iface(a);
    if (value == nullptr) {
      error = "the element has no range value";
      return false;
    }
    std::uint8_t have = 0;
    double v[3] = {0, 0, 0};
    gdouble (*const reads[3])(AtspiValue*, GError**) = {atspi_value_get_current_value, atspi_value_get_minimum_value,
                                                        atspi_value_get_maximum_value};
    for (int i = 0; i < 3; ++i) {
      GError* e = nullptr;
      double got = reads[i](value, &e);
      if (e == nullptr) {
        have |= static_cast<std::uint8_t>(1 << i);
        v[i] = got;
      } else {
        g_error_free(e);
      }
    }
    g_object_unref(value);
    if (!confirm(a, error)) return false;
    out.u8(have).f64(v[0]).f64(v[1]).f64(v[2]);
    return true;
  }

  int fd_;
  GMainLoop* loop_ = nullptr;
  std::unordered_map<std::uint64_t, AtspiAccessible*> handles_;
  std::uint64_t next_ = 1;
};

// Runs before main() in every program that links this file: in a process started as the helper,
// the helper's loop is all it does.
__attribute__((constructor)) void run_helper_if_asked() {
  const char* value = std::getenv(kHelperVariable);
  if (value == nullptr || std::string_view(value) != std::to_string(kHelperFd)) return;
  ::unsetenv(kHelperVariable);
  // Started as /proc/self/exe, it would be listed as "exe".
  ::prctl(PR_SET_NAME, "norvane-a11y", 0, 0, 0);
  {
    Helper helper(kHelperFd);
    helper.run();
  }
  // No exit handlers or destructors of a program that never really started.
  ::_exit(0);
}

// ---- the launcher's side ------------------------------------------------------------------------

class Channel {
 public:
  Channel(int fd, pid_t pid) : fd_(fd), pid_(pid) {}
  ~Channel() {
    ::close(fd_);
    // The helper ends when its socket closes; one that does not within a second is ended.
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) != 0) return;
      ::usleep(10000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // One request and its reply; the reply's payload, or the helper's error text.
  Result<Reader> call(const Writer& request) {
    std::lock_guard lock(mutex_);
    if (broken_) return fail(kHelperGoneText);
    if (!releases_.empty()) {
      Writer r;
      r.u8(static_cast<std::uint8_t>(Op::Release)).u32(static_cast<std::uint32_t>(releases_.size()));
      for (auto h : releases_) r.u64(h);
      releases_.clear();
      if (!send_all(fd_, r.frame())) return broke();
    }
    if (!send_all(fd_, request.frame())) return broke();
    auto body = recv_frame(fd_, std::chrono::steady_clock::now() + kReplyLimit);
    if (!body) return broke();
    Reader in(std::move(*body));
    if (in.u8() != 0) {
      std::string text = in.str();
      return fail(in.ok() ? text : "bad reply");
    }
    return in;
  }

  void release(std::uint64_t handle) {
    std::lock_guard lock(mutex_);
    if (!broken_) releases_.push_back(handle);
  }

 private:
  std::unexpected<std::string> broke() {
    broken_ = true;
    ::kill(pid_, SIGKILL);
    return fail(kHelperGoneText);
  }

  std::mutex mutex_;
  int fd_;
  pid_t pid_;
  bool broken_ = false;
  std::vector<std::uint64_t> releases_;
};

class AtspiElement final : public Element {
 public:
  AtspiElement(std::shared_ptr<Channel> channel, std::uint64_t handle)
      : channel_(std::move(channel)), handle_(handle) {}
  ~AtspiElement() override { channel_->release(handle_); }
  std::uint64_t handle() const { return handle_; }

 private:
  std::shared_ptr<Channel> channel_;
  std::uint64_t handle_;
};

class AtspiAccessibility final : public Accessibility {
 public:
  AtspiAccessibility(std::shared_ptr<Channel> channel, WindowLookup lookup)
      : channel_(std::move(channel)), lookup_(std::move(lookup)) {}

  Result<ElementRef> root() override {
    auto r = channel_->call(request(Op::Root));
    if (!r) return fail(r.error());
    return element(r->u64());
  }

  Result<std::vector<ElementRef>> process_windows(const ElementRef& root, std::uint32_t pid) override {
    if (!handle_of(root)) return fail("not an element of this object");
    auto r = channel_->call(request(Op::Windows).u32(pid));
    if (!r) return fail(r.error());
    return elements(*r);
  }

  // AT-SPI searches have no conditions: every element is taken, as the true condition asks.
  Result<ConditionRef> true_condition() override { return std::make_shared<const Condition>(); }

  Result<std::vector<ElementRef>> descendants(const ElementRef& e, const ConditionRef&) override {
    auto r = on(Op::Descendants, e);
    if (!r) return fail(r.error());
    return elements(*r);
  }

  Result<std::string> class_name(const ElementRef& e) override { return text(Op::ClassName, e); }

  Result<ControlType> control_type(const ElementRef& e) override {
    auto r = on(Op::ControlType, e);
    if (!r) return fail(r.error());
    switch (r->u8()) {
      case kButton:
        return ControlType::Button;
      case kText:
        return ControlType::Text;
      case kProgressBar:
        return ControlType::ProgressBar;
      case kDialog:
        return ControlType::Dialog;
      default:
        return ControlType::Other;
    }
  }

  Result<std::string> name(const ElementRef& e) override { return text(Op::Name, e); }

  Result<bool> enabled(const ElementRef& e) override {
    auto r = on(Op::States, e);
    if (!r) return fail(r.error());
    return (r->u8() & kEnabled) != 0;
  }

  Result<bool> offscreen(const ElementRef& e) override {
    auto r = on(Op::States, e);
    if (!r) return fail(r.error());
    return (r->u8() & kOffscreen) != 0;
  }

  Result<WindowId> native_window(const ElementRef& e) override {
    auto r = on(Op::Window, e);
    if (!r) return fail(r.error());
    if (r->u8() == 0) return WindowId{0};
    AccessibleWindow w;
    w.pid = r->u32();
    w.title = r->str();
    if (r->u8() != 0) {
      w.has_extents = true;
      w.x = r->i32();
      w.y = r->i32();
      w.width = r->i32();
      w.height = r->i32();
    }
    if (!r->ok()) return fail("bad reply");
    return lookup_(w);
  }

  Result<bool> invoke(const ElementRef& e) override {
    auto r = on(Op::Invoke, e);
    if (!r) return fail(r.error());
    const bool pressed = r->u8() != 0;
    if (!r->ok()) return fail("bad reply");
    return pressed;
  }

  Result<RangeValue> range_value(const ElementRef& e) override {
    auto r = on(Op::Range, e);
    if (!r) return fail(r.error());
    std::uint8_t have = r->u8();
    double v[3] = {r->f64(), r->f64(), r->f64()};
    RangeValue out;
    if ((have & 1) != 0) out.value = v[0];
    if ((have & 2) != 0) out.minimum = v[1];
    if ((have & 4) != 0) out.maximum = v[2];
    return out;
  }

 private:
  static Writer request(Op op) {
    Writer w;
    w.u8(static_cast<std::uint8_t>(op));
    return w;
  }

  std::optional<std::uint64_t> handle_of(const ElementRef& e) const {
    const auto* mine = dynamic_cast<const AtspiElement*>(e.get());
    if (mine == nullptr) return std::nullopt;
    return mine->handle();
  }

  Result<Reader> on(Op op, const ElementRef& e) {
    auto h = handle_of(e);
    if (!h) return fail("not an element of this object");
    return channel_->call(request(op).u64(*h));
  }

  Result<std::string> text(Op op, const ElementRef& e) {
    auto r = on(op, e);
    if (!r) return fail(r.error());
    std::string s = r->str();
    if (!r->ok()) return fail("bad reply");
    return s;
  }

  ElementRef element(std::uint64_t handle) { return std::make_shared<AtspiElement>(channel_, handle); }

  Result<std::vector<ElementRef>> elements(Reader& r) {
    std::uint32_t n = r.u32();
    std::vector<ElementRef> out;
    for (std::uint32_t i = 0; i < n && r.ok(); ++i) out.push_back(element(r.u64()));
    if (!r.ok()) return fail("bad reply");
    return out;
  }

  std::shared_ptr<Channel> channel_;
  WindowLookup lookup_;
};

// Starts this executable again as the helper, with its end of a socket pair as descriptor 3.
Result<std::shared_ptr<Channel>> start_helper() {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return fail(std::strerror(errno));
  int ours = sv[0], theirs = sv[1];
  if (theirs == kHelperFd) {
    // dup2 onto itself would keep close-on-exec set.
    int moved = ::fcntl(theirs, F_DUPFD_CLOEXEC, kHelperFd + 1);
    ::close(theirs);
    if (moved < 0) {
      ::close(ours);
      return fail(std::strerror(errno));
    }
    theirs = moved;
  }
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with(std::string(kHelperVariable) + "=")) continue;
    env_text.emplace_back(*e);
  }
  env_text.push_back(std::string(kHelperVariable) + "=" + std::to_string(kHelperFd));
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  char exe[] = "/proc/self/exe";
  char* argv[] = {exe, nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs, kHelperFd);
  // Like every program the launcher starts, the helper inherits nothing else of ours.
  posix_spawn_file_actions_addclosefrom_np(&actions, kHelperFd + 1);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, exe, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(theirs);
  if (rc != 0) {
    ::close(ours);
    return fail(std::strerror(rc));
  }
  return std::make_shared<Channel>(ours, pid);
}

}  // namespace

Result<std::unique_ptr<Accessibility>> create_atspi_accessibility(WindowLookup lookup) {
  auto channel = start_helper();
  if (!channel) return fail(std::string(kNoBusText) + ": " + channel.error());
  Writer hello;
  hello.u8(static_cast<std::uint8_t>(Op::Hello));
  auto r = (*channel)->call(hello);
  if (!r) return fail(r.error() == kHelperGoneText ? std::string(kNoBusText) : r.error());
  return std::unique_ptr<Accessibility>(new AtspiAccessibility(std::move(*channel), std::move(lookup)));
}

}  // namespace norvane::platform::linux_desktop
