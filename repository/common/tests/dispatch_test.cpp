// The request loop and dispatch table over a socket pair: framing, the
// parameter-length and padding checks, protocol faults, and the record
// requests with the repository file checked byte by byte.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "session.h"
#include "vault/handlers.h"
#include "vault/results.h"

using namespace vault;
using namespace vault::test;

namespace {

class DispatchTest : public testing::Test {
 protected:
  void SetUp() override { setLoggerLevel(levelInformation); }
  void writeRepository(const std::string& name, const std::string& content) {
    std::ofstream(server.root + "/" + name, std::ios::binary) << content;
  }
  std::string repository(const std::string& name) { return readFile(server.root + "/" + name); }
  InProcessServer server{"dispatch"};
};

TEST_F(DispatchTest, GreetingIsTheConnectionNumber) {
  Session s(server);
  EXPECT_EQ(s.greeting(), std::string("\x01\x00\x00\x00", 4));
  Session t(server);
  EXPECT_EQ(t.greeting(), std::string("\x02\x00\x00\x00", 4));
}

TEST_F(DispatchTest, TableHasEveryOpcode) {
  for (uint32_t op = 0; op < kOpcodeCount; ++op) {
    EXPECT_NE(dispatchTable[op].handler, nullptr) << op;
    EXPECT_GE(dispatchTable[op].callType, 1u);
    EXPECT_LE(dispatchTable[op].callType, 5u);
  }
  EXPECT_EQ(dispatchTable[opWrite].maxParamlen, 30732u);
  EXPECT_EQ(dispatchTable[op16GbInsert].maxParamlen, 30740u);
  EXPECT_EQ(dispatchTable[opFileCompare].maxParamlen, 520u);
  EXPECT_EQ(dispatchTable[opReadRecord].callType, 5u);
}

// Every opcode refuses one byte more than its maximum with -255 and no
// data, and the connection serves the next request.
TEST_F(DispatchTest, ParameterLengthAboveTheMaximum) {
  Session s(server);
  for (uint32_t op = 1; op <= kMaxOpcode; ++op) {
    if (op == opQuit) continue;
    Reply r = s.call(op, std::string(dispatchTable[op].maxParamlen + 1, '\0'));
    EXPECT_EQ(r.result, kBadParamLength) << op;
    EXPECT_EQ(r.data.size(), 0u) << op;
  }
  EXPECT_EQ(s.call(opGetEOF).result, kInvalidHandle);
  EXPECT_NE(server.log().find("Incorrect argument size. Expected a maximum of [260] - got [261]"), std::string::npos);
}

TEST_F(DispatchTest, PaddingIsConsumedAndBounded) {
  writeRepository("p.dat", repositoryHeader(kForm1Gb, 256));
  Session s(server);
  s.sendRequest(opOpen, words({2}) + "p.dat", 4, "PPPP");
  EXPECT_EQ(s.readReply().result, 0);
  // Parameters and padding beyond the request buffer are read and refused.
  s.sendRequest(opGetEOF, "", 40000, std::string(40000, 'p'));
  EXPECT_EQ(s.readReply().result, kBadParamLength);
  Reply r = s.call(opGetEOF);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(wordAt(r.data, 0), 256u);
}

TEST_F(DispatchTest, ProtocolFaultsEndTheConnection) {
  struct Case {
    std::string bytes;
    const char* logged;
  } cases[] = {
      {words({0, 0, 0}), nullptr},                          // opcode 0: quietly
      {words({58, 0, 0}), "Invalid opcode=[58]"},
      {words({0xFFFFFFFF, 0, 0}), "Invalid opcode=[-1]"},
      {words({3, 0}), "Dead Socket"},                       // half a header, then gone
      {words({3, 0, 8}) + "abc", "Error getting operation parameters and padding."},
  };
  for (const Case& c : cases) {
    Session s(server);
    s.sendRaw(c.bytes);
    if (c.logged && c.bytes.size() != 12) {
      s.closeClient();
    } else {
      EXPECT_TRUE(s.closedByServer());
    }
  }
  std::string log = server.log();
  for (const Case& c : cases) {
    if (c.logged) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << c.logged;
    }
  }
  EXPECT_GE(psd->counters[cUnexpectedCloses], 2u);
  EXPECT_EQ(NumActiveConnections(), 0u);
}

