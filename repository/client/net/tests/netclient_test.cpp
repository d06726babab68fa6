// vaultnet's connection core against a scripted server: connect and its
// failures, the own address, the maxData cache, how reads, writes and
// inserts are split, the reply forms and their limits, and servers that
// close or misbehave mid-reply.
#include <gtest/gtest.h>
#include <netinet/tcp.h>

#include <map>
#include <numeric>
#include <random>

#include "fake_server.h"
#include "vault/netclient.h"

using namespace vault;
using namespace vault::test;
using namespace vault::netclient;

namespace {

using Answer = std::function<bool(FakeConnection&, const SeenRequest&)>;

// Handshakes, then answers every request with `answer` until the client
// leaves or the answer gives up (closing the connection).
FakeServer::Script serve(Answer answer, uint32_t maxData = kMaxData) {
  return [answer, maxData](FakeConnection& c) {
    if (!c.handshake()) return;
    SeenRequest r;
    while (c.read(&r)) {
      if (r.opcode == opMaxData) {
        c.reply(0, words({maxData}));
        continue;
      }
      if (r.opcode == opQuit) {
        c.reply(0);
        return;
      }
      if (!answer(c, r)) return;
    }
  };
}

// A server holding one file in memory, answering reads and writes like
// vaultd (reads give what exists; a write extends the file).
struct MemoryFile {
  std::string bytes;
  Answer answer() {
    return [this](FakeConnection& c, const SeenRequest& r) {
      if (r.opcode == opRead) {
        uint32_t off = r.word(0), n = r.word(1);
        std::string part = off < bytes.size() ? bytes.substr(off, n) : "";
        return c.reply(part.empty() ? kPastEndResult : 0, part);
      }
      if (r.opcode == opWrite) {
        uint32_t off = r.word(0), n = r.word(1);
        if (bytes.size() < off + n) bytes.resize(off + n);
        bytes.replace(off, n, r.params.substr(8, n));
        return c.reply(0);
      }
      return c.reply(-1);
    };
  }
  static constexpr int32_t kPastEndResult = -253;
};

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + i / 251) & 0xFF);
  return s;
}

class NetClient : public testing::Test {
 protected:
  void SetUp() override {
    maxDataCacheClear();
    operationFileSetRetries(1);
  }
  int32_t connect(FakeServer& s) { return operationConnectToPort("127.0.0.1", s.port()); }
};

TEST_F(NetClient, ConnectFailures) {
  {
    FakeServer refuse([](FakeConnection& c) { c.greet(0); });
    EXPECT_EQ(connect(refuse), kClientRefused);
  }
  {
    FakeServer silent([](FakeConnection& c) { c.sendRaw(std::string("\x01\x00", 2)); });
    EXPECT_EQ(connect(silent), kClientGreetingFailed);
  }
  {
    FakeServer noAddress([](FakeConnection& c) {
      c.greet();
      SeenRequest r;
      if (c.read(&r)) c.reply(0, "", 0);  // a word reply without its word
    });
    EXPECT_EQ(connect(noAddress), kClientGreetingFailed);
  }
  uint16_t closedPort;
  { FakeServer gone([](FakeConnection&) {}); closedPort = gone.port(); }
  operationFileSetRetries(3);
  EXPECT_EQ(operationConnectToPort("127.0.0.1", closedPort), kClientNoConnection);  // refused: no retry
  EXPECT_EQ(operationConnect(nullptr), kClientBadArgument);
  EXPECT_EQ(operationFileSetRetries(0), 3);
  EXPECT_EQ(operationFileSetRetries(0x10005), 5);  // a 16-bit count
}

