// launcher.h: the pieces of the launchers kov and conlaunch that are not
// main itself: the banner, the single-instance mutex, the exit status of a
// code, and the splash (thread, paint procedure, bitmap loading).
//
// The splash runs on its own thread; it writes only the record's
// splashWindow and splashData, its own bitmap handle and the static's
// former procedure. It ends when its dialog gets WM_QUIT (RySplashShutDown)
// or when the main thread has ended it with endSplash before the dialog
// existed.
#pragma once
#include <stdint.h>

#include <string>
#include <string_view>

#include "objengine.h"
#include "pm.h"

// Dialog and control of the splash in the program's dialog table.
#define SPLASH_DIALOG_ID 100
#define SPLASH_STATIC_ID 112

// The text printed at start with RyPrintf.
void printBanner();
// The format of the banner and its fixed texts, for tests.
extern const char* const kBannerFormat;
extern const char* const kProductName;
extern const char* const kProductVersion;
extern const char* const kProductDate;
extern const char* const kLegalNotice;

// "\SEM32\" + base name of program upper-cased, a final ".EXE" removed, +
// "SINGLE_START_MUTEX"; cut to fit 1024 bytes.
std::string singleInstanceMutexName(std::string_view program);

// The process exit status for a code: 9000..9100 less 9000, others as
// they are (the system keeps their low 8 bits).
int exitStatusOf(int32_t code);

// The splash bitmap file of a program: the name cut at 2047 characters with
// a final ".exe" (any case, name longer than 4) made ".bmp". Empty when the
// name does not end in ".exe": such a program shows no splash.
std::string splashBitmapName(std::string_view program);

extern "C" {
// True when the process is a Presentation Manager process (type 3).
bool isPresentationManagerSession(void);
// The splash thread's body.
void splashThread(ImageRecord* image);
MRESULT splashPaintProc(HWND window, ULONG message, MPARAM parameter1, MPARAM parameter2);
// Loads the splash bitmap file (set by startSplash or setSplashBitmapFile);
// 0 when it is missing or malformed.
HBITMAP loadSplashBitmap(HPS hps);
}

// The file loadSplashBitmap reads.
void setSplashBitmapFile(std::string_view path);
// The checks of a bitmap file's bytes: 1 when data holds a bitmap this
// launcher can show, and then the header and the offset of the bits.
bool parseSplashBitmap(const uint8_t* data, size_t size, BITMAPINFOHEADER2* header,
                       uint32_t* bitsOffset);

// Starts the splash thread for image when program names a ".exe" (answers
// whether it started).
bool startSplash(ImageRecord* image, std::string_view program);
// Ends the splash (also when its dialog does not exist yet) and waits for
// its thread. Safe to call when none was started, and more than once.
void endSplash(ImageRecord* image);
