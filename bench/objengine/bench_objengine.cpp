// Times the stand-in's hot calls and prints each against a floor measured
// in the same run: allocation against malloc + memset + free of the same
// size, a send against a direct call of the same native method, and the
// integer read against reading the word directly.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "objengine_testkit.h"
#include "vmprim.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double nsPerOp(int n, F&& f) {
  auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) f(i);
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / n;
}

int32_t answerSelf(VmContext* c, int32_t, int32_t rcvr) {
  return ry::primAnswer(c, rcvr, ry::receiverOf(c, rcvr));
}

void report(const char* what, double ns, double floorNs) {
  printf("%-34s %8.1f ns/op  floor %7.1f ns/op  ratio %6.2f\n", what, ns, floorNs, ns / floorNs);
}

}  // namespace

int main() {
  constexpr int kBatch = 100000;  // fits one new space; there is no collector
  double alloc = 0, floor = 0;
  for (int round = 0; round < 5; ++round) {
    oetk::TestImage t;
    ObjectRef array = ry::knownClass(t.context, KnownArray);
    alloc += nsPerOp(kBatch, [&](int) {
      benchmark::DoNotOptimize(RyAllocateObject(t.context, array, 3, 0, 0));
    });
    floor += nsPerOp(kBatch, [&](int) {
      void* p = malloc(24);
      memset(p, 0, 24);
      benchmark::DoNotOptimize(p);
      free(p);
    });
  }
  report("RyAllocateObject (Array of 3)", alloc / 5, floor / 5);

  oetk::TestImage t;
  VmContext* c = t.context;
  ObjectRef cls = oetk::makeClass(c, "Echo", RY_NIL, "");
  OeDefineMethod(c, cls, "echo", answerSelf, nullptr);
  ObjectRef r = OeAllocateIn(c, cls, 0, OeSpaceOld);
  ObjectRef sel = oetk::makeSymbol(c, "echo");
  constexpr int kSends = 1000000;
  double send = nsPerOp(kSends, [&](int) {
    ObjectRef out;
    benchmark::DoNotOptimize(RySendMessage(c, &out, r, sel, 0));
  });
  PrimitiveFunction volatile direct = answerSelf;
  double call = nsPerOp(kSends, [&](int) {
    ry::pushRef(c, r);
    benchmark::DoNotOptimize(direct(c, 0, 0));
    ry::popRef(c);
  });
  report("RySendMessage (native method)", send, call);

  ObjectRef big = oetk::makeLargeInteger(c, 0x40000001);
  double get = nsPerOp(kSends, [&](int) {
    int32_t v;
    benchmark::DoNotOptimize(RyGetI32(big, &v, c));
    benchmark::DoNotOptimize(v);
  });
  double word = nsPerOp(kSends, [&](int) {
    int32_t v = int32_t(ry::units32(big)[0]);
    benchmark::DoNotOptimize(v);
  });
  report("RyGetI32 (one-word large integer)", get, word);
  return 0;
}
