// fuzz_vaultnet_reply: vaultnet's reply reader on a scripted server's bytes.
// The input names the connection's maxData and up to eight calls (each an
// export with its arguments), then the bytes the server sends. The calls run
// one after the other on the client end of a socket pair.
//
// After every call: no byte was written outside the caller's buffer (every
// buffer is guarded, and sized as the export's contract says); a call that
// ended the connection answered a "connection closed" code (-240, -242,
// -243), except a chunked read whose end came while it dropped the replies
// it had asked for past the read's end; a call that leaves the connection
// open stopped at the end of a whole reply (the exchange is in step), having
// read exactly one reply for the single-reply forms.
#include <cstring>
#include <string>
#include <vector>

#include "scripted_server.h"
#include "vault/netclient.h"
#include "vault/netexports.h"

using namespace vault::netclient;
using fuzzin::fail;
using fuzzin::Guarded;
using fuzzin::Reader;

namespace {

bool closedCode(int32_t rc) { return rc == kClientStatusTooLong || rc == kClientReceiveFailed || rc == kClientSendFailed; }

// A text of `n` characters for a path or pattern argument.
std::string text(uint8_t n) { return std::string(n % 40, 'p'); }

enum Replies { kOne, kNone, kMany };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 60000) return 0;
  Reader in{data, size};
  static const uint32_t kMaxData[] = {1, 7, 64, 512, 4096, 30720, 0, 3};
  uint32_t maxData = kMaxData[in.byte() % 8];
  std::vector<scripted::Call> plan = scripted::readPlan(in);
  // The rest of the input is what the server sends.
  const uint8_t* script = in.p;
  const size_t length = in.n;
  scripted::Server server;
  if (!server.start(script, length)) return 0;
  int32_t h = server.client;
  maxDataCacheClear();
  if (maxData) maxDataCacheStore(h, maxData);
  startReceiving(h);  // as a connect does: the socket number may be an earlier input's

  // Where the client stands in the script: bytes it took off the socket,
  // less those its receive-ahead buffer keeps for the next reply.
  auto position = [&] { return server.consumed() - receivedAhead(h); };
  bool closed = false;
  for (const scripted::Call& call : plan) {
    size_t before = position();
    int32_t rc = 0;
    Replies replies = kOne;
    uint32_t count = uint32_t(call.b) * 16 + call.c % 16;
    uint32_t offset = call.c % 8;
    switch (call.what % 26) {
      case 0: rc = operationQueryServerType(h); break;
      case 1: rc = operationQueryPasswordChecking(h); break;
      case 2: rc = operationGetMaxLibrarySize(h, text(call.a).c_str()); break;
      case 3: rc = operationFileGetVolSpace(h, text(call.a).c_str()); break;
      case 4: rc = operationFileFlush(0, 0, 0, h); break;
      case 5: {
        uint32_t eod = 0;
        rc = call.a & 1 ? operation16GbFileGetEOF(h, &eod) : operationFileGetEOF(h, &eod);
        break;
      }
      case 6: rc = operationFileLock(h, call.a, count); break;
      case 7: rc = operation16GbFileUnlock(h, call.a, call.b, count); break;
      case 8: rc = operationFileCompare(h, text(call.a).c_str(), text(call.b).c_str()); break;
      case 9:
      case 10:
      case 11:
      case 12: {
        Guarded area(kReplyTextRoom);
        switch (call.what % 26) {
          case 9: rc = operationGetDirList(h, text(call.a).c_str(), area.data()); break;
          case 10: rc = operationSetCwd(h, text(call.a).c_str(), call.b & 1 ? area.data() : nullptr); break;
          case 11: rc = operationGetCwd(h, area.data()); break;
          default: rc = call.a & 1 ? operationFindFirst(h, "*", area.data()) : operationFindNext(h, area.data());
        }
        area.check();
        break;
      }
      case 13: rc = operationGetMaxData(h); break;
      case 14: {
        Guarded area(10);
        rc = operationGetInternetAddress(h, area.data());
        area.check();
        break;
      }
      case 15:
      case 16:
      case 17: {
        Guarded buffer(offset + count);
        replies = kMany;
        if (call.what % 26 == 15) {
          rc = operationFileRead(h, call.a, buffer.data(), count, offset);
        } else if (call.what % 26 == 16) {
          rc = operation16GbFileRead(h, call.a & 1, call.a, buffer.data(), count, offset);
        } else {
          rc = operationFileLockNRead(h, call.a, buffer.data(), count, offset);
        }
        if (rc > int32_t(count)) fail("read answered more bytes than asked for");
        buffer.check();
        break;
      }
      case 18:
      case 19: {
        std::vector<uint8_t> source(offset + count, 's');
        replies = kMany;
        rc = call.what % 26 == 18 ? operationFileWrite(h, call.a, source.data(), count, offset)
                                  : operationFileInsert(h, call.a & 1 ? 0 : 300, source.data(), count, offset);
        break;
      }
      case 20: {
        // The record read: the size step leaves the record's first bytes in
        // the connection, the data step takes them and the replies after.
        Guarded header(24);
        rc = call.a & 1 ? operation16GbFileReadRecordSize(h, 0, 256, 0, header.data())
                        : operationFileReadRecordSize(h, 256, 0, header.data());
        header.check();
        replies = kMany;
        if (rc >= 24) {
          uint32_t first = uint32_t(rc) - 24;
          if (first > 65536) {
            closed = true;  // no script holds that much: the rest cannot follow
            break;
          }
          uint32_t total = first + count;
          Guarded buffer(offset + total);
          rc = operationFileReadRecordData(h, buffer.data(), total, offset, first);
          if (rc > int32_t(total)) fail("record data answered more bytes than asked for");
          buffer.check();
        } else if (rc >= 0) {
          fail("record size below the 24 header bytes");
        }
        break;
      }
      case 21: rc = operationVerifyPassword(h, "user", 4, "secret", 6); break;
      case 22: rc = operationFileOpen(text(call.a).c_str(), call.b, h); break;
      case 23: rc = operationFileClose(h); break;
      case 24: rc = operationFileCreate(text(call.a).c_str(), h); break;
      default: rc = operation16GbFileLock(h, call.a, call.b, count); break;
    }
    if (closed) break;
    // -255 is also a result a server may send; a refusal sent nothing and read nothing.
    if (rc == kClientBadArgument && position() == before) replies = kNone;
    // A server may answer any negative result, so a closed-connection code
    // does not prove the end; the end must come with one of them.
    bool open = server.alive(h);
    // The chunked reads keep requests in flight and, once a reply ends the
    // read, drop the replies still outstanding; a connection that fails
    // there ends, but the answer stays the read's own, as one request at a
    // time would have answered it, and the next call reports the end.
    bool readAhead = call.what % 26 >= 15 && call.what % 26 <= 17;
    if (!open && !closedCode(rc) && !readAhead) fail("the connection ended without a closed-connection code");
    if (!open) {
      closed = true;
      break;
    }
    size_t after = position();
    if (replies == kNone && after != before) fail("a refused call read from the connection");
    if (replies == kOne && after != scripted::replyEnd(script, length, before))
      fail("a single-reply call did not read exactly one reply");
    if (replies == kMany && !scripted::onReplyBoundary(script, length, before, after)) {
      // The record read takes its first reply's pad as 0: its first reply
      // ends 12 + data length bytes after its start.
      bool recordRead = call.what % 26 == 20 && before + 12 <= length;
      size_t firstEnd = recordRead ? before + 12 + scripted::word(script + before + 8) : 0;
      if (!recordRead || !scripted::onReplyBoundary(script, length, firstEnd, after))
        fail("the connection was left inside a reply");
    }
  }
  (void)closed;
  maxDataCacheClear();
  server.stop();
  return 0;
}
