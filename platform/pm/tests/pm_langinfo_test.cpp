// Language attributes of the window-system stand-in: the masked update of a
// window's attribute word per type, refusal of dead windows and scripted
// failures, and the trace line of each call.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "pm_langinfo.h"

TEST(PmLangInfo, MaskedUpdatesPerWindowAndTypeAreTraced) {
  static const PmDialogTemplate dialogs[] = {{5, 0, 0, 0, 10, 10, 0, nullptr},
                                             {0, 0, 0, 0, 0, 0, 0, nullptr}};
  PmSetDialogResources(dialogs);
  std::string trace = ::testing::TempDir() + "pm_langinfo_" + std::to_string(getpid());
  std::remove(trace.c_str());
  PmSetTraceFile(trace.c_str());
  HWND a = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, nullptr, 0, 5, nullptr);
  HWND b = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, nullptr, 0, 5, nullptr);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);

  ULONG w = 1;
  ASSERT_TRUE(PmQueryLangInfo(a, 32, &w));
  EXPECT_EQ(w, 0u);
  EXPECT_TRUE(WinSetLangInfo(a, 32, 0xFFFF, 0x00F0, 4, 0));
  EXPECT_TRUE(WinSetLangInfo(a, 32, 0x0105, 0x0F0F, 6, 0));
  ASSERT_TRUE(PmQueryLangInfo(a, 32, &w));
  EXPECT_EQ(w, 0x01F5u);  // bits outside each mask kept
  ASSERT_TRUE(PmQueryLangInfo(a, 33, &w));
  EXPECT_EQ(w, 0u);  // another type
  ASSERT_TRUE(PmQueryLangInfo(b, 32, &w));
  EXPECT_EQ(w, 0u);  // another window

  PmFailLangInfo(1);
  EXPECT_FALSE(WinSetLangInfo(a, 32, 0, 0xFFFF, 4, 0));
  PmFailLangInfo(0);
  ASSERT_TRUE(PmQueryLangInfo(a, 32, &w));
  EXPECT_EQ(w, 0x01F5u);
  EXPECT_FALSE(WinSetLangInfo(0x9999, 32, 1, 1, 4, 0));
  EXPECT_FALSE(PmQueryLangInfo(0x9999, 32, &w));

  PmSetTraceFile(nullptr);
  std::ifstream in(trace);
  std::string line, last;
  int count = 0;
  while (std::getline(in, line))
    if (line.rfind("WinSetLangInfo ", 0) == 0) ++count, last = line;
  EXPECT_EQ(count, 4);
  EXPECT_EQ(last, "WinSetLangInfo hwnd=39321 type=32 attrs=1 mask=1 option=4 reserved=0 ok=0");
  std::remove(trace.c_str());
  WinDestroyWindow(a);
  WinDestroyWindow(b);
}
