// txnterm in-process against the monitor stand-in: the screen arithmetic,
// paging and scrolling, the commands it issues, the error exit's log
// records and the transfer programs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "tool_test_util.h"
#include "txnmonitor_sim.h"
#include "txnterm.h"

namespace {

// Drives txnterm's functions directly and checks them from two sides: the 24 by 80 screen buffer
// that txnterm keeps, and the commands, queue records and screen that the simulated monitor has
// received. Each fixture test starts a new simulation and resets the terminal, and its teardown
// also fails the test on any protocol error the simulation counted. The transfer and beep tests at
// the end use no fixture; they observe real child processes and a file through environment
// variables.
class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(monitorSimBegin(nullptr), nullptr);
    VRESET();
  }
  void TearDown() override {
    EXPECT_EQ(monitorSimProtocolErrorCount(), 0u);
    monitorSimEnd();
  }
  // Rows count from 1 and lie end to end without terminators: row 3 starts at offset 160.
  std::string row(int r) const { return std::string(txntermScreen() + (r - 1) * 80, 80); }
  // Commands of a form, in order.
  std::vector<const MonitorEvent*> commands(uint8_t form) const {
    std::vector<const MonitorEvent*> out;
    for (size_t i = 0; i < monitorSimCommandCount(); ++i)
      if (monitorSimCommand(i)->form == form) out.push_back(monitorSimCommand(i));
    return out;
  }
  std::vector<std::string> csmt() const {
    std::vector<std::string> out;
    for (size_t i = 0; i < monitorSimQueueDepth("CSMT", 0); ++i) {
      uint32_t n = 0;
      auto p = monitorSimQueueItem("CSMT", 0, i, &n);
      out.emplace_back(reinterpret_cast<const char*>(p), n);
    }
    return out;
  }
};

// These are compared with an event's form, a different number from its commandCode: the delay has
// form 30 and code 173.
constexpr uint8_t kFormSendControl = 19, kFormSend2 = 20, kFormDelay = 30, kFormSyncpoint = 17;

TEST_F(Terminal, RectanglesRunOnThroughTheContiguousBuffer) {
  VPUTS(1, 75, 2, 10, "ABC");
  EXPECT_EQ(row(1).substr(70), "    ABC   ");  // cols 71..80: ABC at 75..77, blanks after
  // The first rectangle row ran on into row 2, columns 1..4; the second
  // rectangle row starts at row 2, column 75 and runs into row 3.
  VPUTC(1, 1, 24, 80, '*');
  // Over a screen of '*', written blanks differ from untouched cells. Counting cells from 0, the
  // first rectangle row covers 74 to 83 and the second 154 to 163, so each spills four cells into
  // the next row. The text is used up in the first row, so the second is all blanks.
  VPUTS(1, 75, 2, 10, "ABC");
  EXPECT_EQ(row(2).substr(0, 4), "    ");
  EXPECT_EQ(row(2)[4], '*');
  EXPECT_EQ(row(2).substr(74), "      ");
  EXPECT_EQ(row(3).substr(0, 4), "    ");
  EXPECT_EQ(row(3)[4], '*');
}

TEST_F(Terminal, CellsOutsideTheScreenAreDropped) {
  // The start is cell 23 * 80 + 78 = 1918; the next two rectangle rows would start at 1998 and
  // 2078, past the last cell, 1919.
  VPUTC(24, 79, 3, 5, '#');  // only (24,79) and (24,80) are on the screen
  VPUTC(0, 0, 1, 1, '!');    // index -81
  VPUTC(-5, 1, 1, 80, '!');
  // Cell 1920, the first one past the end.
  VPUTCHR(25, 1, '!');
  VPUTC(1, 1, 0, 5, '!');
  VPUTC(1, 1, 5, -1, '!');
  std::string screen(txntermScreen(), 1920);
  EXPECT_EQ(screen.substr(1918), "##");
  EXPECT_EQ(std::count(screen.begin(), screen.end(), '#'), 2);
  EXPECT_EQ(std::count(screen.begin(), screen.end(), '!'), 0);
  // The full area is 2^60 cells, so neither a 32-bit product nor a walk over every cell would do.
  VPUTC(1, 1, 1 << 30, 1 << 30, '+');  // huge rectangles end
  EXPECT_EQ(std::string(txntermScreen(), 1920), std::string(1920, '+'));
}