TEST_F(DispatchTest, QuitRepliesThenEnds) {
  Session s(server);
  EXPECT_EQ(s.call(opQuit).result, 0);
  EXPECT_TRUE(s.closedByServer());
  EXPECT_NE(server.log().find("CLIENT Exit - Quit PID["), std::string::npos);
  EXPECT_NE(server.log().find("Disconnect [0:"), std::string::npos);
}

TEST_F(DispatchTest, EveryFamilyIsServed) {
  // No opcode of the table answers "not supported" any more.
  Session s(server);
  for (uint32_t op : {opGetCWD, opFindFirst, opFindNext, opFileSystemInfo})
    EXPECT_EQ(s.call(op).result, 0) << op;
  EXPECT_EQ(s.call(opStat, "x").result, 0);  // no such file
  EXPECT_EQ(s.call(opGetEOF).result, kInvalidHandle);  // still serving
}

TEST_F(DispatchTest, TwoPathLengthsAreChecked) {
  Session s(server);
  struct Case {
    std::string params;
    int32_t result;
  } cases[] = {
      {words({1000, 4}) + std::string("abc\0def\0", 8), kBadParamLength},  // first path past the end
      {words({0, 4}) + std::string("abc\0def\0", 8), kBadParamLength},
      {words({3, 4}) + std::string("abc\0def\0", 8), kBadParamLength},     // first NUL not where it says
      {words({4, 4}) + std::string("abc\0def", 7), kBadParamLength},       // second path without NUL
      {words({4}), kBadParamLength},
  };
  for (uint32_t op : {opFileCompare, opRename, opCopyResource}) {
    for (const Case& c : cases) EXPECT_EQ(s.call(op, c.params).result, c.result) << op;
    // Well-formed lengths reach the handler (abc does not exist).
    EXPECT_NE(s.call(op, words({4, 4}) + std::string("abc\0def\0", 8)).result, kBadParamLength) << op;
  }
}

TEST_F(DispatchTest, CountsAreCheckedAgainstWhatWasSent) {
  writeRepository("c.dat", repositoryHeader(kForm1Gb, 256));
  Session s(server);
  s.openRepository("c.dat");
  EXPECT_EQ(s.call(opRead, words({0, 40000})).result, kBadParamLength);
  EXPECT_EQ(s.call(opLockAndRead, words({0, 4, 31745})).result, kBadParamLength);
  EXPECT_EQ(s.call(opWrite, words({256, 100}) + std::string(10, 'w')).result, kBadParamLength);
  EXPECT_EQ(s.call(op16GbWrite, words({0, 256, 11}) + std::string(10, 'w')).result, kBadParamLength);
  EXPECT_EQ(s.call(opWriteAndUnlock, words({0, 0, 256, 11}) + std::string(10, 'w')).result, kBadParamLength);
  EXPECT_EQ(s.call(opInsert, words({0, 64, 4}) + std::string(10, 'i')).result, kBadParamLength);
  EXPECT_EQ(s.call(op16GbInsert, words({0, 0, 64, 4}) + std::string(10, 'i')).result, kBadParamLength);
  EXPECT_EQ(s.call(opRead, words({0})).result, kBadParamLength);
  EXPECT_EQ(repository("c.dat"), repositoryHeader(kForm1Gb, 256));
}

TEST_F(DispatchTest, ReadWriteAndEndOfFile) {
  writeRepository("rw.dat", repositoryHeader(kForm1Gb, 256) + std::string(44, 'a'));
  Session s(server);
  s.openRepository("rw.dat");
  EXPECT_EQ(s.call(opWrite, words({260, 5}) + "hello").result, 0);
  EXPECT_EQ(s.call(opWrite, words({290, 0})).result, 0);  // zero length: nothing changes
  Reply r = s.call(opRead, words({258, 10}));
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.data, "aahelloaaa");
  EXPECT_EQ(s.call(opRead, words({300, 4})).result, kPastEnd);
  r = s.call(op16GbRead, words({0, 296, 100}));
  EXPECT_EQ(r.data, "aaaa");
  r = s.call(opGetEOF);
  EXPECT_EQ(wordAt(r.data, 0), 300u);
  r = s.call(op16GbGetEOF);
  EXPECT_EQ(wordAt(r.data, 0), 19u);  // ceil(300 / 16)
  std::string expect = repositoryHeader(kForm1Gb, 256) + std::string(44, 'a');
  expect.replace(260, 5, "hello");
  EXPECT_EQ(repository("rw.dat"), expect);
  // A read-only open refuses writes.
  s.openRepository("rw.dat", 0);
  EXPECT_EQ(s.call(opWrite, words({260, 1}) + "x").result, kAccessDenied);
  EXPECT_EQ(repository("rw.dat"), expect);
}

