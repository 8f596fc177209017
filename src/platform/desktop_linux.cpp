// The X11 desktop: other programs' top-level windows through Xlib and the EWMH conventions, show
// events from the root window's substructure, and the accessibility tree over AT-SPI
// (atspi_linux.cpp).
//
// The Windows style bits map onto EWMH: LAYERED is the presence of _NET_WM_WINDOW_OPACITY,
// TOOLWINDOW is _NET_WM_STATE_SKIP_TASKBAR together with _NET_WM_STATE_SKIP_PAGER, and APPWINDOW
// has no counterpart of its own (skip-taskbar already takes the task-bar entry away), so it reads
// as clear. A window is visible when it is mapped or minimised (docs/desktop.md).
#include "platform/desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/atspi_linux.h"

namespace norvane::platform {
namespace {

// ---- connections and their errors -----------------------------------------------------------

// Windows of other programs vanish at any moment, so requests on our connections fail now and
// then; Xlib reports that through one process-wide handler. Ours absorbs the errors of our own
// connections and hands every other one to the handler it replaced (GTK's in the launcher).
std::mutex g_error_mutex;
std::vector<Display*> g_our_displays;
XErrorHandler g_previous_handler = nullptr;
bool g_handler_installed = false;

int absorb_errors(Display* dpy, XErrorEvent* error) {
  XErrorHandler previous = nullptr;
  {
    std::lock_guard lock(g_error_mutex);
    if (std::find(g_our_displays.begin(), g_our_displays.end(), dpy) != g_our_displays.end()) return 0;
    previous = g_previous_handler;
  }
  return previous != nullptr ? previous(dpy, error) : 0;
}

Display* open_display() {
  XInitThreads();
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return nullptr;
  std::lock_guard lock(g_error_mutex);
  g_our_displays.push_back(dpy);
  if (!g_handler_installed) {
    g_previous_handler = XSetErrorHandler(absorb_errors);
    g_handler_installed = true;
  }
  return dpy;
}

void close_display(Display* dpy) {
  XCloseDisplay(dpy);
  std::lock_guard lock(g_error_mutex);
  std::erase(g_our_displays, dpy);
}

struct XFreeDeleter {
  void operator()(void* p) const {
    if (p != nullptr) XFree(p);
  }
};
template <class T>
using XPtr = std::unique_ptr<T, XFreeDeleter>;

enum AtomIndex {
  kClientListStacking,
  kSupportingWmCheck,
  kWmState,
  kNetWmPid,
  kNetWmName,
  kUtf8String,
  kOpacity,
  kNetWmState,
  kSkipTaskbar,
  kSkipPager,
  kActiveWindow,
  kUserTime,
  kUserTimeWindow,
  kStateHidden,
  kStateFocused,
  kAtomCount
};
const char* const kAtomNames[kAtomCount] = {
    "_NET_CLIENT_LIST_STACKING", "_NET_SUPPORTING_WM_CHECK",  "WM_STATE",
    "_NET_WM_PID",               "_NET_WM_NAME",              "UTF8_STRING",
    "_NET_WM_WINDOW_OPACITY",    "_NET_WM_STATE",             "_NET_WM_STATE_SKIP_TASKBAR",
    "_NET_WM_STATE_SKIP_PAGER",  "_NET_ACTIVE_WINDOW",        "_NET_WM_USER_TIME",
    "_NET_WM_USER_TIME_WINDOW",  "_NET_WM_STATE_HIDDEN",      "_NET_WM_STATE_FOCUSED"};

// One connection with the atoms it uses; whoever holds it uses it from one thread at a time.
class XConn {
 public:
  static std::unique_ptr<XConn> open() {
    Display* dpy = open_display();
    if (dpy == nullptr) return nullptr;
    auto c = std::unique_ptr<XConn>(new XConn(dpy));
    XInternAtoms(dpy, const_cast<char**>(kAtomNames), kAtomCount, False, c->atoms_);
    return c;
  }
  ~XConn() { close_display(dpy_); }
  XConn(const XConn&) = delete;
  XConn& operator=(const XConn&) = delete;

