// Storage, queue, time and task verbs, each through EPCALL against the
// monitor stand-in: LOAD's address options, the WRITEQTS preset, ASSIGN's
// response rule, ENQ/DEQ's unpadded resource, and round trips through the
// stand-in's queues, storage and clock.
#include "common/bytes.h"
#include "epcall_block.h"
#include "lowmem.h"

using namespace txnbridge;

namespace {

// Runs storage, queue, program-load, enqueue and task verbs through EPCALL and follows their
// effects into the simulated monitor and back. Some tests look at the recorded command alone, its
// pointers and block fields; others chain calls, so that what one block wrote or obtained is read,
// freed or deleted by another. Item data is placed in low memory, because the call block carries
// its address in 32 bits. What the monitor refuses appears in resp while run() returns 0; what the
// bridge refuses appears in the return code.
class StorageQueueVerbs : public BridgeTest {};

TEST_F(StorageQueueVerbs, LoadPassesItsAddressOptionsByFieldAddress) {
  // One of options 1 and 2 is needed, but not both. Option 1 passes the addresses of fields 12 and
  // 20, option 2 together with 4 that of field 16.
  struct Case { std::vector<int> given; int32_t result; std::vector<uint32_t> fields; } cases[] = {
      {{0, 1}, 0, {12, 20}}, {{0, 2, 4}, 0, {16}}, {{0}, -1, {}}, {{0, 1, 2}, -1, {}}};
  for (const Case& c : cases) {
    CallBlock b(14);
    b.text(0, "PGM");
    for (int o : c.given) b.give({o});
    ASSERT_EQ(b.run(), c.result);
    if (c.result) continue;
    const MonitorEvent& e = command();
    ASSERT_EQ(e.pointerCount, c.fields.size());
    for (size_t k = 0; k < c.fields.size(); ++k) EXPECT_EQ(e.pointers[k], b.field(c.fields[k]));
  }
}

TEST_F(StorageQueueVerbs, ReadQtsNeverTakesOption4) {
  CallBlock b(22);
  // Option 0 alone is accepted in TemporaryStorageRoundTrip, so option 4 is what causes the
  // refusal.
  b.text(0, "Q").give({0, 4});
  EXPECT_EQ(b.run(), -1);
  EXPECT_EQ(commands(), 0u);
}

TEST_F(StorageQueueVerbs, WriteQtsPresetAndCombinations) {
  const char item[] = "ITEM";
  uint32_t data = lowData(item, 4);
  struct Case {
    std::vector<int> given;
    int32_t result;
    uint32_t pointers;
    // Option 3 survives when 5 is given too: {3} runs with the flag cleared in the caller's block,
    // {3, 5} keeps it and adds the address of field 20 as second pointer.
    uint8_t flag3After;
  } cases[] = {
      {{}, 0, 1, 0},
      {{3}, 0, 1, 0},       // dropped without an error
      {{3, 5}, 0, 2, 1},
      {{5}, -1, 0, 0},
      {{6}, -1, 0, 0},
      {{7, 3, 5}, -1, 0, 1},
      {{4, 8}, 0, 1, 0},
  };
  for (const Case& c : cases) {
    CallBlock b(23);
    b.text(0, "SCRATCH").put32(12, data).put16(16, 4).give({0, 1, 2});
    for (int o : c.given) b.give({o});
    ASSERT_EQ(b.run(), c.result);
    EXPECT_EQ(b.flag(3), c.flag3After);
    if (c.result) continue;
    const MonitorEvent& e = command();
    ASSERT_EQ(e.pointerCount, c.pointers);
    EXPECT_EQ(e.pointers[0], lowPointer(data));
    if (c.pointers == 2) { EXPECT_EQ(e.pointers[1], b.field(20)); }
  }
  // Four of the cases reached the monitor's TS queue "SCRATCH ".
  EXPECT_EQ(monitorSimQueueDepth("SCRATCH", 1), 4u);
  lowFree(lowPointer(data));
}

TEST_F(StorageQueueVerbs, TemporaryStorageRoundTrip) {
  const char first[] = "first", second[] = "second!";
  for (const char* text : {first, second}) {
    uint32_t data = lowData(text, strlen(text));
    CallBlock w(23);
    w.text(0, "TSQ").put32(12, data).put16(16, uint16_t(strlen(text))).give({0, 1, 2, 3, 5});
    ASSERT_EQ(w.run(), 0);
    // Freeing the source right after the write means the later read must come from the queue's own
    // copy.
    lowFree(lowPointer(data));
  }
  CallBlock r(22);
  // Item 2 is asked for by number. The 2 read back from field 20 matches the two items written,
  // and 7 is the length of the second text.
  r.text(0, "TSQ").put16(24, 2).give({0, 5});
  ASSERT_EQ(r.run(), 0);
  EXPECT_EQ(r.get16(16), 7);
  EXPECT_EQ(r.get16(20), 2);
  EXPECT_EQ(memcmp(lowPointer(r.get32(12)), "second!", 7), 0);
  CallBlock d(24);
  d.text(0, "TSQ").give({0});
  ASSERT_EQ(d.run(), 0);
  CallBlock again(22);
  again.text(0, "TSQ").give({0});
  ASSERT_EQ(again.run(), 0);
  EXPECT_EQ(again.resp(), uint32_t(kRespQueueId));
}

TEST_F(StorageQueueVerbs, TransientDataRoundTripAndTheLogQueue) {
  const char line[] = "log line";
  uint32_t data = lowData(line, 8);
  CallBlock w(26);
  w.text(0, "CSMT").put32(8, data).put16(12, 8).give({0, 1, 2});
  ASSERT_EQ(w.run(), 0);
  uint32_t length = 0;
  const uint8_t* item = monitorSimQueueItem("CSMT", 0, 0, &length);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(item), length), "log line");
  // Reading consumes the item: the first round gets the line, the second finds the queue empty,
  // yet passes the same field address.
  for (uint32_t expectResp : {0u, uint32_t(kRespQueueEmpty)}) {
    CallBlock r(25);
    r.text(0, "CSMT").give({0});
    ASSERT_EQ(r.run(), 0);
    EXPECT_EQ(r.resp(), expectResp);
    EXPECT_EQ(command().pointers[0], r.field(8));
    if (!expectResp) { EXPECT_EQ(memcmp(lowPointer(r.get32(8)), "log line", 8), 0); }
  }
  CallBlock del(27);
  del.text(0, "CSMT").give({0});
  ASSERT_EQ(del.run(), 0);
  EXPECT_EQ(del.resp(), 0u);
  lowFree(lowPointer(data));
}