TEST_F(DispatchTest, InsertsOneGigabyteForm) {
  writeRepository("i.dat", repositoryHeader(kForm1Gb, 256));
  Session s(server);
  s.openRepository("i.dat");
  std::string rec = record(40, 'x');
  Reply r = s.call(opInsert, words({0, 40, 4}) + rec);
  ASSERT_EQ(r.result, 0);
  EXPECT_EQ(wordAt(r.data, 0), 296u);  // next position
  EXPECT_EQ(wordAt(r.data, 1), 256u);  // record position
  // A record in three pieces: first, middle, last.
  std::string big = record(100, 'y');
  r = s.call(opInsert, words({0, 30, 1}) + big.substr(0, 30));
  ASSERT_EQ(r.result, 0);
  EXPECT_EQ(wordAt(r.data, 1), 296u);
  r = s.call(opInsert, words({wordAt(r.data, 0), 30, 2}) + big.substr(30, 30));
  ASSERT_EQ(r.result, 0);
  r = s.call(opInsert, words({wordAt(r.data, 0), 40, 3}) + big.substr(60));
  ASSERT_EQ(r.result, 0);
  EXPECT_EQ(wordAt(r.data, 0), 396u);
  EXPECT_EQ(repository("i.dat"), repositoryHeader(kForm1Gb, 396) + rec + big);
  EXPECT_EQ(s.call(opInsert, words({200, 4, 2}) + "abcd").result, kInsideHeader);
  EXPECT_EQ(psd->counters[cTotalWrites], 2u);
}

TEST_F(DispatchTest, InsertsSixteenGigabyteFormPadToUnits) {
  writeRepository("g.dat", repositoryHeader(kForm16Gb, 16));
  Session s(server);
  s.openRepository("g.dat");
  std::string rec = record(100, 'z');
  Reply r = s.call(op16GbInsert, words({0, 0, 100, 4}) + rec);
  ASSERT_EQ(r.result, 0);
  ASSERT_EQ(r.data.size(), 16u);
  EXPECT_EQ(wordAt(r.data, 0), 0u);
  EXPECT_EQ(wordAt(r.data, 1), 23u);
  EXPECT_EQ(wordAt(r.data, 2), 0u);
  EXPECT_EQ(wordAt(r.data, 3), 256u);
  EXPECT_EQ(repository("g.dat"), repositoryHeader(kForm16Gb, 23) + rec + std::string(12, '\0'));
  EXPECT_EQ(s.call(op16GbInsert, words({0, 0x7FFFFF00u, 0x200, 2}) + std::string(0x200, 'q')).result, kTooLarge);
  EXPECT_EQ(s.call(op16GbInsert, words({1, 256, 4, 2}) + "abcd").result, kTooLarge);
}

// The end-of-data lock spans the pieces of one insert: another connection's
// insert waits and times out meanwhile.
TEST_F(DispatchTest, EndOfDataLockSerialisesInserts) {
  writeRepository("e.dat", repositoryHeader(kForm1Gb, 256));
  Session a(server), b(server);
  a.openRepository("e.dat");
  b.openRepository("e.dat");
  Reply r = a.call(opInsert, words({0, 24, 1}) + record(48).substr(0, 24));
  ASSERT_EQ(r.result, 0);
  EXPECT_EQ(b.call(opInsert, words({0, 24, 4}) + record(24)).result, kLocked);
  EXPECT_EQ(a.call(opInsert, words({280, 24, 3}) + record(48).substr(24)).result, 0);
  r = b.call(opInsert, words({0, 24, 4}) + record(24));
  ASSERT_EQ(r.result, 0);
  EXPECT_EQ(wordAt(r.data, 1), 304u);
}

// A failed write of an insert leaves the end-of-data word where it was and
// releases the end-of-data lock.
TEST_F(DispatchTest, FailedInsertKeepsTheEndOfData) {
  writeRepository("f.dat", repositoryHeader(kForm1Gb, 256));
  Session s(server), other(server);
  s.openRepository("f.dat");
  other.openRepository("f.dat");
  rlimit old = limitFileSize(1000);
  Reply r = s.call(opInsert, words({0, 2000, 4}) + record(2000));
  restoreFileSize(old);
  EXPECT_EQ(r.result, kDiskFull);
  EXPECT_EQ(le32(reinterpret_cast<const uint8_t*>(repository("f.dat").data()) + 252), 256u);
  EXPECT_EQ(other.call(opInsert, words({0, 24, 4}) + record(24)).result, 0);
}