  Display* dpy() const { return dpy_; }
  Window root() const { return root_; }
  Atom atom(AtomIndex i) const { return atoms_[i]; }

  // A property of 32-bit items (CARDINAL, WINDOW, ATOM); none when missing or of another kind.
  std::optional<std::vector<unsigned long>> longs(Window w, Atom property, Atom type) const {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* raw = nullptr;
    if (XGetWindowProperty(dpy_, w, property, 0, 1 << 16, False, type, &actual, &format, &count, &after, &raw) !=
        Success) {
      return std::nullopt;
    }
    XPtr<unsigned char> data(raw);
    if (actual == None || format != 32 || (type != AnyPropertyType && actual != type)) return std::nullopt;
    // Xlib hands 32-bit items over as longs.
    const auto* items = reinterpret_cast<const unsigned long*>(raw);
    std::vector<unsigned long> out(items, items + count);
    for (auto& v : out) v &= 0xFFFFFFFFUL;
    return out;
  }

  bool has_property(Window w, Atom property) const {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* raw = nullptr;
    if (XGetWindowProperty(dpy_, w, property, 0, 0, False, AnyPropertyType, &actual, &format, &count, &after, &raw) !=
        Success) {
      return false;
    }
    XPtr<unsigned char> data(raw);
    return actual != None;
  }

  std::uint32_t pid(Window w) const {
    auto v = longs(w, atom(kNetWmPid), XA_CARDINAL);
    return v && !v->empty() ? static_cast<std::uint32_t>((*v)[0]) : 0;
  }

  bool viewable(Window w) const {
    XWindowAttributes a;
    return XGetWindowAttributes(dpy_, w, &a) != 0 && a.map_state == IsViewable;
  }

  // Shown as a program means it: mapped, or minimised (iconic), which X11 unmaps but which is
  // still a shown window to the user and to the rules over windows (a minimised window stays
  // "visible" on Windows too).
  bool shown(Window w) const { return viewable(w) || wm_state(w) == IconicState; }

  // _NET_WM_NAME (UTF-8), else WM_NAME in whatever encoding it has.
  std::string title(Window w) const {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* raw = nullptr;
    if (XGetWindowProperty(dpy_, w, atom(kNetWmName), 0, 1 << 16, False, atom(kUtf8String), &actual, &format, &count,
                           &after, &raw) == Success) {
      XPtr<unsigned char> data(raw);
      if (actual == atom(kUtf8String) && format == 8 && raw != nullptr) {
        return std::string(reinterpret_cast<const char*>(raw), count);
      }
    }
    XTextProperty text{};
    if (XGetWMName(dpy_, w, &text) == 0 || text.value == nullptr) return {};
    XPtr<unsigned char> value(text.value);
    std::string out;
    if (text.encoding == XA_STRING && text.format == 8) {
      // ISO 8859-1, one byte per character.
      for (unsigned long i = 0; i < text.nitems; ++i) {
        unsigned char ch = text.value[i];
        if (ch < 0x80) {
          out += static_cast<char>(ch);
        } else {
          out += static_cast<char>(0xC0 | (ch >> 6));
          out += static_cast<char>(0x80 | (ch & 0x3F));
        }
      }
      return out;
    }
    if (text.encoding == atom(kUtf8String) && text.format == 8) {
      return std::string(reinterpret_cast<const char*>(text.value), text.nitems);
    }
    char** list = nullptr;
    int n = 0;
    if (Xutf8TextPropertyToTextList(dpy_, &text, &list, &n) >= Success && list != nullptr) {
      for (int i = 0; i < n; ++i) out += list[i];
      XFreeStringList(list);
    }
    return out;
  }

