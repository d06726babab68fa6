// vaultnet's export families against a scripted server, one table row per
// call: the request it sends (opcode, parameter words and data, in network
// byte order), how it answers the scripted reply, and whether the
// connection is still in step afterwards (a probe request must get its own
// answer) or has been given up. The manager rows pass handles, counts and
// offsets with their upper 16 bits set, which must not reach the wire.
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "fake_server.h"
#include "vault/netexports.h"
#include "vault/results.h"

using namespace vault;
using namespace vault::test;
using namespace vault::netclient;

namespace {

// Serves as a marker in Row::opcode. runRows branches on it before it reads any expectation about
// the request, so the params, pad and open fields of such a row are not looked at.
constexpr uint32_t kNoRequest = 0xFFFFFFFF;     // the call must send nothing
// The handle is known only once runRows has connected, so a table row cannot spell it out. runRows
// swaps this marker for the real handle when it compares the result.
constexpr int32_t kAnswerHandle = INT32_MIN;    // the call answers its handle
// Differs from the 2 that the password checking row scripts for the same request, so a repeated
// row reply cannot pass for the probe's answer.
constexpr uint32_t kProbeWord = 77;             // the probe's answer
// Handle 5 is passed as 0xABCD0005 and must act as 5 again. The rows that expect kAnswerHandle
// show the stripped handle directly, the others by reaching the right connection.
constexpr uint32_t kUpper = 0xABCD0000;         // bits a 16-bit argument drops

// Builds the 12 header bytes followed by the data. Without an explicit datalen the header declares
// the size of the data. Passing one lets header and data differ: words({3}) + "abc" + "PPPP" with
// datalen 7 and pad 4 declares 4 + 3 data bytes and leaves the last four as padding, while an
// empty data string with a large datalen announces bytes that are never sent.
std::string reply(int32_t result, const std::string& data = "", int64_t datalen = -1, uint32_t pad = 0) {
  uint8_t h[12];
  encodeReplyHeader(h, {result, pad, datalen < 0 ? uint32_t(data.size()) : uint32_t(datalen)});
  return std::string(reinterpret_cast<char*>(h), 12) + data;
}
// The explicit length keeps the terminating NUL inside the string, since texts travel with it:
// text("pw") is 3 bytes long. The argument must not be null.
std::string text(const char* s) { return std::string(s, strlen(s) + 1); }
// Takes a length so that a comparison can run across NULs and on into the bytes behind the result,
// which must still hold the fill value.
std::string bytes(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// What a row's call may use.
struct Space {
  // Holds the longest text a reply may carry, with 64 bytes to spare, so a row can look at the
  // bytes just past what a call stored.
  uint8_t buffer[kReplyTextRoom + 64];
  // The preset shows whether a call wrote its result. The 16 GB end of data row with 8 bytes of
  // data expects it unchanged, because endOfDataExchange stores only after a reply of the right
  // length and a zero result.
  uint32_t word = 0xEEEEEEEE;
  // Goes both ways in operationFileSend: the value set before the call is sent, and the reply's
  // value replaces it.
  uint8_t flag = 0;
  // The address calls fill all ten bytes: four address bytes, then six zeros.
  uint8_t area[10];
};

// One call with its script and its expectations. Rows are initialised by position, so a new field
// belongs at the end with a default, otherwise the values in the existing tables shift to the
// wrong fields.
struct Row {
  const char* name;
  // May make several library calls as long as they amount to one request on the wire, as the send
  // and forward rows do. The script has only a single row reply to give.
  std::function<int32_t(int32_t h, Space& s)> call;
  uint32_t opcode;          // kNoRequest: nothing may be sent
  std::string params;       // the parameter bytes expected
  std::string answer;       // the scripted reply bytes (header and data)
  int32_t result;           // expected answer (kAnswerHandle: the handle)
  bool open = true;         // the connection must still serve the probe
  // Runs after the call even when the result was wrong, because the result is tested with EXPECT.
  // Null means that the row has nothing to look at in Space.
  std::function<void(const Space&)> check = nullptr;
  uint32_t pad = 0;         // the request header's pad field expected
};

// Handshakes; the first request that is not a maxData query gets the row's
// reply, every later one the probe word.
FakeServer::Script scripted(const Row& row) {
  // The lambda keeps a reference, not a copy, so the row has to outlive the server that runs the
  // script. runRows meets this by taking rows from the caller's vector, and a test with a single
  // row must declare it before its FakeServer.
  return [&row](FakeConnection& c) {
    if (!c.handshake()) return;
    SeenRequest r;
    bool first = true;
    while (c.read(&r)) {
      // Calls that move data may first ask for the server's maximum data length. That query is
      // answered here so that it does not use up the row's reply. When the row tests the query
      // itself, it falls through and gets the scripted answer.
      if (r.opcode == opMaxData && row.opcode != opMaxData) {
        c.reply(0, words({kMaxData}));
      } else if (r.opcode == opQuit) {
        // Quit is handled ahead of the first-request branch, so a disconnect gets a proper status
        // even if the row's reply was never used, as in the rows that must send nothing.
        c.reply(0);
        return;
      } else if (first) {
        first = false;
        // Sent as prepared, without a new header, since some rows declare a length that does not
        // match the bytes that follow.
        if (!c.sendRaw(row.answer)) return;
      } else {
        c.reply(0, words({kProbeWord}));
      }
    }
  };
}

// Each row passes through the same steps on its own server and connection: connect, call, check of
// the stored data, probe, disconnect, and last the comparison of the recorded request. A row
// therefore cannot inherit a broken connection from the one before it.
void runRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Keeps a maximum data length learned in one row, such as the 4000 of the max data row, from
    // affecting how a later row's call behaves.
    maxDataCacheClear();
    FakeServer server(scripted(row));
    int32_t h = operationConnectToPort("127.0.0.1", server.port());
    // A failed ASSERT returns from runRows, so the remaining rows are not run. Error codes are
    // negative, hence the test for a positive handle.
    ASSERT_GT(h, 0);
    Space space;
    // Bytes still at 0xEE afterwards were not written. A 5-byte read at buffer offset 2 must give
    // EE EE, ABCDE, EE, which proves both the start and the end of the copy.
    memset(space.buffer, 0xEE, sizeof space.buffer);
    memset(space.area, 0xEE, sizeof space.area);
    int32_t rc = row.call(h, space);
    EXPECT_EQ(rc, row.result == kAnswerHandle ? h : row.result);
    if (row.check) row.check(space);
    // No probe is made for these rows. The script has not yet used the row's reply, which is empty
    // here, so the probe would be taken as the first request and would wait for an answer that
    // never comes. What remains to verify is that the server saw nothing beyond the connect's
    // address query and the quit.
    if (row.opcode == kNoRequest) {
      operationDisconnect(0, h);
      for (const SeenRequest& r : server.seen()) EXPECT_TRUE(r.opcode == opGetLocalIP || r.opcode == opQuit) << r.opcode;
      continue;
    }
    // Shows whether the call consumed its reply completely. If the four pad bytes of a listing
    // reply were left unread, they would be taken as the start of this request's reply header and
    // the probe could not return 77.
    int32_t probe = operationQueryPasswordChecking(h);
    // A connection that was given up may fail on sending or on receiving, so either code is
    // accepted when open is false.
    if (row.open)
      EXPECT_EQ(probe, int32_t(kProbeWord));
    else
      EXPECT_TRUE(probe == kClientSendFailed || probe == kClientReceiveFailed) << probe;
    operationDisconnect(0, h);
    std::vector<SeenRequest> seen;
    bool handshake = true;
    for (const SeenRequest& r : server.seen()) {
      if (handshake) {  // the own-address query of the connect
        handshake = false;
        continue;
      }
      // Removes the traffic that is not the row's own, so that seen[0] is the request under test.
      // The probe stays in the list behind it and is not compared. A max data query is kept only
      // when it is what the row tests.
      if (r.opcode == opQuit || (r.opcode == opMaxData && row.opcode != opMaxData)) continue;
      seen.push_back(r);
    }
    // Must be an ASSERT, because the lines below index the first element.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].opcode, row.opcode);
    EXPECT_EQ(seen[0].pad, row.pad);
    // The length announced in the header is tested apart from the bytes received. For the compare
    // row it is 8 for the two words, 6 for "a.dat" and 8 for "b/c.dat", 22 in all.
    EXPECT_EQ(seen[0].paramlen, row.params.size());
    EXPECT_EQ(seen[0].params, row.params);
  }
}

