// Tests of the headless window-system stand-in: queues across threads, the
// dialog table, subclassing and painting, bitmaps and the trace file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pm.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

const PmControlTemplate kControls[] = {{112, WC_STATIC, SS_BITMAP, 0, 0, 0, 0},
                                       {113, WC_STATIC, SS_TEXT, 0, 0, 10, 10}};
// Dialog 100 has two controls and no WS_VISIBLE, so it starts hidden; the entry with id 0 ends the
// table.
const PmDialogTemplate kDialogs[] = {{100, FS_DLGBORDER, 0, 0, 0, 0, 2, kControls},
                                     {0, 0, 0, 0, 0, 0, 0, nullptr}};

TEST(PmQueue, PostFromAnotherThreadWakesGetMsgAndQuitEndsTheLoop) {
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  ASSERT_NE(hmq, 0u);
  EXPECT_EQ(WinCreateMsgQueue(hab, 0), 0u);  // one queue per thread
  // The three posts come from one thread, so they arrive in order. WM_QUIT makes WinGetMsg answer
  // FALSE, which is why it is missing from the expected list.
  std::thread poster([hmq] {
    WinPostQueueMsg(hmq, WM_NULL, 0, 0);
    WinPostQueueMsg(hmq, WM_USER, 7, 8);
    WinPostQueueMsg(hmq, WM_QUIT, 0, 0);
  });
  std::vector<ULONG> got;
  QMSG q;
  while (WinGetMsg(hab, &q, 0, 0, 0)) got.push_back(q.msg);
  poster.join();
  EXPECT_EQ(got, (std::vector<ULONG>{WM_NULL, WM_USER}));
  EXPECT_TRUE(WinDestroyMsgQueue(hmq));
  EXPECT_FALSE(WinPostQueueMsg(hmq, WM_NULL, 0, 0));  // a destroyed queue takes nothing
  EXPECT_EQ(PmQueueLength(hmq), -1);
  WinTerminate(hab);
}

MRESULT paintCounter(HWND, ULONG msg, MPARAM, MPARAM);
int paints = 0;
// Takes and ends a presentation space inside the procedure. Both calls take pmLock, so this would
// deadlock if messages were delivered with the lock held.
MRESULT paintCounter(HWND hwnd, ULONG msg, MPARAM, MPARAM) {
  if (msg == WM_PAINT) {
    RECTL r;
    HPS hps = WinBeginPaint(hwnd, 0, &r);
    EXPECT_NE(hps, 0u);
    WinEndPaint(hps);
    ++paints;
  }
  return 0;
}

TEST(PmDialog, LoadsFromTableSubclassesPositionsPaintsAndTraces) {
  std::string tracePath = "/tmp/pm_test_trace_" + std::to_string(getpid());
  // The trace is opened for appending, so a file left by an earlier process with the same id would
  // mix its lines into the checks.
  unlink(tracePath.c_str());
  PmSetTraceFile(tracePath.c_str());
  PmSetDialogResources(kDialogs);
  HAB hab = WinInitialize(0);
  // The queue must exist before the dialog is loaded, because each window records its thread's
  // queue at creation and WinPostMsg below depends on it.
  HMQ hmq = WinCreateMsgQueue(hab, 0);

  // Id 101 is not in the table; the failed load still leaves a trace line, checked at the end.
  EXPECT_EQ(WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, WinDefDlgProc, 0, 101, nullptr), 0u);
  HWND dlg = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, WinDefDlgProc, 0, 100, nullptr);
  ASSERT_NE(dlg, 0u);
  EXPECT_FALSE(WinIsWindowVisible(dlg));  // no WS_VISIBLE in the template
  HWND st = WinWindowFromID(dlg, 112);
  ASSERT_NE(st, 0u);
  EXPECT_EQ(WinWindowFromID(dlg, 999), 0u);
  PFNWP old = WinSubclassWindow(st, paintCounter);
  EXPECT_EQ(old, &WinDefWindowProc);

  ASSERT_TRUE(WinSetWindowPos(st, HWND_TOP, 3, 4, 50, 60, SWP_SIZE | SWP_MOVE));
  RECTL r;
  ASSERT_TRUE(WinQueryWindowRect(st, &r));
  EXPECT_EQ(r.xRight, 50);
  EXPECT_EQ(r.yTop, 60);

  paints = 0;
  WinUpdateWindow(dlg);  // hidden: nothing painted
  EXPECT_EQ(paints, 0);
  WinShowWindow(dlg, TRUE);
  WinUpdateWindow(dlg);
  // The dialog and both controls are sent WM_PAINT, but control 112 alone has the counting
  // procedure, hence one.
  EXPECT_EQ(paints, 1);

  // WinPostMsg reaches the window's queue and WinDispatchMsg its procedure.
  ASSERT_TRUE(WinPostMsg(st, WM_PAINT, 0, 0));
  QMSG q;
  // WinPeekMsg does not wait, so a message that failed to arrive makes the test fail instead of
  // hang.
  ASSERT_TRUE(WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE));
  WinDispatchMsg(hab, &q);
  EXPECT_EQ(paints, 2);

  WinDestroyWindow(dlg);
  EXPECT_EQ(WinWindowFromID(dlg, 112), 0u);  // children go with the dialog
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  // Null drops the file set above and hands the choice back to PM_TRACE. This comes before the
  // file is read.
  PmSetTraceFile(nullptr);
  PmSetDialogResources(nullptr);

  std::string t = readFile(tracePath);
  // HWND_DESKTOP prints as 1 in the trace, and HWND_TOP as 3 in the position line below.
  EXPECT_NE(t.find("WinLoadDlg parent=1 module=0 id=101 hwnd=0 controls=0"), std::string::npos) << t;
  EXPECT_NE(t.find("WinLoadDlg parent=1 module=0 id=100 hwnd=" + std::to_string(dlg) +
                   " controls=2"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("WinSetWindowPos hwnd=" + std::to_string(st) + " behind=3 x=3 y=4 cx=50 cy=60"),
            std::string::npos)
      << t;
  unlink(tracePath.c_str());
}

