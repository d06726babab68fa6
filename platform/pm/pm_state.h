// pm_state.h: the stand-in's tables (queues, windows, presentation spaces,
// bitmaps) behind one process-wide mutex, and the trace writer.
//
// Invariants: every table is touched only with `pmLock` held; window and
// dialog procedures are always called with it released, since they call
// back into the stand-in. Handles are index + base, never 0.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "pm.h"

namespace pm {

struct Queue {
  bool used = false;
  uint64_t thread = 0;  // owning thread's id
  std::deque<QMSG> messages;
  std::condition_variable ready;
};

struct Window {
  bool used = false;
  ULONG id = 0;
  ULONG windowClass = 0;
  ULONG style = 0;
  HWND parent = 0;
  HWND owner = 0;
  HMQ queue = 0;
  PFNWP proc = nullptr;
  LONG x = 0, y = 0, cx = 0, cy = 0;
  bool visible = false;
};

struct PresentationSpace {
  bool used = false;
  HWND hwnd = 0;
  bool paint = false;  // from WinBeginPaint
};

struct Bitmap {
  bool used = false;
  BITMAPINFOHEADER2 header{};
  std::vector<BYTE> bits;
};

constexpr HMQ QueueBase = 0x100;
constexpr HWND WindowBase = 0x10000;
constexpr HPS PsBase = 0x200;
constexpr HBITMAP BitmapBase = 0x300;
constexpr size_t MaxQueues = 64;
constexpr size_t MaxWindows = 1024;
constexpr size_t MaxSpaces = 256;
constexpr size_t MaxBitmaps = 256;

std::mutex& pmLock();
std::vector<Queue>& queues();
std::vector<Window>& windows();
std::vector<PresentationSpace>& spaces();
std::vector<Bitmap>& bitmaps();

// Table entries by handle (lock held); null when the handle is not live.
Queue* queueOf(HMQ hmq);
Window* windowOf(HWND hwnd);
PresentationSpace* spaceOf(HPS hps);
Bitmap* bitmapOf(HBITMAP hbm);

// The calling thread's queue handle (0 when none).
HMQ& threadQueue();

// Appends one line to the trace file, when tracing is on. printf-style.
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "WxH" settings from the environment.
void sizeSetting(const char* name, LONG defaultW, LONG defaultH, LONG* w, LONG* h);

}  // namespace pm
