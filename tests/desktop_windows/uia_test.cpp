// The UI Automation backend's own mapping: control types, system strings, the
// process-id condition and the reading of a search's result. Wine's UI Automation finds no child
// elements and supports no patterns, so what needs a real tree is left to Windows itself.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop_windows/support.h"
#include "platform/uia_windows.h"

namespace norvane::platform::windows_desktop {
namespace {

TEST(UiaMapping, ControlTypes) {
  const struct {
    CONTROLTYPEID id;
    ControlType type;
  } cases[] = {
      {UIA_ButtonControlTypeId, ControlType::Button},
      {UIA_TextControlTypeId, ControlType::Text},
      {UIA_ProgressBarControlTypeId, ControlType::ProgressBar},
      {UIA_EditControlTypeId, ControlType::Other},
      {UIA_WindowControlTypeId, ControlType::Other},
      {UIA_SplitButtonControlTypeId, ControlType::Other},
      {0, ControlType::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(control_type_of(c.id), c.type) << c.id;
}

TEST(UiaMapping, SystemStringsBecomeUtf8) {
  EXPECT_EQ(bstr_text(nullptr), "");
  const struct {
    std::wstring units;
    std::string utf8;
  } cases[] = {
      {L"", ""},
      {L"ProgressDialog", "ProgressDialog"},
      {L"Microsoft \uacc4\uc815 \ucd94\uac00", "Microsoft 계정 추가"},
      {std::wstring(L"a\0b", 3), std::string("a\0b", 3)},  // the length counts, not a zero unit
      {L"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::wstring(1, wchar_t(0xD800)) + L"x", "\xEF\xBF\xBDx"},  // an unpaired surrogate
  };
  for (const auto& c : cases) {
    BSTR s = SysAllocStringLen(c.units.data(), static_cast<UINT>(c.units.size()));
    EXPECT_EQ(bstr_text(s), c.utf8);
    SysFreeString(s);
  }
}

// ---- a search's result, from a stand-in element array ----

// An element that only counts its references: the reading of an array never calls anything else
// on it. COM's layout (a pointer to the method table first) is what the backend sees.
struct CountedElement {
  struct Table {
    void* query_interface;
    ULONG(STDMETHODCALLTYPE* add_ref)(CountedElement*);
    ULONG(STDMETHODCALLTYPE* release)(CountedElement*);
  };
  static ULONG STDMETHODCALLTYPE add_ref(CountedElement* self) { return static_cast<ULONG>(++self->refs); }
  static ULONG STDMETHODCALLTYPE release(CountedElement* self) { return static_cast<ULONG>(--self->refs); }
  static constexpr Table kTable{nullptr, add_ref, release};

  const Table* table = &kTable;
  long refs = 1;
  IUIAutomationElement* com() { return reinterpret_cast<IUIAutomationElement*>(this); }
};

class StandinArray final : public IUIAutomationElementArray {
 public:
  // Each entry: an element, or null for a slot that reads as null; `fail_at` fails that read.
  StandinArray(std::vector<CountedElement*> items, HRESULT length_result = S_OK, int fail_at = -1)
      : items_(std::move(items)), length_result_(length_result), fail_at_(fail_at) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE get_Length(int* length) override {
    if (FAILED(length_result_)) return length_result_;
    *length = static_cast<int>(items_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetElement(int index, IUIAutomationElement** element) override {
    *element = nullptr;
    if (index == fail_at_) return E_FAIL;
    CountedElement* e = items_.at(static_cast<std::size_t>(index));
    if (e == nullptr) return S_OK;
    CountedElement::add_ref(e);
    *element = e->com();
    return S_OK;
  }

 private:
  std::vector<CountedElement*> items_;
  HRESULT length_result_;
  int fail_at_;
};

TEST(UiaSearchResult, ElementsInIndexOrderEachHeldOnceAndLetGo) {
  CountedElement a, b, c;
  StandinArray array({&a, &b, &c});
  {
    auto list = element_list(&array);
    ASSERT_TRUE(list.has_value()) << list.error();
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ(com_element((*list)[0]), a.com());
    EXPECT_EQ(com_element((*list)[1]), b.com());
    EXPECT_EQ(com_element((*list)[2]), c.com());
    EXPECT_EQ(a.refs, 2);
  }
  EXPECT_EQ(a.refs, 1);
  EXPECT_EQ(b.refs, 1);
  EXPECT_EQ(c.refs, 1);

  StandinArray empty({});
  auto none = element_list(&empty);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST(UiaSearchResult, ANullArrayOrElementOrAFailedReadIsAFailedSearch) {
  CountedElement a, b;
  StandinArray null_second({&a, nullptr, &b});
  StandinArray failing_second({&a, &b}, S_OK, 1);
  StandinArray failing_length({&a}, E_FAIL);
  const struct {
    const char* name;
    IUIAutomationElementArray* array;
  } cases[] = {
      {"null array", nullptr},
      {"null element", &null_second},
      {"element read fails", &failing_second},
      {"length read fails", &failing_length},
  };
  for (const auto& c : cases) {
    auto list = element_list(c.array);
    ASSERT_FALSE(list.has_value()) << c.name;
    EXPECT_FALSE(list.error().empty()) << c.name;
    // What was read before the failure is let go again.
    EXPECT_EQ(a.refs, 1) << c.name;
    EXPECT_EQ(b.refs, 1) << c.name;
  }
}

// ---- the system's UI Automation object ----

using testing::desktop_windows::wine_lacks;

class SystemAutomation : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = create_uia_accessibility();
    if (!created && testing::desktop_windows::wine_version()) {
      GTEST_SKIP() << "this Wine has no CUIAutomation (Wine 8 registers none): " << created.error();
    }
    ASSERT_TRUE(created.has_value()) << created.error();
    accessibility_ = std::move(*created);
    // A second object for the raw condition: the backend keeps its own to itself.
    ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_CUIAutomation, nullptr, CLSCTX_INPROC_SERVER, IID_IUIAutomation,
                                           reinterpret_cast<void**>(&automation_))));
  }
  void TearDown() override {
    if (automation_ != nullptr) automation_->Release();
    accessibility_.reset();
  }

  std::unique_ptr<Accessibility> accessibility_;
  IUIAutomation* automation_ = nullptr;
};

TEST_F(SystemAutomation, ProcessConditionComparesTheProcessIdPropertyWithAFourByteInteger) {
  for (std::uint32_t pid : {4u, 4242u, 0xFFFFFFF0u}) {
    auto condition = process_id_condition(*automation_, pid);
    if (!condition && wine_lacks(condition.error())) GTEST_SKIP() << "Wine: " << condition.error();
    ASSERT_TRUE(condition.has_value()) << condition.error();
    IUIAutomationPropertyCondition* property = nullptr;
    ASSERT_TRUE(SUCCEEDED((*condition)->QueryInterface(IID_IUIAutomationPropertyCondition,
                                                       reinterpret_cast<void**>(&property))));
    PROPERTYID id = 0;
    VARIANT value;
    VariantInit(&value);
    EXPECT_TRUE(SUCCEEDED(property->get_PropertyId(&id)));
    EXPECT_EQ(id, UIA_ProcessIdPropertyId);
    EXPECT_TRUE(SUCCEEDED(property->get_PropertyValue(&value)));
    EXPECT_EQ(value.vt, VT_I4);
    EXPECT_EQ(static_cast<std::uint32_t>(value.lVal), pid);
    VariantClear(&value);
    property->Release();
    (*condition)->Release();
  }
}

TEST_F(SystemAutomation, CallsWaitAtMostTwoSecondsForAProgramsAnswer) {
  auto set = set_timeouts(*automation_, kUiaTimeout);
  // Wine 10's object has no IUIAutomation2 (E_NOINTERFACE); Windows has it since Windows 8.
  if (!set && (wine_lacks(set.error()) ||
               (testing::desktop_windows::wine_version() && set.error().ends_with("(os error -2147467262)")))) {
    GTEST_SKIP() << "Wine: " << set.error();
  }
  ASSERT_TRUE(set.has_value()) << set.error();
  IUIAutomation2* second = nullptr;
  ASSERT_TRUE(SUCCEEDED(automation_->QueryInterface(IID_IUIAutomation2, reinterpret_cast<void**>(&second))));
  DWORD connection = 0, transaction = 0;
  EXPECT_TRUE(SUCCEEDED(second->get_ConnectionTimeout(&connection)));
  EXPECT_TRUE(SUCCEEDED(second->get_TransactionTimeout(&transaction)));
  second->Release();
  EXPECT_EQ(connection, 2000u);
  EXPECT_EQ(transaction, 2000u);
}

TEST_F(SystemAutomation, RootIsTheDesktop) {
  auto root = accessibility_->root();
  ASSERT_TRUE(root.has_value()) << root.error();
  auto type = accessibility_->control_type(*root);
  ASSERT_TRUE(type.has_value()) << type.error();
  EXPECT_EQ(*type, ControlType::Other);  // a pane
  auto window = accessibility_->native_window(*root);
  if (!window && wine_lacks(window.error())) GTEST_SKIP() << "Wine: " << window.error();
  ASSERT_TRUE(window.has_value()) << window.error();
  EXPECT_EQ(*window, static_cast<WindowId>(reinterpret_cast<std::uintptr_t>(GetDesktopWindow())));
}

}  // namespace
}  // namespace norvane::platform::windows_desktop
