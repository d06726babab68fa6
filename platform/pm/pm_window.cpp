// Windows, dialogs from the host's dialog table, subclassing, positions,
// painting, the default procedures, system values and the process type.
// Windows are kept in a fixed table; a window belongs to the queue of the
// thread that created it, which is where WinPostMsg delivers.
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "pm_state.h"

namespace pm {

std::vector<Window>& windows() {
  // Built at full size on first use and not resized, so a Window pointer survives later newWindow
  // calls under the same lock; WinLoadDlg relies on this.
  static std::vector<Window> w(MaxWindows);
  return w;
}
std::vector<PresentationSpace>& spaces() {
  static std::vector<PresentationSpace> s(MaxSpaces);
  return s;
}
Window* windowOf(HWND hwnd) {
  // Handles run from 0x10000 for slot 0 to 0x103FF for slot 1023. Handle 0 falls below the base,
  // so a failed creation can be passed here and gives null.
  if (hwnd < WindowBase || hwnd >= WindowBase + MaxWindows) return nullptr;
  Window& w = windows()[hwnd - WindowBase];
  return w.used ? &w : nullptr;
}
PresentationSpace* spaceOf(HPS hps) {
  if (hps < PsBase || hps >= PsBase + MaxSpaces) return nullptr;
  PresentationSpace& p = spaces()[hps - PsBase];
  return p.used ? &p : nullptr;
}

namespace {

std::atomic<uint32_t> defaultCalls{0};
// -1 leaves the choice to PM_DESKTOP; 0 and 1 override the environment.
std::atomic<int32_t> desktopSetting{-1};
// Holds a pointer to the caller's table, not a copy, so the table must stay alive while it is set.
std::atomic<const PmDialogTemplate*> dialogTable{nullptr};

// Lock held.
HWND newWindow(ULONG id, ULONG cls, ULONG style, HWND parent, HWND owner, PFNWP proc) {
  auto& ws = windows();
  for (size_t i = 0; i < ws.size(); ++i) {
    if (!ws[i].used) {
      // Clears what a destroyed window left in the slot. The lowest free slot is taken, so a new
      // window can receive the handle of an old one.
      ws[i] = Window{};
      ws[i].used = true;
      ws[i].id = id;
      ws[i].windowClass = cls;
      ws[i].style = style;
      ws[i].parent = parent;
      ws[i].owner = owner;
      // Ties the window to the calling thread's queue at creation. A thread that makes its queue
      // afterwards leaves this at 0, and WinPostMsg to the window fails.
      ws[i].queue = threadQueue();
      ws[i].proc = proc;
      ws[i].visible = (style & WS_VISIBLE) != 0;
      return HWND(WindowBase + i);
    }
  }
  return 0;
}

const PmDialogTemplate* findDialog(ULONG id) {
  const PmDialogTemplate* t = dialogTable.load();
  // With no table set, the symbol is looked up among the globally visible ones of the process. The
  // result is not stored, so PmSetDialogResources(nullptr) brings this lookup back.
  if (!t) t = static_cast<const PmDialogTemplate*>(dlsym(RTLD_DEFAULT, "hostDialogResources"));
  if (!t) return nullptr;
  // An entry with id 0 ends the table, so a dialog cannot use id 0.
  for (; t->id != 0; ++t)
    if (t->id == id) return t;
  return nullptr;
}

HPS newSpace(HWND hwnd, bool paint) {
  // Unlike newWindow, this takes the lock itself and must be called without it.
  std::lock_guard<std::mutex> g(pmLock());
  auto& ss = spaces();
  for (size_t i = 0; i < ss.size(); ++i) {
    if (!ss[i].used) {
      ss[i] = PresentationSpace{true, hwnd, paint};
      return HPS(PsBase + i);
    }
  }
  return 0;
}

}  // namespace
}  // namespace pm

using namespace pm;

extern "C" {

MRESULT WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  defaultCalls.fetch_add(1);
  trace("WinDefWindowProc hwnd=%u msg=%u mp1=%u mp2=%u", hwnd, msg, mp1, mp2);
  return 0;
}

MRESULT WinDefDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  defaultCalls.fetch_add(1);
  trace("WinDefDlgProc hwnd=%u msg=%u mp1=%u mp2=%u", hwnd, msg, mp1, mp2);
  return 0;
}

uint32_t PmDefaultProcCalls(void) { return defaultCalls.load(); }

void PmSetDialogResources(const PmDialogTemplate* table) { dialogTable.store(table); }

