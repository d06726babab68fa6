// vaultctl against a scripted server: what a real vaultd never sends
// (oversized replies, a refusing greeting, the other server kind, more data
// than asked for, a size that changes under the lock, short volumes) and
// the exact requests of a copy.
#include <gtest/gtest.h>

#include "ctl_process.h"
#include "fake_server.h"

using namespace vaultctl::test;

namespace {

// Runs the tool against the fake server and compares its printed output, files and recorded
// requests with exact expectations. A test first sets the fields or script it needs, then calls
// ctl, which passes the server's port through the environment, and finally looks at the output and
// the request log. The server lives for the whole test, so its log and written bytes add up over
// several ctl calls, and a count checked after a second run includes the first.
class FakeServerRun : public testing::Test {
 protected:
  CtlRun ctl(const std::vector<std::string>& args, const std::string& input = "") {
    return runCtl(args, input, work.path, {{"VAULTD_CTRL_PORT", std::to_string(fake.port)}});
  }
  // The search covers all runs of the test so far, so one orderly end in an earlier run is enough
  // to make it true.
  bool quitSent() { return !fake.requestsOf(vault::opQuit).empty(); }
  FakeServer fake;
  ScratchDir work;
};

// Builds a source with a short header, zeros up to byte 255 and a pattern after that; size must be
// at least 5. The pattern repeats every 253 bytes, and 30720 is not a multiple of that (remainder
// 107), so a piece copied to the wrong multiple of 30720 shows up in a comparison.
std::string repositoryOf(size_t size) {
  std::string r(size, '\0');
  memcpy(r.data(), "4321", 4);
  r[4] = 6;
  for (size_t i = 256; i < size; ++i) r[i] = char(i * 13 % 253);
  return r;
}

TEST_F(FakeServerRun, OversizedReplyIsRefusedAndTheConnectionClosed) {
  fake.script = [](const FakeRequest& rq, FakeReply& r) {
    if (rq.opcode != vault::opGetStatistics) return false;
    // 40000 bytes exceed the 30720 that the fake gives as its maximum data size.
    r.data = std::string(40000, 's');
    return true;
  };
  CtlRun r = ctl({"stat"});
  EXPECT_EQ(r.out, banner() + lines({"", std::string(78, '='), "Failed receiving statistics."}));
  EXPECT_FALSE(quitSent());  // the socket was closed, not ended with a request
}

// The most negative result word has no positive counterpart: the tool
// reports the failure like any other and ends normally.
TEST_F(FakeServerRun, MostNegativeResultIsAFailureLikeAnyOther) {
  fake.script = [](const FakeRequest& rq, FakeReply& r) {
    if (rq.opcode != vault::opGetStatistics) return false;
    r.result = INT32_MIN;
    return true;
  };
  CtlRun r = ctl({"stat"});
  EXPECT_EQ(r.out, banner() + lines({"", std::string(78, '='), "Failed receiving statistics."}));
  EXPECT_EQ(r.exitCode, 0);
}

TEST_F(FakeServerRun, RefusingGreetingEndsAtTheServerCheck) {
  fake.greeting = 0;
  CtlRun r = ctl({"stat"});
  EXPECT_EQ(r.out, banner() + lines({"Error querying server"}));
  // The refusal is seen in the greeting itself, so the tool must stop before it sends a first
  // request.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(FakeServerRun, OtherServerKindAcceptsOnlyOptsAndStop) {
  fake.serverType = 0x501;
  CtlRun r = ctl({"list"});
  EXPECT_EQ(r.out, banner() + lines({"Supported VAULTALT commands are OPTS and STOP only."}));
  EXPECT_TRUE(fake.requestsOf(vault::opGetConnectionList).empty());

  // STOP passes the check on the server kind, so this run gets as far as the version request and
  // the password; the -k form is turned down after that.
  r = ctl({"stop", "-k", "3"}, "pw\r");
  EXPECT_EQ(r.out, banner() + "Enter the password of the account used to start VAULTALT : \r\n\r\n" +
                       lines({"VAULTALT command STOP -k is not supported."}));
  EXPECT_FALSE(fake.requestsOf(vault::opGetVersion).empty());
  auto verify = fake.requestsOf(vault::opVerifyUser);
  // The log still holds the list run, so a count of one also shows that the refused list command
  // never asked for a user check.
  ASSERT_EQ(verify.size(), 1u);
  EXPECT_EQ(verify[0].params, std::string("\0pw\0", 4));  // empty user name, then the password
  EXPECT_TRUE(fake.requestsOf(vault::opKillConnection).empty());

  // Stop on that kind sends the stop request without counting connections.
  r = ctl({"stop", "-p", "pw"});
  // The fake answers opStop by closing the connection, and the tool must report that as a
  // scheduled stop, not as a failure.
  EXPECT_EQ(r.out, banner() + lines({"\nServer has been scheduled to stop."}));
  EXPECT_EQ(fake.requestsOf(vault::opStop).size(), 1u);
  EXPECT_TRUE(fake.requestsOf(vault::opGetConnectionList).empty());
}

// The entry keeps 29 characters; one more, or a backspace with nothing to
// remove, rings the bell.
TEST_F(FakeServerRun, PasswordEntryKeepsTwentyNineCharacters) {
  // Both CR and LF end the entry, and both backspace and DEL remove a character. In the second
  // case the first backspace finds nothing and rings, a and b are typed and removed, and c is what
  // remains to be sent.
  struct {
    std::string typed, sent, bells;
  } cases[] = {
      {std::string(31, 'a') + "\r", std::string(29, 'a'), "\a\a"},
      {"\bab\b\bc\n", "c", "\a"},
      {"ab\x7f\x7f\x7fx\r", "x", "\a"},
  };
  for (auto& c : cases) {
    CtlRun r = ctl({"opts", "-s", "1"}, c.typed);
    auto verify = fake.requestsOf(vault::opVerifyUser);
    ASSERT_FALSE(verify.empty());
    // The log grows with each case, so the last user check belongs to the current one. Its
    // parameters are an empty user name, the password and a closing zero byte.
    EXPECT_EQ(verify.back().params, std::string(1, '\0') + c.sent + std::string(1, '\0'));
    EXPECT_EQ(r.out, banner() + "Enter the password of the account used to start VAULTD : " + c.bells + "\r\n\r\n" +
                         lines({"Logging level set to [Warning]."}));
  }
}

TEST_F(FakeServerRun, ReadReplyLongerThanAskedIsRefused) {
  fake.source = repositoryOf(4000);
  fake.sourceName = "r.dat";
  fake.script = [](const FakeRequest& rq, FakeReply& r) {
    if (rq.opcode != vault::opRead) return false;
    r.data = std::string(2000, 'x');
    return true;
  };
  CtlRun r = ctl({"test", "-r", "r.dat", "-f", "res.txt"});
  // The outcome is read from the result file, whose first line must be 5; the relative name lands
  // in the scratch directory.
  EXPECT_EQ(readAll(work / "res.txt").substr(0, 3), "5\r\n");
  EXPECT_FALSE(quitSent());
}

TEST_F(FakeServerRun, LogLevelIsReportedOnlyWhenTheServerTookIt) {
  fake.script = [](const FakeRequest& rq, FakeReply& r) {
    if (rq.opcode != vault::opLogLevel) return false;
    // Only the level request fails; the user check before it still gets the default result 0.
    r.result = -1;
    return true;
  };
  CtlRun r = ctl({"opts", "-s", "2", "-p", "pw"});
  EXPECT_EQ(r.out, banner() + lines({"Change logging level cancelled."}));
  auto level = fake.requestsOf(vault::opLogLevel);
  ASSERT_EQ(level.size(), 1u);
  // The level was sent as asked, so the cancelled message comes from the server's answer and not
  // from a check made before sending.
  EXPECT_EQ(level[0].params, words({2}));
}

TEST_F(FakeServerRun, CopyMovesMaxDataPiecesToTheSamePositions) {
  fake.source = repositoryOf(300000);
  CtlRun r = ctl({"copy", "src.dat", "dst.dat", "-b", "-q", "-p", "pw"});
  // Comparing inside EXPECT_TRUE keeps a failure from printing both 300000-byte strings; the
  // tool's own output is shown instead.
  EXPECT_TRUE(fake.written() == fake.source) << r.out;
  auto reads = fake.requestsOf(vault::op16GbRead);
  ASSERT_EQ(reads.size(), 10u);
  // The reads ask for the full 30720 bytes even at the last position, 276480, where 23520 remain.
  // The shorter reply sets the size of the last write.
  for (size_t k = 0; k < reads.size(); ++k) EXPECT_EQ(reads[k].params, words({0, uint32_t(k * 30720), 30720}));
  auto writes = fake.requestsOf(vault::op16GbWrite);
  ASSERT_EQ(writes.size(), 10u);
  for (size_t k = 0; k < writes.size(); ++k) {
    // Nine full pieces make 276480 bytes, and 300000 - 276480 leaves 23520 for the tenth.
    uint32_t count = k < 9 ? 30720 : 23520;
    EXPECT_EQ(writes[k].params.substr(0, 12), words({0, uint32_t(k * 30720), count}));
  }
  // The whole file is locked for the copy and unlocked after it.
  auto lock = fake.requestsOf(vault::op16GbLargeLock), unlock = fake.requestsOf(vault::op16GbLargeUnlock);
  ASSERT_EQ(lock.size(), 1u);
  ASSERT_EQ(unlock.size(), 1u);
  // Offset and length take two words each, high word first: start 0, length 300000.
  EXPECT_EQ(lock[0].params, words({0, 0, 0, 300000}));
  EXPECT_EQ(unlock[0].params, lock[0].params);
  // The destination did not exist: it was created, then opened alone.
  auto opens = fake.requestsOf(vault::opOpen);
  std::vector<std::string> modes;
  for (auto& o : opens) modes.push_back(std::to_string(wordAt(o.params, 0)) + " " + o.params.substr(4));
  // The log keeps failed opens as well. The open of dst.dat with 66 is answered with -2, and the
  // one with 18 succeeds because the create request came in between.
  EXPECT_EQ(modes, (std::vector<std::string>{"66 src.dat", "66 src.dat", "66 dst.dat", "18 dst.dat"}));
  EXPECT_EQ(fake.requestsOf(vault::opCreate).size(), 1u);
}

TEST_F(FakeServerRun, CopyRetriesWhenTheSizeChangesUnderTheLock) {
  // 1616 bytes are exactly 101 units of 16, so the second and later answers of the script agree
  // with the real source size.
  fake.source = repositoryOf(1616);
  int eodCalls = 0;
  fake.script = [&](const FakeRequest& rq, FakeReply& r) {
    if (rq.opcode != vault::op16GbGetEOF) return false;
    // The first answer of 100 units makes the tool lock 1600 bytes; the next look gives 101, which
    // no longer matches the locked range.
    r.data = words({++eodCalls == 1 ? 100u : 101u});  // grows once, right after the first look
    return true;
  };
  CtlRun r = ctl({"copy", "src.dat", "dst.dat", "-b", "-p", "pw"});
  EXPECT_NE(r.out.find(lines({"\nLocking entire source file.", "File size changed between check and lock - retrying",
                              "Locked library of size 0:1616 bytes."})),
            std::string::npos)
      << r.out;
  auto lock = fake.requestsOf(vault::op16GbLargeLock), unlock = fake.requestsOf(vault::op16GbLargeUnlock);
  ASSERT_EQ(lock.size(), 2u);
  ASSERT_EQ(unlock.size(), 2u);
  EXPECT_EQ(lock[0].params, words({0, 0, 0, 1600}));
  EXPECT_EQ(unlock[0].params, lock[0].params);  // the first range is released before the retry
  EXPECT_EQ(lock[1].params, words({0, 0, 0, 1616}));
  EXPECT_EQ(unlock[1].params, lock[1].params);
  EXPECT_TRUE(fake.written() == fake.source);
}

TEST_F(FakeServerRun, CopyWarnsWhenTheDestinationVolumeIsShort) {
  fake.source = repositoryOf(300000);  // 18750 units of 16 bytes
  uint32_t freeBlocks = 100, bytesPerBlock = 512;
  // The lambda captures by reference, so the new block figures assigned between the runs below
  // reach the server without setting the script again.
  fake.script = [&](const FakeRequest& rq, FakeReply& r) {
    if (rq.opcode != vault::opGetVolumeSpace) return false;
    r.data = words({freeBlocks, bytesPerBlock});
    return true;
  };
  // 300000 / 512 is 585.9, and the message shows the whole blocks, 585.
  const std::string warning = lines({"\nWARNING\n\tSource file size 585 blocks.\n\tDestination volume has 100 blocks "
                                     "available",
                                     "\twhere 1 block = 512 bytes", "", "Do you wish to continue (Y/N)?"});
  CtlRun r = ctl({"copy", "src.dat", "dst.dat", "-p", "pw"}, "n");
  EXPECT_NE(r.out.find(warning), std::string::npos) << r.out;
  // The answer n must end the copy before anything is locked or written.
  EXPECT_TRUE(fake.requestsOf(vault::op16GbLargeLock).empty());
  EXPECT_TRUE(fake.written().empty());

  // Quiet mode answers yes; below 16 bytes per block both counts are in
  // units of 16 blocks.
  bytesPerBlock = 8;
  // Sixteen blocks of 8 bytes make a unit of 128 bytes: the source is 300000 / 128, cut to 2343
  // units, and 1600 free blocks are 100 units.
  freeBlocks = 16 * 100;
  r = ctl({"copy", "src.dat", "dst2.dat", "-q", "-o", "-p", "pw"});
  EXPECT_NE(r.out.find("\tSource file size 2343 blocks.\n\tDestination volume has 100 blocks available"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("(Y/N)"), std::string::npos);
  EXPECT_TRUE(fake.written() == fake.source);

  // A block size of 0 cannot serve as a divisor, so the tool must report it as an error of its
  // own.
  bytesPerBlock = 0;
  r = ctl({"copy", "src.dat", "dst3.dat", "-o", "-p", "pw"});
  EXPECT_NE(r.out.find(lines({"\nError: VAULTD returned 0 for the bytes per block.", "Failed checking volume space."})),
            std::string::npos)
      << r.out;
}

}  // namespace