// Its five bytes match the count of 5 that the read rows request, so those calls answer 5.
const std::string kData5 = "ABCDE";
// Six bytes without a NUL. Rows that pass an offset pick from the middle: offset 2 with count 3
// sends "urc", offset 1 with count 4 sends "ourc".
const uint8_t kSource[] = {'s', 'o', 'u', 'r', 'c', 'e'};

// The expected results also pin down how server results are mapped: a positive one comes back
// negated, so 5 gives -5, while a negative one such as -50 is passed on as it is. The 16 GB calls
// keep full 32-bit lengths, so 0x20000 is sent whole, whereas the plain lock cuts 0x10005 to 5.
TEST(VaultNetExports, OperationQueriesAndFileRequests) {
  // The two lengths sit on either side of the limit. 1023 characters plus the NUL make 1024 bytes
  // and are sent, one character more is refused before sending. The lambdas capture these strings
  // by reference, so they have to be declared ahead of the rows and live until runRows returns.
  std::string path1023(1023, 'p'), path1024(1024, 'p');
  // The 16 GB insert row shows an answer in units of 16 bytes: the last two reply words, 1 and
  // 1280, form 2^32 + 1280, and divided by 16 that is 2^28 + 80. The plain insert answers its
  // second word, 1280, unchanged. In the address row the reply bytes 05 00 00 0A are stored in
  // reverse, as 0A 00 00 05.
  std::vector<Row> rows = {
      {"server type", [](int32_t h, Space&) { return operationQueryServerType(h); }, opQueryServerType, "",
       reply(0, words({3}) + text("VAULTD 7.1a")), 3},
      // A version text beyond any fixed area is dropped in pieces.
      {"server type with a long text", [](int32_t h, Space&) { return operationQueryServerType(h); },
       opQueryServerType, "", reply(0, words({0x510}) + std::string(5000, 'v')), 0x510},
      {"server type without its word", [](int32_t h, Space&) { return operationQueryServerType(h); },
       opQueryServerType, "", reply(0, "xy"), kClientNoMaxData},
      {"server type error", [](int32_t h, Space&) { return operationQueryServerType(h); }, opQueryServerType, "",
       reply(5, "junk"), -5},
      {"password checking", [](int32_t h, Space&) { return operationQueryPasswordChecking(h); },
       opQueryPasswdChecking, "", reply(0, words({2})), 2},
      {"max library size", [](int32_t h, Space&) { return operationQueryMaxLibrarySize(h); }, opQueryMaxLibrarySize,
       "", reply(0, words({2097152})), 2097152},
      {"max library size of a path", [](int32_t h, Space&) { return operationGetMaxLibrarySize(h, "lib.dat"); },
       opGetMaxLibrarySize, text("lib.dat"), reply(0, words({4096})), 4096},
      {"max library size, null path", [](int32_t h, Space&) { return operationGetMaxLibrarySize(h, nullptr); },
       kNoRequest, "", "", kClientBadArgument},
      {"volume space as the server sends it", [](int32_t h, Space&) { return operationFileGetVolSpace(h, "/v"); },
       opGetVolumeSpace, text("/v"), reply(0, words({1000, 512})), 1000},
      {"volume space beyond 2^31 units",
       [](int32_t h, Space&) { return operationFileGetVolSpace(h, "/v"); }, opGetVolumeSpace, text("/v"),
       reply(0, words({0xFFFFFFF0, 4096})), INT32_MAX},
      {"volume space as one word", [](int32_t h, Space&) { return operationFileGetVolSpace(h, "/v"); },
       opGetVolumeSpace, text("/v"), reply(0, words({99})), 99},
      {"volume space not supported", [](int32_t h, Space&) { return operationFileGetVolSpace(h, "/v"); },
       opGetVolumeSpace, text("/v"), reply(-50), -50},
      {"flush", [](int32_t h, Space&) { return operationFileFlush(7, 8, 9, h); }, opFlush, "", reply(0), 0},
      {"16 GB end of data",
       [](int32_t h, Space& s) { return operation16GbFileGetEOF(h, &s.word); }, op16GbGetEOF, "",
       reply(0, words({81})), 0, true, [](const Space& s) { EXPECT_EQ(s.word, 81u); }},
      {"16 GB end of data of 8 bytes",
       [](int32_t h, Space& s) { return operation16GbFileGetEOF(h, &s.word); }, op16GbGetEOF, "",
       reply(0, words({1, 2})), kClientBadEodReply, true, [](const Space& s) { EXPECT_EQ(s.word, 0xEEEEEEEEu); }},
      {"16 GB end of data, null pointer", [](int32_t h, Space&) { return operation16GbFileGetEOF(h, nullptr); },
       kNoRequest, "", "", kClientBadArgument},
      {"write and unlock sends nothing and is not reported as done",
       [](int32_t h, Space&) { return operationFileWriteNUnlock(h, 0, kSource, 6, 0); }, kNoRequest, "", "",
       kNotSupported},
      {"lock takes a 16-bit length", [](int32_t h, Space&) { return operationFileLock(h, 1000, 0x10005); }, opLock,
       words({1000, 5}), reply(0), 0},
      {"lock held elsewhere", [](int32_t h, Space&) { return operationFileLock(h, 1000, 5); }, opLock,
       words({1000, 5}), reply(-33), -33},
      {"unlock", [](int32_t h, Space&) { return operationFileUnlock(h, 1000, 7); }, opUnlock, words({1000, 7}),
       reply(0), 0},
      {"16 GB lock", [](int32_t h, Space&) { return operation16GbFileLock(h, 1, 0x80000000, 0x20000); }, op16GbLock,
       words({1, 0x80000000, 0x20000}), reply(0), 0},
      {"16 GB unlock", [](int32_t h, Space&) { return operation16GbFileUnlock(h, 1, 2, 3); }, op16GbUnlock,
       words({1, 2, 3}), reply(6), -6},
      {"compare", [](int32_t h, Space&) { return operationFileCompare(h, "a.dat", "b/c.dat"); }, opFileCompare,
       words({6, 8}) + text("a.dat") + text("b/c.dat"), reply(0, words({1})), 1},
      {"compare without its word", [](int32_t h, Space&) { return operationFileCompare(h, "a", "b"); },
       opFileCompare, words({2, 2}) + "a" + std::string(1, '\0') + "b" + std::string(1, '\0'), reply(0),
       kClientNoMaxData},
      {"compare answered with text", [](int32_t h, Space&) { return operationFileCompare(h, "a", "b"); },
       opFileCompare, words({2, 2}) + "a" + std::string(1, '\0') + "b" + std::string(1, '\0'),
       reply(0, std::string(100, 'c')), kClientNoMaxData},
      {"compare, null path", [](int32_t h, Space&) { return operationFileCompare(h, "a", nullptr); }, kNoRequest, "",
       "", kClientBadArgument},
      {"create", [](int32_t h, Space&) { return operationFileCreate("n.dat", h); }, opCreate,
       words({0}) + text("n.dat"), reply(0), 0},
      {"create exists", [](int32_t h, Space&) { return operationFileCreate("n.dat", h); }, opCreate,
       words({0}) + text("n.dat"), reply(-229), -229},
      {"open answers the handle", [](int32_t h, Space&) { return operationFileOpen("o.dat", 0x10042, h); }, opOpen,
       words({0x42}) + text("o.dat"), reply(0), kAnswerHandle},
      {"open of 1023 characters is sent",
       [&](int32_t h, Space&) { return operationFileOpen(path1023.c_str(), 2, h); }, opOpen,
       words({2}) + text(path1023.c_str()), reply(2), -2},
      {"open of 1024 characters", [&](int32_t h, Space&) { return operationFileOpen(path1024.c_str(), 2, h); },
       kNoRequest, "", "", kClientBadArgument},
      {"close", [](int32_t h, Space&) { return operationFileClose(h); }, opClose, "", reply(0), 0},
      {"end of data", [](int32_t h, Space& s) { return operationFileGetEOF(h, &s.word); }, opGetEOF, "",
       reply(0, words({1280})), 0, true, [](const Space& s) { EXPECT_EQ(s.word, 1280u); }},
      {"verify password", [](int32_t h, Space&) { return operationVerifyPassword(h, "ann", 3, "pw", 2); },
       opVerifyUser, text("ann") + text("pw"), reply(1), -1},
      {"verify password, 51-character user",
       [](int32_t h, Space&) { return operationVerifyPassword(h, std::string(51, 'u').c_str(), 51, "pw", 2); },
       kNoRequest, "", "", kClientBadArgument},
      {"read into the buffer offset",
       [](int32_t h, Space& s) { return operationFileRead(h, 300, s.buffer, 5, 2); }, opRead, words({300, 5}),
       reply(0, kData5), 5, true, [](const Space& s) { EXPECT_EQ(bytes(s.buffer, 8), "\xEE\xEE" "ABCDE\xEE"); }},
      {"16 GB read", [](int32_t h, Space& s) { return operation16GbFileRead(h, 2, 16, s.buffer, 5, 0); }, op16GbRead,
       words({2, 16, 5}), reply(0, kData5), 5},
      {"read past the end", [](int32_t h, Space& s) { return operationFileRead(h, 300, s.buffer, 5, 0); }, opRead,
       words({300, 5}), reply(-253), -253},
      {"read, null buffer", [](int32_t h, Space&) { return operationFileRead(h, 0, nullptr, 5, 0); }, kNoRequest, "",
       "", kClientBadArgument},
      {"write from the buffer offset", [](int32_t h, Space&) { return operationFileWrite(h, 9, kSource, 3, 2); },
       opWrite, words({9, 3}) + "urc", reply(0), 3},
      {"16 GB write", [](int32_t h, Space&) { return operation16GbFileWrite(h, 0, 32, kSource, 2, 0); }, op16GbWrite,
       words({0, 32, 2}) + "so", reply(0), 2},
      {"insert of one piece", [](int32_t h, Space&) { return operationFileInsert(h, 0, kSource, 6, 0); }, opInsert,
       words({0, 6, 4}) + "source", reply(0, words({1286, 1280})), 1280},
      {"16 GB insert answers units",
       [](int32_t h, Space&) { return operation16GbFileInsert(h, 0, 0, kSource, 6, 0); }, op16GbInsert,
       words({0, 0, 6, 4}) + "source", reply(0, words({0, 1296, 1, 1280})), int32_t((1u << 28) | 80)},
      {"lock and read", [](int32_t h, Space& s) { return operationFileLockNRead(h, 40, s.buffer, 5, 0); },
       opLockAndRead, words({40, 5, 5}), reply(0, kData5), 5},
      {"16 GB lock and read",
       [](int32_t h, Space& s) { return operation16GbFileLockNRead(h, 1, 40, s.buffer, 5, 0); }, op16GbLockAndRead,
       words({1, 40, 5, 5}), reply(0, kData5), 5},
      {"record size", [](int32_t h, Space& s) { return operationFileReadRecordSize(h, 256, 1, s.buffer); },
       opReadRecord, words({256, 1}), reply(-224, std::string(24, 'h')), -224},
      {"16 GB record size",
       [](int32_t h, Space& s) { return operation16GbFileReadRecordSize(h, 0, 256, 0, s.buffer); }, op16GbReadRecord,
       words({0, 256, 0}), reply(-224, std::string(24, 'h')), -224},
      {"max data", [](int32_t h, Space&) { return operationGetMaxData(h); }, opMaxData, "",
       reply(0, words({4000})), 4000},
      {"own address query",
       [](int32_t h, Space& s) { return operationGetInternetAddress(h, s.area); }, opGetLocalIP, "",
       reply(0, std::string("\x05\x00\x00\x0a", 4)), 0, true,
       [](const Space& s) { EXPECT_EQ(bytes(s.area, 10), std::string("\x0a\x00\x00\x05\0\0\0\0\0\0", 10)); }},
  };
  runRows(rows);
}