// A rectangle that starts before the screen and is wider than it still
// reaches every cell it covers: its cells are not cut at 1920 per row.
TEST_F(Terminal, RectanglesStartingBeforeTheScreenReachAllOfIt) {
  // The row starts at cell -101. Cutting its width to 1920 would end it at cell 1818 and leave the
  // last 101 cells blank.
  VPUTC(1, -100, 1, 3000, '*');
  EXPECT_EQ(std::string(txntermScreen(), 1920), std::string(1920, '*'));
  std::string text;
  // The alphabet repeats every 26 characters, so text that is off by a few cells fails the
  // comparison; cell 0 must hold text[160], an 'e'.
  for (int i = 0; i < 2100; ++i) text += char('a' + i % 26);
  VPUTS(-1, 1, 1, 2100, text.c_str());  // starts 160 cells before the screen
  EXPECT_EQ(std::string(txntermScreen(), 1920), text.substr(160, 1920));
}

TEST_F(Terminal, ScreenOperationsSetTheScreenUpOnce) {
  VPUTCHR(3, 4, 'x');
  VPUTCHR(3, 5, 'y');
  auto setups = commands(kFormSendControl);
  ASSERT_EQ(setups.size(), 1u);
  EXPECT_EQ(setups[0]->commandCode, 53);
  EXPECT_EQ(setups[0]->mask, 1u << 1);
  EXPECT_EQ(setups[0]->sourcePosition, 102u);
  EXPECT_EQ(row(3).substr(3, 2), "xy");
  // Clearing blanks the buffer but must not count as a new set-up.
  VCLEAR();
  EXPECT_EQ(row(3), std::string(80, ' '));
  EXPECT_EQ(commands(kFormSendControl).size(), 1u);
}

TEST_F(Terminal, TwentyFiveNewlinesSendOnePageAndStopAtTheLastRow) {
  PUTTERM("first");
  // From row 1, 23 newlines reach row 24; the last two each scroll by one row.
  for (int i = 0; i < 25; ++i) NEWLINE();
  auto pages = commands(kFormSend2);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0]->sourcePosition, 319u);
  EXPECT_EQ(monitorGet16(pages[0]->block, kBlockField04), 1920);
  // The page went out when the line count passed 24; the screen the
  // monitor holds shows the text on row 1.
  EXPECT_EQ(std::string(monitorSimScreen(), 5), "first");
  int32_t r = 0, c = 0, lines = 0;
  txntermCursor(&r, &c, &lines);
  EXPECT_EQ(r, 24);
  EXPECT_EQ(c, 1);
  // The line count starts over once the page is sent instead of running on past 24.
  EXPECT_EQ(lines, 2);
  // Two rows scrolled off the top.
  EXPECT_EQ(row(1), std::string(80, ' '));
}

TEST_F(Terminal, TeletypeOutputWrapsAndScrolls) {
  // 88 characters fill row 1 and leave eight for row 2.
  std::string text(85, 'a');
  text += "END";
  PUTTERM(text.c_str());
  EXPECT_EQ(row(1), std::string(80, 'a'));
  EXPECT_EQ(row(2).substr(0, 8), "aaaaaEND");
  // Moves from row 2 to row 24 without scrolling, so the single NEWLINE further down is the first
  // to shift the rows.
  for (int i = 0; i < 22; ++i) NEWLINE();
  PUTTERM("bottom\ttab");  // control characters are put like any other
  EXPECT_EQ(row(24).substr(0, 10), "bottom\ttab");
  NEWLINE();
  EXPECT_EQ(row(23).substr(0, 10), "bottom\ttab");
  EXPECT_EQ(row(1).substr(0, 8), "aaaaaEND");
  // Empty and null text only have to return without harm; the screen is not compared afterwards.
  PUTTERM("");
  PUTTERM(nullptr);
}

