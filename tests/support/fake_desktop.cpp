#include "support/fake_desktop.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <pthread.h>

namespace norvane::testing {

using platform::ElementRef;
using platform::ShowEvent;
using platform::WindowId;

namespace {

// Thread ids are handed out once per thread for the whole test program; a thread's id is marked
// ended when the thread ends, by a thread key's destructor rather than a thread_local one's: mingw
// frees a thread_local's storage before its destructor runs, which then read a wrong id now and then.
std::mutex& ended_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::set<std::uint32_t>& ended_ids() {
  static auto* s = new std::set<std::uint32_t>;
  return *s;
}
std::condition_variable& ended_changed() {
  static auto* c = new std::condition_variable;
  return *c;
}
std::atomic<std::uint32_t> g_next_thread_id{100};

void mark_ended(void* tag) {
  std::lock_guard lock(ended_mutex());
  ended_ids().insert(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(tag)));
  ended_changed().notify_all();
}

pthread_key_t tag_key() {
  static const pthread_key_t key = [] {
    pthread_key_t k;
    if (pthread_key_create(&k, mark_ended) != 0) std::abort();
    return k;
  }();
  return key;
}

// The key's value is the id itself (never 0), so nothing needs to be freed at the end.
std::uint32_t this_thread_tag() {
  if (void* tag = pthread_getspecific(tag_key())) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(tag));
  }
  const std::uint32_t id = g_next_thread_id.fetch_add(1);
  if (pthread_setspecific(tag_key(), reinterpret_cast<void*>(static_cast<std::uintptr_t>(id))) != 0) std::abort();
  return id;
}

struct FakeElement final : platform::Element {
  explicit FakeElement(NodeId id) : id(id) {}
  NodeId id;
};

struct FakeCondition final : platform::Condition {};

ElementRef element(NodeId id) { return std::make_shared<const FakeElement>(id); }

std::string hex(std::uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

}  // namespace

// The accessibility object: every call goes to the desktop's tree under its lock.
class FakeDesktop::Access final : public platform::Accessibility {
 public:
  explicit Access(FakeDesktop& d) : d_(d) {}

  Result<ElementRef> root() override {
    std::lock_guard lock(d_.mutex_);
    ++d_.counts_.root;
    if (d_.root_fails_) return fail("root element unavailable");
    return element(kRootNode);
  }

  Result<std::vector<ElementRef>> process_windows(const ElementRef& root, std::uint32_t pid) override {
    std::lock_guard lock(d_.mutex_);
    ++d_.counts_.process_windows;
    auto id = id_of(root);
    if (!id || *id != kRootNode) return fail("not the root element");
    if (d_.process_windows_fail_.contains(pid)) return fail("search failed");
    std::vector<ElementRef> out;
    for (NodeId child : d_.nodes_.at(kRootNode).children) {
      if (d_.nodes_.at(child).pid == pid) out.push_back(element(child));
    }
    return out;
  }

  Result<platform::ConditionRef> true_condition() override {
    std::lock_guard lock(d_.mutex_);
    ++d_.counts_.true_condition;
    if (d_.true_condition_fails_) return fail("condition unavailable");
    return std::make_shared<const FakeCondition>();
  }

  Result<std::vector<ElementRef>> descendants(const ElementRef& e, const platform::ConditionRef& condition) override {
    std::lock_guard lock(d_.mutex_);
    ++d_.counts_.descendants;
    if (!dynamic_cast<const FakeCondition*>(condition.get())) return fail("not a condition of this desktop");
    auto n = node_of(e, &FakeNode::fail_descendants);
    if (!n) return fail(n.error());
    std::vector<ElementRef> out;
    // Depth first, parents before children.
    std::vector<NodeId> stack((*n)->children.rbegin(), (*n)->children.rend());
    while (!stack.empty()) {
      NodeId id = stack.back();
      stack.pop_back();
      out.push_back(element(id));
      const auto& kids = d_.nodes_.at(id).children;
      stack.insert(stack.end(), kids.rbegin(), kids.rend());
    }
    return out;
  }

