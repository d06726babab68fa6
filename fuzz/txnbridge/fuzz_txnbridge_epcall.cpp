// Arbitrary command blocks through EPCALL. The first 8 bytes of an input are
// the monitor's answer (RESP, then the +0x28 word); the rest is the
// EPCALL_BLOCK, zero-filled to a fixed size on the ordinary heap so the
// sanitizer sees any access beyond it. Every command is answered by a script,
// so the monitor only records and never follows the image's addresses.
// Results must be one of 0, -1, -2, -10.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/bytes.h"
#include "lowmem.h"
#include "txnbridge.h"
#include "txnmonitor_sim.h"

namespace {

constexpr size_t kBlockSize = kCallArgumentArea + 512;

void setUp() {
  static bool done = false;
  if (done) return;
  done = true;
  auto block = static_cast<uint8_t*>(monitorSimBegin(nullptr));
  monitorSimSetRecording(0);
  auto init = static_cast<uint8_t*>(lowAlloc(kInitBlockSize));
  kov::writeLe32(init + kInitInterfaceBlock, lowAddress(block));
  kov::writeLe32(init + kInitArea0, lowAddress(monitorSimArea(0)));
  CICSINIT(init);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUp();
  if (size < 8) return 0;
  MonitorScriptedResponse r{};
  r.resp = kov::readLe32(data);
  r.resp2 = r.resp >> 3;
  r.setField28 = 1;
  r.field28 = kov::readLe32(data + 4);
  monitorSimClearScripts();  // a refused block leaves its answer unused
  monitorSimScript(&r);
  std::vector<uint8_t> block(kBlockSize, 0);
  memcpy(block.data(), data + 8, std::min(size - 8, kBlockSize));
  int32_t result = EPCALL(block.data());
  if (result != 0 && result != -1 && result != -2 && result != -10) abort();
  if (int32_t(kov::readLe32(block.data())) != result) abort();
  if (monitorSimProtocolErrorCount() != 0) abort();
  return 0;
}
