// Times the stand-in's hot calls and prints each against a floor measured
// in the same run, in alternating rounds, best round of each (over eight
// fresh images for the allocation):
// - allocation in new space (the bump-pointer path, no spill) against two
//   floors doing the same work on the same sizes: a bump allocator that
//   writes the same three header words (class, flags with a counter hash,
//   size) and zeroes or nil-fills the same body, and malloc + memset + free.
//   New space and the bump floor's memory are touched once before timing,
//   so neither figure carries the kernel's first-touch page faults (a real
//   VM's new space is reused after each scavenge and stays resident);
// - a send against a direct call of the same native method;
// - the integer read against reading the word directly.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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

void report(const char* what, double ns, const char* floorName, double floorNs) {
  printf("%-34s %7.1f ns/op  %-8s %6.1f ns/op  ratio %5.2f\n", what, ns, floorName, floorNs,
         ns / floorNs);
}

// The bump floor: the same header and body work as a new-space allocation.
struct Bump {
  std::vector<uint32_t> memory;
  size_t next = 0;
  uint32_t hash = 0;
  explicit Bump(size_t bytes) : memory(bytes / 4, 0) {}
  uint32_t* allocate(uint32_t cls, uint32_t flags, uint32_t byteSize, bool pointers) {
    size_t words = ry::footprint(byteSize) / 4;
    if (next + words > memory.size()) next = 0;
    uint32_t* h = &memory[next];
    next += words;
    hash = (hash + 1) & 0x7FFF;
    h[0] = cls;
    h[1] = flags | (hash << RY_HASH_SHIFT);
    h[2] = byteSize;
    if (pointers)
      for (uint32_t i = 0; i < byteSize / 4; ++i) h[3 + i] = RY_NIL;
    else
      memset(h + 3, 0, words * 4 - 12);
    return h;
  }
};

struct AllocCase {
  const char* name;
  bool bytes;          // a byte class (18-byte body, a scaled-decimal's shape) or Array of 3
  uint32_t indexed;
};

// Touches new space once so that the timed rounds see resident pages.
void touchNewSpace(VmContext* c) {
  MemorySegment* m = OeSegmentOf(c, OeSpaceNew);
  memset(reinterpret_cast<void*>(uintptr_t(m->alloc)), 0, m->limit - m->alloc);
}

struct Best {
  double allocation = 1e9, bump = 1e9, malloc = 1e9;
};

void benchAllocation(const AllocCase& k, Best& best) {
  constexpr int kBatch = 1024;
  constexpr int kRounds = 60;  // 60 batches of at most 32 bytes fit one new space
  oetk::TestImage t;
  VmContext* c = t.context;
  ObjectRef cls = k.bytes ? oetk::makeClass(c, "Bytes18", RY_NIL, "", Indexable | FormatBytes)
                          : ry::knownClass(c, KnownArray);
  uint32_t body = k.bytes ? k.indexed : 4 * k.indexed;
  touchNewSpace(c);
  Bump bump(1u << 20);
  for (int round = 0; round < kRounds; ++round) {
    best.allocation = std::min(best.allocation, nsPerOp(kBatch, [&](int) {
      benchmark::DoNotOptimize(RyAllocateObject(c, cls, k.indexed, 0, 0));
    }));
    best.bump = std::min(best.bump, nsPerOp(kBatch, [&](int) {
      benchmark::DoNotOptimize(bump.allocate(cls, Indexable, body, !k.bytes));
    }));
    best.malloc = std::min(best.malloc, nsPerOp(kBatch, [&](int) {
      void* p = malloc(ry::footprint(body));
      memset(p, 0, ry::footprint(body));
      benchmark::DoNotOptimize(p);
      free(p);
    }));
  }
  if (OeSpaceOf(c, RyAllocateObject(c, cls, k.indexed, 0, 0)) != OeSpaceNew)
    printf("  (the batches spilled out of new space)\n");
}

}  // namespace

int main() {
  const AllocCase cases[] = {{"RyAllocateObject (Array of 3)", false, 3},
                             {"RyAllocateObject (18 bytes)", true, 18}};
  for (const AllocCase& k : cases) {
    Best best;
    for (int image = 0; image < 8; ++image) benchAllocation(k, best);  // fresh images
    report(k.name, best.allocation, "bump", best.bump);
    report("", best.allocation, "malloc", best.malloc);
  }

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
  report("RySendMessage (native method)", send, "call", call);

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
  report("RyGetI32 (one-word large integer)", get, "word", word);
  return 0;
}
