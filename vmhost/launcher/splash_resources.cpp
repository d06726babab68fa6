// The windowed launcher's dialog table: dialog 100, a frame with a dialog
// border and no title, holding static control 112; both are made without a
// size, which the splash gives them from the bitmap.
#include "launcher.h"

namespace {
const PmControlTemplate kSplashControls[] = {
    {SPLASH_STATIC_ID, WC_STATIC, SS_BITMAP, 0, 0, 0, 0}};
}

extern "C" {
__attribute__((visibility("default"))) extern const PmDialogTemplate hostDialogResources[];
const PmDialogTemplate hostDialogResources[] = {
    {SPLASH_DIALOG_ID, FS_DLGBORDER, 0, 0, 0, 0, 1, kSplashControls},
    {0, 0, 0, 0, 0, 0, 0, nullptr}};
}