TEST_F(NetClient, ConnectUsesTheEnvironmentPortAndSetsNoDelay) {
  FakeServer s(serve([](FakeConnection& c, const SeenRequest&) { return c.reply(0); }));
  setenv("VAULTD_CTRL_PORT", std::to_string(s.port()).c_str(), 1);
  int32_t h = operationConnect("127.0.0.1");
  unsetenv("VAULTD_CTRL_PORT");
  ASSERT_GT(h, 0);
  int nodelay = 0;
  socklen_t len = sizeof nodelay;
  ASSERT_EQ(getsockopt(h, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
  EXPECT_NE(nodelay, 0);
  EXPECT_EQ(operationDisconnect(0, h), 0);
}

// The server sends the address last octet first; the two address calls
// give the octets in their usual order and as the server sent them.
TEST_F(NetClient, OwnAddress) {
  FakeServer s(serve([](FakeConnection& c, const SeenRequest& r) {
    return r.opcode == opGetLocalIP ? c.reply(0, std::string("\x04\x03\x02\x0a", 4)) : c.reply(-1);
  }));
  int32_t h = connect(s);
  ASSERT_GT(h, 0);
  uint8_t area[10], raw[10];
  memset(area, 0xEE, sizeof area);
  ASSERT_EQ(operationInternetAddress(raw), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(raw), 10), std::string("\x01\x00\x00\x7f\0\0\0\0\0\0", 10));
  ASSERT_EQ(operationGetInternetAddress(h, area), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(area), 10), std::string("\x0a\x02\x03\x04\0\0\0\0\0\0", 10));
  EXPECT_EQ(operationGetInternetAddress(h, nullptr), kClientBadArgument);
  operationDisconnect(0, h);
}

TEST_F(NetClient, ReadIsSplitByMaxDataAndEndsOnAShortPiece) {
  MemoryFile file{pattern(100000)};
  FakeServer s(serve(file.answer()));
  int32_t h = connect(s);
  ASSERT_GT(h, 0);
  std::string buffer(100010, '\0');
  ASSERT_EQ(operationFileRead(h, 0, reinterpret_cast<uint8_t*>(buffer.data()), 100000, 10), 100000);
  EXPECT_EQ(buffer.substr(10), file.bytes);
  auto reads = s.seen(opRead);
  ASSERT_EQ(reads.size(), 4u);
  uint32_t expectOffset = 0;
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(reads[i].word(0), expectOffset);
    EXPECT_EQ(reads[i].word(1), i < 3 ? 30720u : 7840u);
    EXPECT_EQ(reads[i].paramlen, 8u);
    expectOffset += reads[i].word(1);
  }
  // A file shorter than asked: the read ends on the short piece. Requests
  // sent ahead of it carry the pieces the read would have asked for next.
  file.bytes.resize(30820);
  ASSERT_EQ(operationFileRead(h, 0, reinterpret_cast<uint8_t*>(buffer.data()), 100000, 0), 30820);
  reads = s.seen(opRead);
  ASSERT_GE(reads.size(), 6u);
  for (size_t i = 4; i < reads.size(); ++i) {
    EXPECT_EQ(reads[i].word(0), (i - 4) * 30720u);
    EXPECT_EQ(reads[i].word(1), i < 7 ? 30720u : 7840u);
  }
  EXPECT_EQ(operationFileRead(h, 0, nullptr, 10, 0), kClientBadArgument);
  operationDisconnect(0, h);
}