  Result<std::string> class_name(const ElementRef& e) override {
    return read(e, &FakeNode::fail_class_name, [](const FakeNode& n) { return n.class_name; });
  }
  Result<platform::ControlType> control_type(const ElementRef& e) override {
    return read(e, &FakeNode::fail_control_type, [](const FakeNode& n) { return n.control_type; });
  }
  Result<std::string> name(const ElementRef& e) override {
    return read(e, &FakeNode::fail_name, [](const FakeNode& n) { return n.name; });
  }
  Result<bool> enabled(const ElementRef& e) override {
    return read(e, &FakeNode::fail_enabled, [](const FakeNode& n) { return n.enabled; });
  }
  Result<bool> offscreen(const ElementRef& e) override {
    return read(e, &FakeNode::fail_offscreen, [](const FakeNode& n) { return n.offscreen; });
  }
  Result<WindowId> native_window(const ElementRef& e) override {
    return read(e, &FakeNode::fail_native_window, [](const FakeNode& n) { return n.native_window; });
  }
  Result<bool> invoke(const ElementRef& e) override {
    std::lock_guard lock(d_.mutex_);
    auto n = node_of(e, nullptr);
    if (!n) return fail(n.error());
    if (!(*n)->node.invokable) return false;
    d_.presses_.push_back(*id_of(e));
    if ((*n)->node.fail_invoke) return fail("invoke failed");
    return true;
  }
  Result<platform::RangeValue> range_value(const ElementRef& e) override {
    auto r = read(e, nullptr, [](const FakeNode& n) { return n.range; });
    if (!r) return fail(r.error());
    if (!*r) return fail("no range value");
    return **r;
  }

 private:
  static std::optional<NodeId> id_of(const ElementRef& e) {
    const auto* fe = dynamic_cast<const FakeElement*>(e.get());
    if (!fe) return std::nullopt;
    return fe->id;
  }

  // The element's node, counting one read; an error when it is gone or `fails` is set on it.
  Result<StoredNode*> node_of(const ElementRef& e, bool FakeNode::*fails) {
    auto id = id_of(e);
    if (!id) return fail("not an element of this desktop");
    auto it = d_.nodes_.find(*id);
    if (it == d_.nodes_.end()) return fail("element no longer exists");
    ++it->second.reads;
    if (fails && it->second.node.*fails) return fail("read failed");
    return &it->second;
  }

  template <class F>
  auto read(const ElementRef& e, bool FakeNode::*fails, F get) -> Result<decltype(get(FakeNode{}))> {
    std::lock_guard lock(d_.mutex_);
    auto n = node_of(e, fails);
    if (!n) return fail(n.error());
    return get((*n)->node);
  }

  FakeDesktop& d_;
};

FakeDesktop::FakeDesktop() { nodes_[kRootNode] = StoredNode{}; }

FakeDesktop::~FakeDesktop() {
  std::unique_lock lock(mutex_);
  for (auto& [id, t] : threads_) {
    if (t.watching) t.quit = t.released = true;
  }
  changed_.notify_all();
  changed_.wait(lock, [&] {
    return std::none_of(threads_.begin(), threads_.end(), [](const auto& kv) { return kv.second.watching; });
  });
}

// --- Windows -----------------------------------------------------------------------------------

FakeDesktop::StoredWindow* FakeDesktop::find_window(WindowId id) {
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](const StoredWindow& w) { return w.id == id; });
  return it == windows_.end() ? nullptr : &*it;
}

const FakeDesktop::StoredWindow* FakeDesktop::find_window(WindowId id) const {
  return const_cast<FakeDesktop*>(this)->find_window(id);
}

WindowId FakeDesktop::add_window(FakeWindow window) {
  std::lock_guard lock(mutex_);
  const WindowId id = next_window_++;
  windows_.push_back({id, std::move(window)});
  return id;
}

void FakeDesktop::update_window(WindowId id, const std::function<void(FakeWindow&)>& change) {
  std::lock_guard lock(mutex_);
  if (StoredWindow* w = find_window(id)) change(w->window);
  deliver_answers();
}

void FakeDesktop::remove_window(WindowId id) {
  std::lock_guard lock(mutex_);
  std::erase_if(windows_, [&](const StoredWindow& w) { return w.id == id; });
}

void FakeDesktop::raise(WindowId id) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](const StoredWindow& w) { return w.id == id; });
  if (it != windows_.end()) std::rotate(windows_.begin(), it, it + 1);
}

