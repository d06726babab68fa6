// imgtrim_bench.cpp: bytes per second of the bytecode rewrites
// (RyMakeAssociationGlobal, RyRemoveInstanceVariable, RyMakeIvarIndirect)
// and of the EBCDIC fix (RyByteCodeArrayEbcdicFix) over one bytecode array
// of mixed instructions, called through the primitive harness with its
// checks off, against two floors measured in the same run over the same
// bytes: a walk that only steps through the instruction-length table, and a
// plain 256-byte table translation of every byte. The ratios are
// primitive time / floor time (1.0 = as fast as the floor).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "charxlat.h"
#include "imgtrim.h"
#include "objengine_testkit.h"
#include "vmprim.h"

namespace {

using Clock = std::chrono::steady_clock;
volatile uint32_t sink;

// Instruction lengths for the floor walk (the instruction set's table,
// written out here so the floor does not share code with the library).
uint8_t gLength[256];

void fillLengths() {
  struct R { int a, b, n; };
  static const R k[] = {
      {0, 255, 1}, {16, 16, 2}, {17, 17, 3}, {18, 18, 4}, {19, 19, 2}, {20, 20, 3}, {21, 21, 4},
      {22, 22, 2}, {23, 23, 3}, {24, 24, 4}, {31, 31, 2}, {32, 32, 3}, {33, 33, 4}, {34, 34, 2},
      {35, 35, 3}, {36, 36, 4}, {65, 65, 2}, {66, 66, 3}, {67, 67, 4}, {77, 77, 3}, {78, 78, 4},
      {79, 79, 5}, {157, 157, 4}, {158, 158, 6}, {159, 159, 7}};
  for (const R& r : k)
    for (int i = r.a; i <= r.b; ++i) gLength[i] = uint8_t(r.n);
}

// A body of `size` bytes: the header, then random instructions drawn from
// opcodes the rewrites look at and plain one-byte ones, operands random
// literal and variable numbers. Only opcodes listed in fillLengths are used.
std::vector<uint8_t> makeCode(size_t size) {
  static const uint8_t ops[] = {0, 5, 9, 16, 17, 18, 19, 20, 21, 22, 23, 24, 31, 32,
                                33, 34, 35, 36, 65, 66, 67, 77, 78, 79, 157, 158, 159};
  std::mt19937 rng(7);
  std::vector<uint8_t> b(size, 0);
  size_t pc = 4;
  while (pc < size) {
    uint8_t op = ops[rng() % sizeof ops];
    size_t n = gLength[op];
    if (pc + n > size) break;
    b[pc] = op;
    for (size_t i = 1; i < n; ++i) b[pc + i] = uint8_t(4 * (1 + rng() % 40) + 6 * (i == 1 && op >= 65 && op <= 67));
    pc += n;
  }
  return b;
}

template <typename F>
double secondsPerCall(F&& body) {
  double best = 1e30;
  for (int round = 0; round < 5; ++round) {
    const int calls = 20;
    auto start = Clock::now();
    for (int i = 0; i < calls; ++i) body();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count() / calls);
  }
  return best;
}

}  // namespace

int main() {
  fillLengths();
  oetk::TestImage t;
  VmContext* c = t.context;
  const size_t size = 4u << 20;
  std::vector<uint8_t> bytes = makeCode(size);
  ObjectRef array = oetk::makeByteArray(c, bytes, OeSpaceOld);
  const uint8_t* e = asciiToEbcdicTable();
  oetk::InvokeOptions quiet;
  quiet.checkStores = false;
  quiet.checkHeap = false;

  // Floors over the same bytes.
  double walk = secondsPerCall([&] {
    const uint8_t* b = ry::body(array);
    uint32_t pc = 4, count = 0;
    while (pc < size) pc += gLength[b[pc]], ++count;
    sink = count;
  });
  std::vector<uint8_t> out(size);
  double table = secondsPerCall([&] {
    const uint8_t* b = ry::body(array);
    for (size_t i = 0; i < size; ++i) out[i] = e[b[i]];
    sink = out[size / 2];
  });

  struct Row { const char* name; PrimitiveFunction fn; int32_t k; bool receiver; double floor; const char* floorName; };
  const Row rows[] = {
      {"RyMakeAssociationGlobal", RyMakeAssociationGlobal, 7, false, walk, "length walk"},
      {"RyMakeIvarIndirect", RyMakeIvarIndirect, 7, false, walk, "length walk"},
      {"RyRemoveInstanceVariable", RyRemoveInstanceVariable, 60, false, walk, "length walk"},
      {"RyByteCodeArrayEbcdicFix", RyByteCodeArrayEbcdicFix, 0, true, table, "table translate"},
  };
  printf("imgtrim over a %zu MiB bytecode array (best of 5 rounds)\n", size >> 20);
  printf("  floor length walk      %8.0f MB/s\n", size / walk / 1e6);
  printf("  floor table translate  %8.0f MB/s\n", size / table / 1e6);
  for (const Row& r : rows) {
    std::vector<ObjectRef> args;
    if (!r.receiver) args = {ry::makeSmallInteger(r.k), array};
    double s = secondsPerCall([&] {
      auto res = oetk::invokePrimitive(c, r.fn, r.receiver ? array : RY_NIL, args, quiet);
      sink = res.ok;
    });
    printf("  %-26s %8.0f MB/s   ratio to %s: %.2f\n", r.name, size / s / 1e6, r.floorName,
           s / r.floor);
  }
  return 0;
}
