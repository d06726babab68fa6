// cba_setvalues_widget against the window-system stand-in: every value of
// the attribute table with the attribute and mask words it must set, the
// selector-word rules, refusals (with the printed text), and the single
// WinSetLangInfo call as the stand-in's trace records it.
#include <cstdint>
#include <vector>

#include "bidi_fixture.h"

using biditest::WindowFixture;

namespace {

constexpr uint32_t AllMask = 0x11331FF;  // every attribute's bits and 0x100000

struct Row {
  uint32_t selectorMask, word0, word1;
  int32_t answer;
  uint32_t attrs, mask;  // attrs 0: no call
};

}  // namespace

class BidiSetValues : public WindowFixture {
 protected:
  int32_t setOne(uint32_t selectorMask, uint32_t w0, uint32_t w1, uint32_t extra, uint32_t flag,
                 int32_t* result, uint32_t* index) {
    BidiAttributeEntry list[] = {{selectorMask, values(w0, w1)}, {0, 0}};
    return cba_setvalues_widget(window, list, &extra, flag, result, index);
  }
};

// One attribute at a time, each field value of the table. The selector word
// starts from value word 1; attribute 0 takes its field from value word 0;
// attribute 5 turns equal bits 20-23 of the two words into 0x400000, so its
// other values are given with value word 0 differing there.
TEST_F(BidiSetValues, EveryTableValueSetsItsBitsUnderItsMask) {
  const Row rows[] = {
      {0x01, 0x1, 0, 0, 0, 0},           {0x01, 0x2, 0, 0, 0x10000, 0x130000},
      {0x01, 0x3, 0, 0, 0x10000, 0x130000}, {0x01, 0x4, 0, 0, 0, 0},
      {0x01, 0x5, 0, 0, 0x20000, 0x130000}, {0x01, 0x6, 0, 0, 0, 0},
      {0x02, 0, 0x10, 0, 0x20000, 0x130000}, {0x02, 0, 0x20, 0, 0x20000, 0x130000},
      {0x02, 0, 0x30, 0, 0, 0},
      {0x04, 0, 0x100, 0, 0x1000000, 0x1100000}, {0x04, 0, 0x300, 0, 0, 0},
      {0x08, 0, 0x1000, 0, 0, 0},          {0x08, 0, 0xF000, 0, 0, 0},
      {0x10, 0, 0x10000, 0, 0, 0},         {0x10, 0, 0x20000, 0, 0x100, 0x100100},
      {0x20, 0xF00000, 0x100000, 0, 0, 0}, {0x20, 0, 0x200000, 0, 0x2000, 0x103000},
      {0x20, 0, 0x300000, 0, 0x3000, 0x103000}, {0x20, 0x500000, 0x500000, 0, 0x1000, 0x103000},
      {0x20, 0, 0, 0, 0x1000, 0x103000},
      {0x40, 0, 0x1000000, 0, 0, 0},       {0x40, 0, 0x2000000, 0, 0x10, 0x1000FF},
      {0x40, 0, 0x3000000, 0, 0x11, 0x1000FF}, {0x40, 0, 0x4000000, 0, 0x12, 0x1000FF},
      {0x40, 0, 0x5000000, 0, 0x13, 0x1000FF}, {0x40, 0, 0x6000000, 0, 0x14, 0x1000FF},
      {0x40, 0x1000000, 0x1000000, 0, 0x1, 0x1000FF}, {0x40, 0, 0x8000000, 0, 0, 0},
      // Refused: attribute 2's value 0x200.
      {0x04, 0, 0x200, -1, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << "mask 0x" << r.selectorMask << " w0 0x"
                                    << r.word0 << " w1 0x" << r.word1);
    uint32_t before = PmLangInfoCalls();
    int32_t result = 99;
    uint32_t index = 99;
    EXPECT_EQ(setOne(r.selectorMask, r.word0, r.word1, 0, 0, &result, &index), r.answer);
    EXPECT_EQ(index, r.answer == 0 ? 1u : 0u);
    EXPECT_EQ(result, r.answer == 0 ? 0 : 99);
    if (r.attrs == 0) {
      EXPECT_EQ(PmLangInfoCalls(), before) << "no attribute bits: nothing is set";
      continue;
    }
    ASSERT_EQ(PmLangInfoCalls(), before + 1);
    biditest::LangInfoCall c = lastCall();
    ASSERT_TRUE(c.made);
    EXPECT_EQ(c.attrs, r.attrs);
    EXPECT_EQ(c.mask, r.mask);
  }
}