// Finds the template, creates the frame and its controls under one lock, then traces and sends
// WM_INITDLG unlocked. An unknown id or a full table gives 0, and no message is sent.
HWND WinLoadDlg(HWND parent, HWND owner, PFNWP dlgProc, HMODULE module, ULONG id, void*) {
  const PmDialogTemplate* t = findDialog(id);
  HWND dlg = 0;
  if (t) {
    std::lock_guard<std::mutex> g(pmLock());
    dlg = newWindow(id, WC_FRAME, t->style, parent, owner, dlgProc ? dlgProc : WinDefDlgProc);
    if (dlg) {
      Window* w = windowOf(dlg);
      w->x = t->x, w->y = t->y, w->cx = t->cx, w->cy = t->cy;
      for (ULONG i = 0; i < t->controlCount; ++i) {
        const PmControlTemplate& c = t->controls[i];
        // Controls are made visible whatever their template says, so they paint as soon as the
        // dialog itself is shown. If the table is full, h is 0 and the control is skipped while
        // the dialog is still returned.
        HWND h = newWindow(c.id, c.windowClass, c.style | WS_VISIBLE, dlg, dlg, WinDefWindowProc);
        if (Window* cw = windowOf(h)) cw->x = c.x, cw->y = c.y, cw->cx = c.cx, cw->cy = c.cy;
      }
    }
  }
  trace("WinLoadDlg parent=%u module=%u id=%u hwnd=%u controls=%u", parent, module, id, dlg,
        t ? t->controlCount : 0);
  // Sent after the lock is released, because the procedure may call back into these functions, and
  // after the trace, so the load line precedes any the procedure writes.
  if (dlg) WinSendMsg(dlg, WM_INITDLG, 0, 0);
  return dlg;
}

HWND WinWindowFromID(HWND parent, ULONG id) {
  HWND found = 0;
  {
    // Searches direct children in slot order; with duplicate ids the lowest slot wins.
    std::lock_guard<std::mutex> g(pmLock());
    auto& ws = windows();
    for (size_t i = 0; i < ws.size(); ++i)
      if (ws[i].used && ws[i].parent == parent && ws[i].id == id) {
        found = HWND(WindowBase + i);
        break;
      }
  }
  trace("WinWindowFromID parent=%u id=%u hwnd=%u", parent, id, found);
  return found;
}

PFNWP WinSubclassWindow(HWND hwnd, PFNWP proc) {
  PFNWP old = nullptr;
  {
    std::lock_guard<std::mutex> g(pmLock());
    if (Window* w = windowOf(hwnd)) {
      // The old procedure is returned so that the new one can pass messages on to it; null means
      // the window was not live or had no procedure.
      old = w->proc;
      w->proc = proc;
    }
  }
  trace("WinSubclassWindow hwnd=%u ok=%u", hwnd, old ? 1u : 0u);
  return old;
}

// Runs the procedure at once on the calling thread, whichever queue the window belongs to, and
// returns its result. The lock covers the lookup alone, so the procedure may send further
// messages.
MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  PFNWP proc = nullptr;
  {
    std::lock_guard<std::mutex> g(pmLock());
    if (Window* w = windowOf(hwnd)) proc = w->proc;
  }
  return proc ? proc(hwnd, msg, mp1, mp2) : 0;
}

BOOL WinSetWindowPos(HWND hwnd, HWND behind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) {
  BOOL ok = FALSE;
  {
    std::lock_guard<std::mutex> g(pmLock());
    if (Window* w = windowOf(hwnd)) {
      ok = TRUE;
      // Fields whose flag is missing keep their values. Hide is applied after show, so a call with
      // both flags leaves the window hidden; `behind` goes to the trace and changes no state.
      if (fl & SWP_MOVE) w->x = x, w->y = y;
      if (fl & SWP_SIZE) w->cx = cx, w->cy = cy;
      if (fl & SWP_SHOW) w->visible = true;
      if (fl & SWP_HIDE) w->visible = false;
    }
  }
  trace("WinSetWindowPos hwnd=%u behind=%u x=%d y=%d cx=%d cy=%d fl=%u ok=%u", hwnd, behind, x, y,
        cx, cy, fl, ok);
  return ok;
}

BOOL WinShowWindow(HWND hwnd, BOOL show) {
  BOOL ok = FALSE;
  {
    std::lock_guard<std::mutex> g(pmLock());
    if (Window* w = windowOf(hwnd)) {
      w->visible = show != 0;
      ok = TRUE;
    }
  }
  trace("WinShowWindow hwnd=%u show=%u ok=%u", hwnd, show ? 1u : 0u, ok);
  return ok;
}

BOOL WinIsWindowVisible(HWND hwnd) {
  std::lock_guard<std::mutex> g(pmLock());
  Window* w = windowOf(hwnd);
  return w && w->visible ? TRUE : FALSE;
}