  std::optional<std::vector<Window>> children(Window w) const {
    Window root_ret = 0, parent = 0;
    Window* kids = nullptr;
    unsigned int n = 0;
    if (XQueryTree(dpy_, w, &root_ret, &parent, &kids, &n) == 0) return std::nullopt;
    XPtr<Window> owned(kids);
    return std::vector<Window>(kids, kids + n);
  }

  // 0 when the window is gone.
  Window parent(Window w) const {
    Window root_ret = 0, parent = 0;
    Window* kids = nullptr;
    unsigned int n = 0;
    if (XQueryTree(dpy_, w, &root_ret, &parent, &kids, &n) == 0) return 0;
    XPtr<Window> owned(kids);
    return parent;
  }

  // The child of the root that holds `w` (a window manager's frame, or `w` itself); 0 when gone.
  Window frame(Window w) const {
    for (int depth = 0; depth < 32 && w != 0; ++depth) {
      Window p = parent(w);
      if (p == 0) return 0;
      if (p == root_) return w;
      w = p;
    }
    return 0;
  }

  // The first window, breadth first from `w` itself, that carries `property`; 0 when none does.
  Window find_with(Window w, Atom property) const {
    std::deque<std::pair<Window, int>> queue{{w, 0}};
    while (!queue.empty()) {
      auto [cur, depth] = queue.front();
      queue.pop_front();
      if (has_property(cur, property)) return cur;
      if (depth >= 8) continue;
      if (auto kids = children(cur)) {
        for (Window k : *kids) queue.emplace_back(k, depth + 1);
      }
    }
    return 0;
  }

  // A window manager that follows EWMH runs: its check window names itself.
  bool ewmh_manager() const {
    auto check = longs(root_, atom(kSupportingWmCheck), XA_WINDOW);
    if (!check || check->empty()) return false;
    Window w = (*check)[0];
    auto self = longs(w, atom(kSupportingWmCheck), XA_WINDOW);
    return self && !self->empty() && (*self)[0] == w;
  }

  // Every client window, topmost first.
  std::vector<Window> clients() const {
    std::vector<Window> out;
    if (ewmh_manager()) {
      if (auto stacking = longs(root_, atom(kClientListStacking), XA_WINDOW)) {
        out.assign(stacking->rbegin(), stacking->rend());
        return out;
      }
    }
    // No such manager: the root's children (bottom first) as they are, or the client that a
    // manager without the lists put into each of them.
    auto kids = children(root_);
    if (!kids) return out;
    for (auto it = kids->rbegin(); it != kids->rend(); ++it) {
      XWindowAttributes a;
      if (XGetWindowAttributes(dpy_, *it, &a) == 0 || a.c_class != InputOutput || a.override_redirect) continue;
      Window client = find_with(*it, atom(kWmState));
      out.push_back(client != 0 ? client : *it);
    }
    return out;
  }

  // The client window for a window shown on the root: the window itself or the one a reparenting
  // manager put inside it; 0 while no window there carries WM_STATE or _NET_WM_PID.
  Window client_in(Window shown) const {
    if (Window w = find_with(shown, atom(kWmState)); w != 0) return w;
    return find_with(shown, atom(kNetWmPid));
  }

  // The client window's WM_STATE: 1 normal, 3 iconic, 0 withdrawn or none.
  unsigned long wm_state(Window w) const {
    auto v = longs(w, atom(kWmState), atom(kWmState));
    return v && !v->empty() ? (*v)[0] : 0;
  }

 private:
  explicit XConn(Display* dpy) : dpy_(dpy), root_(DefaultRootWindow(dpy)) {}
  Display* dpy_;
  Window root_;
  Atom atoms_[kAtomCount] = {};
};

// ---- threads that can be asked to end their show watch ------------------------------------

struct ThreadSlot {
  bool quit = false;  // posted and not yet taken by a watch
  int wake = -1;      // the running watch's eventfd
};

class ThreadRegistry {
 public:
  static ThreadRegistry& get() {
    // Never destroyed: threads leave it from their thread-local guards until the very end.
    static auto* registry = new ThreadRegistry;
    return *registry;
  }