TEST_F(StorageQueueVerbs, GetmainAndFreemain) {
  CallBlock g(1);
  g.put32(4, 64).text(8, "*").give({1, 2});
  ASSERT_EQ(g.run(), 0);
  EXPECT_EQ(monitorGet32(command().block, kBlockFieldBE), 64u);
  EXPECT_EQ(command().pointers[0], g.field(0));
  auto storage = static_cast<uint8_t*>(lowPointer(g.get32(0)));
  ASSERT_NE(storage, nullptr);
  EXPECT_EQ(storage[63], '*');
  EXPECT_EQ(monitorSimStorageOutstanding(), 1u);
  CallBlock f(2);
  f.put32(0, g.get32(0)).give({0});
  ASSERT_EQ(f.run(), 0);
  // FREEMAIN passes the address stored in field 0, where GETMAIN passed the address of field 0
  // itself.
  EXPECT_EQ(command().pointers[0], storage);
  EXPECT_EQ(f.resp(), 0u);
  EXPECT_EQ(monitorSimStorageOutstanding(), 0u);
  ASSERT_EQ(f.run(), 0);  // freeing it twice is the monitor's invalid request
  EXPECT_EQ(f.resp(), uint32_t(kRespInvalidRequest));
}

TEST_F(StorageQueueVerbs, AssignHidesInvalidRequest) {
  struct Case { uint32_t resp, resp2, seenResp, seenResp2; } cases[] = {
      {16, 5, 0, 0}, {13, 5, 13, 5}, {0, 0, 0, 0}};
  for (const Case& c : cases) {
    script(c.resp, c.resp2);
    // The count grows from case to case, so it is compared with its value before the run. For 16
    // it must rise by 1 although the caller sees 0.
    uint32_t conditions = monitorSimConditionCount();
    CallBlock b(36);
    ASSERT_EQ(b.run(), 0);
    EXPECT_EQ(b.resp(), c.seenResp);
    EXPECT_EQ(b.resp2(), c.seenResp2);
    // The condition rule still sees the monitor's own answer.
    EXPECT_EQ(monitorSimConditionCount(), conditions + (c.resp ? 1 : 0));
  }
  static const uint32_t kOffsets[12] = {0, 8, 20, 24, 32, 44, 52, 60, 64, 72, 76, 80};
  const MonitorEvent& e = command();
  ASSERT_EQ(e.pointerCount, 12u);
  monitorSimSetAssign(1, "KOVUSER");
  // The blocks used in the loop no longer exist, so comparing field addresses needs a fresh run.
  // The value set for index 1 arrives through the second pointer, field 8.
  CallBlock b(36);
  ASSERT_EQ(b.run(), 0);
  for (int k = 0; k < 12; ++k) EXPECT_EQ(command().pointers[k], b.field(kOffsets[k])) << k;
  EXPECT_EQ(memcmp(b.field(8), "KOVUSER ", 8), 0);
}