TEST(PmBitmap, BitsSizeAndCreateQueryDelete) {
  // The cases sit at the edges of the padding: 32 pixels at 1 bit fill one word, so two rows take
  // 8 bytes, while 33 pixels need two words for a single row. Zero in a dimension or in planes
  // gives 0, as does 65535 x 65535 at 32 bits, whose 262140-byte rows add up to more than 32 bits
  // can hold.
  struct Case {
    ULONG cx, cy, planes, bits, want;
  } cases[] = {{1, 1, 1, 1, 4},     {32, 2, 1, 1, 8},      {33, 1, 1, 1, 8}, {3, 2, 1, 24, 24},
               {0, 5, 1, 8, 0},     {5, 0, 1, 8, 0},       {5, 5, 0, 8, 0},  {65535, 65535, 1, 32, 0}};
  for (auto& c : cases)
    EXPECT_EQ(PmBitmapBitsSize(c.cx, c.cy, c.planes, c.bits), c.want) << c.cx << "x" << c.cy;

  // Four 8-bit pixels fill one word exactly, so three rows take 12 bytes.
  std::vector<BYTE> bits(PmBitmapBitsSize(4, 3, 1, 8), 0x5A);
  BITMAPINFOHEADER2 h{40, 4, 3, 1, 8};
  // Live bitmaps are compared with this starting count, so any left by other tests do not matter.
  uint32_t before = PmLiveBitmaps();
  HBITMAP hbm = GpiCreateBitmap(0, &h, CBM_INIT, bits.data(), nullptr);
  ASSERT_NE(hbm, 0u);
  EXPECT_EQ(PmLiveBitmaps(), before + 1);
  BITMAPINFOHEADER2 q{};
  ASSERT_TRUE(GpiQueryBitmapInfoHeader(hbm, &q));
  EXPECT_EQ(q.cx, 4u);
  EXPECT_EQ(q.cy, 3u);
  EXPECT_TRUE(GpiDeleteBitmap(hbm));
  // The second delete finds the slot unused and is refused.
  EXPECT_FALSE(GpiDeleteBitmap(hbm));
  EXPECT_EQ(PmLiveBitmaps(), before);
  // Zero width makes the size 0, so creation is refused although the pixel pointer is valid.
  BITMAPINFOHEADER2 empty{40, 0, 3, 1, 8};
  EXPECT_EQ(GpiCreateBitmap(0, &empty, CBM_INIT, bits.data(), nullptr), 0u);
}

TEST(PmProcess, TypeFollowsTheDesktopSetting) {
  PmSetDesktop(1);
  EXPECT_EQ(WinQueryProcessType(), ULONG(PROCESS_TYPE_PM));
  PmSetDesktop(0);
  EXPECT_EQ(WinQueryProcessType(), ULONG(PROCESS_TYPE_VIO));
  // Hands the choice back to PM_DESKTOP, so the override does not leak into tests that run later
  // in this process.
  PmSetDesktop(-1);
}

}  // namespace
