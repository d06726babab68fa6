// bidi_fixture.h: a live window of the window-system stand-in, a trace file
// of its own, values records in the low arena, and the last WinSetLangInfo
// line of the trace.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bidiwidget.h"
#include "lowmem.h"
#include "pm_langinfo.h"

namespace biditest {

struct LangInfoCall {
  bool made = false;
  uint32_t hwnd = 0, type = 0, attrs = 0, mask = 0, option = 0, reserved = 0, ok = 0;
};

class WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    static const PmDialogTemplate dialogs[] = {{77, 0, 0, 0, 100, 50, 0, nullptr},
                                               {0, 0, 0, 0, 0, 0, 0, nullptr}};
    PmSetDialogResources(dialogs);
    tracePath = ::testing::TempDir() + "bidi_trace_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::remove(tracePath.c_str());
    PmSetTraceFile(tracePath.c_str());
    window = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, nullptr, 0, 77, nullptr);
    ASSERT_NE(window, 0u);
    PmFailLangInfo(0);
  }
  void TearDown() override {
    for (void* p : records) lowFree(p);
    WinDestroyWindow(window);
    PmSetTraceFile(nullptr);
    std::remove(tracePath.c_str());
  }

  // The 32-bit address of a new values record.
  uint32_t values(uint32_t word0, uint32_t word1) {
    auto* v = static_cast<BidiValues*>(lowAlloc(sizeof(BidiValues)));
    v->word0 = word0;
    v->word1 = word1;
    records.push_back(v);
    return lowAddress(v);
  }

  // The WinSetLangInfo lines of the trace since the test began.
  std::vector<std::string> langInfoLines() {
    std::vector<std::string> lines;
    std::ifstream in(tracePath);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("WinSetLangInfo ", 0) == 0) lines.push_back(line);
    return lines;
  }

  LangInfoCall lastCall() {
    LangInfoCall c;
    auto lines = langInfoLines();
    if (lines.empty()) return c;
    c.made = sscanf(lines.back().c_str(),
                    "WinSetLangInfo hwnd=%u type=%u attrs=%u mask=%u option=%u reserved=%u ok=%u",
                    &c.hwnd, &c.type, &c.attrs, &c.mask, &c.option, &c.reserved, &c.ok) == 7;
    return c;
  }

  uint32_t windowWord() {
    ULONG w = 0;
    EXPECT_TRUE(PmQueryLangInfo(window, PM_LANGINFO_BIDI_ATTRIBUTES, &w));
    return w;
  }

  HWND window = 0;
  std::string tracePath;
  std::vector<void*> records;
};

}  // namespace biditest
