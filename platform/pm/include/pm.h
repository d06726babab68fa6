// pm.h: the headless stand-in for the Presentation Manager window system.
//
// It stands in for an outside component that Linux lacks, and offers only
// the calls the system's own code makes: anchor blocks, message queues and
// posting, the default window and dialog procedures, dialogs with controls
// built from the host program's dialog table, subclassing, window positions
// and visibility, painting with presentation spaces, bitmaps created from a
// bitmap file's bits, system values, and the process type.
//
// Nothing is drawn. Every call can be traced: with PM_TRACE=<file> each call
// appends one line "<Call> key=value ..." to that file (numbers in decimal),
// which process tests read. Settings (environment):
//   PM_DESKTOP=1         the process counts as a Presentation Manager
//                        process (type 3); otherwise it is a console one (2)
//   PM_SCREEN=WxH        screen size (default 1024x768)
//   PM_DLGFRAME=WxH      dialog frame size (default 3x3)
//
// Handles are small 32-bit numbers, never pointers, so they fit the 32-bit
// words in which images keep them; 0 is never a valid handle.
#pragma once
#include <stdint.h>

typedef uint32_t ULONG;
typedef int32_t LONG;
typedef uint32_t BOOL;
typedef uint8_t BYTE;
typedef uint32_t HAB;      // anchor block
typedef uint32_t HMQ;      // message queue
typedef uint32_t HWND;     // window
typedef uint32_t HPS;      // presentation space
typedef uint32_t HBITMAP;  // bitmap
typedef uint32_t HMODULE;  // resource module; 0: the program itself
typedef uint32_t MPARAM;   // message parameter (a 32-bit word)
typedef uint32_t MRESULT;  // window procedure result (a 32-bit word)

#ifndef TRUE
#define TRUE 1u
#define FALSE 0u
#endif