  std::uint32_t enter() {
    thread_local Guard guard;
    return guard.tid;
  }

  bool post_quit(std::uint32_t tid) {
    if (tid == 0) return false;
    std::lock_guard lock(mutex_);
    auto it = slots_.find(tid);
    if (it == slots_.end()) return false;
    it->second.quit = true;
    if (it->second.wake >= 0) {
      std::uint64_t one = 1;
      ssize_t n = ::write(it->second.wake, &one, sizeof one);
      (void)n;
    }
    return true;
  }

  // Ties `wake` to the calling thread's slot; true when a quit is already waiting.
  bool begin_watch(std::uint32_t tid, int wake) {
    std::lock_guard lock(mutex_);
    auto& slot = slots_[tid];
    slot.wake = wake;
    return slot.quit;
  }

  // Takes a posted quit; true when there was one.
  bool take_quit(std::uint32_t tid) {
    std::lock_guard lock(mutex_);
    auto& slot = slots_[tid];
    bool quit = slot.quit;
    slot.quit = false;
    return quit;
  }

  void end_watch(std::uint32_t tid) {
    std::lock_guard lock(mutex_);
    slots_[tid].wake = -1;
  }

  // A thread's slot goes when the thread ends.
  bool wait_gone(std::uint32_t tid, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return gone_.wait_for(lock, limit, [&] { return !slots_.contains(tid); });
  }

 private:
  struct Guard {
    std::uint32_t tid;
    Guard() : tid(static_cast<std::uint32_t>(::syscall(SYS_gettid))) {
      std::lock_guard lock(ThreadRegistry::get().mutex_);
      ThreadRegistry::get().slots_.try_emplace(tid);
    }
    ~Guard() {
      std::lock_guard lock(ThreadRegistry::get().mutex_);
      ThreadRegistry::get().slots_.erase(tid);
      ThreadRegistry::get().gone_.notify_all();
    }
  };

  std::mutex mutex_;
  std::condition_variable gone_;
  std::unordered_map<std::uint32_t, ThreadSlot> slots_;
};

// ---- the desktop ----------------------------------------------------------------------------

class X11Desktop final : public Desktop {
 public:
  std::vector<TopWindow> top_level_windows() override {
    std::lock_guard lock(mutex_);
    std::vector<TopWindow> out;
    XConn* c = conn();
    if (c == nullptr) return out;
    for (Window w : c->clients()) {
      out.push_back(TopWindow{w, c->pid(w), c->shown(w), c->title(w)});
    }
    return out;
  }

  std::uint32_t window_pid(WindowId window) override {
    std::lock_guard lock(mutex_);
    XConn* c = conn();
    return c != nullptr && window != 0 ? c->pid(window) : 0;
  }

  bool window_visible(WindowId window) override {
    std::lock_guard lock(mutex_);
    XConn* c = conn();
    return c != nullptr && window != 0 && c->shown(window);
  }

  bool is_top_level(WindowId window) override {
    std::lock_guard lock(mutex_);
    XConn* c = conn();
    if (c == nullptr || window == 0) return false;
    Window parent = c->parent(window);
    if (parent == 0) return false;
    // A child of the root, or a client that a reparenting manager put into its frame.
    return parent == c->root() || c->has_property(window, c->atom(kWmState));
  }

  std::uint64_t ex_style(WindowId window) override {
    std::lock_guard lock(mutex_);
    XConn* c = conn();
    if (c == nullptr || window == 0) return 0;
    std::uint64_t style = 0;
    if (c->has_property(window, c->atom(kOpacity))) style |= kExLayered;
    if (auto states = c->longs(window, c->atom(kNetWmState), XA_ATOM)) {
      bool taskbar = std::find(states->begin(), states->end(), c->atom(kSkipTaskbar)) != states->end();
      bool pager = std::find(states->begin(), states->end(), c->atom(kSkipPager)) != states->end();
      if (taskbar && pager) style |= kExToolWindow;
    }
    return style;
  }

