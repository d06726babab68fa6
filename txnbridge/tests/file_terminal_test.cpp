// File-control and terminal verbs: pointer order and form (field address or
// field value), the type-13 choice, block field copies and the combinations
// the verbs single out.
#include "common/bytes.h"
#include "epcall_block.h"
#include "lowmem.h"

using namespace txnbridge;

namespace {

// Drives file-control and terminal verbs through EPCALL and compares what the monitor recorded
// with what the call block held. A test fills fields and option flags, runs the block, checks the
// return code and then inspects the latest command: its code, its pointers and the control block
// fields. The file table shares one monitor across its cases, so a refused call is recognised by a
// command count that has not moved. Some terminal tests also follow data to the simulated screen
// or from queued input.
class FileVerbs : public BridgeTest {};

// Expected pointer: the address of field `offset`, or the value stored there.
struct Expect {
  // True means the monitor gets the address of the field in the call block; false means the 32-bit
  // number stored in the field is itself the address.
  bool address;
  uint32_t offset;
};

void expectPointers(CallBlock& b, const MonitorEvent& e, const std::vector<Expect>& expect,
                    const char* what) {
  // A wrong count ends only this helper, before the loop can index pointers that were not
  // recorded; the calling test carries on.
  ASSERT_EQ(e.pointerCount, expect.size()) << what;
  for (size_t k = 0; k < expect.size(); ++k) {
    void* want = expect[k].address ? static_cast<void*>(b.field(expect[k].offset))
                                   : lowPointer(b.get32(expect[k].offset));
    EXPECT_EQ(e.pointers[k], want) << what << " pointer " << k + 1;
  }
}

TEST_F(FileVerbs, PointerOrderAndTheType13Choice) {
  struct Case {
    const char* what;
    uint32_t verb;
    std::vector<int> given;
    int32_t result;
    std::vector<Expect> pointers;
  } cases[] = {
      {"READ by value", 3, {0, 3}, 0, {{true, 12}, {false, 20}, {true, 16}}},
      {"READ option 9", 3, {0, 3, 9}, 0, {{true, 12}, {true, 20}, {true, 16}}},
      {"READ options 5 10", 3, {0, 3, 5, 10}, 0, {{true, 12}, {true, 20}, {true, 16}}},
      {"READ option 7", 3, {0, 3, 7}, -1, {}},
      {"READ option 5 alone", 3, {0, 3, 5}, -1, {}},
      {"READNEXT option 8", 4, {0, 3, 8, 6}, 0, {{true, 12}, {true, 20}, {true, 16}}},
      {"READPREV by value", 5, {0, 3, 4, 5}, 0, {{true, 12}, {false, 20}, {true, 16}}},
      {"WRITE by value", 6, {0, 1, 2, 3, 4}, 0, {{false, 12}, {false, 16}}},
      {"WRITE option 6", 6, {0, 1, 2, 3, 6, 7}, 0, {{false, 12}, {true, 16}}},
      {"WRITE options 4 7", 6, {0, 1, 2, 4, 7}, -1, {}},
      {"REWRITE", 7, {0, 1, 2, 3}, 0, {{false, 12}}},
      {"DELETE bare", 8, {0}, 0, {}},
      {"DELETE with id", 8, {0, 1}, 0, {{false, 12}}},
      {"DELETE option 6", 8, {0, 1, 6}, 0, {{true, 12}}},
      {"DELETE option 6 alone", 8, {0, 6}, -1, {}},
      {"DELETE count out", 8, {0, 1, 2, 4}, 0, {{false, 12}, {true, 28}}},
      {"UNLOCK", 9, {0, 1}, 0, {}},
      {"STARTBR by value", 10, {0, 1, 2, 9, 3}, 0, {{false, 12}}},
      {"STARTBR option 7", 10, {0, 1, 4, 7, 5}, 0, {{true, 12}}},
      {"STARTBR option 6", 10, {0, 1, 6}, -1, {}},
      {"RESETBR option 6", 11, {0, 1, 6}, -1, {}},
      {"RESETBR option 8", 11, {0, 1, 8}, 0, {{true, 12}}},
      {"ENDBR", 12, {0, 1, 2}, 0, {}},
  };
  for (const Case& c : cases) {
    CallBlock b(c.verb);
    // Three different values show which field a pointer came from: READ by value must pass the
    // address of field 12, then 0x3300 out of field 20, then the address of field 16. A 0x2200 in
    // second place would mean field 16 was used by value.
    b.text(0, "FILEA").put32(12, 0x1100).put32(16, 0x2200).put32(20, 0x3300);
    for (int o : c.given) b.give({o});
    size_t before = commands();
    ASSERT_EQ(b.run(), c.result) << c.what;
    if (c.result) {
      EXPECT_EQ(commands(), before) << c.what;
      continue;
    }
    expectPointers(b, command(), c.pointers, c.what);
    EXPECT_EQ(command().commandCode, verbDef(c.verb)->commandCode);
  }
}

TEST_F(FileVerbs, BlockFieldsOfTheFileVerbs) {
  CallBlock b(4);  // READNEXT: 4 -> +0x1A, 5 -> +0xBA, 6 -> +0x64
  b.text(0, "FILE7XX").put16(24, 0x1234).text(28, "SYS").put16(36, 0x4321).give({0, 3, 4, 5, 6});
  b.field(7)[0] = 0;  // seven letters and a NUL
  ASSERT_EQ(b.run(), 0);
  const MonitorEvent& e = command();
  // The NUL in the eighth byte must arrive as a blank, like the missing fourth byte of SYS below.
  EXPECT_EQ(memcmp(e.block + kBlockField1C, "FILE7XX ", 8), 0);
  EXPECT_EQ(monitorGet16(e.block, kBlockField1A), 0x1234);
  EXPECT_EQ(memcmp(e.block + kBlockFieldBA, "SYS ", 4), 0);
  EXPECT_EQ(monitorGet16(e.block, kBlockField64), 0x4321);
  // Names go through the monitor's name copy, 8 and 4 bytes.
  std::vector<uint32_t> lengths;
  for (size_t i = 0; i < monitorSimEventCount(); ++i)
    if (monitorSimEvent(i)->kind == kEventCopyName) lengths.push_back(monitorSimEvent(i)->length);
  EXPECT_EQ(lengths, words({8, 4}));
}

TEST_F(FileVerbs, OptionalFieldsNotGivenStayOutOfTheBlock) {
  // The marker stands in the block before the call. Option 4 is not given, so the 0x1111 in field
  // 24 must not replace it.
  memset(block() + kBlockField1A, 0x5A, 2);
  CallBlock b(3);
  b.text(0, "F").put16(24, 0x1111).give({0, 3});
  ASSERT_EQ(b.run(), 0);
  EXPECT_EQ(monitorGet16(command().block, kBlockField1A), 0x5A5A);
}

class TerminalVerbs : public BridgeTest {};

TEST_F(TerminalVerbs, SendControlCombinations) {
  struct Case { std::vector<int> given; int32_t result; } cases[] = {
      {{}, 0}, {{1}, 0}, {{2, 0, 3, 4, 5, 6}, 0}, {{1, 2}, -1}};
  for (const Case& c : cases) {
    // Clears the code of an earlier case, so a leftover 53 cannot pass for this one's.
    monitorPut16(block(), kBlockCommandCode, 0);
    CallBlock b(19);
    b.put16(0, 77);
    for (int o : c.given) b.give({o});
    ASSERT_EQ(b.run(), c.result);
    if (c.result) continue;
    EXPECT_EQ(command().commandCode, 53);
    EXPECT_EQ(command().pointerCount, 0u);
  }
}

TEST_F(TerminalVerbs, SendTextNeedsItsLength) {
  CallBlock b(18);
  b.give({0});
  // The missing length gives -2, unlike the -1 of a forbidden combination such as options 1 and 2
  // of verb 19.
  EXPECT_EQ(b.run(), -2);
  EXPECT_EQ(commands(), 0u);
}

TEST_F(TerminalVerbs, Send2OfAFullScreenReplacesIt) {
  std::vector<uint8_t> screen(1920, 'x');
  // 1920 bytes are 24 rows of 80, so offset 80 starts the second row.
  memcpy(screen.data() + 80, "SECOND ROW", 10);
  uint32_t data = lowData(screen.data(), screen.size());
  CallBlock b(20);
  b.put32(0, data).put16(4, 1920).give({0, 1, 2});
  ASSERT_EQ(b.run(), 0);
  EXPECT_EQ(command().pointers[0], lowPointer(data));
  EXPECT_EQ(memcmp(monitorSimScreen() + 80, "SECOND ROW", 10), 0);
  lowFree(lowPointer(data));
}

TEST_F(TerminalVerbs, ReceiveAnswersThroughBothOutputFields) {
  monitorSimQueueInput("typed", 5);
  CallBlock b(21);
  // No option is given and the count is 0, yet both output pointers must still be passed.
  b.count(0);
  ASSERT_EQ(b.run(), 0);
  const MonitorEvent& e = command();
  ASSERT_EQ(e.pointerCount, 2u);
  EXPECT_EQ(e.pointers[0], b.field(0));
  EXPECT_EQ(e.pointers[1], b.field(4));
  EXPECT_EQ(b.get16(4), 5);
  EXPECT_EQ(memcmp(lowPointer(b.get32(0)), "typed", 5), 0);
}

TEST_F(TerminalVerbs, ReceiveWithAMaximumLength) {
  monitorSimQueueInput("a longer line", 13);
  CallBlock b(21);
  b.put16(8, 4).give({2});
  // Cutting 13 queued bytes to 4 is a monitor condition, not a bridge error: run() returns 0 and
  // resp carries the length condition.
  ASSERT_EQ(b.run(), 0);
  EXPECT_EQ(monitorGet16(command().block, kBlockField14), 4);
  EXPECT_EQ(b.resp(), uint32_t(kRespLength));
  EXPECT_EQ(b.get16(4), 4);
}

}  // namespace
