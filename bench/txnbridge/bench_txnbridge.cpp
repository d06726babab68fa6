// EPCALL throughput with the monitor's recording off, against a floor
// measured in the same run: the same monitor command issued directly through
// monitorIssue (no lookup, no option check). Prints ns per call, calls per
// second and the ratio to the floor.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/bytes.h"
#include "lowmem.h"
#include "txnbridge.h"
#include "txnmonitor_sim.h"

namespace {

template <typename F>
double nsPerCall(F f, int n) {
  for (int i = 0; i < n / 10; ++i) f();  // warm up
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) f();
  auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / n;
}

std::vector<uint8_t> callBlock(uint32_t verb, const char* name, uint32_t n, std::initializer_list<int> given) {
  std::vector<uint8_t> b(kCallArgumentArea + 512, 0);
  kov::writeLe32(b.data() + kCallVerbNumber, verb);
  kov::writeLe32(b.data() + kCallOptionCount, n);
  memcpy(b.data() + kCallVerbName, name, strlen(name));
  for (int o : given) b[kCallGivenFlags + o] = 1;
  return b;
}

}  // namespace

int main() {
  auto block = static_cast<uint8_t*>(monitorSimBegin(nullptr));
  monitorSimSetRecording(0);
  auto init = static_cast<uint8_t*>(lowAlloc(kInitBlockSize));
  kov::writeLe32(init + kInitInterfaceBlock, lowAddress(block));
  CICSINIT(init);

  const int n = 2000000;
  COMMAND_DESCRIPTOR d{};
  memset(d.pointerOption, kPointerUnused, sizeof d.pointerOption);
  d.commandCode = 98;
  d.form = 17;
  double floor = nsPerCall([&] {
    monitorPut16(block, kBlockCommandCode, 98);
    monitorIssue(block, &d, nullptr, 0);
  }, n);

  // `number` is restored before each call: a name lookup rewrites it.
  struct Case { const char* what; uint32_t number; std::vector<uint8_t> b; } cases[] = {
      {"SYNCPOINT", 17, callBlock(17, "SYNCPOINT", 1, {0})},
      {"START2 (256 variants)", 33, callBlock(33, "START2", 14, {0, 4, 9, 10, 12})},
      {"READ by name, number wrong", 1, callBlock(1, "READ", 12, {0, 3, 4, 5})},
  };
  printf("bench_txnbridge: floor (direct monitor call) %.1f ns\n", floor);
  for (Case& c : cases) {
    double ns = nsPerCall([&] {
      kov::writeLe32(c.b.data() + kCallVerbNumber, c.number);
      EPCALL(c.b.data());
    }, n);
    printf("  EPCALL %-28s %7.1f ns  %6.2f M calls/s  ratio to floor %.2f\n", c.what, ns, 1000.0 / ns, ns / floor);
  }
  monitorSimEnd();
  return 0;
}