  // Properties and requests to the manager: nothing here waits for the window's program.
  bool set_ex_style(WindowId window, std::uint64_t style) override {
    std::lock_guard lock(mutex_);
    XConn* c = conn();
    if (c == nullptr || window == 0) return true;
    Display* dpy = c->dpy();
    bool has_opacity = c->has_property(window, c->atom(kOpacity));
    if ((style & kExLayered) != 0 && !has_opacity) {
      write_opacity(*c, window, 0xFFFFFFFFUL);
    } else if ((style & kExLayered) == 0 && has_opacity) {
      XDeleteProperty(dpy, window, c->atom(kOpacity));
      Window frame = c->frame(window);
      if (frame != 0 && frame != window) XDeleteProperty(dpy, frame, c->atom(kOpacity));
    }

    bool tool = (style & kExToolWindow) != 0;
    unsigned long wanted[2] = {c->atom(kSkipTaskbar), c->atom(kSkipPager)};
    unsigned long state = c->wm_state(window);
    if (c->ewmh_manager() && (state == NormalState || state == IconicState)) {
      // A managed window: the manager owns _NET_WM_STATE and changes it on request.
      XEvent ev{};
      ev.xclient.type = ClientMessage;
      ev.xclient.window = window;
      ev.xclient.message_type = c->atom(kNetWmState);
      ev.xclient.format = 32;
      ev.xclient.data.l[0] = tool ? 1 : 0;  // add : remove
      ev.xclient.data.l[1] = static_cast<long>(wanted[0]);
      ev.xclient.data.l[2] = static_cast<long>(wanted[1]);
      ev.xclient.data.l[3] = 2;  // from a pager or task bar, which managers honour
      XSendEvent(dpy, c->root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
      // The manager applies it in its own time; wait for it, so that the style reads back as
      // written and a hide() that follows carries the new states.
      wait_states(*c, window, tool);
    } else {
      // Not managed (yet): the manager reads the property when it takes the window on.
      std::vector<unsigned long> states = c->longs(window, c->atom(kNetWmState), XA_ATOM).value_or(
          std::vector<unsigned long>{});
      std::erase_if(states, [&](unsigned long a) { return a == wanted[0] || a == wanted[1]; });
      if (tool) states.insert(states.end(), std::begin(wanted), std::end(wanted));
      write_states(*c, window, states);
    }
    XFlush(dpy);
    return true;
  }

  void set_alpha(WindowId window, std::uint8_t alpha) override {
    std::lock_guard lock(mutex_);
    XConn* c = conn();
    if (c == nullptr || window == 0) return;
    write_opacity(*c, window, static_cast<unsigned long>(alpha) * 0x01010101UL);
    XFlush(c->dpy());
  }

  void hide(WindowId window) override {
    std::lock_guard lock(mutex_);
    XConn* c = conn();
    if (c == nullptr || window == 0) return;
    Display* dpy = c->dpy();
    // A manager drops _NET_WM_STATE when it lets go of a withdrawn window and reads it again when
    // the window is mapped: the states the window has now are written back once it has let go, so
    // that the window keeps them (skip-taskbar and skip-pager above all) across hide and show.
    std::vector<unsigned long> states =
        c->longs(window, c->atom(kNetWmState), XA_ATOM).value_or(std::vector<unsigned long>{});
    // Those two are the manager's own account of the window, not states to ask for.
    std::erase_if(states, [&](unsigned long a) { return a == c->atom(kStateHidden) || a == c->atom(kStateFocused); });
    const unsigned long before = c->wm_state(window);
    const bool managed = c->ewmh_manager() && (before == NormalState || before == IconicState);
    // Unmapped and, for a manager, withdrawn (the synthetic UnmapNotify of ICCCM).
    XWithdrawWindow(dpy, window, DefaultScreen(dpy));
    XFlush(dpy);
    if (managed && !wait_let_go(*c, window)) return;
    write_states(*c, window, states);
    XFlush(dpy);
    carried_[window] = std::move(states);
  }

  void show_no_activate(WindowId window) override {
    std::lock_guard lock(mutex_);
    XConn* c = conn();
    if (c == nullptr || window == 0) return;
    // A user time of 0 asks the manager not to give the window the focus when it maps it. It goes
    // on the window itself (where openbox looks) and on the separate user-time window that a
    // client may keep (where EWMH says to look).
    unsigned long zero = 0;
    XChangeProperty(c->dpy(), window, c->atom(kUserTime), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&zero), 1);
    if (auto v = c->longs(window, c->atom(kUserTimeWindow), XA_WINDOW); v && !v->empty() && (*v)[0] != 0) {
      XChangeProperty(c->dpy(), (*v)[0], c->atom(kUserTime), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&zero), 1);
    }
    // Written again just before the map, in case the manager was still letting go of the window
    // when hide() wrote them.
    if (auto it = carried_.find(window); it != carried_.end()) {
      const unsigned long state = c->wm_state(window);
      if (state != NormalState && state != IconicState) write_states(*c, window, it->second);
      carried_.erase(it);
    }
    XMapWindow(c->dpy(), window);
    XFlush(c->dpy());
  }

