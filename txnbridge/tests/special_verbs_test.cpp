// The verbs with steps of their own: ADDRESS, START2 and DELAY presets, the
// return exit of RETURN, XCTL and ABEND, LINK's preparation, FORMATTIME's
// work area for images of another interface version.
#include "common/bytes.h"
#include "epcall_block.h"
#include "lowmem.h"

using namespace txnbridge;

namespace {

// Exercises verbs for which the bridge does more than copy fields and issue one command: it
// answers from the init block, presets the caller's fields and flags, calls the monitor before or
// after the command, or routes output through a work area. The tests read three places: the call
// block after run(), the control block recorded with the command, and the monitor's event list,
// whose order shows when an extra step happened. The FORMATTIME tests set the clock first, since
// askTime then fetches the instant they format.
class SpecialVerbs : public BridgeTest {};

TEST_F(SpecialVerbs, AddressAnswersFromTheInitBlockWithoutACommand) {
  // Leftover answers are planted in the monitor's block. No command replaces them, so the caller
  // must see the same 27 and 3 in resp and resp2.
  monitorPut32(block(), kBlockResp, 27);
  monitorPut32(block(), kBlockResp2, 3);
  CallBlock b(35);
  ASSERT_EQ(b.run(), 0);
  EXPECT_EQ(b.get32(0), lowAddress(monitorSimArea(0)));
  EXPECT_EQ(b.get32(4), lowAddress(monitorSimArea(1)));
  EXPECT_EQ(b.get32(8), lowAddress(block()));
  EXPECT_EQ(b.get32(12), lowAddress(monitorSimArea(2)));
  EXPECT_EQ(b.get32(16), lowAddress(monitorSimArea(3)));
  EXPECT_EQ(b.resp(), 27u);
  EXPECT_EQ(b.resp2(), 3u);
  EXPECT_EQ(monitorSimEventCount(), 0u);
}

TEST_F(SpecialVerbs, Start2PresetsTimesAndAddsTheConstant) {
  CallBlock b(33);
  // Nonzero values make the presets visible: 0xDEAD in field 28 and 0xF00D in field 36 must become
  // 0, while 0xBEEF in field 32 survives into the block.
  b.text(0, "TR").give({0, 4, 12}).put32(28, 0xDEAD).put32(32, 0xBEEF).put32(36, 0xF00D);
  b.bytes()[kCallGivenFlags + 7] = 1;  // option 7 given with its own value
  ASSERT_EQ(b.run(), 0);
  const MonitorEvent& e = command();
  EXPECT_EQ(e.commandCode, 123);
  EXPECT_EQ(monitorGet32(e.block, kBlockField2C), 0u);
  EXPECT_EQ(monitorGet32(e.block, kBlockField38), 0xBEEFu);
  EXPECT_EQ(monitorGet32(e.block, kBlockField3C), 0u);
  EXPECT_EQ(monitorGet16(e.block, kBlockField14), 9999);
  EXPECT_EQ(memcmp(e.block + kBlockField1C, "TR  ", 4), 0);
  EXPECT_EQ(e.pointerCount, 0u);
  for (int o : {6, 7, 8}) EXPECT_EQ(b.flag(o), 1) << o;
  EXPECT_EQ(b.get32(28), 0u);
  EXPECT_EQ(b.get32(36), 0u);
}

TEST_F(SpecialVerbs, Start2Combinations) {
  // Options 4 and 5 exclude each other and one of them is needed; option 2 is refused next to 4
  // but accepted with 5 and 3. Leaving out option 0 gives -2, the other refusals give -1.
  struct Case { std::vector<int> given; int32_t result; uint32_t pointers; } cases[] = {
      {{0, 4}, 0, 0},
      {{0, 5, 2, 3}, 0, 1},
      {{0, 4, 5}, -1, 0},
      {{0}, -1, 0},
      {{0, 4, 2}, -1, 0},
      {{4}, -2, 0},
  };
  for (const Case& c : cases) {
    CallBlock b(33);
    b.put32(20, 0x1234).put32(28, 7);
    for (int o : c.given) b.give({o});
    size_t before = commands();
    EXPECT_EQ(b.run(), c.result);
    // The presets stay in the caller's block whatever the result.
    for (int o : {6, 7, 8}) EXPECT_EQ(b.flag(o), 1);
    EXPECT_EQ(b.get32(28), 0u);
    if (c.result == 0) {
      ASSERT_EQ(commands(), before + 1);
      ASSERT_EQ(command().pointerCount, c.pointers);
      if (c.pointers) { EXPECT_EQ(command().pointers[0], lowPointer(0x1234)); }
    } else {
      EXPECT_EQ(commands(), before);
    }
  }
}

TEST_F(SpecialVerbs, DelayPresetsAndCombinations) {
  struct Case { std::vector<int> given; int32_t result; } cases[] = {
      {{1}, 0}, {{2, 0}, 0}, {{}, -1}, {{1, 2}, -1}};
  for (const Case& c : cases) {
    CallBlock b(30);
    // The three times start as 9, 8 and 7 and must reach the block as 0, 8 and 0. Field 12 is
    // zeroed in the caller's block even when the combination is refused.
    b.text(0, "INTERVAL").put32(12, 9).put32(16, 8).put32(20, 7).give({4});
    for (int o : c.given) b.give({o});
    EXPECT_EQ(b.run(), c.result);
    EXPECT_EQ(b.get32(12), 0u);
    EXPECT_EQ(b.get32(16), 8u);
    if (c.result == 0) {
      const MonitorEvent& e = command();
      EXPECT_EQ(e.commandCode, 173);
      EXPECT_EQ(e.pointerCount, 0u);
      EXPECT_EQ(monitorGet32(e.block, kBlockField2C), 0u);
      EXPECT_EQ(monitorGet32(e.block, kBlockField38), 8u);
      EXPECT_EQ(monitorGet32(e.block, kBlockField3C), 0u);
    }
  }
}

TEST_F(SpecialVerbs, ReturnXctlAbendCallTheReturnExitOnlyOnSuccess) {
  struct Case { uint32_t verb; std::vector<int> given; uint16_t code; } verbs[] = {
      {15, {}, 110}, {16, {0}, 101}, {34, {1}, 94}};
  for (const Case& c : verbs) {
    for (uint32_t resp : {0u, 16u}) {
      // The whole event list is compared below, so events of the previous round must be gone.
      monitorSimClearEvents();
      script(resp, 1);
      CallBlock b(c.verb);
      for (int o : c.given) b.give({o});
      ASSERT_EQ(b.run(), 0) << c.verb;
      EXPECT_EQ(b.resp(), resp);
      EXPECT_EQ(command().commandCode, c.code);
      std::vector<uint32_t> expect = {kEventCommand};
      // A resp of 0 must be followed by the return exit, a resp of 16 by the condition instead;
      // run() returns 0 in both rounds.
      if (resp) expect.push_back(kEventCondition);
      else expect.push_back(kEventReturnExit);
      std::vector<uint32_t> kinds;
      // Name copies are filtered out, so one expected list fits verbs with and without names.
      for (uint32_t k : eventKinds())
        if (k != kEventCopyName) kinds.push_back(k);
      EXPECT_EQ(kinds, expect) << c.verb << " resp " << resp;
    }
  }
}

TEST_F(SpecialVerbs, ReturnCombinationsAndFields) {
  struct Case { std::vector<int> given; int32_t result; uint32_t pointers; } cases[] = {
      {{}, 0, 0}, {{0}, 0, 0}, {{0, 1, 2}, 0, 1}, {{0, 1}, -1, 0}, {{1, 2}, -1, 0}};
  for (const Case& c : cases) {
    CallBlock b(15);
    b.text(0, "NX").put32(8, 0x2000).put16(12, 40);
    for (int o : c.given) b.give({o});
    ASSERT_EQ(b.run(), c.result);
    if (c.result) continue;
    const MonitorEvent& e = command();
    ASSERT_EQ(e.pointerCount, c.pointers);
    if (c.pointers) {
      EXPECT_EQ(e.pointers[0], lowPointer(0x2000));
      EXPECT_EQ(monitorGet16(e.block, kBlockField04), 40);
    }
    if (!c.given.empty()) { EXPECT_EQ(memcmp(e.block + kBlockField72, "NX  ", 4), 0); }
  }
  // The last accepted case, options 0, 1 and 2, set this state; the two refused ones after it must
  // leave it alone.
  EXPECT_EQ(monitorSimEndState(), kEndReturn);
  EXPECT_STREQ(monitorSimEndName(), "NX  ");
}

TEST_F(SpecialVerbs, LinkPreparesBetweenTwoFillsOfTheFields) {
  struct Case { std::vector<int> given; int32_t result; bool dataArea; } cases[] = {
      {{0}, 0, false}, {{0, 1, 2}, 0, true}, {{0, 1, 2, 3, 4, 5, 6}, 0, true},
      {{0, 3}, -1, false}, {{0, 1}, -1, false}};
  for (const Case& c : cases) {
    monitorSimClearEvents();
    CallBlock b(13);
    b.text(0, "PROG").put32(12, 0x3000).put16(16, 100).put16(20, 7).text(24, "SY").text(32, "TR");
    for (int o : c.given) b.give({o});
    ASSERT_EQ(b.run(), c.result);
    if (c.result) {
      EXPECT_EQ(monitorSimEventCount(), 0u);
      continue;
    }
    size_t names = 0;
    const MonitorEvent* prepare = nullptr;
    size_t namesBeforePrepare = 0;
    for (size_t i = 0; i < monitorSimEventCount(); ++i) {
      const MonitorEvent* e = monitorSimEvent(i);
      if (e->kind == kEventCopyName) ++names;
      if (e->kind == kEventLinkPrepare) {
        prepare = e;
        // Keeps the count as it stood at the prepare step. With three names filled in, it is 3
        // here and the total must end at 6.
        namesBeforePrepare = names;
      }
    }
    ASSERT_NE(prepare, nullptr);
    EXPECT_EQ(names, 2 * namesBeforePrepare);  // the same names again after
    // Without a data area, the monitor's own block is passed in its place.
    EXPECT_EQ(prepare->dataArea, c.dataArea ? lowPointer(0x3000) : static_cast<void*>(block()));
    EXPECT_EQ(prepare->prepareBlock, block());
    COMMAND_DESCRIPTOR pd;
    memcpy(&pd, prepare->prepareDescriptor, sizeof pd);
    EXPECT_EQ(pd.kind, kKindLinkPrepare);
    const MonitorEvent& e = command();
    EXPECT_EQ(pd.mask, e.mask);
    EXPECT_EQ(e.commandCode, 100);
    EXPECT_EQ(e.pointerCount, c.dataArea ? 1u : 0u);
    // Seven is the number of options in the full case; the 7 compared below is the value stored in
    // field 20.
    if (c.given.size() == 7) {
      EXPECT_EQ(monitorGet16(e.block, kBlockFieldA2), 7);
      EXPECT_EQ(memcmp(e.block + kBlockFieldBA, "SY  ", 4), 0);
      EXPECT_EQ(memcmp(e.block + kBlockFieldC2, "TR  ", 4), 0);
    }
    EXPECT_EQ(memcmp(e.block + kBlockField1C, "PROG    ", 8), 0);
  }
}

// FORMATTIME of a fixed instant: 2024-02-29 13:45:30 UTC.
constexpr int64_t kInstant = 1709214330000LL;

void askTime(CallBlock& formatTime) {
  // The eight-byte answer of verb 28 becomes the input at field 0. A failed ASSERT leaves only
  // this helper, so the calling test would go on.
  CallBlock ask(28);
  ASSERT_EQ(ask.run(), 0);
  memcpy(formatTime.field(0), ask.field(0), 8);
}

TEST_F(SpecialVerbs, FormatTimeInPlaceForTheCurrentInterface) {
  monitorSimSetClock(kInstant);
  // The constructor's default version is kept, so the monitor must be pointed straight at the
  // caller's fields.
  CallBlock f(29, 188);
  askTime(f);
  f.give({0, 3}).text(32, "-");
  ASSERT_EQ(f.run(), 0);
  const MonitorEvent& e = command();
  ASSERT_EQ(e.pointerCount, 18u);
  static const uint32_t kOffsets[18] = {12, 20, 36, 40, 44, 48, 52, 60, 72,
                                        84, 96, 108, 112, 128, 140, 152, 164, 176};
  for (int k = 0; k < 18; ++k) EXPECT_EQ(e.pointers[k], f.field(kOffsets[k])) << k;
  EXPECT_EQ(e.block[kBlockField66], '-');
  EXPECT_EQ(memcmp(f.field(164), "2024-02-29", 10), 0);
  EXPECT_EQ(memcmp(f.field(152), "13:45:30", 8), 0);
  EXPECT_EQ(f.get32(108), 2024u);
}

TEST_F(SpecialVerbs, FormatTimeOfAnotherVersionKeepsAnswersWithinItsLength) {
  monitorSimSetClock(kInstant);
  // The vector keeps its 188 bytes while the stated length drops to 124. The 64 bytes between are
  // filled with 0xEE, so a write past the stated length shows up as a changed byte.
  CallBlock f(29, 188);
  askTime(f);
  f.give({0}).version("04.04.00").argumentLength(124);
  memset(f.field(124), 0xEE, 64);
  ASSERT_EQ(f.run(), 0);
  EXPECT_EQ(f.get32(108), 2024u);                 // below 124: arrives
  EXPECT_EQ(memcmp(f.field(112), "20240229", 8), 0);
  for (int i = 124; i < 188; ++i) EXPECT_EQ(f.field(0)[i], 0xEE) << i;  // beyond: dropped
  // The monitor wrote into the work area, not the caller's fields.
  EXPECT_NE(command().pointers[0], f.field(12));
}

TEST_F(SpecialVerbs, FormatTimeWithAnOversizedLengthStaysInsideItsArea) {
  monitorSimSetClock(kInstant);
  for (uint32_t length : {189u, 4096u, 0xFFFFFFFFu}) {
    // The area is exactly FORMATTIME's 188 bytes: any copy beyond it would
    // be seen by the sanitizer.
    CallBlock f(29, 188);
    askTime(f);
    f.give({0}).version("").argumentLength(length);
    ASSERT_EQ(f.run(), 0) << length;
    // The last of the eighteen fields, compared here in bytes 176 to 185, must still arrive
    // although the stated length exceeds the area.
    EXPECT_EQ(memcmp(f.field(176), "2024/29/02", 10), 0) << length;
  }
}

}  // namespace