// The chunked read keeps several requests in flight. Whatever the server
// does with one of them (a short piece, an error with or without data, a
// close), the caller must get the answer and the buffer that one request
// at a time would have given, and the connection must stay in step.
namespace pipelined {

enum Kind { none, shortPiece, error, closeHere };

struct Script {
  std::string file;
  uint32_t maxData = kMaxData;
  uint32_t at = 0;  // the offset of the request that meets `kind`
  Kind kind = none;
};

struct Answer {
  bool close = false;
  int32_t result = 0;
  std::string data;
};

Answer answerRead(const Script& s, uint32_t off, uint32_t n) {
  if (s.kind != none && off == s.at) {
    if (s.kind == shortPiece) return {false, 0, off < s.file.size() ? s.file.substr(off, n / 2) : ""};
    if (s.kind == error) return {false, -33, std::string(std::min(n, 3u), 'E')};
    return {true, 0, ""};
  }
  std::string part = off < s.file.size() ? s.file.substr(off, n) : "";
  return {false, part.empty() && n > 0 ? -253 : 0, part};
}

struct Outcome {
  int32_t result;
  std::string buffer;
};

constexpr size_t kSlack = 16;

// The one-request-at-a-time loop, run against the script directly.
Outcome sequential(const Script& s, uint32_t offset, uint32_t count, uint32_t bufferOffset) {
  Outcome o{0, std::string(bufferOffset + count + kSlack, char(0xEE))};
  uint32_t done = 0;
  do {
    uint32_t piece = s.maxData == 1 ? count - done : std::min(count - done, s.maxData);
    Answer a = answerRead(s, offset + done, piece);
    if (a.close || a.data.size() > piece) return {kClientReceiveFailed, o.buffer};
    o.buffer.replace(bufferOffset + done, a.data.size(), a.data);
    if (a.result != 0) return {a.result, o.buffer};
    done += uint32_t(a.data.size());
    if (a.data.size() < piece) break;
  } while (done < count);
  o.result = int32_t(done);
  return o;
}

// The library's read against a scripted server of the same behaviour; a
// flush afterwards (answered 7) shows whether the connection is in step.
Outcome library(const Script& s, uint32_t offset, uint32_t count, uint32_t bufferOffset, bool* inStep) {
  FakeServer server(serve(
      [&s](FakeConnection& c, const SeenRequest& r) {
        if (r.opcode == opClose) return c.reply(7);
        if (r.opcode != opRead) return c.reply(-1);
        Answer a = answerRead(s, r.word(0), r.word(1));
        return !a.close && c.reply(a.result, a.data);
      },
      s.maxData));
  Outcome o{0, std::string(bufferOffset + count + kSlack, char(0xEE))};
  int32_t h = operationConnectToPort("127.0.0.1", server.port());
  if (h <= 0) return {-9999, ""};
  o.result = operationFileRead(h, offset, reinterpret_cast<uint8_t*>(o.buffer.data()), count, bufferOffset);
  *inStep = operationFileClose(h) == -7;
  operationDisconnect(0, h);
  return o;
}

}  // namespace pipelined

TEST_F(NetClient, ReadAheadAnswersAsOneRequestAtATime) {
  using namespace pipelined;
  std::string file = pattern(200000);
  struct Case {
    const char* name;
    uint32_t maxData, offset, count;
    Kind kind;
    uint32_t at;
  } cases[] = {
      {"short piece in the middle", 30720, 0, 200000, shortPiece, 61440},
      {"short first piece", 30720, 0, 200000, shortPiece, 0},
      {"error in the middle", 30720, 100, 150000, error, 100 + 2 * 30720},
      {"error on the last piece", 1000, 0, 5500, error, 5000},
      {"server closes mid-stream", 30720, 0, 200000, closeHere, 3 * 30720},
      {"end of file mid-stream", 30720, 150000, 100000, none, 0},
      {"read past the end", 30720, 300000, 1000, none, 0},
      {"count of 0", 30720, 0, 0, none, 0},
      {"maxData 1: one request", 1, 10, 100000, none, 0},
  };
  for (const Case& c : cases) {
    Script s{file, c.maxData, c.at, c.kind};
    bool inStep = false;
    Outcome want = sequential(s, c.offset, c.count, 7);
    Outcome got = library(s, c.offset, c.count, 7, &inStep);
    EXPECT_EQ(got.result, want.result) << c.name;
    EXPECT_TRUE(got.buffer == want.buffer) << c.name;
    EXPECT_EQ(inStep, c.kind != closeHere) << c.name;
  }
}

TEST_F(NetClient, ReadAheadMatchesOneRequestAtATimeOnRandomReads) {
  using namespace pipelined;
  std::mt19937 random(16);
  std::string file = pattern(150000);
  for (int i = 0; i < 40; ++i) {
    Script s{file.substr(0, random() % file.size()), uint32_t(1 + random() % 40000)};
    if (random() % 5 == 0) s.maxData = 1;
    uint32_t offset = uint32_t(random() % 160000), count = uint32_t(random() % 160000);
    // Half of the reads meet an anomaly at one of the pieces they ask for.
    if (random() % 2 && s.maxData != 1) {
      s.kind = Kind(1 + random() % 3);
      s.at = offset + uint32_t(random() % (count / s.maxData + 1)) * s.maxData;
    }
    bool inStep = false;
    Outcome want = sequential(s, offset, count, 3);
    Outcome got = library(s, offset, count, 3, &inStep);
    std::string what = "case " + std::to_string(i);
    EXPECT_EQ(got.result, want.result) << what;
    EXPECT_TRUE(got.buffer == want.buffer) << what;
    if (want.result != kClientReceiveFailed) {
      EXPECT_TRUE(inStep || s.kind == closeHere) << what;
    }
  }
}