// Listing replies carry a word and then the text, find replies only the text. The oversized
// listing therefore declares 4 + kReplyTextRoom + 1 bytes and the oversized find entry
// kReplyTextRoom + 1. Both are refused on the declared length alone, which is why the script sends
// no data and the buffer must stay untouched.
TEST(VaultNetExports, DirectoryRequests) {
  // The word of a listing is returned as a signed number even when the header's result is 0, so a
  // server word of -18 reaches the caller as -18. A reply with result 0 and no data has no such
  // word and gives kClientNoMaxData instead.
  std::vector<Row> rows = {
      {"directory list", [](int32_t h, Space& s) { return operationGetDirList(h, "*.dat", s.buffer); }, opGetDirList,
       text("*.dat"), reply(0, words({7}) + "entries"), 7, true,
       [](const Space& s) { EXPECT_EQ(bytes(s.buffer, 8), "entries\xEE"); }},
      {"directory list with pad bytes",
       [](int32_t h, Space& s) { return operationGetDirList(h, "*", s.buffer); }, opGetDirList, text("*"),
       reply(0, words({3}) + "abc" + "PPPP", 7, 4), 3, true,
       [](const Space& s) { EXPECT_EQ(bytes(s.buffer, 4), "abc\xEE"); }},
      {"directory list refused", [](int32_t h, Space& s) { return operationGetDirList(h, "*", s.buffer); },
       opGetDirList, text("*"), reply(-50), -50},
      {"directory list longer than the reply area",
       [](int32_t h, Space& s) { return operationGetDirList(h, "*", s.buffer); }, opGetDirList, text("*"),
       reply(0, "", 4 + kReplyTextRoom + 1), kClientReceiveFailed, false,
       [](const Space& s) { EXPECT_EQ(s.buffer[0], 0xEE); }},
      {"directory list, null buffer", [](int32_t h, Space&) { return operationGetDirList(h, "*", nullptr); },
       kNoRequest, "", "", kClientBadArgument},
      {"current directory", [](int32_t h, Space& s) { return operationGetCwd(h, s.buffer); }, opGetCWD, "",
       reply(0, words({10}) + text("/tmp/")), 10, true,
       [](const Space& s) { EXPECT_STREQ(reinterpret_cast<const char*>(s.buffer), "/tmp/"); }},
      // The server answers a failed query with no data at all.
      {"current directory unknown", [](int32_t h, Space& s) { return operationGetCwd(h, s.buffer); }, opGetCWD, "",
       reply(0), kClientNoMaxData},
      {"set directory to a file", [](int32_t h, Space& s) { return operationSetCwd(h, "d/f", s.buffer); }, opSetCWD,
       text("d/f"), reply(0, words({1}) + text("d\\f")), 1, true,
       [](const Space& s) { EXPECT_STREQ(reinterpret_cast<const char*>(s.buffer), "d\\f"); }},
      {"set directory without a buffer", [](int32_t h, Space&) { return operationSetCwd(h, "d", nullptr); },
       opSetCWD, text("d"), reply(0, words({0}) + text("d")), 0},
      {"set directory refused", [](int32_t h, Space& s) { return operationSetCwd(h, "x", s.buffer); }, opSetCWD,
       text("x"), reply(-228), -228},
      {"find first sends no pattern", [](int32_t h, Space& s) { return operationFindFirst(h, "*.*", s.buffer); },
       opFindFirst, "", reply(0), 0},
      {"find next", [](int32_t h, Space& s) { return operationFindNext(h, s.buffer); }, opFindNext, "",
       reply(0, text("entry")), 0, true,
       [](const Space& s) { EXPECT_STREQ(reinterpret_cast<const char*>(s.buffer), "entry"); }},
      {"find entry longer than the reply area", [](int32_t h, Space& s) { return operationFindNext(h, s.buffer); },
       opFindNext, "", reply(0, "", kReplyTextRoom + 1), kClientReceiveFailed, false,
       [](const Space& s) { EXPECT_EQ(s.buffer[0], 0xEE); }},
      {"directory list of a negative count", [](int32_t h, Space& s) { return operationGetDirList(h, "*", s.buffer); },
       opGetDirList, text("*"), reply(0, words({uint32_t(-18)})), -18},
      {"find first, null pattern", [](int32_t h, Space& s) { return operationFindFirst(h, nullptr, s.buffer); },
       kNoRequest, "", "", kClientBadArgument},
  };
  runRows(rows);
}

