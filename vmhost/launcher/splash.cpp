// The splash of the windowed launcher: a dialog holding one static control
// that shows the bitmap file beside the program while the image loads.
//
// The dialog lives from the start of the splash thread until WM_QUIT reaches
// its message loop (RySplashShutDown, once loading is over or on a failure).
// startSplash returns only once the thread has made its dialog and stored it
// in splashWindow (or has given up), so the shutdown always finds the window
// and no dialog is ever left up for the whole run. The bitmap file is checked fully before a
// bitmap is made from it: a file that is short, lies about its size, has an
// unknown information header or bits beyond its end shows no splash.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "common/bytes.h"
#include "launcher.h"

namespace {

constexpr size_t kFileHeader = 14;
constexpr size_t kMaxBitmapFile = 64u << 20;  // larger files are not splash screens
constexpr uint32_t kMaxSide = 32768;

std::mutex fileMutex;
std::string bitmapFile;

// Only the splash thread and its paint procedure touch these two.
HBITMAP splashBitmap = 0;
PFNWP formerStaticProc = nullptr;

std::atomic<bool> ended{false};
std::thread splashWorker;

// Set by the splash thread once splashWindow holds its dialog or it gave up.
std::mutex readyMutex;
std::condition_variable readyChanged;
bool dialogSettled = false;

void settle() {
  std::lock_guard<std::mutex> g(readyMutex);
  dialogSettled = true;
  readyChanged.notify_all();
}

std::atomic_ref<uintptr_t> windowOf(ImageRecord* image) {
  return std::atomic_ref<uintptr_t>(image->splashWindow);
}

bool knownHeaderSize(uint32_t cbFix) {
  return cbFix == 12 || cbFix == 16 || cbFix == 40 || cbFix == 52 || cbFix == 56 ||
         cbFix == 64 || cbFix == 108 || cbFix == 124;
}

bool knownBitCount(uint32_t n) {
  return n == 1 || n == 4 || n == 8 || n == 16 || n == 24 || n == 32;
}

}  // namespace

void setSplashBitmapFile(std::string_view path) {
  std::lock_guard<std::mutex> g(fileMutex);
  bitmapFile.assign(path);
}

bool parseSplashBitmap(const uint8_t* data, size_t size, BITMAPINFOHEADER2* header,
                       uint32_t* bitsOffset) {
  if (size < kFileHeader + 12) return false;
  if (data[0] != 'B' || data[1] != 'M') return false;
  if (kov::readLe32(data + 2) != size) return false;
  uint32_t offset = kov::readLe32(data + 10);
  const uint8_t* info = data + kFileHeader;
  uint32_t cbFix = kov::readLe32(info);
  if (!knownHeaderSize(cbFix) || kFileHeader + cbFix > size) return false;
  BITMAPINFOHEADER2 h{};
  h.cbFix = cbFix;
  if (cbFix == 12) {
    h.cx = kov::readLe16(info + 4);
    h.cy = kov::readLe16(info + 6);
    h.cPlanes = kov::readLe16(info + 8);
    h.cBitCount = kov::readLe16(info + 10);
  } else {
    h.cx = kov::readLe32(info + 4);
    h.cy = kov::readLe32(info + 8);
    h.cPlanes = kov::readLe16(info + 12);
    h.cBitCount = kov::readLe16(info + 14);
  }
  if (h.cx == 0 || h.cy == 0 || h.cx > kMaxSide || h.cy > kMaxSide) return false;
  if (h.cPlanes != 1 || !knownBitCount(h.cBitCount)) return false;
  uint64_t bits = PmBitmapBitsSize(h.cx, h.cy, h.cPlanes, h.cBitCount);
  if (bits == 0 || offset < kFileHeader + cbFix || uint64_t(offset) + bits > size) return false;
  *header = h;
  *bitsOffset = offset;
  return true;
}