TEST_F(DispatchTest, RecordReadsStreamWholeRecords) {
  std::string r24 = record(24), r30720 = record(30720, 'm'), r30721 = record(30721, 'n');
  writeRepository("rr.dat", repositoryHeader(kForm1Gb, 0) + r24 + r30720 + r30721);
  Session s(server);
  s.openRepository("rr.dat");
  struct Case {
    uint32_t position;
    std::vector<size_t> pieces;
    std::string bytes;
  } cases[] = {
      {256, {24}, r24},
      {280, {30720}, r30720},
      {280 + 30720, {30720, 1}, r30721},
  };
  for (const Case& c : cases) {
    s.sendRequest(opReadRecord, words({c.position, 0}));
    std::string all;
    for (size_t piece : c.pieces) {
      Reply r = s.readReply();
      EXPECT_EQ(r.result, 0);
      EXPECT_EQ(r.data.size(), piece);
      all += r.data;
    }
    EXPECT_EQ(all, c.bytes) << c.position;
  }
  // At the file's length: -253 with 24 bytes.
  s.sendRequest(opReadRecord, words({uint32_t(256 + 24 + 30720 + 30721), 0}));
  Reply r = s.readReply();
  EXPECT_EQ(r.result, kPastEnd);
  EXPECT_EQ(r.data.size(), 24u);
  EXPECT_EQ(s.call(opGetEOF).result, 0);  // nothing more was sent
}

TEST_F(DispatchTest, RecordReadWithHeaderLock) {
  std::string bad = record(40);
  memcpy(bad.data() + 8, "9999", 4);
  writeRepository("h.dat", repositoryHeader(kForm1Gb, 0) + record(40) + bad);
  Session a(server), b(server);
  a.openRepository("h.dat");
  b.openRepository("h.dat");
  a.sendRequest(opReadRecord, words({256, 1}));
  EXPECT_EQ(a.readReply().data, record(40));
  // The header stays locked by a: b cannot lock it, a releases it.
  EXPECT_EQ(b.call(opLock, words({256, 24})).result, kLocked);
  EXPECT_EQ(a.call(opUnlock, words({256, 24})).result, 0);
  EXPECT_EQ(b.call(opLock, words({256, 24})).result, 0);
  // An invalid header: result 0, the 24 header bytes only, lock released.
  a.sendRequest(opReadRecord, words({296, 1}));
  Reply r = a.readReply();
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.data, bad.substr(0, 24));
  EXPECT_EQ(b.call(opLock, words({296, 24})).result, 0);
  // A header another connection has locked answers -33.
  a.sendRequest(op16GbReadRecord, words({0, 296, 1}));
  EXPECT_EQ(a.readReply().result, kLocked);
}

// A record read without the header lock is refused exactly when another
// connection's lock covers a byte of its first reply, header or body, and
// not for a lock next to it; a record cut short by the end of the file is
// answered with what is there and then the end. The 5000-byte record's
// first reply is longer than one read of the header's neighbourhood.
TEST_F(DispatchTest, RecordReadsAroundOtherConnectionsLocks) {
  std::string small = record(100, 's'), large = record(5000, 'l'), cut = record(200, 'c').substr(0, 100);
  writeRepository("k.dat", repositoryHeader(kForm1Gb, 0) + small + large + cut);
  Session a(server), b(server);
  a.openRepository("k.dat");
  b.openRepository("k.dat");
  const uint32_t kLarge = 356, kCut = 5356;
  struct Case {
    uint32_t position, lockAt, lockLength;  // lockLength 0: no lock
    int32_t result;
    std::string data;  // of the first reply (24 bytes of something on an error)
  } cases[] = {
      {256, 0, 0, 0, small},
      {256, 256, 1, kLocked, ""},          // the header's first byte
      {256, 279, 2, kLocked, ""},          // across header and body
      {256, 355, 1, kLocked, ""},          // the body's last byte
      {256, 356, 24, 0, small},            // the next record's header
      {256, 200, 56, 0, small},            // just before the record
      {kLarge, kLarge + 4500, 1, kLocked, ""},
      {kLarge, kLarge + 5000, 1, 0, large},
      {kCut, 0, 0, 0, cut},                // then -253 for the missing rest
  };
  for (const Case& c : cases) {
    if (c.lockLength) {
      ASSERT_EQ(b.call(opLock, words({c.lockAt, c.lockLength})).result, 0);
    }
    for (uint32_t op : {opReadRecord, op16GbReadRecord}) {
      if (op == opReadRecord) a.sendRequest(op, words({c.position, 0}));
      else a.sendRequest(op, words({0, c.position, 0}));
      Reply r = a.readReply();
      EXPECT_EQ(r.result, c.result) << c.position << " lock " << c.lockAt << " op " << op;
      if (c.result == 0) {
        EXPECT_TRUE(r.data == c.data) << c.position << ": " << r.data.size() << " bytes";
      } else {
        EXPECT_EQ(r.data.size(), 24u);
      }
      if (c.position == kCut) {
        Reply end = a.readReply();
        EXPECT_EQ(end.result, kPastEnd);
        EXPECT_EQ(end.data.size(), 24u);
      }
      EXPECT_EQ(a.call(opGetEOF).result, 0);  // nothing more was sent
    }
    if (c.lockLength) {
      ASSERT_EQ(b.call(opUnlock, words({c.lockAt, c.lockLength})).result, 0);
    }
  }
}