BOOL WinUpdateWindow(HWND hwnd) {
  // Collect the window and its visible children, then paint outside the lock.
  HWND targets[MaxWindows];
  // Stays 0 for a live but hidden window, whose visible children are then skipped as well; the
  // call still answers TRUE.
  size_t n = 0;
  {
    std::lock_guard<std::mutex> g(pmLock());
    Window* w = windowOf(hwnd);
    if (!w) return FALSE;
    if (w->visible) {
      targets[n++] = hwnd;
      auto& ws = windows();
      for (size_t i = 0; i < ws.size(); ++i)
        if (ws[i].used && ws[i].parent == hwnd && ws[i].visible) targets[n++] = HWND(WindowBase + i);
    }
  }
  trace("WinUpdateWindow hwnd=%u painted=%zu", hwnd, n);
  // WinSendMsg looks each handle up again, so a target destroyed by an earlier paint gets no
  // message unless its slot was taken again.
  for (size_t i = 0; i < n; ++i) WinSendMsg(targets[i], WM_PAINT, 0, 0);
  return TRUE;
}

BOOL WinQueryWindowRect(HWND hwnd, RECTL* rect) {
  std::lock_guard<std::mutex> g(pmLock());
  Window* w = windowOf(hwnd);
  if (!w) return FALSE;
  *rect = RECTL{0, 0, w->cx, w->cy};
  return TRUE;
}

BOOL WinDestroyWindow(HWND hwnd) {
  BOOL ok = FALSE;
  {
    std::lock_guard<std::mutex> g(pmLock());
    if (Window* w = windowOf(hwnd)) {
      w->used = false;
      ok = TRUE;
      auto& ws = windows();
      for (auto& c : ws)
        if (c.used && c.parent == hwnd) c.used = false;
    }
  }
  trace("WinDestroyWindow hwnd=%u ok=%u", hwnd, ok);
  return ok;
}

LONG WinQuerySysValue(HWND, LONG index) {
  LONG w, h;
  switch (index) {
    case SV_CXSCREEN:
    case SV_CYSCREEN:
      // Both values are read on each call and one is returned: PM_SCREEN=800x600 answers 800 for
      // SV_CXSCREEN and 600 for SV_CYSCREEN. An unset or malformed value gives 1024 by 768.
      sizeSetting("PM_SCREEN", 1024, 768, &w, &h);
      return index == SV_CXSCREEN ? w : h;
    case SV_CXDLGFRAME:
    case SV_CYDLGFRAME:
      sizeSetting("PM_DLGFRAME", 3, 3, &w, &h);
      return index == SV_CXDLGFRAME ? w : h;
    default:
      return 0;
  }
}

HPS WinBeginPaint(HWND hwnd, HPS, RECTL* rect) {
  // The rectangle is filled before newSpace, and no lock is held here, since both calls take it
  // themselves.
  if (rect && !WinQueryWindowRect(hwnd, rect)) *rect = RECTL{0, 0, 0, 0};
  HPS hps = newSpace(hwnd, true);
  trace("WinBeginPaint hwnd=%u hps=%u", hwnd, hps);
  return hps;
}

BOOL WinEndPaint(HPS hps) {
  BOOL ok = FALSE;
  {
    std::lock_guard<std::mutex> g(pmLock());
    if (PresentationSpace* p = spaceOf(hps)) {
      // Frees the slot, so the next space created may receive the same handle.
      p->used = false;
      ok = TRUE;
    }
  }
  trace("WinEndPaint hps=%u ok=%u", hps, ok);
  return ok;
}

HPS WinGetPS(HWND hwnd) {
  HPS hps = newSpace(hwnd, false);
  trace("WinGetPS hwnd=%u hps=%u", hwnd, hps);
  return hps;
}

BOOL WinReleasePS(HPS hps) {
  BOOL ok = FALSE;
  {
    std::lock_guard<std::mutex> g(pmLock());
    if (PresentationSpace* p = spaceOf(hps)) {
      p->used = false;
      ok = TRUE;
    }
  }
  trace("WinReleasePS hps=%u ok=%u", hps, ok);
  return ok;
}

ULONG WinQueryProcessType(void) {
  int32_t s = desktopSetting.load();
  if (s < 0) {
    const char* env = getenv("PM_DESKTOP");
    // Exactly "1" selects the desktop; an unset variable or other text, such as "01", does not.
    s = env && strcmp(env, "1") == 0;
  }
  return s ? PROCESS_TYPE_PM : PROCESS_TYPE_VIO;
}

// Folds the argument to the three stored states: -5 becomes -1, 7 becomes 1.
void PmSetDesktop(int32_t on) { desktopSetting.store(on < 0 ? -1 : (on ? 1 : 0)); }

}  // extern "C"
