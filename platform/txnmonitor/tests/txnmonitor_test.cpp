// The monitor stand-in through its own entries: the call protocol checks,
// scripted responses, the recorder, the program entry, and the built-in
// services the transaction tools rely on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "lowmem.h"
#include "txnmonitor_sim.h"

namespace {

COMMAND_DESCRIPTOR descriptor(uint16_t code, uint8_t form, uint32_t mask,
                              std::initializer_list<uint8_t> options) {
  COMMAND_DESCRIPTOR d;
  memset(&d, 0, sizeof d);
  memset(d.pointerOption, kPointerUnused, sizeof d.pointerOption);
  d.commandCode = code;
  d.form = form;
  d.mask = mask;
  for (uint8_t o : options) d.pointerOption[d.pointerCount++] = o;
  return d;
}

class Monitor : public ::testing::Test {
 protected:
  void SetUp() override {
    MonitorTransactionConfig c{};
    // Three characters on purpose: the block must show the name padded to four, as "TX1 ".
    strcpy(c.transaction, "TX1");
    strcpy(c.terminal, "T042");
    block_ = static_cast<uint8_t*>(monitorSimBegin(&c));
  }
  void TearDown() override { monitorSimEnd(); }
  // Issues with the code set in the block, as every caller does.
  void issue(const COMMAND_DESCRIPTOR& d, void* const* p) {
    // Without this store the block would hold the code of an earlier command, and a code that
    // differs from the descriptor's counts as a protocol error.
    monitorPut16(block_, kBlockCommandCode, d.commandCode);
    monitorIssue(block_, &d, p, d.pointerCount);
  }
  std::string errors() {
    std::string all;
    for (size_t i = 0; i < monitorSimProtocolErrorCount(); ++i) all += monitorSimProtocolError(i) + std::string("\n");
    return all;
  }
  uint8_t* block_ = nullptr;
};

TEST_F(Monitor, TransactionBlockIsPresetInLowMemory) {
  EXPECT_EQ(monitorBlockPointer, block_);
  EXPECT_TRUE(lowContains(block_));
  EXPECT_EQ(memcmp(block_ + kBlockTermText, "TX1 ", 4), 0);
  EXPECT_EQ(memcmp(block_ + kBlockTermId, "T042", 4), 0);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(lowContains(monitorSimArea(i))) << i;
}

TEST_F(Monitor, ProtocolChecks) {
  static const uint32_t goodLevel = kLevelCommand, badLevel = 7;
  static const uint32_t goodPair[2] = {24, 0}, badPair[2] = {24, 1};
  COMMAND_DESCRIPTOR d = descriptor(98, 17, 0, {});
  // Each row after the first breaks one rule and leaves the other inputs good, so a failure points
  // at a single check.
  struct Case {
    const char* what;
    const uint32_t* level;
    bool foreignBlock;
    const uint32_t* pair;
    uint16_t blockCode;
    bool clean;
  } cases[] = {
      {"clean", &goodLevel, false, goodPair, 98, true},
      {"level word", &badLevel, false, goodPair, 98, false},
      {"pair", &goodLevel, false, badPair, 98, false},
      {"code differs from descriptor", &goodLevel, false, goodPair, 99, false},
      {"foreign block", &goodLevel, true, goodPair, 98, false},
  };
  for (const Case& c : cases) {
    // The transaction is restarted for each row so that errors from one row are not counted in the
    // next; TearDown ends the last one.
    monitorSimEnd();
    block_ = static_cast<uint8_t*>(monitorSimBegin(nullptr));
    monitorPut16(block_, kBlockCommandCode, c.blockCode);
    // Goes to the entry directly, because the level word and the pair have to be chosen per row
    // here.
    monitorCommandEntry(c.level, c.foreignBlock ? monitorSimArea(0) : block_, c.pair, &d);
    EXPECT_EQ(monitorSimProtocolErrorCount() == 0, c.clean) << c.what << "\n" << errors();
  }
}

TEST_F(Monitor, PreambleUsesItsOwnLevelWord) {
  COMMAND_DESCRIPTOR d = descriptor(kCodePreamble, kFormPreamble, 0, {0, 0, 0});
  uint32_t zero = 0;
  void* p[3] = {&zero, &zero, &monitorEntryWord};
  issue(d, p);
  EXPECT_EQ(monitorSimProtocolErrorCount(), 0u) << errors();
  EXPECT_EQ(monitorSimCommand(0)->level, uint32_t(kLevelPreamble));
  EXPECT_EQ(monitorSimCommand(0)->pointerCount, 3u);
}

TEST_F(Monitor, CommandsFromAnotherThreadAreFlagged) {
  COMMAND_DESCRIPTOR d = descriptor(98, 17, 0, {});
  // monitorProgramEntry, which would make t the transaction's thread, is not called here, so the
  // command counts as foreign.
  std::thread t([&] { issue(d, nullptr); });
  t.join();
  EXPECT_EQ(monitorSimProtocolErrorCount(), 1u);
}

TEST_F(Monitor, DescriptorWithTooManyPointersIsRefused) {
  COMMAND_DESCRIPTOR d = descriptor(98, 17, 0, {});
  // Set by hand, since descriptor() counts just the options it is given. The refusal must also
  // raise the condition word, because callers such as the sample's issue look there to decide
  // whether to handle a condition.
  d.pointerCount = 21;
  monitorPut16(block_, kBlockCommandCode, 98);
  monitorCommandEntry(&monitor_detail::kLevelWord, block_, monitor_detail::kPair, &d);
  EXPECT_GE(monitorSimProtocolErrorCount(), 1u);
  EXPECT_EQ(monitorGet32(block_, kBlockResp), uint32_t(kRespInvalidRequest));
  EXPECT_EQ(monitorGet16(block_, kBlockConditionWord), 1);
}

TEST_F(Monitor, FormWithAnotherVerbsCodeIsAnInvalidRequest) {
  // Elsewhere in these tests code 98 goes with form 17. The mismatch must show up twice, as a
  // response to the caller and as one recorded protocol error.
  COMMAND_DESCRIPTOR d = descriptor(98, 18, 0, {});  // SENDTEXT's form, SYNCPOINT's code
  issue(d, nullptr);
  EXPECT_EQ(monitorGet32(block_, kBlockResp), uint32_t(kRespInvalidRequest));
  EXPECT_EQ(monitorSimProtocolErrorCount(), 1u);
}

TEST_F(Monitor, ScriptsAnswerInOrderAndByCode) {
  uint8_t target[8] = {};
  COMMAND_DESCRIPTOR sync = descriptor(98, 17, 0, {});
  COMMAND_DESCRIPTOR ask = descriptor(90, 28, 0, {0});
  MonitorScriptedResponse forAsk{};
  forAsk.codeFilter = 90;
  forAsk.resp = 22;
  forAsk.resp2 = 4;
  // Puts "abc" at offset 2 of the eight-byte target, so bytes 0, 1 and 5 to 7 must still be zero
  // afterwards.
  forAsk.writes[0] = MonitorScriptWrite{1, 2, 3, {'a', 'b', 'c'}};
  // codeFilter stays 0, which matches any command. That lets the SYNCPOINT take this script
  // although the one for code 90 was queued first and stays pending.
  MonitorScriptedResponse any{};
  any.resp = 13;
  any.setField28 = 1;
  any.field28 = 0x99;
  monitorSimScript(&forAsk);
  monitorSimScript(&any);
  issue(sync, nullptr);  // skips the ASKTIME script, takes the second
  EXPECT_EQ(monitorGet32(block_, kBlockResp), 13u);
  EXPECT_EQ(monitorGet32(block_, kBlockField28), 0x99u);
  EXPECT_EQ(monitorGet16(block_, kBlockConditionWord), 1);
  void* p[1] = {target};
  issue(ask, p);
  EXPECT_EQ(monitorGet32(block_, kBlockResp), 22u);
  EXPECT_EQ(monitorGet32(block_, kBlockResp2), 4u);
  EXPECT_EQ(memcmp(target, "\0\0abc\0\0\0", 8), 0);
  EXPECT_EQ(monitorSimScriptsPending(), 0u);
  issue(sync, nullptr);  // built-in again
  EXPECT_EQ(monitorGet32(block_, kBlockResp), 0u);
  EXPECT_EQ(monitorGet16(block_, kBlockConditionWord), 0);
  EXPECT_EQ(monitorSimProtocolErrorCount(), 0u) << errors();
}

TEST_F(Monitor, RecordsCommandsWithTheBlockAsFound) {
  // These fields are set before the command is issued because the event keeps the block contents
  // as they were on entry.
  monitorPut32(block_, kBlockSourcePosition, 1138);
  memcpy(block_ + kBlockField1C, "CSMT", 4);
  COMMAND_DESCRIPTOR d = descriptor(120, 26, 0, {1});
  const char text[] = "x";
  void* p[1] = {const_cast<char*>(text)};
  monitorPut16(block_, kBlockField04, 1);
  issue(d, p);
  const MonitorEvent* e = monitorSimCommand(0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->sourcePosition, 1138u);
  EXPECT_EQ(e->form, 26);
  EXPECT_EQ(e->pointers[0], p[0]);
  // The event holds the descriptor's address, not a copy, so d must outlive any look at the event
  // through that pointer.
  EXPECT_EQ(e->descriptor, &d);
  EXPECT_EQ(memcmp(e->block + kBlockField1C, "CSMT", 4), 0);
}

TEST_F(Monitor, RecordIsBounded) {
  COMMAND_DESCRIPTOR d = descriptor(98, 17, 0, {});
  for (int i = 0; i < 10000; ++i) issue(d, nullptr);
  // The bounds are loose: 10000 commands must leave more than 1000 and at most 4096 events,
  // without fixing the exact number kept.
  EXPECT_LE(monitorSimEventCount(), 4096u);
  EXPECT_GT(monitorSimEventCount(), 1000u);
  // With recording off before the clear, the next command must leave the list empty.
  monitorSimSetRecording(0);
  monitorSimClearEvents();
  issue(d, nullptr);
  EXPECT_EQ(monitorSimEventCount(), 0u);
  monitorSimSetRecording(1);
}

// preamble and body are passed as plain functions with no context argument, so they report their
// order through globals; gStep must be reset before a run.
int32_t gOrder[3];
int gStep;
void preamble() { gOrder[gStep++] = 1; }
int32_t body(uint32_t a, uint32_t b) {
  gOrder[gStep++] = 2;
  return int32_t(a + b);
}

TEST_F(Monitor, ProgramEntryRunsPreambleThenBodyOnTheCallingThread) {
  int32_t result = 0;
  gStep = 0;
  std::thread t([&] {
    result = monitorProgramEntry(40, 2, body, preamble);
    COMMAND_DESCRIPTOR d = descriptor(98, 17, 0, {});
    // Follows monitorProgramEntry on the same thread; issued from the test's main thread instead,
    // it would no longer come from the transaction's thread.
    issue(d, nullptr);  // the transaction thread is now this one
  });
  t.join();
  EXPECT_EQ(result, 42);
  EXPECT_EQ(gOrder[0], 1);
  EXPECT_EQ(gOrder[1], 2);
  EXPECT_EQ(monitorSimProtocolErrorCount(), 0u) << errors();
}

TEST_F(Monitor, CopiesStayInsideTheBlock) {
  monitorCopyName(block_ + kBlockField1C, "ABCDEFGH", 8);
  monitorCopyData(block_ + kBlockFieldA8, "12345678", 8);
  EXPECT_EQ(memcmp(block_ + kBlockField1C, "ABCDEFGH", 8), 0);
  EXPECT_EQ(memcmp(block_ + kBlockFieldA8, "12345678", 8), 0);
  EXPECT_EQ(monitorSimProtocolErrorCount(), 0u);
  uint8_t outside[8] = {};
  monitorCopyName(outside, "ABCD", 4);
  // Starts 4 bytes before the end of the block and asks for 8, so it would run 4 bytes past it.
  monitorCopyData(block_ + kMonitorBlockSize - 4, "12345678", 8);
  monitorCopyName(block_ + kBlockFieldBA, "ABCDEF", 6);
  // A refused copy must leave its target alone as well as being reported.
  EXPECT_EQ(outside[0], 0);
  EXPECT_EQ(monitorSimProtocolErrorCount(), 3u);
}

TEST_F(Monitor, AddressAnswersLowAddressesByOptionCode) {
  uint32_t answers[5] = {};
  // The option code picks the answer: 6 gives the block, and 5, 3, 2 and 1 give areas 0 to 3 in
  // that order. The answers fit 32 bits because the block and areas lie in low memory.
  COMMAND_DESCRIPTOR d = descriptor(kCodeAddress, kFormAddress, 0, {6, 5, 3, 2, 1});
  void* p[5] = {&answers[0], &answers[1], &answers[2], &answers[3], &answers[4]};
  issue(d, p);
  EXPECT_EQ(monitorGet32(block_, kBlockResp), 0u);
  EXPECT_EQ(answers[0], lowAddress(block_));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(answers[i + 1], lowAddress(monitorSimArea(i))) << i;
}

TEST_F(Monitor, AskTimeAndFormatTime) {
  // Days count from Sunday as 0. 1970/01/01 was a Thursday, 4; 951782400000 ms is 11016 whole days
  // later, and (11016 + 4) % 7 = 2, a Tuesday. The last row is one second before a new year.
  struct Case { int64_t unixMs; const char* date; const char* time; uint32_t dayOfWeek; } cases[] = {
      {0, "1970/01/01", "00:00:00", 4},
      {951782400000LL, "2000/02/29", "00:00:00", 2},
      {1735689599000LL, "2024/12/31", "23:59:59", 2},
  };
  for (const Case& c : cases) {
    monitorSimSetClock(c.unixMs);
    uint8_t packed[8];
    COMMAND_DESCRIPTOR ask = descriptor(90, 28, 0, {0});
    void* pa[1] = {packed};
    issue(ask, pa);
    // In packed decimal the low half of the last byte is the sign, and C means plus.
    EXPECT_EQ(packed[7] & 0x0F, 0x0C);
    // FORMATTIME takes its time from this block field, not from a pointer, so ASKTIME's answer is
    // carried over by hand.
    memcpy(block_ + kBlockField1C, packed, 8);
    char date[10], time[8];
    // 99 is no day of the week, so a command that leaves dow untouched fails the check. date and
    // time get no terminating null, hence the explicit lengths below.
    uint32_t dow = 99;
    COMMAND_DESCRIPTOR fmt = descriptor(174, 29, 0, {19, 18, 6});
    void* pf[3] = {date, time, &dow};
    issue(fmt, pf);
    EXPECT_EQ(std::string(date, 10), c.date);
    EXPECT_EQ(std::string(time, 8), c.time);
    EXPECT_EQ(dow, c.dayOfWeek) << c.date;
  }
}

TEST_F(Monitor, TerminalScreenAndLogQueueFiles) {
  char dir[] = "/tmp/txnmonitor-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string csmt = std::string(dir) + "/csmt.log", screen = std::string(dir) + "/screen.txt";
  monitorSimSetCsmtFile(csmt.c_str());
  const char line[] = "first message";
  memcpy(block_ + kBlockField1C, "CSMT", 4);
  monitorPut16(block_, kBlockField04, uint16_t(strlen(line)));
  COMMAND_DESCRIPTOR w = descriptor(120, 26, 0, {1});
  void* pw[1] = {const_cast<char*>(line)};
  issue(w, pw);

  COMMAND_DESCRIPTOR erase = descriptor(53, 19, 1u << 1, {});
  issue(erase, nullptr);
  const char hello[] = "HELLO";
  // The field still holds 13 from the log line, so the length must be set again for this send.
  monitorPut16(block_, kBlockField04, 5);
  COMMAND_DESCRIPTOR send = descriptor(53, 20, 0, {0});
  void* ps[1] = {const_cast<char*>(hello)};
  issue(send, ps);
  ASSERT_EQ(monitorSimWriteScreen(screen.c_str()), 0);

  std::ifstream c(csmt);
  std::string got;
  std::getline(c, got);
  EXPECT_EQ(got, "first message");
  std::ifstream s(screen);
  std::string row, all;
  int rows = 0;
  while (std::getline(s, row)) {
    // The file has 24 rows of 80 characters, which is the 1920 bytes of the screen buffer. The
    // blank after HELLO shows that unused cells come out as spaces.
    EXPECT_EQ(row.size(), 80u);
    if (rows == 0) {
      EXPECT_EQ(row.substr(0, 6), "HELLO ");
    }
    ++rows;
  }
  EXPECT_EQ(rows, 24);
  // rmdir removes only an empty directory, so both files go first.
  unlink(csmt.c_str());
  unlink(screen.c_str());
  rmdir(dir);
}

TEST_F(Monitor, EndStatesAndNullDataAreHandled) {
  // The abend name travels in the block; this command passes no pointers.
  memcpy(block_ + kBlockField20, "ASRA", 4);
  COMMAND_DESCRIPTOR abend = descriptor(94, 34, 1u, {});
  issue(abend, nullptr);
  EXPECT_EQ(monitorSimEndState(), kEndAbend);
  EXPECT_STREQ(monitorSimEndName(), "ASRA");
  // A send that names data it does not pass is refused, not followed.
  monitorPut16(block_, kBlockField04, 10);
  COMMAND_DESCRIPTOR send = descriptor(53, 20, 0, {0});
  void* p[1] = {nullptr};
  issue(send, p);
  EXPECT_EQ(monitorGet32(block_, kBlockResp), uint32_t(kRespInvalidRequest));
}

}  // namespace