// Covers requests that go through the connected server to another one, and the calls that move a
// request or its reply piece by piece. The port 0x12345 is cut to 0x2345 on the wire, and
// disconnecting from the other server answers 0 although the scripted result is 5.
TEST(VaultNetExports, ForwardingRequests) {
  // From offset 2 on these are the 12 bytes of a complete request header: 0 0 0 29 for the opcode,
  // then eight zero bytes, so there are no parameters and no pad. Being static, the array can be
  // used in lambdas that capture nothing.
  static const uint8_t kForward[] = {0, 0, 0, 0, 0, 29, 0, 0, 0, 0, 0, 0, 0, 0};  // opcode 29 at offset 2
  std::vector<Row> rows = {
      {"connect to server", [](int32_t h, Space&) { return operationConnectToServer(h, "peer", 0x12345); }, 101,
       words({0x2345}) + text("peer"), reply(0, words({9})), 9},
      {"connect to server, 16-bit handle",
       [](int32_t h, Space&) { return managerConnectToServer(uint32_t(h) | kUpper, "peer", 80); }, 101,
       words({80}) + text("peer"), reply(0, words({9})), 9},
      {"open on server", [](int32_t h, Space&) { return operationFileOpenOnServer("f.dat", 0x10012, h, 7); }, 102,
       words({0x12, 7}) + text("f.dat"), reply(0), kAnswerHandle},
      {"close on server", [](int32_t h, Space&) { return operationFileCloseOnServer(h, 5); }, 103, words({5}),
       reply(0), 0},
      {"disconnect from server ignores the result",
       [](int32_t h, Space&) { return operationDisconnectFromServer(0, h, 6); }, 104, words({6}), reply(5), 0},
      {"send, then receive the reply's data",
       [](int32_t h, Space& s) {
         // The flag travels in the top byte of the header's pad field: 0x21 is expected as
         // 0x21000000 in the request, and the reply's 0x33000000 must come back as 0x33. Here the
         // pad field does not announce bytes to skip.
         s.flag = 0x21;
         int32_t rc = operationFileSend(h, kSource, 4, 1, &s.flag);
         // The send answers the length of the reply's data, 3, and leaves that data for the
         // receive call to fetch. Any other answer is shifted by 1000, so the failure message
         // tells a failed send from a failed receive: -242 would show up as -1242.
         return rc == 3 ? operationFileReceive(h, s.buffer, 3, 1) : rc - 1000;
       },
       100, "ourc", reply(0, "xyz", 3, 0x33000000), 0, true,
       [](const Space& s) {
         EXPECT_EQ(s.flag, 0x33);
         // The receive was given buffer offset 1, so the byte before the data and the byte behind
         // it must both be untouched.
         EXPECT_EQ(bytes(s.buffer, 5), "\xEExyz\xEE");
       },
       0x21000000},
      {"send, null flag", [](int32_t h, Space&) { return operationFileSend(h, kSource, 4, 0, nullptr); }, kNoRequest,
       "", "", kClientBadArgument},
      // Raw bytes: a whole request moved by hand, its reply taken raw.
      {"forward raw bytes",
       [](int32_t h, Space& s) {
         // Skips the two leading bytes of the array and sends the other 12 unchanged. The answer
         // is the number of bytes sent.
         int32_t rc = operationMessageForward(h, kForward, 2, 12);
         // Takes the reply unparsed, 12 header bytes and the 4 bytes of its word. Asking for fewer
         // would leave bytes in the stream and the probe would fail.
         return rc == 12 ? operationFileReceive(h, s.buffer, 16, 0) : rc - 1000;
       },
       opQueryPasswdChecking, "", reply(0, words({4})), 0, true,
       [](const Space& s) { EXPECT_EQ(bytes(s.buffer, 16), reply(0, words({4}))); }},
  };
  runRows(rows);
}