TEST_F(Terminal, VtermSendsTheLastPageOnlyOnce) {
  VTERM();
  EXPECT_EQ(commands(kFormSend2).size(), 0u);  // never set up: nothing to send
  VPUTS(1, 1, 1, 5, "HELLO");
  VTERM();
  VTERM();
  EXPECT_EQ(commands(kFormSend2).size(), 1u);
  EXPECT_EQ(std::string(monitorSimScreen(), 5), "HELLO");
  // VTERM ended the earlier set-up, so this starts from blanks: the row reads "Z " and not "ZE".
  VPUTCHR(1, 1, 'Z');  // set up again: blank screen, a second set-up SEND
  EXPECT_EQ(commands(kFormSendControl).size(), 2u);
  EXPECT_EQ(row(1).substr(0, 2), "Z ");
}

TEST_F(Terminal, DelayIssuesTheMonitorsDelayForWholeSeconds) {
  VDELAY(0);
  VDELAY(-3);
  // Zero and negative delays issue no command at all, not even a set-up SEND.
  EXPECT_EQ(monitorSimCommandCount(), 0u);
  VDELAY(7);
  auto delays = commands(kFormDelay);
  ASSERT_EQ(delays.size(), 1u);
  EXPECT_EQ(delays[0]->commandCode, 173);
  EXPECT_EQ(delays[0]->mask, (1u << 1) | (1u << 3) | (1u << 4) | (1u << 5));
  EXPECT_EQ(delays[0]->sourcePosition, 305u);
  EXPECT_EQ(monitorGet32(delays[0]->block, kBlockField2C), 0u);
  EXPECT_EQ(monitorGet32(delays[0]->block, kBlockField38), 0u);
  EXPECT_EQ(monitorGet32(delays[0]->block, kBlockField3C), 7u);
}

TEST_F(Terminal, ErrorExitLogsTheDumpFileAndTheRestThenSyncpoints) {
  // A fixed clock and operator make the 34-character record prefix predictable.
  monitorSimSetClock(1766311872000LL);  // 2025-12-21 10:11:12 UTC
  monitorSimSetAssign(1, "OPERATOR");
  // Text between a leading '@' and a second '@' names the dump file, and the rest becomes the ">>"
  // record. Without the second '@' the whole text is the message and the default file name is
  // used; an empty rest or null text gives no second record.
  struct Case {
    const char* text;
    std::vector<std::string> records;
  } cases[] = {
      {"@MY.DMP@disk full",
       {"TXNTERM.401  Error Occurred!  Creating Stack Dump File: MY.DMP", "  >> disk full"}},
      {"@oops", {"TXNTERM.401  Error Occurred!  Creating Stack Dump File: CICS.SDF", "  >> @oops"}},
      {"@X@", {"TXNTERM.401  Error Occurred!  Creating Stack Dump File: X"}},
      {nullptr, {"TXNTERM.401  Error Occurred!  Creating Stack Dump File: CICS.SDF"}},
  };
  // The queue keeps the records of earlier cases, so each case looks only at those after the first
  // seen ones.
  size_t seen = 0;
  for (const Case& c : cases) {
    size_t before = commands(kFormSyncpoint).size();
    VERROR(c.text);
    std::vector<std::string> records = csmt();
    ASSERT_EQ(records.size(), seen + c.records.size()) << (c.text ? c.text : "null");
    for (size_t i = 0; i < c.records.size(); ++i) {
      EXPECT_EQ(records[seen + i], "12/21/2025 10:11:12 OPERATOR KOVT " + c.records[i]);
    }
    seen = records.size();
    auto syncs = commands(kFormSyncpoint);
    ASSERT_EQ(syncs.size(), before + 1);
    EXPECT_EQ(syncs.back()->commandCode, 98);
    EXPECT_EQ(syncs.back()->mask, 1u);
    EXPECT_EQ(syncs.back()->sourcePosition, 158u);
  }
  // The log prefix's commands carry txnterm's source positions.
  uint32_t positions[4] = {};
  // Stops once a command with code 174 has given its position, so later log records do not
  // overwrite the slots.
  for (size_t i = 0; i < monitorSimCommandCount() && !positions[3]; ++i) {
    const MonitorEvent* e = monitorSimCommand(i);
    if (e->commandCode == 105) positions[0] = e->sourcePosition;
    if (e->commandCode == 102) positions[1] = e->sourcePosition;
    if (e->commandCode == 90) positions[2] = e->sourcePosition;
    if (e->commandCode == 174) positions[3] = e->sourcePosition;
  }
  EXPECT_EQ(positions[0], 400u);
  EXPECT_EQ(positions[1], 402u);
  EXPECT_EQ(positions[2], 405u);
  EXPECT_EQ(positions[3], 407u);
  EXPECT_EQ(commands(26).back()->sourcePosition, 368u);
}