TEST_F(NetClient, WriteIsSplitByMaxDataUnlessItIsOne) {
  for (uint32_t maxData : {kMaxData, 1u}) {
    MemoryFile file;
    FakeServer s(serve(file.answer(), maxData));
    int32_t h = connect(s);
    ASSERT_GT(h, 0);
    std::string data = pattern(100000);
    ASSERT_EQ(operationFileWrite(h, 0, reinterpret_cast<const uint8_t*>(data.data()), 100000, 0), 100000);
    EXPECT_EQ(file.bytes, data);
    auto writes = s.seen(opWrite);
    if (maxData == 1) {
      ASSERT_EQ(writes.size(), 1u);
      EXPECT_EQ(writes[0].paramlen, 8u + 100000u);
    } else {
      ASSERT_EQ(writes.size(), 4u);
      for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(writes[i].word(1), i < 3 ? 30720u : 7840u);
        EXPECT_EQ(writes[i].paramlen, 8 + writes[i].word(1));
      }
    }
    operationDisconnect(0, h);
  }
}

TEST_F(NetClient, SixteenGigabyteReadCarriesIntoTheHighWord) {
  FakeServer s(serve([](FakeConnection& c, const SeenRequest& r) {
    return c.reply(0, std::string(r.word(2), 'x'));
  }, 100));
  int32_t h = connect(s);
  ASSERT_GT(h, 0);
  uint8_t buffer[250];
  ASSERT_EQ(operation16GbFileRead(h, 1, 0xFFFFFFB0u, buffer, 250, 0), 250);
  auto reads = s.seen(op16GbRead);
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[0].word(0), 1u);
  EXPECT_EQ(reads[0].word(1), 0xFFFFFFB0u);
  EXPECT_EQ(reads[1].word(0), 2u);
  EXPECT_EQ(reads[1].word(1), 0x14u);
  EXPECT_EQ(reads[2].word(2), 50u);
  operationDisconnect(0, h);
}

// Phases and pieces of inserts; the last piece always completes the record.
TEST_F(NetClient, InsertPhases) {
  uint32_t end = 256;
  FakeServer s(serve([&end](FakeConnection& c, const SeenRequest& r) {
    uint32_t at = r.word(0) ? r.word(0) : end;
    uint32_t n = r.word(1);
    end = std::max(end, at + n);
    return c.reply(0, words({at + n, at}));
  }));
  int32_t h = connect(s);
  ASSERT_GT(h, 0);
  struct Case {
    uint32_t position, size;
    std::vector<uint32_t> phases, pieces;
  } cases[] = {
      {0, 70000, {1, 2, 3}, {30720, 30720, 8560}},
      {0, 40000, {1, 3}, {30720, 9280}},
      {0, 100, {4}, {100}},
      {0, 30720, {4}, {30720}},
      {5000, 100, {3}, {100}},
      {5000, 61441, {2, 2, 3}, {30720, 30720, 1}},
  };
  std::string data = pattern(70000);
  for (const Case& c : cases) {
    size_t before = s.seen(opInsert).size();
    uint32_t startEnd = end;
    int32_t rc = operationFileInsert(h, c.position, reinterpret_cast<const uint8_t*>(data.data()), c.size, 0);
    EXPECT_EQ(rc, int32_t(c.position ? c.position : startEnd)) << c.size;
    auto inserts = s.seen(opInsert);
    ASSERT_EQ(inserts.size() - before, c.phases.size()) << c.size;
    uint32_t offset = 0, at = c.position ? c.position : startEnd;
    for (size_t i = 0; i < c.phases.size(); ++i) {
      const SeenRequest& r = inserts[before + i];
      EXPECT_EQ(r.word(2), c.phases[i]) << c.size << " piece " << i;
      EXPECT_EQ(r.word(1), c.pieces[i]) << c.size << " piece " << i;
      EXPECT_EQ(r.paramlen, 12 + c.pieces[i]);
      EXPECT_EQ(r.params.substr(12), data.substr(offset, c.pieces[i]));
      // The first piece goes where the caller said; each further one where
      // the previous reply said the record goes on.
      EXPECT_EQ(r.word(0), i == 0 ? c.position : at) << c.size << " piece " << i;
      offset += c.pieces[i];
      at += c.pieces[i];
    }
  }
  operationDisconnect(0, h);
}