// Same requests as the operation family, reached through arguments of which only the lower 16 bits
// count. The write row passes count 0x30003 and offset 0x10001, which must act as 3 and 1 and send
// "our". Used at full width, that offset would point far outside the six bytes of kSource.
TEST(VaultNetExports, ManagerFamilyWidensSixteenBitArguments) {
  // The last row takes no handle and sends nothing. It returns the address stored during the
  // connect, whereas the own address query row asks the server again and stores what that reply
  // carries.
  std::vector<Row> rows = {
      {"create", [](int32_t h, Space&) { return managerFileCreate("m.dat", uint32_t(h) | kUpper); }, opCreate,
       words({0}) + text("m.dat"), reply(0), 0},
      {"open", [](int32_t h, Space&) { return managerFileOpen("m.dat", 0x10002, uint32_t(h) | kUpper); }, opOpen,
       words({2}) + text("m.dat"), reply(0), kAnswerHandle},
      {"close", [](int32_t h, Space&) { return managerFileClose(uint32_t(h) | kUpper); }, opClose, "", reply(0), 0},
      {"read takes 16-bit count and offset",
       [](int32_t h, Space& s) { return managerFileRead(uint32_t(h) | kUpper, 100, s.buffer, 0x10005, 0x10002); },
       opRead, words({100, 5}), reply(0, kData5), 5, true,
       [](const Space& s) { EXPECT_EQ(bytes(s.buffer, 8), "\xEE\xEE" "ABCDE\xEE"); }},
      {"write takes 16-bit count and offset",
       [](int32_t h, Space&) { return managerFileWrite(uint32_t(h) | kUpper, 10, kSource, 0x30003, 0x10001); },
       opWrite, words({10, 3}) + "our", reply(0), 3},
      {"lock", [](int32_t h, Space&) { return managerFileLock(uint32_t(h) | kUpper, 4, 8); }, opLock,
       words({4, 8}), reply(0), 0},
      {"unlock", [](int32_t h, Space&) { return managerFileUnlock(uint32_t(h) | kUpper, 4, 8); }, opUnlock,
       words({4, 8}), reply(-6), -6},
      {"end of data", [](int32_t h, Space& s) { return managerFileGetEOF(uint32_t(h) | kUpper, &s.word); }, opGetEOF,
       "", reply(0, words({512})), 0, true, [](const Space& s) { EXPECT_EQ(s.word, 512u); }},
      {"verify password",
       [](int32_t h, Space&) { return managerVerifyPassword(uint32_t(h) | kUpper, "ann", 3, "pw", 2); },
       opVerifyUser, text("ann") + text("pw"), reply(0), 0},
      {"flush with the handle first", [](int32_t h, Space&) { return managerFileFlush(uint32_t(h) | kUpper); },
       opFlush, "", reply(0), 0},
      {"lock and read",
       [](int32_t h, Space& s) { return managerFileLockNRead(uint32_t(h) | kUpper, 8, s.buffer, 5, 0); },
       opLockAndRead, words({8, 5, 5}), reply(0, kData5), 5},
      {"volume space", [](int32_t h, Space&) { return managerFileGetVolSpace(uint32_t(h) | kUpper, "/"); },
       opGetVolumeSpace, text("/"), reply(0, words({5, 512})), 5},
      {"own address query",
       [](int32_t h, Space& s) { return managerGetInternetAddress(uint32_t(h) | kUpper, s.area); }, opGetLocalIP, "",
       reply(0, std::string("\x01\x00\x00\x7f", 4)), 0, true,
       [](const Space& s) { EXPECT_EQ(bytes(s.area, 4), std::string("\x7f\x00\x00\x01", 4)); }},
      {"max data", [](int32_t h, Space&) { return managerGetMaxData(uint32_t(h) | kUpper); }, opMaxData, "",
       reply(0, words({30720})), 30720},
      {"stored own address", [](int32_t, Space& s) { return managerInternetAddress(s.area); }, kNoRequest, "", "", 0,
       true, [](const Space& s) { EXPECT_EQ(bytes(s.area, 10), std::string("\x01\x00\x00\x7f\0\0\0\0\0\0", 10)); }},
  };
  runRows(rows);
}