  void bring_to_foreground(WindowId window) override {
    std::lock_guard lock(mutex_);
    XConn* c = conn();
    if (c == nullptr || window == 0) return;
    Display* dpy = c->dpy();
    if (c->ewmh_manager()) {
      XEvent ev{};
      ev.xclient.type = ClientMessage;
      ev.xclient.window = window;
      ev.xclient.message_type = c->atom(kActiveWindow);
      ev.xclient.format = 32;
      ev.xclient.data.l[0] = 2;  // from a pager: managers follow it without focus-stealing checks
      ev.xclient.data.l[1] = CurrentTime;
      XSendEvent(dpy, c->root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    } else {
      XRaiseWindow(dpy, window);
      XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
    }
    XFlush(dpy);
  }

  std::uint32_t current_thread_id() override { return ThreadRegistry::get().enter(); }

  bool run_show_watch(std::uint32_t pid, const std::function<void(const ShowEvent&)>& on_show) override;
  // A style change never waits for the window's program here: set_ex_style is never refused.
  void show_again_when_answering(WindowId) override {}

  bool post_quit(std::uint32_t thread_id) override { return ThreadRegistry::get().post_quit(thread_id); }
  bool wait_thread_end(std::uint32_t thread_id, std::chrono::milliseconds limit) override {
    return thread_id == 0 || ThreadRegistry::get().wait_gone(thread_id, limit);
  }

  Result<std::unique_ptr<Accessibility>> create_accessibility() override {
    return linux_desktop::create_atspi_accessibility(
        [this](const linux_desktop::AccessibleWindow& w) { return window_for(w); });
  }

 private:
  // The shared connection, opened on first use (and tried again later when there was none).
  XConn* conn() {
    if (!conn_) conn_ = XConn::open();
    return conn_.get();
  }

  // On the client window and on its manager's frame, which is what a compositor reads.
  static void write_opacity(const XConn& c, Window window, unsigned long value) {
    Atom opacity = c.atom(kOpacity);
    XChangeProperty(c.dpy(), window, opacity, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
    Window frame = c.frame(window);
    if (frame != 0 && frame != window) {
      XChangeProperty(c.dpy(), frame, opacity, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&value), 1);
    }
  }

  // The X11 client window of an accessible top-level window: same process and title, and of
  // several such the one nearest to the accessible's place on the screen.
  WindowId window_for(const linux_desktop::AccessibleWindow& want) {
    std::lock_guard lock(mutex_);
    XConn* c = conn();
    if (c == nullptr || want.pid == 0) return 0;
    std::vector<Window> candidates;
    std::unordered_set<Window> seen;
    auto consider = [&](Window w) {
      if (!seen.insert(w).second) return;
      if (c->pid(w) == want.pid && c->title(w) == want.title) candidates.push_back(w);
    };
    for (Window w : c->clients()) consider(w);
    // Windows that no manager holds at the moment (unmapped ones) are children of the root.
    if (auto kids = c->children(c->root())) {
      for (Window w : *kids) {
        if (c->has_property(w, c->atom(kNetWmPid))) consider(w);
      }
    }
    if (candidates.empty()) return 0;
    if (candidates.size() == 1 || !want.has_extents) return candidates.front();
    WindowId best = 0;
    long best_distance = 0;
    for (Window w : candidates) {
      Window frame = c->frame(w);
      XWindowAttributes a;
      if (frame == 0 || XGetWindowAttributes(c->dpy(), frame, &a) == 0) continue;
      long distance = std::labs(static_cast<long>(a.x) - want.x) + std::labs(static_cast<long>(a.y) - want.y) +
                      std::labs(static_cast<long>(a.width) - want.width) +
                      std::labs(static_cast<long>(a.height) - want.height);
      if (best == 0 || distance < best_distance) {
        best = w;
        best_distance = distance;
      }
    }
    return best != 0 ? best : candidates.front();
  }

  // _NET_WM_STATE of a window that no manager holds (a managed one's is the manager's to change).
  static void write_states(const XConn& c, Window window, const std::vector<unsigned long>& states) {
    XChangeProperty(c.dpy(), window, c.atom(kNetWmState), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states.data()), static_cast<int>(states.size()));
  }