TEST_F(NetClient, SixteenGigabyteInsertAnswersUnits) {
  FakeServer s(serve([](FakeConnection& c, const SeenRequest&) {
    return c.reply(0, words({0, 0x2000, 3, 0x1230}));
  }));
  int32_t h = connect(s);
  ASSERT_GT(h, 0);
  uint8_t data[10] = {};
  EXPECT_EQ(operation16GbFileInsert(h, 0, 0, data, 10, 0), int32_t((3u << 28) | (0x1230u >> 4)));
  auto r = s.seen(op16GbInsert);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].paramlen, 16u + 10u);
  EXPECT_EQ(r[0].word(3), 4u);
  operationDisconnect(0, h);
}

// Reply forms and result mapping, each on a fresh connection.
TEST_F(NetClient, StatusRepliesAndResultMapping) {
  struct Case {
    int32_t result;
    uint32_t datalen, pad;
    int32_t expect;
    bool dead;
  } cases[] = {
      {0, 64, 0, 0, false},  {0, 60, 4, 0, false}, {0, 65, 0, kClientStatusTooLong, true},
      {0, 0, 65, kClientStatusTooLong, true}, {5, 0, 0, -5, false}, {-33, 0, 0, -33, false},
  };
  for (const Case& k : cases) {
    FakeServer s(serve([&k](FakeConnection& c, const SeenRequest& r) {
      if (r.opcode == opClose) return c.reply(k.result, std::string(k.datalen + k.pad, 'p'), k.datalen, k.pad);
      return c.reply(0);
    }));
    int32_t h = connect(s);
    ASSERT_GT(h, 0);
    EXPECT_EQ(operationFileClose(h), k.expect) << k.datalen << "+" << k.pad;
    int32_t next = operationFileClose(h);
    if (k.dead) EXPECT_TRUE(next == kClientSendFailed || next == kClientReceiveFailed) << next;
    else EXPECT_EQ(next, k.expect);
    operationDisconnect(0, h);
  }
}

TEST_F(NetClient, WordAndEndOfDataReplies) {
  int answer = 0;
  FakeServer s(serve([&answer](FakeConnection& c, const SeenRequest& r) {
    if (r.opcode != opGetEOF) return c.reply(-1);
    switch (answer++) {
      case 0: return c.reply(0, words({4096}));
      case 1: return c.reply(0, "12345678");  // not 4 bytes
      case 2: return c.reply(-6);
      default: return c.reply(0, words({77}));
    }
  }));
  int32_t h = connect(s);
  ASSERT_GT(h, 0);
  uint32_t eod = 0;
  EXPECT_EQ(operationFileGetEOF(h, &eod), 0);
  EXPECT_EQ(eod, 4096u);
  EXPECT_EQ(operationFileGetEOF(h, &eod), kClientBadEodReply);
  EXPECT_EQ(operationFileGetEOF(h, &eod), -6);
  EXPECT_EQ(operationFileGetEOF(h, &eod), 0);  // the connection stayed in step
  EXPECT_EQ(eod, 77u);
  EXPECT_EQ(operationFileGetEOF(h, nullptr), kClientBadArgument);
  operationDisconnect(0, h);
}