// The password check reports every failure in these rows as -1, whether the server answers 1 or
// -236 or the user is null. An empty user is not refused: it is sent as a lone NUL, so the
// parameters are 1 + 3 = 4 bytes long.
TEST(VaultNetExports, NetworkFamily) {
  // The two text rows also check where the copy ends. "VAULTD" with its NUL takes 7 bytes and the
  // eighth must still be 0xEE, and the login id takes 11 with the twelfth untouched. The explicit
  // string lengths are needed because the expected bytes contain a NUL.
  std::vector<Row> rows = {
      {"verify user and password", [](int32_t h, Space&) { return networkVerifyUserPassword("ann", "pw", 0, uint32_t(h) | kUpper); },
       opVerifyUser, text("ann") + text("pw"), reply(0), 0},
      {"verify: start password mismatch",
       [](int32_t h, Space&) { return networkVerifyUserPassword("ann", "pw", 0, uint32_t(h)); }, opVerifyUser,
       text("ann") + text("pw"), reply(1), -1},
      {"verify: no password file",
       [](int32_t h, Space&) { return networkVerifyUserPassword("", "pw", 0, uint32_t(h)); }, opVerifyUser,
       text("") + text("pw"), reply(-236), -1},
      {"verify: null user", [](int32_t h, Space&) { return networkVerifyUserPassword(nullptr, "pw", 0, h); },
       kNoRequest, "", "", -1},
      {"workstation address", [](int32_t, Space& s) { return networkWorkstationAddress(s.area, 0); }, kNoRequest, "",
       "", 0, true,
       [](const Space& s) { EXPECT_EQ(bytes(s.area, 10), std::string("\x01\x00\x00\x7f\0\0\0\0\0\0", 10)); }},
      {"workstation address, null area", [](int32_t, Space&) { return networkWorkstationAddress(nullptr, 0); },
       kNoRequest, "", "", kClientBadArgument},
      {"network name", [](int32_t, Space& s) { return networkName(reinterpret_cast<char*>(s.buffer)); }, kNoRequest,
       "", "", 0, true, [](const Space& s) { EXPECT_EQ(bytes(s.buffer, 8), std::string("VAULTD\0\xEE", 8)); }},
      {"network name, null buffer", [](int32_t, Space&) { return networkName(nullptr); }, kNoRequest, "", "",
       kClientBadArgument},
      {"login id", [](int32_t, Space& s) { return networkLoginUserId(reinterpret_cast<char*>(s.buffer), 0); },
       kNoRequest, "", "", 0, true,
       [](const Space& s) { EXPECT_EQ(bytes(s.buffer, 12), std::string("__VAULTD__\0\xEE", 12)); }},
      {"login id, null buffer", [](int32_t, Space&) { return networkLoginUserId(nullptr, 0); }, kNoRequest, "", "",
       kClientBadArgument},
  };
  runRows(rows);
}