TEST_F(DispatchTest, LocksAreReleasedWhenTheClientDisconnects) {
  writeRepository("d.dat", repositoryHeader(kForm1Gb, 256));
  Session b(server);
  b.openRepository("d.dat");
  {
    Session a(server);
    a.openRepository("d.dat");
    EXPECT_EQ(a.call(opLock, words({100, 10})).result, 0);
    EXPECT_EQ(a.call(op16GbLargeLock, words({0, 500, 0, 10})).result, 0);
    EXPECT_EQ(b.call(opLock, words({100, 10})).result, kLocked);
    a.closeClient();
  }
  EXPECT_EQ(b.call(opLock, words({100, 10})).result, 0);
  EXPECT_EQ(b.call(op16GbLock, words({0, 500, 10})).result, 0);
  EXPECT_EQ(b.call(op16GbUnlock, words({0, 500, 10})).result, 0);
  EXPECT_EQ(b.call(opUnlock, words({100, 10})).result, 0);
  EXPECT_EQ(b.call(opUnlock, words({100, 10})).result, kFailed);
}

TEST_F(DispatchTest, WriteAndUnlockAndLockAndRead) {
  writeRepository("wu.dat", repositoryHeader(kForm1Gb, 256) + std::string(64, '.'));
  Session a(server), b(server);
  a.openRepository("wu.dat");
  b.openRepository("wu.dat");
  Reply r = a.call(opLockAndRead, words({256, 8, 4}));
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.data, "....");
  EXPECT_EQ(b.call(op16GbLockAndRead, words({0, 256, 8, 4})).result, kLocked);
  EXPECT_EQ(a.call(opWriteAndUnlock, words({256, 8, 256, 4}) + "WXYZ").result, 0);
  r = b.call(op16GbLockAndRead, words({0, 256, 8, 4}));
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.data, "WXYZ");
}

TEST_F(DispatchTest, OpenCreateCloseAndFlush) {
  Session s(server);
  EXPECT_EQ(s.call(opCreate, words({0}) + "new.dat").result, 0);
  EXPECT_TRUE(std::filesystem::exists(server.root + "/new.dat"));
  EXPECT_EQ(s.call(opCreate, words({0}) + "../escape.dat").result, kAccessDenied);
  EXPECT_EQ(s.call(opOpen, words({2}) + "/etc/hostname").result, kAccessDenied);
  EXPECT_EQ(s.call(opOpen, words({2}) + "passwd.dat").result, kAccessDenied);
  EXPECT_EQ(s.call(opOpen, words({2}) + "missing.dat").result, kPathNotFound);
  EXPECT_FALSE(std::filesystem::exists(server.dir + "/escape.dat"));
  s.openRepository("new.dat");
  EXPECT_EQ(s.call(opLock, words({0, 4})).result, 0);
  EXPECT_EQ(s.call(opFlush).result, 0);
  EXPECT_EQ(s.entry()->fileFlag, 1u);
  EXPECT_EQ(s.entry()->currentLocks, 0u);
  EXPECT_EQ(s.call(opUnlock, words({0, 4})).result, kFailed);  // the flush gave it up
  EXPECT_EQ(s.call(opClose).result, 0);
  EXPECT_EQ(s.call(opClose).result, 0);
  EXPECT_EQ(s.call(opGetEOF).result, kInvalidHandle);
  EXPECT_EQ(psd->counters[cTotalCloses], 2u);
}

}  // namespace
