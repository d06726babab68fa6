// fuzz_vaultctl_reply: the administration tool's requests and commands on a
// scripted server's bytes. The input names the run's maximum data size, the
// command settings and up to eight steps (a request or a whole command),
// then the bytes the server sends.
//
// After every step: no byte was written outside the caller's area (report
// text areas and read buffers are guarded), a report text is terminated
// inside its area, a read answers no more bytes than asked for, and while
// the tool keeps the connection open it stands at the end of a whole reply.
// Standard input is empty, so every question is answered "no".
#include <cstdio>
#include <cstring>
#include <vector>

#include "ctl.h"
#include "scripted_server.h"
#include "vault/protocol.h"

using namespace vaultctl;
using fuzzin::fail;
using fuzzin::Guarded;
using fuzzin::Reader;

namespace vaultctl {
// COPY's set-up connects to servers; the command line never gets there here.
int copySetUp(int, char**) { return 0; }
}  // namespace vaultctl

namespace {

void putReply(std::vector<uint8_t>& out, int32_t result, uint32_t word) {
  uint8_t r[16];
  vault::encodeReplyHeader(r, {result, 0, 4});
  vault::putWireWord(r + 12, word);
  out.insert(out.end(), r, r + 16);
}

// Sets the run's maximum data size: a 0 answer clears what an earlier input
// left, the second sets the value.
void setRunMaxData(uint32_t value) {
  std::vector<uint8_t> script;
  putReply(script, 0, 0);
  putReply(script, 0, value);
  scripted::Server s;
  if (!s.start(script.data(), script.size())) fail("set-up script");
  Connection c;
  c.socket = s.client;
  requestMaxData(c);
  requestMaxData(c);
  s.stop(c.socket < 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!freopen("/dev/null", "r", stdin) || !freopen("/dev/null", "w", stdout)) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 60000) return 0;
  Reader in{data, size};
  static const uint32_t kSizes[] = {1, 16, 512, 4096, 30720, 32768, 40000, 7};
  setRunMaxData(kSizes[in.byte() % 8]);
  uint8_t flags = in.byte();
  settings = Settings{};
  settings.passwordGiven = true;
  settings.password = "start";
  settings.noStopConfirmation = flags & 1;
  settings.killConnection = flags & 2 ? int(flags >> 4) : -1;
  settings.listSelector = flags & 4 ? (flags & 8 ? 's' : 'l') : 0;
  settings.listConnection = flags >> 4;
  settings.logLevelGiven = flags & 8;
  settings.logLevel = flags >> 5;
  std::vector<scripted::Call> plan = scripted::readPlan(in);
  // The rest of the input is what the server sends.
  const uint8_t* script = in.p;
  const size_t length = in.n;
  scripted::Server server;
  if (!server.start(script, length)) return 0;
  Connection c;
  c.socket = server.client;
  c.host = "scripted";
  c.kind = flags >> 6 & 1;
  for (const scripted::Call& step : plan) {
    size_t before = server.consumed();
    bool oneReply = false;
    uint32_t count = uint32_t(step.b) << 8 | step.c;
    switch (step.what % 14) {
      case 0: serverCheck(c); break;
      case 1: requestVersion(c), oneReply = true; break;
      case 2: commandStats(c); break;
      case 3: commandList(c); break;
      case 4: commandOpts(c); break;
      case 5: commandStop(c); break;
      case 6: {
        Guarded out(count);
        int rc = requestRead(c, step.a & 1 ? 0x100000000ull + step.a : step.a, count, out.data(), step.a & 2);
        if (rc > int(count)) fail("read answered more bytes than asked for");
        out.check();
        break;
      }
      case 7: {
        std::vector<uint8_t> bytes(count, 'w');
        int rc = requestWrite(c, step.a, bytes.data(), count, step.a & 1);
        if (rc > int(count)) fail("write answered more bytes than given");
        break;
      }
      case 8: {
        uint32_t freeBlocks = 0, bytesPerBlock = 0;
        requestVolumeSpace(c, std::string(step.a % 8, 'v'), &freeBlocks, &bytesPerBlock);
        oneReply = true;
        break;
      }
      case 9: {
        uint32_t value = 0;
        requestEndOfData(c, step.a & 1 ? vault::op16GbGetEOF : vault::opGetEOF, &value);
        oneReply = true;
        break;
      }
      case 10: {
        Guarded area(kTextArea);
        static const uint32_t kOps[] = {vault::opGetStatistics, vault::opGetConnectionList,
                                        vault::opGetConnectionStatistics, vault::opGetLockList, vault::opGetOptions};
        requestText(c, kOps[step.a % 5], step.a & 8, step.b, reinterpret_cast<char*>(area.data()));
        if (!memchr(area.data(), 0, kTextArea)) fail("report text not terminated inside its area");
        area.check();
        oneReply = true;
        break;
      }
      case 11: requestLargeLock(c, step.a & 1 ? vault::op16GbLargeUnlock : vault::op16GbLargeLock, step.b, count),
          oneReply = true;
        break;
      case 12:
        if (step.a % 3 == 0) requestCreate(c, "scripted.dat");
        else if (step.a % 3 == 1) requestOpen(c, step.b, "scripted.dat"), oneReply = true;
        else requestClose(c), oneReply = true;
        break;
      default: endConnection(c); break;
    }
    if (c.socket < 0) break;  // the tool closed the connection
    size_t after = server.consumed();
    if (oneReply && after != scripted::replyEnd(script, length, before))
      fail("a single request did not read exactly its reply");
    if (!scripted::onReplyBoundary(script, length, before, after)) fail("the connection was left inside a reply");
  }
  server.stop(c.socket < 0);
  closeResultFile();
  return 0;
}