FakeWindow FakeDesktop::window(WindowId id) const {
  std::lock_guard lock(mutex_);
  const StoredWindow* w = find_window(id);
  return w ? w->window : FakeWindow{};
}

std::vector<WindowId> FakeDesktop::window_order() const {
  std::lock_guard lock(mutex_);
  std::vector<WindowId> out;
  for (const auto& w : windows_) {
    if (w.window.top_level) out.push_back(w.id);
  }
  return out;
}

void FakeDesktop::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
  // The poster's next step after a quit lets a late hook run.
  for (auto& [id, t] : threads_) {
    if (t.quit && !t.released) {
      t.released = true;
      changed_.notify_all();
    }
  }
}

std::vector<std::string> FakeDesktop::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeDesktop::calls_for(WindowId id) const {
  const std::string needle = " " + std::to_string(id);
  std::vector<std::string> out;
  for (auto& c : calls()) {
    // "<call> <id>" or "<call> <id> <value>"
    auto first = c.find(' ');
    auto second = c.find(' ', first + 1);
    if (c.substr(first, second - first) == needle) out.push_back(c);
  }
  return out;
}

void FakeDesktop::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::vector<platform::TopWindow> FakeDesktop::top_level_windows() {
  std::lock_guard lock(mutex_);
  ++counts_.top_level_windows;
  std::vector<platform::TopWindow> out;
  for (const auto& w : windows_) {
    if (w.window.top_level) out.push_back({w.id, w.window.pid, w.window.visible, w.window.title});
  }
  return out;
}

std::uint32_t FakeDesktop::window_pid(WindowId window) {
  std::lock_guard lock(mutex_);
  const StoredWindow* w = find_window(window);
  return w ? w->window.pid : 0;
}

bool FakeDesktop::window_visible(WindowId window) {
  std::lock_guard lock(mutex_);
  const StoredWindow* w = find_window(window);
  return w && w->window.visible;
}

bool FakeDesktop::is_top_level(WindowId window) {
  std::lock_guard lock(mutex_);
  const StoredWindow* w = find_window(window);
  return w && w->window.top_level;
}

std::uint64_t FakeDesktop::ex_style(WindowId window) {
  std::lock_guard lock(mutex_);
  const StoredWindow* w = find_window(window);
  return w ? w->window.style : 0;
}

bool FakeDesktop::set_ex_style(WindowId window, std::uint64_t style) {
  bool answered = true;
  update_window(window, [&](FakeWindow& w) {
    answered = w.answers;
    if (answered) w.style = style;
  });
  record("set_ex_style " + std::to_string(window) + " " + (answered ? hex(style) : std::string("unanswered")));
  return answered;
}

void FakeDesktop::set_alpha(WindowId window, std::uint8_t alpha) {
  record("set_alpha " + std::to_string(window) + " " + std::to_string(alpha));
  update_window(window, [&](FakeWindow& w) {
    if ((w.style & platform::kExLayered) != 0) w.alpha = alpha;
  });
}

void FakeDesktop::hide(WindowId window) {
  record("hide " + std::to_string(window));
  update_window(window, [](FakeWindow& w) { w.visible = false; });
}

void FakeDesktop::show_no_activate(WindowId window) {
  record("show_no_activate " + std::to_string(window));
  update_window(window, [](FakeWindow& w) { w.visible = true; });
}

void FakeDesktop::bring_to_foreground(WindowId window) {
  record("foreground " + std::to_string(window));
  raise(window);
}

// --- Show events -------------------------------------------------------------------------------

std::uint32_t FakeDesktop::current_thread_id() {
  const std::uint32_t id = this_thread_tag();
  std::lock_guard lock(mutex_);
  threads_.try_emplace(id);
  return id;
}

bool FakeDesktop::thread_ended(std::uint32_t thread_id) {
  std::lock_guard lock(ended_mutex());
  return ended_ids().contains(thread_id);
}