// A server that dies mid-reply, or sends more than was asked for, gives the
// client's own code and a dead handle; the caller's buffer is not overrun.
TEST_F(NetClient, FaultyServersMidReply) {
  enum Fault { closeMidData, closeMidHeader, moreThanAsked };
  for (Fault f : {closeMidData, closeMidHeader, moreThanAsked}) {
    FakeServer s(serve([f](FakeConnection& c, const SeenRequest& r) {
      if (r.opcode != opRead) return c.reply(-1);
      if (f == closeMidData) c.reply(0, std::string(100, 'd'), r.word(1));
      if (f == closeMidHeader) c.sendRaw(std::string(5, '\0'));
      if (f == moreThanAsked) return c.reply(0, std::string(r.word(1) + 16, 'd'));
      return false;
    }));
    int32_t h = connect(s);
    ASSERT_GT(h, 0);
    std::vector<uint8_t> buffer(1000 + 16, 0xAB);
    EXPECT_EQ(operationFileRead(h, 0, buffer.data(), 1000, 0), kClientReceiveFailed) << f;
    EXPECT_EQ(buffer[1000], 0xAB);
    int32_t next = operationFileClose(h);
    EXPECT_TRUE(next == kClientSendFailed || next == kClientReceiveFailed) << next;
    EXPECT_EQ(operationDisconnect(0, h), kClientSendFailed);
  }
}

// Replies that end the connection are answered with its closed-connection
// code, never with a value a caller takes for an open connection: a record
// size that could not even read as a size, and a maxData query that dies
// before the read it was for.
TEST_F(NetClient, FailuresThatEndTheConnectionSaySo) {
  enum Fault { hugeRecordSize, closeOnMaxData };
  for (Fault f : {hugeRecordSize, closeOnMaxData}) {
    FakeServer::Script script = serve([](FakeConnection& c, const SeenRequest& r) {
      if (r.opcode == opReadRecord) return c.reply(0, std::string(24, 'h'), 0x80000000u);
      return c.reply(-1);
    });
    if (f == closeOnMaxData) {
      script = [](FakeConnection& c) {
        SeenRequest r;
        if (c.handshake()) c.read(&r);  // the maxData query, then the end
      };
    }
    FakeServer s(script);
    int32_t h = connect(s);
    ASSERT_GT(h, 0);
    std::vector<uint8_t> buffer(64, 0xAB);
    int32_t rc = f == hugeRecordSize ? operationFileReadRecordSize(h, 256, 0, buffer.data())
                                     : operationFileRead(h, 0, buffer.data(), 32, 0);
    EXPECT_EQ(rc, kClientReceiveFailed) << f;
    int32_t next = operationFileClose(h);
    EXPECT_TRUE(next == kClientSendFailed || next == kClientReceiveFailed) << f << " " << next;
    operationDisconnect(0, h);
  }
}

TEST_F(NetClient, DisconnectAnswersZeroAndDropsTheCachePair) {
  FakeServer s([](FakeConnection& c) {
    if (!c.handshake()) return;
    SeenRequest r;
    while (c.read(&r)) {
      if (r.opcode == opMaxData) c.reply(0, words({1000}));
      if (r.opcode == opQuit) c.reply(-99, "bye");
    }
  });
  int32_t h = connect(s);
  ASSERT_GT(h, 0);
  EXPECT_EQ(maxDataFor(h), 1000);
  EXPECT_EQ(maxDataFor(h), 1000);
  EXPECT_EQ(s.seen(opMaxData).size(), 1u);  // cached
  EXPECT_EQ(operationDisconnect(0, h), 0);
  maxDataCacheStore(h + 1000, 7);
  EXPECT_EQ(maxDataFor(h + 1000), 7);
  maxDataCacheRemove(h + 1000);
  maxDataCacheClear();
}