// These calls need neither a handle nor a server. The expected numbers are written out, so
// changing a library constant makes the test fail until the table is changed as well.
TEST(VaultNetExports, ConstantAnswers) {
  struct {
    const char* name;
    int32_t (*call)();
    int32_t answer;
  } rows[] = {
      {"operationFileMaxData", operationFileMaxData, 4096},
      {"operationUserID", operationUserID, 0},
      {"operationFreeLibrary", operationFreeLibrary, 0},
      {"operationPrimitiveVersion", operationPrimitiveVersion, 1280},
      {"operationDLLVersion", operationDLLVersion, 1280},
      {"managerFilePrimitiveVersion", managerFilePrimitiveVersion, 1280},
      {"managerFileMaxData", managerFileMaxData, 4096},
      {"managerUserID", managerUserID, 0},
      {"managerFreeLibrary", managerFreeLibrary, 0},
      {"managerFileDLLVersion", managerFileDLLVersion, 1280},
      {"networkFreeLibrary", networkFreeLibrary, 0},
      {"networkPrimitiveVersion", networkPrimitiveVersion, 1280},
      {"networkDLLVersion", networkDLLVersion, 1280},
  };
  for (auto& row : rows) EXPECT_EQ(row.call(), row.answer) << row.name;
  // Both families share one retry setting: the 2 set here is read back through the manager call.
  // An argument of 0 answers the value in force, and 0x10001 is cut to 16 bits and answers 1. The
  // order of the three calls matters.
  operationFileSetRetries(2);
  EXPECT_EQ(managerFileSetRetries(0), 2);
  EXPECT_EQ(managerFileSetRetries(0x10001), 1);
}