extern "C" {

bool isPresentationManagerSession(void) { return WinQueryProcessType() == PROCESS_TYPE_PM; }

HBITMAP loadSplashBitmap(HPS hps) {
  std::string path;
  {
    std::lock_guard<std::mutex> g(fileMutex);
    path = bitmapFile;
  }
  if (path.empty()) return 0;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  HBITMAP hbm = 0;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      size_t(st.st_size) <= kMaxBitmapFile) {
    size_t size = size_t(st.st_size);
    std::vector<uint8_t> data(size);
    size_t got = 0;
    while (got < size) {
      ssize_t n = read(fd, data.data() + got, size - got);
      if (n <= 0) break;
      got += size_t(n);
    }
    BITMAPINFOHEADER2 header;
    uint32_t offset;
    if (got == size && parseSplashBitmap(data.data(), size, &header, &offset))
      hbm = GpiCreateBitmap(hps, &header, CBM_INIT, data.data() + offset, data.data() + kFileHeader);
  }
  close(fd);
  return hbm;
}

MRESULT splashPaintProc(HWND window, ULONG message, MPARAM parameter1, MPARAM parameter2) {
  if (message != WM_PAINT)
    return formerStaticProc ? formerStaticProc(window, message, parameter1, parameter2)
                            : WinDefWindowProc(window, message, parameter1, parameter2);
  RECTL rect;
  HPS hps = WinBeginPaint(window, 0, &rect);
  POINTL at{rect.xLeft, rect.yBottom};
  WinDrawBitmap(hps, splashBitmap, nullptr, &at, CLR_BACKGROUND, CLR_BACKGROUND, DBM_NORMAL);
  WinEndPaint(hps);
  return 0;
}

void splashThread(ImageRecord* image) {
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  HWND dialog = hmq ? WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, WinDefDlgProc, 0, SPLASH_DIALOG_ID,
                                 nullptr)
                    : 0;
  if (dialog) {
    windowOf(image).store(dialog);
    image->splashData = 0;
  }
  settle();
  if (dialog) {
    HWND control = WinWindowFromID(dialog, SPLASH_STATIC_ID);
    if (control) {
      formerStaticProc = WinSubclassWindow(control, splashPaintProc);
      HPS hps = WinGetPS(control);
      splashBitmap = loadSplashBitmap(hps);
      WinReleasePS(hps);
    }
    BITMAPINFOHEADER2 h{};
    if (splashBitmap && GpiQueryBitmapInfoHeader(splashBitmap, &h)) {
      LONG cx = LONG(h.cx), cy = LONG(h.cy);
      LONG fx = WinQuerySysValue(HWND_DESKTOP, SV_CXDLGFRAME);
      LONG fy = WinQuerySysValue(HWND_DESKTOP, SV_CYDLGFRAME);
      WinSetWindowPos(control, HWND_TOP, fx, fy, cx, cy, SWP_SIZE | SWP_MOVE);
      LONG w = cx + 2 * fx, hgt = cy + 2 * fy;
      LONG x = (WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN) - w) / 2;
      LONG y = (WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN) - hgt) / 2;
      WinSetWindowPos(dialog, HWND_TOP, x < 0 ? 0 : x, y < 0 ? 0 : y, w, hgt, SWP_SIZE | SWP_MOVE);
      WinShowWindow(dialog, TRUE);
      WinUpdateWindow(dialog);
      QMSG q;
      while (!ended.load() && WinGetMsg(hab, &q, 0, 0, 0)) WinDispatchMsg(hab, &q);
    }
    windowOf(image).store(0);
    image->splashData = 0;
    if (splashBitmap) GpiDeleteBitmap(splashBitmap);
    splashBitmap = 0;
    WinDestroyWindow(dialog);
  }
  if (hmq) WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
}

}  // extern "C"

bool startSplash(ImageRecord* image, std::string_view program) {
  std::string file = splashBitmapName(program);
  if (file.empty()) return false;
  setSplashBitmapFile(file);
  ended.store(false);
  {
    std::lock_guard<std::mutex> g(readyMutex);
    dialogSettled = false;
  }
  try {
    splashWorker = std::thread(splashThread, image);
  } catch (...) {
    return false;  // no thread: no splash, the image still starts
  }
  std::unique_lock<std::mutex> g(readyMutex);
  readyChanged.wait(g, [] { return dialogSettled; });
  return true;
}

void endSplash(ImageRecord* image) {
  if (!splashWorker.joinable()) return;
  ended.store(true);
  // The dialog exists by now (startSplash waited for it) unless the thread
  // could not make one; WM_QUIT ends its loop, `ended` keeps it from
  // waiting again should the message have been lost.
  RySplashShutDown(image);
  if (uintptr_t w = windowOf(image).load()) WinPostMsg(HWND(w), WM_QUIT, 0, 0);
  splashWorker.join();
}