// 50 pairs fit; the 51st connection's maxData is answered but not kept.
TEST_F(NetClient, CacheHoldsFiftyPairs) {
  for (int32_t k = 0; k < kCacheSlots; ++k) maxDataCacheStore(10000 + k, uint32_t(100 + k));
  EXPECT_EQ(maxDataFor(10000), 100);
  EXPECT_EQ(maxDataFor(10049), 149);
  FakeServer s(serve([](FakeConnection& c, const SeenRequest&) { return c.reply(0); }, 4321));
  int32_t h = connect(s);
  ASSERT_GT(h, 0);
  EXPECT_EQ(maxDataFor(h), 4321);
  EXPECT_EQ(maxDataFor(h), 4321);
  EXPECT_EQ(s.seen(opMaxData).size(), 2u);  // asked each time: no slot was free
  maxDataCacheRemove(10003);
  EXPECT_EQ(maxDataFor(h), 4321);
  EXPECT_EQ(maxDataFor(h), 4321);
  EXPECT_EQ(s.seen(opMaxData).size(), 3u);  // kept in the freed slot
  // A maxData the server cannot give makes data exchanges refuse.
  maxDataCacheClear();
  operationDisconnect(0, h);
  FakeServer zero(serve([](FakeConnection& c, const SeenRequest&) { return c.reply(0); }, 0));
  h = connect(zero);
  ASSERT_GT(h, 0);
  uint8_t b[4];
  EXPECT_EQ(operationFileRead(h, 0, b, 4, 0), kClientNoMaxData);
  EXPECT_TRUE(zero.seen(opRead).empty());
  operationDisconnect(0, h);
}

// A record of 40000 bytes streamed in two replies; the size step leaves the
// first reply's record bytes for the data step.
TEST_F(NetClient, RecordReadInTwoSteps) {
  std::string record = pattern(40000);
  FakeServer s(serve([&record](FakeConnection& c, const SeenRequest& r) {
    if (r.opcode != opReadRecord) return c.reply(-1);
    if (r.word(0) == 999) return c.reply(-253, std::string(24, 'h'));
    c.reply(0, record.substr(0, 30720));
    return c.reply(0, record.substr(30720));
  }));
  int32_t h = connect(s);
  ASSERT_GT(h, 0);
  uint8_t header[24];
  int32_t first = operationFileReadRecordSize(h, 256, 0, header);
  ASSERT_EQ(first, 30720);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(header), 24), record.substr(0, 24));
  std::string rest(40000 - 24, '\0');
  EXPECT_EQ(operationFileReadRecordData(h, reinterpret_cast<uint8_t*>(rest.data()), 40000 - 24, 0, first - 24),
            40000 - 24);
  EXPECT_EQ(rest, record.substr(24));
  EXPECT_EQ(operationFileReadRecordSize(h, 999, 0, header), -253);
  EXPECT_EQ(operationFileReadRecordData(h, reinterpret_cast<uint8_t*>(rest.data()), 10, 0, 11), kClientBadArgument);
  operationDisconnect(0, h);
}

TEST_F(NetClient, LockAndReadContinuesWithPlainReads) {
  MemoryFile file{pattern(50000)};
  Answer plain = file.answer();
  FakeServer s(serve([&](FakeConnection& c, const SeenRequest& r) {
    if (r.opcode == opLockAndRead) return c.reply(0, file.bytes.substr(r.word(0), r.word(2)));
    return plain(c, r);
  }));
  int32_t h = connect(s);
  ASSERT_GT(h, 0);
  std::string buffer(50000, '\0');
  EXPECT_EQ(operationFileLockNRead(h, 0, reinterpret_cast<uint8_t*>(buffer.data()), 50000, 0), 50000);
  EXPECT_EQ(buffer, file.bytes);
  auto locks = s.seen(opLockAndRead);
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_EQ(locks[0].word(1), 50000u);  // the whole range is locked
  EXPECT_EQ(locks[0].word(2), 30720u);
  auto reads = s.seen(opRead);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].word(0), 30720u);
  EXPECT_EQ(reads[0].word(1), 50000u - 30720u);
  operationDisconnect(0, h);
}

TEST_F(NetClient, VerifyPasswordSendsBothTextsWithTheirNuls) {
  FakeServer s(serve([](FakeConnection& c, const SeenRequest& r) { return c.reply(r.opcode == opVerifyUser ? 1 : -1); }));
  int32_t h = connect(s);
  ASSERT_GT(h, 0);
  EXPECT_EQ(operationVerifyPassword(h, "ann", 3, "pw", 2), -1);  // a server result of 1 becomes -1
  auto v = s.seen(opVerifyUser);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].params, std::string("ann\0pw\0", 7));
  std::string fiftyOne(51, 'u');
  EXPECT_EQ(operationVerifyPassword(h, fiftyOne.c_str(), 51, "pw", 2), kClientBadArgument);
  EXPECT_EQ(operationVerifyPassword(h, "ann", 10, "pw", 2), kClientBadArgument);
  EXPECT_EQ(operationFileOpen(std::string(1024, 'p').c_str(), 2, h), kClientBadArgument);
  EXPECT_EQ(s.seen(opVerifyUser).size(), 1u);
  operationDisconnect(0, h);
}

}  // namespace