typedef MRESULT (*PFNWP)(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

#define HWND_DESKTOP ((HWND)1)
#define HWND_TOP ((HWND)3)

// Messages.
#define WM_NULL 0x0000u
#define WM_CREATE 0x0001u
#define WM_DESTROY 0x0002u
#define WM_PAINT 0x0023u
#define WM_QUIT 0x002Au
#define WM_INITDLG 0x003Bu
#define WM_USER 0x1000u

// Window classes of dialog controls and frames.
#define WC_FRAME ((ULONG)1)
#define WC_STATIC ((ULONG)5)

// Window styles.
#define WS_VISIBLE 0x80000000u
#define FS_DLGBORDER 0x00000004u
#define SS_TEXT 0x00000001u
#define SS_BITMAP 0x00000004u

// WinSetWindowPos flags.
#define SWP_SIZE 0x0001u
#define SWP_MOVE 0x0002u
#define SWP_SHOW 0x0008u
#define SWP_HIDE 0x0010u

// System values.
#define SV_CXSCREEN 20
#define SV_CYSCREEN 21
#define SV_CXDLGFRAME 9
#define SV_CYDLGFRAME 10

// WinDrawBitmap flags and colours.
#define DBM_NORMAL 0x0000u
#define DBM_STRETCH 0x0004u
#define CLR_BACKGROUND (-2)
#define CLR_NEUTRAL (-3)

// GpiCreateBitmap option.
#define CBM_INIT 0x0004u

// WinPeekMsg option.
#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u

// WinQueryProcessType answers.
#define PROCESS_TYPE_VIO 2
#define PROCESS_TYPE_PM 3

struct POINTL {
  LONG x;
  LONG y;
};
struct RECTL {
  LONG xLeft;
  LONG yBottom;
  LONG xRight;
  LONG yTop;
};
struct QMSG {
  HWND hwnd;
  ULONG msg;
  MPARAM mp1;
  MPARAM mp2;
  ULONG time;
  POINTL ptl;
};

// The information header of a bitmap as GpiCreateBitmap takes it: the
// fields common to the 12-, 40- and 64-byte headers of bitmap files.
struct BITMAPINFOHEADER2 {
  ULONG cbFix;      // size of the header the data came with
  ULONG cx;         // width in pixels
  ULONG cy;         // height in pixels
  uint16_t cPlanes;
  uint16_t cBitCount;
};

// Bytes of the bits of a bitmap: rows padded to 32 bits, cy rows. 0 when a
// field is 0 or the size would not fit 32 bits.
#ifdef __cplusplus
extern "C"
#endif
ULONG PmBitmapBitsSize(ULONG cx, ULONG cy, ULONG planes, ULONG bitCount);

// The host's dialog table: dialogs by id, each with its controls. A program
// exports it as `hostDialogResources` (ended by a dialog of id 0), or gives
// it with PmSetDialogResources.
struct PmControlTemplate {
  ULONG id;
  ULONG windowClass;  // WC_STATIC, ...
  ULONG style;
  LONG x, y, cx, cy;
};
struct PmDialogTemplate {
  ULONG id;
  ULONG style;  // FS_DLGBORDER, WS_VISIBLE, ...
  LONG x, y, cx, cy;
  ULONG controlCount;
  const PmControlTemplate* controls;
};

#ifdef __cplusplus
extern "C" {
#endif

// ---- anchor blocks and queues --------------------------------------------

HAB WinInitialize(ULONG options);
BOOL WinTerminate(HAB hab);
// A queue for the calling thread (one per thread).
HMQ WinCreateMsgQueue(HAB hab, LONG size);
BOOL WinDestroyMsgQueue(HMQ hmq);
// Posts to a queue or to the queue of a window's thread. Any thread may post.
BOOL WinPostQueueMsg(HMQ hmq, ULONG msg, MPARAM mp1, MPARAM mp2);
BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Waits for the next message of the calling thread's queue; FALSE for
// WM_QUIT (or no queue).
BOOL WinGetMsg(HAB hab, QMSG* pqmsg, HWND hwndFilter, ULONG first, ULONG last);
BOOL WinPeekMsg(HAB hab, QMSG* pqmsg, HWND hwndFilter, ULONG first, ULONG last, ULONG fl);
MRESULT WinDispatchMsg(HAB hab, const QMSG* pqmsg);
// Calls the window's procedure at once.
MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// ---- default procedures --------------------------------------------------

MRESULT WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT WinDefDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// ---- windows and dialogs -------------------------------------------------

// Builds dialog `id` of the dialog table with its controls, hidden unless
// its style has WS_VISIBLE; sends WM_INITDLG. 0 when there is no such dialog.
HWND WinLoadDlg(HWND parent, HWND owner, PFNWP dlgProc, HMODULE module, ULONG id,
                void* createParams);
HWND WinWindowFromID(HWND parent, ULONG id);
// Replaces a window's procedure; answers the former one (null when hwnd is
// not a window).
PFNWP WinSubclassWindow(HWND hwnd, PFNWP proc);
BOOL WinSetWindowPos(HWND hwnd, HWND behind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl);
BOOL WinShowWindow(HWND hwnd, BOOL show);
BOOL WinIsWindowVisible(HWND hwnd);
// Paints the window and its visible children now (WM_PAINT to each).
BOOL WinUpdateWindow(HWND hwnd);
BOOL WinQueryWindowRect(HWND hwnd, RECTL* rect);
BOOL WinDestroyWindow(HWND hwnd);
LONG WinQuerySysValue(HWND desktop, LONG index);

// ---- painting and bitmaps ------------------------------------------------

HPS WinBeginPaint(HWND hwnd, HPS hps, RECTL* rect);
BOOL WinEndPaint(HPS hps);
HPS WinGetPS(HWND hwnd);
BOOL WinReleasePS(HPS hps);
// A bitmap of the header's size; with CBM_INIT its bits are copied from
// bits, which must hold PmBitmapBitsSize bytes. 0 for a header it refuses.
HBITMAP GpiCreateBitmap(HPS hps, const BITMAPINFOHEADER2* header, ULONG options,
                        const BYTE* bits, const void* infoTable);
BOOL GpiQueryBitmapInfoHeader(HBITMAP hbm, BITMAPINFOHEADER2* header);
BOOL GpiDeleteBitmap(HBITMAP hbm);
BOOL WinDrawBitmap(HPS hps, HBITMAP hbm, const RECTL* source, const POINTL* destination,
                   LONG foreground, LONG background, ULONG fl);

// ---- process -------------------------------------------------------------

// PROCESS_TYPE_PM when PM_DESKTOP=1 (or PmSetDesktop(1)), else PROCESS_TYPE_VIO.
ULONG WinQueryProcessType(void);

// ---- stand-in controls (tests and hosts) ---------------------------------

void PmSetDialogResources(const PmDialogTemplate* table);
// -1: follow PM_DESKTOP; 0 or 1: force.
void PmSetDesktop(int32_t on);
// Trace file (null: follow PM_TRACE).
void PmSetTraceFile(const char* path);
// Number of WinDefWindowProc and WinDefDlgProc calls so far.
uint32_t PmDefaultProcCalls(void);
// Number of messages waiting in a queue (-1 when hmq is not a queue).
int32_t PmQueueLength(HMQ hmq);
// Bitmaps alive (created and not deleted).
uint32_t PmLiveBitmaps(void);

#ifdef __cplusplus
}
#endif
