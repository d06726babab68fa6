// pm_langinfo.cpp: per-window language attribute words for the stand-in.
// Words are kept by (window handle, type) beside the window table, under the
// stand-in's lock. The window table reuses the slot (and so the handle) of a
// destroyed window, and the word kept for that handle then stays with it.
#include <map>
#include <utility>

#include "pm_langinfo.h"
#include "pm_state.h"

namespace {

std::map<std::pair<HWND, ULONG>, ULONG>& words() {
  static std::map<std::pair<HWND, ULONG>, ULONG> w;
  return w;
}
bool failing = false;
uint32_t callCount = 0;

}  // namespace

extern "C" BOOL WinSetLangInfo(HWND hwnd, ULONG type, ULONG attributes, ULONG mask, ULONG option,
                               ULONG reserved) {
  BOOL ok = FALSE;
  {
    std::lock_guard<std::mutex> g(pm::pmLock());
    ++callCount;
    if (pm::windowOf(hwnd) && !failing) {
      ULONG& word = words()[{hwnd, type}];
      word = (word & ~mask) | (attributes & mask);
      ok = TRUE;
    }
  }
  pm::trace("WinSetLangInfo hwnd=%u type=%u attrs=%u mask=%u option=%u reserved=%u ok=%u", hwnd,
            type, attributes, mask, option, reserved, ok);
  return ok;
}

extern "C" BOOL PmQueryLangInfo(HWND hwnd, ULONG type, ULONG* attributes) {
  std::lock_guard<std::mutex> g(pm::pmLock());
  if (!pm::windowOf(hwnd)) return FALSE;
  auto it = words().find({hwnd, type});
  ULONG v = it != words().end() ? it->second : 0;
  if (attributes) *attributes = v;
  return TRUE;
}

extern "C" void PmFailLangInfo(int32_t fail) {
  std::lock_guard<std::mutex> g(pm::pmLock());
  failing = fail != 0;
}

extern "C" uint32_t PmLangInfoCalls(void) {
  std::lock_guard<std::mutex> g(pm::pmLock());
  return callCount;
}