  // Waits until the manager's _NET_WM_STATE of the window has both skip states, or neither;
  // a manager that refuses the change is not waited for longer than the bound.
  static void wait_states(const XConn& c, Window window, bool skip) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
      XSync(c.dpy(), False);
      auto states = c.longs(window, c.atom(kNetWmState), XA_ATOM);
      if (!states && c.parent(window) == 0) return;  // gone
      const auto in = [&](AtomIndex a) {
        return states && std::find(states->begin(), states->end(), c.atom(a)) != states->end();
      };
      const bool taskbar = in(kSkipTaskbar), pager = in(kSkipPager);
      if (skip ? taskbar && pager : !taskbar && !pager) return;
      if (std::chrono::steady_clock::now() >= deadline) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Waits until the manager has let go of a window it was asked to withdraw: no WM_STATE of a
  // shown window any more and back on the root (ICCCM has a client wait for this before it uses
  // the window again). False when the window is gone; a manager that takes longer than the bound
  // is not waited for further.
  static bool wait_let_go(const XConn& c, Window window) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
      XSync(c.dpy(), False);
      const unsigned long state = c.wm_state(window);
      const Window parent = c.parent(window);
      if (parent == 0) return false;  // gone
      if (state != NormalState && state != IconicState && parent == c.root()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  std::mutex mutex_;
  std::unique_ptr<XConn> conn_;
  // The states of windows that hide() withdrew, until show_no_activate() maps them again.
  std::unordered_map<Window, std::vector<unsigned long>> carried_;
};

// Blocks until the eventfd is readable; used when no watch could be installed.
void wait_readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

void drain(int fd) {
  std::uint64_t value = 0;
  ssize_t n = ::read(fd, &value, sizeof value);
  (void)n;
}

bool X11Desktop::run_show_watch(std::uint32_t pid, const std::function<void(const ShowEvent&)>& on_show) {
  ThreadRegistry& registry = ThreadRegistry::get();
  std::uint32_t tid = registry.enter();
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    // Without a way to be woken the watch cannot wait for its quit either; it ends at once.
    registry.take_quit(tid);
    return false;
  }
  struct Closer {
    ThreadRegistry& r;
    std::uint32_t tid;
    int fd;
    ~Closer() {
      r.end_watch(tid);
      ::close(fd);
    }
  } closer{registry, tid, wake};

