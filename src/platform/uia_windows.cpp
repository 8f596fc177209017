/*
 * Implements the Accessibility seam over the COM UI Automation client. create_uia_accessibility
 * enters the multithreaded apartment, creates the CUIAutomation object, sets its time-outs and
 * wraps it in UiaAccessibility, which owns it and undoes the COM initialization when destroyed.
 * Elements and conditions are handed out as UiaElement and UiaCondition, each owning one COM
 * reference. The methods cast the seam's ElementRef and ConditionRef back to these types, so they
 * accept only objects made here. Each COM failure becomes an error text naming the call, and a
 * success that still yields a null pointer becomes a "no result" error.
 */
#include "platform/uia_windows.h"

#include <string_view>
#include <utility>

#include "platform/system.h"
#include "platform/wide_windows.h"

namespace norvane::platform::windows_desktop {
namespace {

// One reference to a COM interface, released when dropped.
template <class T>
class Com {
 public:
  Com() = default;
  explicit Com(T* p) : p_(p) {}
  ~Com() { reset(); }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  Com(Com&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Com& operator=(Com&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  // Any held reference is released before the slot is handed out, so an out-parameter call that
  // fills it cannot leak the old one.
  T** put() {
    reset();
    return &p_;
  }
  void reset() {
    // p_ is already null when Release runs, because std::exchange clears it first.
    if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
  }

 private:
  T* p_ = nullptr;
};

// The hand-declared patterns have C method tables.
template <class P>
struct PatternRef {
  // Owns one reference once pattern_of has filled p. It is released through the C table, because
  // these interfaces have no C++ methods.
  P* p = nullptr;
  ~PatternRef() {
    if (p != nullptr) p->lpVtbl->Release(p);
  }
};

class UiaElement final : public Element {
 public:
  // Adopts the caller's reference without AddRef. e must be non-null, because the destructor
  // releases it without a check; root and element_list test for null first.
  explicit UiaElement(IUIAutomationElement* e) : e_(e) {}
  ~UiaElement() override { e_->Release(); }
  UiaElement(const UiaElement&) = delete;
  UiaElement& operator=(const UiaElement&) = delete;
  IUIAutomationElement* get() const { return e_; }

 private:
  IUIAutomationElement* e_;
};

// An HRESULT is the system's error code as a signed number, as the other seam errors show theirs.
std::string failure(std::string_view what, HRESULT hr) {
  return std::string(what) + ": " + os_error_text(static_cast<int>(hr));
}

// A call that succeeded but gave nothing: the system has no code for it.
std::string nothing(std::string_view what) { return std::string(what) + ": no result"; }

class UiaCondition final : public Condition {
 public:
  // Same ownership as UiaElement: it adopts one reference, which must be non-null.
  explicit UiaCondition(IUIAutomationCondition* c) : c_(c) {}
  ~UiaCondition() override { c_->Release(); }
  UiaCondition(const UiaCondition&) = delete;
  UiaCondition& operator=(const UiaCondition&) = delete;
  IUIAutomationCondition* get() const { return c_; }

 private:
  IUIAutomationCondition* c_;
};

class UiaAccessibility final : public Accessibility {
 public:
  // uninitialize is true only when create_uia_accessibility's CoInitializeEx succeeded, so this
  // object must balance that call.
  UiaAccessibility(IUIAutomation* automation, bool uninitialize)
      : automation_(automation), uninitialize_(uninitialize) {}
  ~UiaAccessibility() override {
    // Release comes before CoUninitialize, so the last reference is dropped while COM is still
    // initialized on this thread.
    automation_.reset();
    if (uninitialize_) CoUninitialize();
  }
  UiaAccessibility(const UiaAccessibility&) = delete;
  UiaAccessibility& operator=(const UiaAccessibility&) = delete;

  Result<ElementRef> root() override {
    IUIAutomationElement* e = nullptr;
    HRESULT hr = automation_->GetRootElement(&e);
    if (FAILED(hr)) return std::unexpected(failure("GetRootElement", hr));
    if (e == nullptr) return std::unexpected(nothing("GetRootElement"));
    return std::make_shared<UiaElement>(e);
  }

  Result<std::vector<ElementRef>> process_windows(const ElementRef& root, std::uint32_t pid) override {
    auto condition = process_id_condition(*automation_.get(), pid);
    if (!condition) return std::unexpected(condition.error());
    // held adopts the condition's reference at once, so it is released whether FindAll succeeds or
    // fails.
    Com<IUIAutomationCondition> held(*condition);
    // TreeScope_Children looks only at root's direct children; with the element from root() these
    // are the top-level windows whose process id is pid.
    return find_all(root, TreeScope_Children, held.get());
  }

  Result<ConditionRef> true_condition() override {
    IUIAutomationCondition* any = nullptr;
    HRESULT hr = automation_->CreateTrueCondition(&any);
    if (FAILED(hr)) return std::unexpected(failure("CreateTrueCondition", hr));
    if (any == nullptr) return std::unexpected(nothing("CreateTrueCondition"));
    return std::make_shared<UiaCondition>(any);
  }

  Result<std::vector<ElementRef>> descendants(const ElementRef& element, const ConditionRef& condition) override {
    // The unchecked cast requires condition to be a UiaCondition, such as the one true_condition
    // returns.
    return find_all(element, TreeScope_Descendants, static_cast<const UiaCondition&>(*condition).get());
  }

  Result<std::string> class_name(const ElementRef& element) override {
    return text_of(element, &IUIAutomationElement::get_CurrentClassName, "CurrentClassName");
  }

  Result<ControlType> control_type(const ElementRef& element) override {
    CONTROLTYPEID id = 0;
    HRESULT hr = com_element(element)->get_CurrentControlType(&id);
    if (FAILED(hr)) return std::unexpected(failure("CurrentControlType", hr));
    // Control types not handled are mapped to ControlType::Other rather than reported as a
    // failure.
    return control_type_of(id);
  }

  Result<std::string> name(const ElementRef& element) override {
    return text_of(element, &IUIAutomationElement::get_CurrentName, "CurrentName");
  }

  Result<bool> enabled(const ElementRef& element) override {
    return flag_of(element, &IUIAutomationElement::get_CurrentIsEnabled, "CurrentIsEnabled");
  }

  Result<bool> offscreen(const ElementRef& element) override {
    return flag_of(element, &IUIAutomationElement::get_CurrentIsOffscreen, "CurrentIsOffscreen");
  }

  Result<WindowId> native_window(const ElementRef& element) override {
    UIA_HWND hwnd = nullptr;
    HRESULT hr = com_element(element)->get_CurrentNativeWindowHandle(&hwnd);
    if (FAILED(hr)) return std::unexpected(failure("CurrentNativeWindowHandle", hr));
    // The handle's bits are carried into WindowId through uintptr_t; a null handle is not treated
    // as an error here.
    return static_cast<WindowId>(reinterpret_cast<std::uintptr_t>(hwnd));
  }

  Result<bool> invoke(const ElementRef& element) override {
    PatternRef<IUIAutomationInvokePattern> pattern;
    // Any failure to get the pattern, including an element that lacks it, yields false and its
    // error text is dropped. Only a failing Invoke is returned as an error.
    if (!pattern_of(element, UIA_InvokePatternId, kIidInvokePattern, pattern)) return false;
    HRESULT hr = pattern.p->lpVtbl->Invoke(pattern.p);
    if (FAILED(hr)) return std::unexpected(failure("Invoke", hr));
    return true;
  }

  Result<RangeValue> range_value(const ElementRef& element) override {
    PatternRef<IUIAutomationRangeValuePattern> pattern;
    // Unlike invoke, a missing pattern here is an error.
    if (auto got = pattern_of(element, UIA_RangeValuePatternId, kIidRangeValuePattern, pattern); !got) {
      return std::unexpected(got.error());
    }
    const IUIAutomationRangeValuePatternVtbl& m = *pattern.p->lpVtbl;
    // Each read fails on its own into an empty optional, so one unreadable bound does not lose the
    // others.
    auto read = [&](HRESULT(STDMETHODCALLTYPE * get)(IUIAutomationRangeValuePattern*, double*))
        -> std::optional<double> {
      double v = 0.0;
      if (FAILED(get(pattern.p, &v))) return std::nullopt;
      return v;
    };
    // Aggregate initialization is positional, so the order value, minimum, maximum must match
    // RangeValue's member order.
    return RangeValue{read(m.get_CurrentValue), read(m.get_CurrentMinimum), read(m.get_CurrentMaximum)};
  }

 private:
  Result<std::vector<ElementRef>> find_all(const ElementRef& from, TreeScope scope, IUIAutomationCondition* condition) {
    IUIAutomationElementArray* found = nullptr;
    HRESULT hr = com_element(from)->FindAll(scope, condition, &found);
    if (FAILED(hr)) return std::unexpected(failure("FindAll", hr));
    // held releases the array after element_list has wrapped each element with a reference of its
    // own; element_list also reports a null array.
    Com<IUIAutomationElementArray> held(found);
    return element_list(found);
  }

  static Result<std::string> text_of(const ElementRef& element,
                                     HRESULT (STDMETHODCALLTYPE IUIAutomationElement::*get)(BSTR*),
                                     std::string_view what) {
    BSTR text = nullptr;
    // get points to one of IUIAutomationElement's BSTR getters and is called on this element's COM
    // object.
    HRESULT hr = (com_element(element)->*get)(&text);
    if (FAILED(hr)) return std::unexpected(failure(what, hr));
    std::string out = bstr_text(text);
    // The caller owns the returned BSTR, so it is freed once it has been copied. A null BSTR gives
    // empty text, and SysFreeString accepts null.
    SysFreeString(text);
    return out;
  }

  static Result<bool> flag_of(const ElementRef& element,
                              HRESULT (STDMETHODCALLTYPE IUIAutomationElement::*get)(BOOL*), std::string_view what) {
    BOOL value = FALSE;
    HRESULT hr = (com_element(element)->*get)(&value);
    if (FAILED(hr)) return std::unexpected(failure(what, hr));
    // Any nonzero BOOL counts as true, not only TRUE.
    return value != FALSE;
  }

  template <class P>
  static Status pattern_of(const ElementRef& element, PATTERNID id, const GUID& iid, PatternRef<P>& out) {
    void* raw = nullptr;
    HRESULT hr = com_element(element)->GetCurrentPatternAs(id, iid, &raw);
    if (FAILED(hr)) return std::unexpected(failure("GetCurrentPatternAs", hr));
    if (raw == nullptr) return std::unexpected(nothing("GetCurrentPatternAs"));
    // out takes over the reference GetCurrentPatternAs returned; its destructor releases it even
    // when the caller returns early.
    out.p = static_cast<P*>(raw);
    return {};
  }

  Com<IUIAutomation> automation_;
  bool uninitialize_;
};

}  // namespace

Result<std::unique_ptr<Accessibility>> create_uia_accessibility() {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // A thread already in another apartment keeps it; the object still works from there.
  const bool uninitialize = SUCCEEDED(hr);
  // RPC_E_CHANGED_MODE is the only failure let through, and uninitialize stays false for it
  // because a failed CoInitializeEx is not paired with CoUninitialize. S_FALSE counts as success
  // and is balanced like S_OK.
  if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) return std::unexpected(failure("CoInitializeEx", hr));
  IUIAutomation* automation = nullptr;
  hr = CoCreateInstance(CLSID_CUIAutomation, nullptr, CLSCTX_INPROC_SERVER, IID_IUIAutomation,
                        reinterpret_cast<void**>(&automation));
  // Covers both a failure that still filled the pointer and a success with a null object: whatever
  // came back is released and COM is uninitialized before returning.
  if (FAILED(hr) || automation == nullptr) {
    if (automation != nullptr) automation->Release();
    if (uninitialize) CoUninitialize();
    return std::unexpected(FAILED(hr) ? failure("CoCreateInstance(CUIAutomation)", hr)
                                      : nothing("CoCreateInstance(CUIAutomation)"));
  }
  // Where the time-outs cannot be set, the system's own (much longer) ones stay.
  (void)set_timeouts(*automation, kUiaTimeout);
  // UiaAccessibility's Com holder now owns automation and releases it.
  return std::make_unique<UiaAccessibility>(automation, uninitialize);
}

Status set_timeouts(IUIAutomation& automation, std::chrono::milliseconds limit) {
  Com<IUIAutomation2> second;
  // put() hands out second's slot, so the reference from QueryInterface is released when second
  // goes out of scope.
  HRESULT hr = automation.QueryInterface(IID_IUIAutomation2, reinterpret_cast<void**>(second.put()));
  if (FAILED(hr)) return std::unexpected(failure("IUIAutomation2", hr));
  if (second.get() == nullptr) return std::unexpected(nothing("IUIAutomation2"));
  const auto ms = static_cast<DWORD>(limit.count());
  // If the connection time-out is set and the transaction one then fails, the first stays set and
  // the error is still returned.
  if (hr = second->put_ConnectionTimeout(ms); FAILED(hr)) return std::unexpected(failure("ConnectionTimeout", hr));
  if (hr = second->put_TransactionTimeout(ms); FAILED(hr)) return std::unexpected(failure("TransactionTimeout", hr));
  return {};
}

// Only three ids are told apart; every other id, 0 included, becomes Other.
ControlType control_type_of(CONTROLTYPEID id) {
  switch (id) {
    case UIA_ButtonControlTypeId:
      return ControlType::Button;
    case UIA_TextControlTypeId:
      return ControlType::Text;
    case UIA_ProgressBarControlTypeId:
      return ControlType::ProgressBar;
    default:
      return ControlType::Other;
  }
}

std::string bstr_text(BSTR text) {
  if (text == nullptr) return {};
  // The length comes from SysStringLen rather than a terminating null, so embedded nulls are kept
  // in the text.
  return to_utf8(std::wstring_view(text, SysStringLen(text)));
}

Result<IUIAutomationCondition*> process_id_condition(IUIAutomation& automation, std::uint32_t pid) {
  VARIANT value;
  VariantInit(&value);
  // The property takes a signed 32-bit value, so pid keeps its bits: 4294967295 becomes -1.
  value.vt = VT_I4;
  value.lVal = static_cast<LONG>(pid);
  IUIAutomationCondition* condition = nullptr;
  // The condition is returned with the reference CreatePropertyCondition gave, and the caller must
  // release it, as process_windows does through Com.
  HRESULT hr = automation.CreatePropertyCondition(UIA_ProcessIdPropertyId, value, &condition);
  if (FAILED(hr)) return std::unexpected(failure("CreatePropertyCondition", hr));
  if (condition == nullptr) return std::unexpected(nothing("CreatePropertyCondition"));
  return condition;
}

Result<std::vector<ElementRef>> element_list(IUIAutomationElementArray* array) {
  if (array == nullptr) return std::unexpected(nothing("FindAll"));
  int length = 0;
  HRESULT hr = array->get_Length(&length);
  if (FAILED(hr)) return std::unexpected(failure("Length", hr));
  std::vector<ElementRef> out;
  // For a length of 0 or less nothing is reserved and the loop does not run, which gives an empty
  // list.
  out.reserve(length > 0 ? static_cast<std::size_t>(length) : 0);
  for (int i = 0; i < length; ++i) {
    IUIAutomationElement* e = nullptr;
    hr = array->GetElement(i, &e);
    // One failing or null element fails the whole list; elements already wrapped are released when
    // out is destroyed.
    if (FAILED(hr)) return std::unexpected(failure("GetElement", hr));
    if (e == nullptr) return std::unexpected(nothing("GetElement"));
    out.push_back(std::make_shared<UiaElement>(e));
  }
  return out;
}

IUIAutomationElement* com_element(const ElementRef& element) {
  // element must be a non-null UiaElement made by this backend, because the static_cast does not
  // check the type.
  return static_cast<const UiaElement&>(*element).get();
}

}  // namespace norvane::platform::windows_desktop