TEST_F(StorageQueueVerbs, EnqAndDeqPassTheResourceUnpadded) {
  for (uint32_t verb : {37u, 38u}) {
    CallBlock b(verb);
    b.text(0, "RES").put16(256, 3).give({0, 1});
    ASSERT_EQ(b.run(), 0);
    const MonitorEvent& e = command();
    EXPECT_EQ(e.pointers[0], b.field(0));
    EXPECT_EQ(monitorGet16(e.block, kBlockField04), 3);
    // Blank padding, as names get, would put a space in these bytes; the resource's length of 3
    // travels in the control block instead.
    EXPECT_EQ(b.field(3)[0], 0);
    EXPECT_EQ(b.field(254)[0], 0);
  }
  CallBlock enq(37);
  enq.give({0, 1, 2});
  EXPECT_EQ(enq.run(), 0);
  CallBlock deq(38);
  // A count of 3 covers flag 2, so ignoring it must come from the verb and not from the count.
  deq.give({0, 1}).count(3);
  deq.bytes()[kCallGivenFlags + 2] = 1;  // not an option of DEQ: ignored
  EXPECT_EQ(deq.run(), 0);
}

TEST_F(StorageQueueVerbs, TaskVerbsFields) {
  CallBlock cancel(31);
  cancel.text(0, "REQID").text(12, "TR").text(20, "SY").give({0, 1, 2});
  ASSERT_EQ(cancel.run(), 0);
  EXPECT_EQ(memcmp(command().block + kBlockFieldA8, "REQID   ", 8), 0);
  EXPECT_EQ(memcmp(command().block + kBlockField1C, "TR  ", 4), 0);
  EXPECT_EQ(memcmp(command().block + kBlockFieldBA, "SY  ", 4), 0);

  CallBlock retrieve(32);
  // Three pointers are expected although option 2 alone is given.
  retrieve.give({2});
  ASSERT_EQ(retrieve.run(), 0);
  ASSERT_EQ(command().pointerCount, 3u);
  EXPECT_EQ(command().pointers[2], retrieve.field(8));

  CallBlock suspend(39);
  ASSERT_EQ(suspend.run(), 0);
  EXPECT_EQ(command().commandCode, 182);
  EXPECT_EQ(command().pointerCount, 0u);

  CallBlock sync(17);
  sync.give({0});
  ASSERT_EQ(sync.run(), 0);
  EXPECT_EQ(command().mask, 1u);
}

}  // namespace