  // No watch for process 0: it would take every window without an owner for the watched one's.
  std::unique_ptr<XConn> c = pid == 0 ? nullptr : XConn::open();
  if (c != nullptr) {
    XSelectInput(c->dpy(), c->root(), SubstructureNotifyMask);
    XSync(c->dpy(), False);
  }
  // From here a posted quit wakes the watch; one posted before ends it at once.
  if (registry.begin_watch(tid, wake)) {
    registry.take_quit(tid);
    return c != nullptr;
  }
  if (c == nullptr) {
    while (!registry.take_quit(tid)) {
      wait_readable(wake);
      drain(wake);
    }
    return false;
  }
  Display* dpy = c->dpy();

  // Root children that were shown before their client window could be told (a manager that
  // reparents first and sets WM_STATE later): watched until the client shows up or they go.
  std::unordered_set<Window> pending;
  auto deliver_if_ours = [&](Window shown) -> bool {
    Window client = c->client_in(shown);
    if (client == 0) return false;
    std::uint32_t owner = c->pid(client);
    if (owner == 0 && !c->has_property(client, c->atom(kNetWmPid))) return false;
    if (owner == pid) on_show(ShowEvent{client, 0, 0});
    return true;
  };
  auto watch_pending = [&](Window frame) {
    XSelectInput(dpy, frame, SubstructureNotifyMask | PropertyChangeMask);
    std::deque<std::pair<Window, int>> queue{{frame, 0}};
    while (!queue.empty()) {
      auto [w, depth] = queue.front();
      queue.pop_front();
      if (w != frame) XSelectInput(dpy, w, SubstructureNotifyMask | PropertyChangeMask);
      if (depth >= 8) continue;
      if (auto kids = c->children(w)) {
        for (Window k : *kids) queue.emplace_back(k, depth + 1);
      }
    }
  };
  auto retry_pending = [&](Window any) {
    Window frame = c->frame(any);
    if (frame == 0 || !pending.contains(frame)) return;
    if (deliver_if_ours(frame)) {
      pending.erase(frame);
    } else {
      watch_pending(frame);  // new children since
    }
  };

  pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wake, POLLIN, 0}};
  for (;;) {
    while (XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      switch (ev.type) {
        case MapNotify:
          if (ev.xmap.event == c->root()) {
            Window shown = ev.xmap.window;
            if (!deliver_if_ours(shown)) {
              pending.insert(shown);
              watch_pending(shown);
              // The client may have become known while the selection was being made.
              if (deliver_if_ours(shown)) pending.erase(shown);
            }
          } else {
            retry_pending(ev.xmap.window);
          }
          break;
        case ReparentNotify:
          if (ev.xreparent.event != c->root()) retry_pending(ev.xreparent.window);
          break;
        case PropertyNotify:
          if (ev.xproperty.atom == c->atom(kWmState) || ev.xproperty.atom == c->atom(kNetWmPid)) {
            retry_pending(ev.xproperty.window);
          }
          break;
        case UnmapNotify:
          if (ev.xunmap.event == c->root()) pending.erase(ev.xunmap.window);
          break;
        case DestroyNotify:
          if (ev.xdestroywindow.event == c->root()) pending.erase(ev.xdestroywindow.window);
          break;
        default:
          break;
      }
    }
    fds[0].revents = fds[1].revents = 0;
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if ((fds[1].revents & POLLIN) != 0) {
      drain(wake);
      if (registry.take_quit(tid)) break;
    }
  }
  return true;
}

std::atomic<Desktop*> g_fake{nullptr};

}  // namespace

std::vector<std::pair<std::string, std::string>> accessibility_environment() {
  return {{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}};
}

Desktop& desktop() {
  if (Desktop* fake = g_fake.load()) return *fake;
  // Never destroyed: detached job threads may still use it while the program exits.
  static auto* real = new X11Desktop;
  return *real;
}

void set_desktop_for_tests(Desktop* fake) { g_fake.store(fake); }

}  // namespace norvane::platform