// Addresses from loopback names only: /etc/hosts answers, no DNS traffic.
TEST(VaultNetExports, IpAddressFromString) {
  // htonl puts the bytes in network order in memory, so the expected word is right on any host. On
  // a little-endian machine it is 0x0100007F.
  const int32_t loopback = int32_t(htonl(INADDR_LOOPBACK));  // bytes 127 0 0 1 read as one word
  struct {
    const char* text;
    int32_t answer;
  } rows[] = {
      {"127.0.0.1", loopback}, {"localhost", loopback}, {"999.1.1.1", 0}, {"-localhost", 0}, {"", 0}, {nullptr, 0},
  };
  for (auto& row : rows) EXPECT_EQ(operationGetIpAddressFromString(row.text), row.answer) << (row.text ? row.text : "null");
}

// The manager connect calls reach the same connections; the disconnect
// takes a 16-bit handle and still ends the connection.
TEST(VaultNetExports, ManagerConnectAndDisconnect) {
  // Only feeds the script and is not passed to runRows, so its call may be null. Declared before
  // the server because the script keeps a reference to it.
  Row row{"quit", nullptr, kNoRequest, "", reply(0), 0};
  FakeServer server(scripted(row));
  // managerConnect has no port parameter, so the environment variable directs it to the fake
  // server. It is removed right after the connect and before the ASSERT, so that a failed connect
  // does not leave it set for other tests.
  setenv("VAULTD_CTRL_PORT", std::to_string(server.port()).c_str(), 1);
  int32_t a = managerConnect("127.0.0.1");
  unsetenv("VAULTD_CTRL_PORT");
  ASSERT_GT(a, 0);
  EXPECT_EQ(managerDisconnect(0, uint32_t(a) | kUpper), 0);
  // The port gets a bit above its 16: port 40000 is passed as 105536 and must be cut back to 40000
  // for the connect to succeed.
  int32_t b = managerConnectToPort("127.0.0.1", 0x10000u | server.port());
  ASSERT_GT(b, 0);
  EXPECT_EQ(managerDisconnect(0, uint32_t(b)), 0);
  // A return value of 0 alone would not prove that the masked handle found its connection. Two
  // recorded quits show that both disconnects reached the server.
  EXPECT_EQ(server.seen(opQuit).size(), 2u);
  EXPECT_EQ(managerConnect(nullptr), kClientBadArgument);
}

}  // namespace