bool FakeDesktop::run_show_watch(std::uint32_t pid, const std::function<void(const ShowEvent&)>& on_show) {
  const std::uint32_t id = current_thread_id();
  std::unique_lock lock(mutex_);
  if (on_watch_start_) {
    const std::function<void()> probe = on_watch_start_;
    lock.unlock();
    probe();
    lock.lock();
  }
  ThreadState& t = threads_[id];
  t.watching = true;
  t.pid = pid;
  t.installed = !watch_install_fails_;
  t.queue.clear();
  watch_threads_.push_back(id);
  const bool installed = t.installed;
  changed_.notify_all();
  for (;;) {
    changed_.wait(lock, [&] {
      const bool may_handle = !t.queue.empty() && (!late_hook_ || t.released);
      return may_handle || (t.quit && (t.queue.empty() || !late_hook_));
    });
    // Like a message queue: events already queued come before the quit.
    if (t.queue.empty()) break;
    const ShowEvent event = t.queue.front();
    t.queue.pop_front();
    t.busy = true;
    lock.unlock();
    on_show(event);
    lock.lock();
    t.busy = false;
    changed_.notify_all();
  }
  t.quit = false;
  t.released = false;
  t.watching = false;
  t.installed = false;
  t.awaited.clear();
  changed_.notify_all();
  return installed;
}

void FakeDesktop::show_again_when_answering(WindowId window) {
  const std::uint32_t id = this_thread_tag();
  std::lock_guard lock(mutex_);
  auto it = threads_.find(id);
  if (window == 0 || it == threads_.end() || !it->second.watching) return;
  it->second.awaited.insert(window);
  deliver_answers();
}

void FakeDesktop::deliver_answers() {
  for (auto& [id, t] : threads_) {
    for (auto w = t.awaited.begin(); w != t.awaited.end();) {
      const StoredWindow* stored = find_window(*w);
      if (stored != nullptr && !stored->window.answers) {
        ++w;
        continue;
      }
      if (stored != nullptr) t.queue.push_back({*w, 0, 0});  // one that is gone is dropped
      w = t.awaited.erase(w);
      changed_.notify_all();
    }
  }
}

int FakeDesktop::quits_posted(std::uint32_t thread_id) const {
  std::lock_guard lock(mutex_);
  auto it = quit_posts_.find(thread_id);
  return it == quit_posts_.end() ? 0 : it->second;
}

std::vector<std::uint32_t> FakeDesktop::watch_threads() const {
  std::lock_guard lock(mutex_);
  return watch_threads_;
}

bool FakeDesktop::post_quit(std::uint32_t thread_id) {
  {
    std::lock_guard lock(mutex_);
    ++quit_posts_[thread_id];
  }
  if (thread_id == 0 || thread_ended(thread_id)) return false;
  std::lock_guard lock(mutex_);
  auto it = threads_.find(thread_id);
  if (it == threads_.end()) return false;
  it->second.quit = true;
  changed_.notify_all();
  return true;
}

bool FakeDesktop::wait_thread_end(std::uint32_t thread_id, std::chrono::milliseconds limit) {
  {
    std::lock_guard lock(mutex_);
    auto it = threads_.find(thread_id);
    if (thread_id == 0 || it == threads_.end()) return true;
    it->second.released = true;
    changed_.notify_all();
  }
  // Never shorter than a minute: a loaded machine must not make the code under test give up.
  std::unique_lock lock(ended_mutex());
  return ended_changed().wait_for(lock, std::max<std::chrono::milliseconds>(limit, std::chrono::minutes(1)),
                                  [&] { return ended_ids().contains(thread_id); });
}

int FakeDesktop::queue_event(const ShowEvent& event) {
  const StoredWindow* w = find_window(event.window);
  const std::uint32_t pid = w ? w->window.pid : 0;
  if (pid == 0) return 0;
  int reached = 0;
  for (auto& [id, t] : threads_) {
    if (t.watching && t.installed && t.pid == pid) {
      t.queue.push_back(event);
      ++reached;
    }
  }
  changed_.notify_all();
  return reached;
}

int FakeDesktop::show_window(WindowId id) {
  std::lock_guard lock(mutex_);
  if (StoredWindow* w = find_window(id)) w->window.visible = true;
  return queue_event({id, 0, 0});
}

int FakeDesktop::send_show_event(const ShowEvent& event) {
  std::lock_guard lock(mutex_);
  return queue_event(event);
}

bool FakeDesktop::wait_events_handled(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    return std::all_of(threads_.begin(), threads_.end(),
                       [](const auto& kv) { return kv.second.queue.empty() && !kv.second.busy; });
  });
}