TEST_F(Terminal, LongErrorTextsAreCutToTheRecord) {
  std::string text(2000, 'e');
  VERROR(text.c_str());
  std::vector<std::string> records = csmt();
  ASSERT_EQ(records.size(), 2u);
  // The 512 bytes include the prefix: 34 + 5 for "  >> " + 473 of the 2000 letters. The remainder
  // is dropped, not carried into a third record.
  EXPECT_EQ(records[1].size(), 512u);
  EXPECT_EQ(records[1].substr(34, 8), "  >> eee");
}

TEST(TerminalTransfer, StartsTheProgramWithTheTextAsOneArgument) {
  ttu::TempDir dir;
  std::string record = dir / "args.txt";
  // The script records its argument count and then each argument, every one followed by '|', since
  // printf repeats its format. Writing to a .tmp name and renaming it keeps the test from reading
  // a half-written file.
  ttu::writeFile(dir / "recvimg", "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" + record + ".tmp'\nmv '" +
                                      record + ".tmp' '" + record + "'\n", 0755);
  ttu::writeFile(dir / "sendimg", "#!/bin/sh\n{ printf 'send:'; printf '%s|' \"$#\" \"$@\"; } > '" + record + ".tmp'\nmv '" +
                                      record + ".tmp' '" + record + "'\n", 0755);
  std::string path = getenv("PATH") ? getenv("PATH") : "";
  // The folder goes first so that the scripts are found before any installed program of the same
  // name.
  setenv("PATH", (dir.path + ":" + path).c_str(), 1);
  // The transfer call may return before its program has finished, so this polls for up to about 5
  // seconds. Removing the file makes the next case wait for its own record; on a timeout the text
  // is empty and the comparison fails.
  auto waitFor = [&](const std::string& file) {
    for (int i = 0; i < 1000 && !ttu::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::string text = ttu::readFile(file);
    unlink(file.c_str());
    return text;
  };
  // A count of 1 with the text unchanged shows that no shell split or expanded the argument; null
  // must give no argument at all, hence "0|".
  struct Case {
    int32_t (*fn)(const char*);
    const char* argument;
    const char* recorded;
  } cases[] = {
      {KOVVRECV, "img.dat; touch pwned", "1|img.dat; touch pwned|"},
      {KOVVRECV, "$(touch pwned) `touch pwned` | & >x", "1|$(touch pwned) `touch pwned` | & >x|"},
      {KOVVSEND, "out file", "send:1|out file|"},
      {KOVVRECV, nullptr, "0|"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.fn(c.argument), 0);
    EXPECT_EQ(waitFor(record), c.recorded);
  }
  EXPECT_FALSE(ttu::exists(dir / "pwned"));
  // A touch run by a shell would create its file in the current folder, so that is checked as well
  // as the temporary one.
  EXPECT_FALSE(ttu::exists("pwned"));
  // The original's 260-byte command: 241 characters of argument fit.
  EXPECT_EQ(KOVVRECV(std::string(241, 'a').c_str()), 0);
  EXPECT_EQ(waitFor(record), "1|" + std::string(241, 'a') + "|");
  // One character over the limit is refused, not cut short.
  EXPECT_EQ(KOVVRECV(std::string(242, 'a').c_str()), -1);
  // The environment belongs to the whole test process, so PATH is put back before the folder
  // disappears. The last check needs a PATH without any recvimg.
  setenv("PATH", path.c_str(), 1);
  unlink((dir / "recvimg").c_str());
  EXPECT_NE(KOVVRECV("x"), 0);  // no such program
}

TEST(TerminalBeep, RecordsInsteadOfSounding) {
  ttu::TempDir dir;
  setenv("KOV_BEEP_FILE", (dir / "beeps").c_str(), 1);
  EXPECT_EQ(BEEP(1200, 200), 0);
  EXPECT_EQ(BEEP(900, 200), 0);
  unsetenv("KOV_BEEP_FILE");
  // The second call appends to the file; each line holds the two arguments in call order.
  EXPECT_EQ(ttu::readFile(dir / "beeps"), "1200 200\n900 200\n");
}

}  // namespace