// Replies are taken through a receive buffer that holds whatever has
// arrived: the same conversation must come out the same however the bytes
// arrive. Several replies in one segment (the reads sent ahead are answered
// together, so the first receive holds bytes of the later replies), every
// byte in a segment of its own, and a close in the middle of a reply, which
// ends the connection there and nowhere else.
TEST_F(NetClient, RepliesAnswerTheSameHoweverTheirBytesArrive) {
  enum Delivery { together, byteByByte, closeMidRecord };
  std::string file = pattern(300), rec = pattern(100);
  memcpy(rec.data() + 8, "4321", 4);
  for (Delivery d : {together, byteByByte, closeMidRecord}) {
    FakeServer s([&](FakeConnection& c) {
      if (!c.handshake()) return;
      int one = 1;
      setsockopt(c.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::string pending;
      auto deliver = [&](bool more) {  // `more`: another request is already waiting
        if (d == together && more) return true;
        bool ok = true;
        if (d == byteByByte) {
          for (char b : pending) {
            ok = ok && c.sendRaw(std::string(1, b));
            usleep(300);
          }
        } else {
          ok = c.sendRaw(pending);
        }
        pending.clear();
        return ok;
      };
      auto reply = [](int32_t result, const std::string& data) {
        uint8_t h[12];
        encodeReplyHeader(h, {result, 0, uint32_t(data.size())});
        return std::string(reinterpret_cast<char*>(h), 12) + data;
      };
      SeenRequest r;
      while (c.read(&r)) {
        if (r.opcode == opMaxData) pending += reply(0, words({50}));
        else if (r.opcode == opRead) pending += reply(0, file.substr(r.word(0), r.word(1)));
        else if (r.opcode == opReadRecord && d == closeMidRecord) {
          c.sendRaw(reply(0, rec).substr(0, 12 + 60));
          return;
        } else if (r.opcode == opReadRecord) pending += reply(0, rec);
        else pending += reply(r.opcode == opClose ? -7 : 0, "");
        int waiting = 0;
        ioctl(c.fd(), FIONREAD, &waiting);
        if (!deliver(waiting > 0) || r.opcode == opQuit) return;
      }
    });
    int32_t h = connect(s);
    ASSERT_GT(h, 0) << d;
    std::vector<uint8_t> buffer(200, 0xAB);
    ASSERT_EQ(operationFileRead(h, 10, buffer.data(), 120, 5), 120) << d;  // three pieces of at most 50
    EXPECT_EQ(std::string(buffer.begin() + 5, buffer.begin() + 125), file.substr(10, 120)) << d;
    EXPECT_EQ(buffer[4], 0xAB);
    EXPECT_EQ(buffer[125], 0xAB);
    uint8_t header[24];
    int32_t first = operationFileReadRecordSize(h, 256, 0, header);
    ASSERT_EQ(first, 100) << d;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(header), 24), rec.substr(0, 24));
    int32_t got = operationFileReadRecordData(h, buffer.data(), 76, 0, 76);
    if (d == closeMidRecord) {
      EXPECT_EQ(got, kClientReceiveFailed);
      int32_t next = operationFileClose(h);
      EXPECT_TRUE(next == kClientSendFailed || next == kClientReceiveFailed) << next;
      EXPECT_EQ(operationDisconnect(0, h), kClientSendFailed);
      continue;
    }
    EXPECT_EQ(got, 76) << d;
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 76), rec.substr(24)) << d;
    EXPECT_EQ(operationFileClose(h), -7) << d;  // still in step
    EXPECT_EQ(operationDisconnect(0, h), 0);
  }
}