bool FakeDesktop::wait_watching(std::uint32_t pid, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    return std::any_of(threads_.begin(), threads_.end(),
                       [&](const auto& kv) { return kv.second.watching && kv.second.pid == pid; });
  });
}

bool FakeDesktop::watching(std::uint32_t pid) const {
  std::lock_guard lock(mutex_);
  return std::any_of(threads_.begin(), threads_.end(),
                     [&](const auto& kv) { return kv.second.watching && kv.second.pid == pid; });
}

std::vector<std::uint32_t> FakeDesktop::watched() const {
  std::lock_guard lock(mutex_);
  std::vector<std::uint32_t> out;
  for (const auto& [id, t] : threads_) {
    if (t.watching) out.push_back(t.pid);
  }
  return out;
}

void FakeDesktop::set_watch_install_fails(bool fails) {
  std::lock_guard lock(mutex_);
  watch_install_fails_ = fails;
}

void FakeDesktop::set_late_hook(bool late) {
  std::lock_guard lock(mutex_);
  late_hook_ = late;
}

void FakeDesktop::set_on_watch_start(std::function<void()> probe) {
  std::lock_guard lock(mutex_);
  on_watch_start_ = std::move(probe);
}

// --- Accessibility tree ------------------------------------------------------------------------

NodeId FakeDesktop::add_process_window(std::uint32_t pid, FakeNode node) {
  std::lock_guard lock(mutex_);
  const NodeId id = next_node_++;
  nodes_[id] = StoredNode{std::move(node), pid, {}, kRootNode, 0};
  nodes_.at(kRootNode).children.push_back(id);
  return id;
}

NodeId FakeDesktop::add_child(NodeId parent, FakeNode node) {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(parent);
  if (it == nodes_.end()) return -1;
  const NodeId id = next_node_++;
  it->second.children.push_back(id);
  nodes_[id] = StoredNode{std::move(node), it->second.pid, {}, parent, 0};
  return id;
}

void FakeDesktop::update_node(NodeId id, const std::function<void(FakeNode&)>& change) {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(id);
  if (it != nodes_.end()) change(it->second.node);
}

void FakeDesktop::remove_subtree(NodeId id) {
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return;
  const std::vector<NodeId> kids = it->second.children;
  nodes_.erase(it);
  for (NodeId k : kids) remove_subtree(k);
}

void FakeDesktop::remove_node(NodeId id) {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(id);
  if (id == kRootNode || it == nodes_.end()) return;
  auto parent = nodes_.find(it->second.parent);
  if (parent != nodes_.end()) std::erase(parent->second.children, id);
  remove_subtree(id);
}

FakeNode FakeDesktop::node(NodeId id) const {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(id);
  return it == nodes_.end() ? FakeNode{} : it->second.node;
}

std::vector<NodeId> FakeDesktop::presses() const {
  std::lock_guard lock(mutex_);
  return presses_;
}

int FakeDesktop::reads(NodeId id) const {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(id);
  return it == nodes_.end() ? 0 : it->second.reads;
}

void FakeDesktop::set_create_accessibility_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  create_error_ = std::move(error);
}

void FakeDesktop::set_root_fails(bool fails) {
  std::lock_guard lock(mutex_);
  root_fails_ = fails;
}

void FakeDesktop::set_true_condition_fails(bool fails) {
  std::lock_guard lock(mutex_);
  true_condition_fails_ = fails;
}

void FakeDesktop::set_process_windows_fails(std::uint32_t pid, bool fails) {
  std::lock_guard lock(mutex_);
  if (fails) {
    process_windows_fail_.insert(pid);
  } else {
    process_windows_fail_.erase(pid);
  }
}

FakeCounts FakeDesktop::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

Result<std::unique_ptr<platform::Accessibility>> FakeDesktop::create_accessibility() {
  std::lock_guard lock(mutex_);
  ++counts_.create_accessibility;
  if (create_error_) return fail(*create_error_);
  return std::make_unique<Access>(*this);
}

ScopedDesktop::ScopedDesktop(platform::Desktop& desktop) { platform::set_desktop_for_tests(&desktop); }
ScopedDesktop::~ScopedDesktop() { platform::set_desktop_for_tests(nullptr); }

}  // namespace norvane::testing
