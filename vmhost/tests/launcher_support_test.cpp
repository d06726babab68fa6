// The launcher's derived names, its exit statuses and the banner.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "launcher.h"

namespace {

// The name is built from the last path component, with one trailing .exe removed in any letter
// case and the rest put in capitals. So "kov.exe.exe" still keeps ".EXE", and the ".exe" of the
// folder in "/a.exe/kov2" plays no part.
TEST(LauncherSupport, SingleInstanceMutexNames) {
  struct {
    const char* program;
    const char* want;
  } cases[] = {
      {"/opt/kov/kov.exe", "\\SEM32\\KOVSINGLE_START_MUTEX"},
      {"/opt/kov/KOV.EXE", "\\SEM32\\KOVSINGLE_START_MUTEX"},
      {"kov", "\\SEM32\\KOVSINGLE_START_MUTEX"},
      {"./Kov.Exe", "\\SEM32\\KOVSINGLE_START_MUTEX"},
      {"kov.exe.exe", "\\SEM32\\KOV.EXESINGLE_START_MUTEX"},
      {"/a.exe/kov2", "\\SEM32\\KOV2SINGLE_START_MUTEX"},
      {"", "\\SEM32\\SINGLE_START_MUTEX"},
  };
  for (auto& c : cases) EXPECT_EQ(singleInstanceMutexName(c.program), c.want) << c.program;
  // A very long program name is cut so that the whole result stays at 1023 characters.
  EXPECT_EQ(singleInstanceMutexName(std::string(3000, 'k')).size(), 1023u);
}

// Only a final ".exe", in any letter case, is replaced by ".bmp"; the folder and the case of the
// name stay as given. An empty answer means there is no bitmap name.
TEST(LauncherSupport, SplashBitmapNames) {
  struct {
    const char* program;
    const char* want;
  } cases[] = {
      {"/opt/kov/KOV.EXE", "/opt/kov/KOV.bmp"},
      {"kov.exe", "kov.bmp"},
      {"a.ExE", "a.bmp"},
      {".exe", ""},  // not longer than 4 characters
      {"kov", ""},
      {"kov.exe2", ""},
  };
  for (auto& c : cases) EXPECT_EQ(splashBitmapName(c.program), c.want) << c.program;
}

// Codes 9000 to 9100 lose their 9000, so 9001 becomes 1 and 9100 becomes 100. The neighbours 8999
// and 9101 pass through unchanged, which pins both ends of the range.
TEST(LauncherSupport, ExitStatuses) {
  struct {
    int32_t code;
    int want;
  } cases[] = {{0, 0}, {9000, 0}, {9001, 1}, {9100, 100}, {8999, 8999}, {9101, 9101}, {33, 33}};
  for (auto& c : cases) EXPECT_EQ(exitStatusOf(c.code), c.want) << c.code;
}

TEST(LauncherSupport, BannerIsPrintedExactly) {
  testing::internal::CaptureStdout();
  printBanner();
  std::string out = testing::internal::GetCapturedStdout();
  // The banner is printed by this same process, so getpid() gives the number it must show.
  std::string want = std::string("\nQuorvis Smalltalk Enterprise, Version 6.0.1  - 10/28/2002\n") +
                     "VM Timestamp: " + RyVMVersionString() + "\n" + kLegalNotice +
                     "\nVirtual Machine PID: " + std::to_string(getpid()) + "\n";
  EXPECT_EQ(out, want);
  // The legal notice is three lines.
  std::string legal = kLegalNotice;
  EXPECT_EQ(std::count(legal.begin(), legal.end(), '\n'), 2);
}

}  // namespace
