// EPCALL's entry rules and the handler scheme: verb lookup by number and
// name, the state before CICSINIT, the option check, padding, the condition
// rule and the response words, and blocks that claim more options than a
// verb has.
#include "common/bytes.h"
#include "epcall_block.h"
#include "lowmem.h"

using namespace txnbridge;

namespace {

class BridgeCore : public BridgeTest {};

TEST(BridgeBeforeInit, AnswersNoVerbWithoutTouchingTheMonitor) {
  bridgeReset();
  monitorSimBegin(nullptr);
  CallBlock b(17);  // SYNCPOINT
  b.presetResp(0x55, 0x66);
  EXPECT_EQ(b.run(), kEpcallNoVerb);
  EXPECT_EQ(b.result(), kEpcallNoVerb);
  EXPECT_EQ(b.resp(), 0x55u);
  EXPECT_EQ(b.resp2(), 0x66u);
  CallBlock address(35);
  EXPECT_EQ(address.run(), kEpcallNoVerb);
  EXPECT_EQ(address.get32(0), 0u);
  EXPECT_EQ(monitorSimEventCount(), 0u);
  EXPECT_EQ(EPCALL(nullptr), kEpcallNoVerb);
  monitorSimEnd();
}

TEST(BridgeBeforeInit, CicsinitWithoutAnInterfaceBlockKeepsTheBridgeClosed) {
  bridgeReset();
  monitorSimBegin(nullptr);
  std::vector<uint8_t> init(kInitBlockSize, 0);
  EXPECT_NE(CICSINIT(init.data()), 0);
  EXPECT_NE(CICSINIT(nullptr), 0);
  CallBlock b(17);
  EXPECT_EQ(b.run(), kEpcallNoVerb);
  EXPECT_EQ(monitorSimEventCount(), 0u);
  monitorSimEnd();
}

TEST_F(BridgeCore, CicsinitSetsTheMonitorsBlockPointer) {
  void* mine = monitorBlockPointer;
  monitorBlockPointer = nullptr;
  ASSERT_EQ(CICSINIT(initBlock_), 0);
  EXPECT_EQ(monitorBlockPointer, mine);
}

TEST_F(BridgeCore, VerbLookupByNumberAndName) {
  struct Case {
    uint32_t number;
    const char* name;
    int32_t result;
    uint32_t numberAfter;
    uint16_t code;  // command issued, 0 for none
  } cases[] = {
      {17, "SYNCPOINT", 0, 17, 98},
      {1, "READ", 0, 3, 40},          // the name wins and rewrites the number
      {62, "GETMAIN", 0, 1, 70},
      {0, "READ", -10, 0, 0},         // number 0: the name is not looked at
      {63, "READ", -10, 63, 0},
      {0xFFFFFFFFu, "READ", -10, 0xFFFFFFFFu, 0},
      {3, "read", -10, 3, 0},         // case-sensitive
      {3, "", -10, 3, 0},
      {3, "READX", -10, 3, 0},        // same prefix, different end
      {3, "REA", -10, 3, 0},
  };
  for (const Case& c : cases) {
    CallBlock b(c.number, c.name);
    b.count(0).presetResp(0x11, 0x22);
    size_t before = commands();
    EXPECT_EQ(b.run(), c.result) << c.name << " " << c.number;
    EXPECT_EQ(b.result(), c.result);
    EXPECT_EQ(b.verbNumber(), c.numberAfter) << c.name;
    if (c.code) {
      ASSERT_EQ(commands(), before + 1) << c.name;
      EXPECT_EQ(command().commandCode, c.code);
    } else {
      EXPECT_EQ(commands(), before) << c.name;
      EXPECT_EQ(b.resp(), 0x11u);
      EXPECT_EQ(b.resp2(), 0x22u);
    }
  }
}

TEST_F(BridgeCore, NameWithoutTerminatorWithinItsFieldMatchesNothing) {
  CallBlock b(3);
  memset(b.bytes() + kCallVerbName, 'A', kCallVerbNameSize);
  EXPECT_EQ(b.run(), kEpcallNoVerb);
  EXPECT_EQ(commands(), 0u);
}

TEST_F(BridgeCore, OptionCheckResults) {
  // READ: 0 name (R), 3 record id (R), 4 key length (O), 7 never.
  struct Case {
    const char* what;
    std::vector<int> given;
    uint32_t n;
    int32_t result;
  } cases[] = {
      {"required inputs given", {0, 3}, 12, 0},
      {"n = 0 skips the check", {}, 0, 0},
      {"required record id missing", {0}, 12, -2},
      {"required missing beats unsupported", {0, 7}, 12, -2},
      {"unsupported option", {0, 3, 7}, 12, -1},
      {"given outputs add nothing", {0, 1, 2, 3}, 12, 0},
      {"options at n and beyond are not given", {0, 3, 7}, 7, 0},
      {"required beyond n not checked", {0}, 3, 0},
  };
  for (const Case& c : cases) {
    CallBlock b(3);
    for (int o : c.given) b.give({o});
    b.count(c.n).presetResp(7, 8);
    size_t before = commands();
    EXPECT_EQ(b.run(), c.result) << c.what;
    EXPECT_EQ(commands(), before + (c.result == 0 ? 1 : 0)) << c.what;
    if (c.result != 0) {
      EXPECT_EQ(b.resp(), 7u) << c.what;
      EXPECT_EQ(b.resp2(), 8u) << c.what;
    } else {
      EXPECT_EQ(command().mask, 0u) << c.what;
    }
  }
}

TEST_F(BridgeCore, PaddingHappensOnUnsupportedButNotOnMissingInput) {
  for (int32_t expect : {-1, -2, 0}) {
    CallBlock b(3);
    b.text(0, "AB").text(28, "X");  // file name and the 4-byte name, NUL-padded
    b.give({0, 7});                 // option 7 is never supported
    if (expect == -2) b.bytes()[kCallGivenFlags + 0] = 0;
    if (expect == 0) b.bytes()[kCallGivenFlags + 7] = 0;
    b.give({3});
    EXPECT_EQ(b.run(), expect);
    if (expect == -2) {
      EXPECT_EQ(memcmp(b.field(0), "AB\0\0\0\0\0\0", 8), 0);
      EXPECT_EQ(memcmp(b.field(28), "X\0\0\0", 4), 0);
    } else {
      EXPECT_EQ(memcmp(b.field(0), "AB      ", 8), 0);
      EXPECT_EQ(memcmp(b.field(28), "X   ", 4), 0);
    }
  }
  // The padded name is what reaches the monitor.
  EXPECT_EQ(memcmp(command().block + kBlockField1C, "AB      ", 8), 0);
}

TEST_F(BridgeCore, ConditionRuleAndResponseWords) {
  for (uint32_t resp : {0u, 13u}) {
    script(resp, resp * 3);
    uint32_t conditions = monitorSimConditionCount();
    CallBlock b(17);
    EXPECT_EQ(b.run(), 0);
    EXPECT_EQ(b.resp(), resp);
    EXPECT_EQ(b.resp2(), resp * 3);
    EXPECT_EQ(monitorSimConditionCount(), conditions + (resp ? 1 : 0));
  }
}

TEST_F(BridgeCore, OptionCountFarBeyondTheVerbsCountsOnlyItsOptions) {
  // SYNCPOINT has one option. Every flag byte is set and the count is huge:
  // the check must stop at the table's end.
  for (uint32_t n : {2u, 76u, 77u, 1000u, 0xFFFFFFFFu}) {
    CallBlock b(17, 0u);
    memset(b.bytes() + kCallGivenFlags, 1, kCallGivenFlagsSize);
    b.count(n);
    EXPECT_EQ(b.run(), 0) << n;
    EXPECT_EQ(command().mask, 1u) << n;
  }
  // FORMATTIME has 21 options (bit 20 is the highest the mask can see).
  CallBlock f(29, 188);
  memset(f.bytes() + kCallGivenFlags, 1, kCallGivenFlagsSize);
  f.count(0x80000000u);
  EXPECT_EQ(f.run(), 0);
  EXPECT_EQ(command().mask, (1u << 3) | (1u << 15));
}

TEST_F(BridgeCore, AFieldValueIsPassedAsAZeroExtendedAddress) {
  const char text[] = "HELLO";
  uint32_t data = lowData(text, 5);
  CallBlock b(18);  // SENDTEXT: option 0 data address, option 1 length
  b.put32(0, data).put16(4, 5).give({0, 1});
  ASSERT_EQ(b.run(), 0);
  EXPECT_EQ(command().pointers[0], lowPointer(data));
  EXPECT_EQ(monitorGet16(command().block, kBlockField04), 5);
  EXPECT_EQ(memcmp(monitorSimScreen(), "HELLO", 5), 0);
  lowFree(lowPointer(data));
}

}  // namespace
