#pragma once

// Inside the Windows desktop backend only: the accessibility object over UI Automation.
//
// The COM interfaces come from a header that widl makes at build time from Wine's
// uiautomationclient.idl; the two pattern interfaces that file only names are declared here.

// clang-format off
#include <windows.h>
#include <ole2.h>
#include <uiautomationclient.h>
// clang-format on

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/desktop.h"

// ---- declared by hand: named but not defined by the interface definitions we generate from ----
// C layout (a pointer to a table of methods), so that each method's place in the table can be
// checked below.

struct IUIAutomationInvokePatternVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(IUIAutomationInvokePattern* self, REFIID riid, void** out);
  ULONG(STDMETHODCALLTYPE* AddRef)(IUIAutomationInvokePattern* self);
  ULONG(STDMETHODCALLTYPE* Release)(IUIAutomationInvokePattern* self);
  HRESULT(STDMETHODCALLTYPE* Invoke)(IUIAutomationInvokePattern* self);
};
interface IUIAutomationInvokePattern {
  const IUIAutomationInvokePatternVtbl* lpVtbl;
};

struct IUIAutomationRangeValuePatternVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(IUIAutomationRangeValuePattern* self, REFIID riid, void** out);
  ULONG(STDMETHODCALLTYPE* AddRef)(IUIAutomationRangeValuePattern* self);
  ULONG(STDMETHODCALLTYPE* Release)(IUIAutomationRangeValuePattern* self);
  HRESULT(STDMETHODCALLTYPE* SetValue)(IUIAutomationRangeValuePattern* self, double value);
  HRESULT(STDMETHODCALLTYPE* get_CurrentValue)(IUIAutomationRangeValuePattern* self, double* out);
  HRESULT(STDMETHODCALLTYPE* get_CurrentIsReadOnly)(IUIAutomationRangeValuePattern* self, BOOL* out);
  HRESULT(STDMETHODCALLTYPE* get_CurrentMaximum)(IUIAutomationRangeValuePattern* self, double* out);
  HRESULT(STDMETHODCALLTYPE* get_CurrentMinimum)(IUIAutomationRangeValuePattern* self, double* out);
  // The cached reads and the change steps that follow are not used.
};
interface IUIAutomationRangeValuePattern {
  const IUIAutomationRangeValuePatternVtbl* lpVtbl;
};

namespace norvane::platform::windows_desktop {

// The identifiers, written as the registry writes them; parsed when compiling.
consteval GUID guid_from_text(const char (&text)[37]) {
  auto hex = [&](std::size_t from, std::size_t digits) {
    std::uint64_t v = 0;
    for (std::size_t i = from; i < from + digits; ++i) {
      const char c = text[i];
      const int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : throw "not a hexadecimal digit";
      v = v * 16 + static_cast<std::uint64_t>(d);
    }
    return v;
  };
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') throw "not a GUID";
  GUID g{};
  g.Data1 = static_cast<unsigned long>(hex(0, 8));
  g.Data2 = static_cast<unsigned short>(hex(9, 4));
  g.Data3 = static_cast<unsigned short>(hex(14, 4));
  g.Data4[0] = static_cast<unsigned char>(hex(19, 2));
  g.Data4[1] = static_cast<unsigned char>(hex(21, 2));
  for (std::size_t i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<unsigned char>(hex(24 + 2 * i, 2));
  return g;
}

inline constexpr GUID kIidInvokePattern = guid_from_text("fb377fbe-8ea6-46d5-9c73-6499642d3059");
inline constexpr GUID kIidRangeValuePattern = guid_from_text("59213f4f-7346-49e5-b120-80555987a148");

static_assert(kIidInvokePattern.Data1 == 0xfb377fbe && kIidInvokePattern.Data4[7] == 0x59);
static_assert(kIidRangeValuePattern.Data1 == 0x59213f4f && kIidRangeValuePattern.Data4[7] == 0x48);
static_assert(sizeof(IUIAutomationInvokePattern) == sizeof(void*));
static_assert(sizeof(IUIAutomationRangeValuePattern) == sizeof(void*));
static_assert(offsetof(IUIAutomationInvokePatternVtbl, Invoke) == 3 * sizeof(void*));
static_assert(offsetof(IUIAutomationRangeValuePatternVtbl, get_CurrentValue) == 4 * sizeof(void*));
static_assert(offsetof(IUIAutomationRangeValuePatternVtbl, get_CurrentMaximum) == 6 * sizeof(void*));
static_assert(offsetof(IUIAutomationRangeValuePatternVtbl, get_CurrentMinimum) == 7 * sizeof(void*));

// The time-outs are set through IUIAutomation2, which the generated header must give as the
// extension of the object's first interface.
static_assert(std::is_base_of_v<IUIAutomation, IUIAutomation2>);

// The numbers of the generated header that the backend relies on.
static_assert(TreeScope_Children == 2 && TreeScope_Descendants == 4);
static_assert(UIA_ProcessIdPropertyId == 30002);
static_assert(UIA_InvokePatternId == 10000 && UIA_RangeValuePatternId == 10003);
static_assert(UIA_ButtonControlTypeId == 50000 && UIA_TextControlTypeId == 50020 &&
              UIA_ProgressBarControlTypeId == 50012);

// How long a call may wait for a program's answer: a hung Prism must not hold the job for the
// system's default of 20 s or more.
inline constexpr std::chrono::milliseconds kUiaTimeout{2000};

// COM in the multithreaded apartment on the calling thread, then the CUIAutomation object with
// its connection and transaction time-outs at kUiaTimeout.
Result<std::unique_ptr<Accessibility>> create_uia_accessibility();

// Sets both time-outs of the object (IUIAutomation2); an error where the system refuses.
Status set_timeouts(IUIAutomation& automation, std::chrono::milliseconds limit);

// ---- pieces with logic of their own, for the tests ----

ControlType control_type_of(CONTROLTYPEID id);

// UTF-8 of a BSTR; a null one is the empty text.
std::string bstr_text(BSTR text);

// The condition "process id equals pid".
Result<IUIAutomationCondition*> process_id_condition(IUIAutomation& automation, std::uint32_t pid);

// The elements of a search's result in index order, each holding a reference of its own. A null
// array, or a null element in it, is a failed search.
Result<std::vector<ElementRef>> element_list(IUIAutomationElementArray* array);

// The COM element behind an element that this backend gave.
IUIAutomationElement* com_element(const ElementRef& element);

}  // namespace norvane::platform::windows_desktop
