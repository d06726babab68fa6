// txnstarter: the splash window shown while txnstub loads the development
// image. It opens the start-up event (none: it ends at once), shows dialog
// 100 centred on the screen, waits for the event at most 50 seconds, keeps
// the window 2 more seconds and closes it.
//
// Bitmap 111 of the original's resources is the file txnstarter.bmp beside
// the program; without it the window is shown unpainted.
#include <semaphore.h>
#include <unistd.h>

#include <string>

#include "launcher.h"
#include "os.h"
#include "pm.h"
#include "startup_event.h"

namespace {

constexpr ULONG kSplashDialog = 100;
constexpr ULONG kPictureControl = 112;
constexpr ULONG kTitleControl = 113;
constexpr int kWaitMs = 50000;
constexpr unsigned kLingerMs = 2000;
constexpr ULONG kCloseMessage = 0x0029;  // WM_CLOSE

const PmControlTemplate kSplashControls[] = {
    {kPictureControl, WC_STATIC, SS_BITMAP, 0, 8, 250, 165},
    {kTitleControl, WC_STATIC, SS_TEXT, 0, 0, 250, 8},
};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) extern const PmDialogTemplate hostDialogResources[];
const PmDialogTemplate hostDialogResources[] = {
    {kSplashDialog, FS_DLGBORDER, 0, 0, 250, 173, 2, kSplashControls},
    {0, 0, 0, 0, 0, 0, 0, nullptr}};

MRESULT splashWindowProc(HWND window, ULONG message, MPARAM first, MPARAM second) {
  if (message != WM_PAINT) return WinDefDlgProc(window, message, first, second);
  RECTL rect{};
  HPS hps = WinBeginPaint(window, 0, &rect);
  WinQueryWindowRect(window, &rect);
  if (HBITMAP bitmap = loadSplashBitmap(hps)) {
    POINTL corners[2] = {{rect.xLeft, rect.yBottom}, {rect.xRight, rect.yTop}};
    WinDrawBitmap(hps, bitmap, nullptr, corners, 0, 0, DBM_STRETCH);
    GpiDeleteBitmap(bitmap);
  }
  WinEndPaint(hps);
  return 0;
}
}

int main(int argc, char** argv) {
  kov::os::Event event;
  if (kov::os::openEvent(startupEventName(), &event) != 0) return 0;
  // The stub creates the event reset and may post it before this program
  // runs (a fast load): the post is kept, not reset away. The name has done
  // its work once the event is open here.
  sem_unlink(kov::os::posixName(startupEventName()).c_str());
  std::string program = argc > 0 && argv[0] ? argv[0] : "txnstarter";
  size_t slash = program.rfind('/');
  setSplashBitmapFile((slash == std::string::npos ? std::string() : program.substr(0, slash + 1)) +
                      "txnstarter.bmp");

  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  LONG screenWidth = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN);
  LONG screenHeight = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  HWND dialog = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, splashWindowProc, 0, kSplashDialog, nullptr);
  if (dialog) {
    WinShowWindow(dialog, 0);
    RECTL rect{};
    WinQueryWindowRect(dialog, &rect);
    LONG width = rect.xRight - rect.xLeft, height = rect.yTop - rect.yBottom;
    LONG x = (screenWidth - width) / 2, y = (screenHeight - height) / 2;
    WinSetWindowPos(dialog, HWND_TOP, x < 0 ? 0 : x, y < 0 ? 0 : y, 0, 0, SWP_MOVE | SWP_SHOW);
    WinUpdateWindow(dialog);
    kov::os::waitEvent(event, kWaitMs);
    usleep(kLingerMs * 1000);
    WinPostMsg(dialog, kCloseMessage, 0, 0);
  }
  kov::os::closeEvent(&event);
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  return 0;
}
