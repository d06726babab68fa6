// pm_langinfo.h: language attributes of windows in the headless window-system
// stand-in (the bidirectional attribute word of a window).
//
// WinSetLangInfo sets the bits of `attributes` selected by `mask` in the
// window's attribute word of the given type: word := (word & ~mask) |
// (attributes & mask). `option` and `reserved` are recorded, not
// interpreted. It answers TRUE, or FALSE when hwnd is not a live window or
// a failure was scripted. Each call is traced as
//   "WinSetLangInfo hwnd=<h> type=<t> attrs=<a> mask=<m> option=<o> reserved=<r> ok=<0|1>"
// with every number in decimal.
#pragma once
#include "pm.h"

// The attribute type of the bidirectional attribute word.
#define PM_LANGINFO_BIDI_ATTRIBUTES 32u

#ifdef __cplusplus
extern "C" {
#endif

BOOL WinSetLangInfo(HWND hwnd, ULONG type, ULONG attributes, ULONG mask, ULONG option,
                    ULONG reserved);

// ---- stand-in controls (tests) ---------------------------------------------

// The window's attribute word of `type` (0 when never set); FALSE when hwnd
// is not a live window.
BOOL PmQueryLangInfo(HWND hwnd, ULONG type, ULONG* attributes);
// 1: WinSetLangInfo fails (answers FALSE, changes nothing) until reset with 0.
void PmFailLangInfo(int32_t fail);
// Number of WinSetLangInfo calls so far.
uint32_t PmLangInfoCalls(void);

#ifdef __cplusplus
}
#endif