TEST_F(BidiSetValues, AllAttributesFromOneEntryAndTheFlagOption) {
  int32_t result = 7;
  uint32_t index = 7;
  // Attribute 0 gives 0x20000; attribute 5 finds bits 20-23 equal, takes 4
  // and gives 0x1000.
  ASSERT_EQ(setOne(0x7F, 5, 0, 0, 0, &result, &index), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(index, 1u);
  auto lines = langInfoLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "WinSetLangInfo hwnd=" + std::to_string(window) +
                          " type=32 attrs=135168 mask=18035199 option=4 reserved=0 ok=1");
  EXPECT_EQ(windowWord() & AllMask, 0x21000u);

  ASSERT_EQ(setOne(0xFFFFFF7F, 5, 0, 0, 1, &result, &index), 0);  // high bits ignored
  biditest::LangInfoCall c = lastCall();
  EXPECT_EQ(c.attrs, 0x21000u);
  EXPECT_EQ(c.mask, AllMask);
  EXPECT_EQ(c.option, 6u);
}

TEST_F(BidiSetValues, EntriesCombineIntoOneCall) {
  BidiAttributeEntry list[] = {{0x01, values(2, 0)},         // 0x10000
                               {0x10, values(0, 0x20000)},   // 0x100
                               {0x40, values(0, 0x3000000)}, // 0x11
                               {0, 0}};
  uint32_t extra = 1, index = 0;
  int32_t result = 5;
  uint32_t before = PmLangInfoCalls();
  ASSERT_EQ(cba_setvalues_widget(window, list, &extra, 0, &result, &index), 0);
  EXPECT_EQ(index, 3u);
  EXPECT_EQ(PmLangInfoCalls(), before + 1);
  biditest::LangInfoCall c = lastCall();
  EXPECT_EQ(c.attrs, 0x110111u);
  EXPECT_EQ(c.mask, 0x1301FFu);
  EXPECT_EQ(c.hwnd, window);
  EXPECT_EQ(c.type, 32u);
}

TEST_F(BidiSetValues, EmptyListSetsOnlyTheExtraBitWhenAsked) {
  BidiAttributeEntry end[] = {{0, 0}};
  uint32_t extra = 0, index = 9;
  int32_t result = 9;
  ASSERT_EQ(cba_setvalues_widget(window, end, &extra, 0, &result, &index), 0);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(langInfoLines().empty());
  ASSERT_EQ(cba_setvalues_widget(window, end, nullptr, 0, &result, &index), 0);
  EXPECT_TRUE(langInfoLines().empty());

  extra = 0x40;
  ASSERT_EQ(cba_setvalues_widget(window, end, &extra, 1, &result, &index), 0);
  biditest::LangInfoCall c = lastCall();
  EXPECT_EQ(c.attrs, 0x100000u);
  EXPECT_EQ(c.mask, 0x100000u);
  EXPECT_EQ(c.option, 6u);
}

TEST_F(BidiSetValues, RefusedEntrySetsNothingAndNamesItsIndex) {
  // Bits outside the mask of earlier calls survive; a refused list changes none.
  int32_t result = 0;
  uint32_t index = 0;
  ASSERT_EQ(setOne(0x40, 0, 0x2000000, 0, 0, &result, &index), 0);
  uint32_t word = windowWord();
  ASSERT_EQ(word & 0xFF, 0x10u);

  BidiAttributeEntry list[] = {{0x01, values(5, 0)}, {0x04, values(0, 0x200)}, {0, 0}};
  uint32_t before = PmLangInfoCalls();
  result = 42;
  EXPECT_EQ(cba_setvalues_widget(window, list, nullptr, 0, &result, &index), -1);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(result, 42);
  EXPECT_EQ(PmLangInfoCalls(), before);
  EXPECT_EQ(windowWord(), word);
  EXPECT_EQ(list[1].selectorMask, 0x04u);  // the list is not changed

  // An entry without a values record is refused the same way.
  BidiAttributeEntry noValues[] = {{0x01, values(5, 0)}, {0x01, values(5, 0)}, {0x01, 0}, {0, 0}};
  EXPECT_EQ(cba_setvalues_widget(window, noValues, nullptr, 0, &result, &index), -1);
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(PmLangInfoCalls(), before);
}

TEST_F(BidiSetValues, SelectorWithoutAttributeBitsPrintsInvalidName) {
  BidiAttributeEntry list[] = {{0x01, values(2, 0)}, {0x80, values(2, 0)}, {0, 0}};
  uint32_t index = 0;
  testing::internal::CaptureStdout();
  int32_t answer = cba_setvalues_widget(window, list, nullptr, 0, nullptr, &index);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(answer, -1);
  EXPECT_EQ(out, "\nInvalid name");
  EXPECT_EQ(index, 1u);
  EXPECT_TRUE(langInfoLines().empty());
}

TEST_F(BidiSetValues, WindowSystemFailureIsNotReportedAsSuccess) {
  int32_t result = 0;
  uint32_t index = 0;
  PmFailLangInfo(1);
  EXPECT_EQ(setOne(0x01, 2, 0, 0, 0, &result, &index), -1);
  PmFailLangInfo(0);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(lastCall().ok, 0u);

  // Nor is a window that does not exist.
  BidiAttributeEntry list[] = {{0x01, values(2, 0)}, {0, 0}};
  EXPECT_EQ(cba_setvalues_widget(0x7777, list, nullptr, 0, &result, &index), -1);
  EXPECT_EQ(result, -1);
}
