// scaledmath_bench.cpp: operations per second of the scaled-decimal
// primitives on money-like values (scale 2, up to 13 digits), through the
// primitive harness (oetk::invokePrimitive, checks off) and called directly
// on a pushed stack, against the floor: the same operations on the same
// values held as scaled __int128 integers, measured in the same run.
//
// The floor's divide makes 18 fraction digits (what fits 128 bits in one
// division), the primitive up to 30, so its ratio overstates the cost a
// little. Each primitive run gets a fresh image: every answer is a new
// 18-byte object and the stand-in does not collect garbage.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "objengine_testkit.h"
#include "scaledmath.h"
#include "vmprim.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int Values = 1024;
constexpr int PrimitiveCalls = 200000;
constexpr int FloorCalls = 4000000;

struct Scaled {
  __int128 units;  // value * 10^scale
  int scale;
};

struct Money {
  bool negative;
  uint64_t cents;  // up to 13 digits
};

std::vector<Money> makeValues(uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<Money> v;
  for (int i = 0; i < Values; ++i) {
    int digits = 3 + int(rng() % 11);
    uint64_t limit = 1;
    for (int d = 0; d < digits; ++d) limit *= 10;
    v.push_back({(rng() & 1) != 0, 1 + rng() % (limit - 1)});
  }
  return v;
}

ObjectRef makeDecimal(VmContext* c, ObjectRef cls, const Money& m) {
  uint8_t b[18] = {};
  uint64_t x = m.cents;
  for (int pos = 1; x != 0; ++pos, x /= 10) {
    int byte = 15 - pos / 2;
    b[byte] |= uint8_t((pos & 1) ? (x % 10) << 4 : x % 10);
  }
  b[15] |= m.negative ? 0xD : 0xC;
  b[16] = 2;
  b[17] = 13;
  return oetk::makeBytes(c, cls, b, OeSpaceOld);
}

__int128 pow10(int n) {
  __int128 p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// The floor's operations on scaled integers, with the same alignment to
// the larger scale.
inline Scaled floorAdd(Scaled a, Scaled b) {
  if (a.scale < b.scale) a.units *= pow10(b.scale - a.scale), a.scale = b.scale;
  if (b.scale < a.scale) b.units *= pow10(a.scale - b.scale);
  return {a.units + b.units, a.scale};
}
inline Scaled floorSub(Scaled a, Scaled b) { return floorAdd(a, {-b.units, b.scale}); }
inline Scaled floorMul(Scaled a, Scaled b) { return {a.units * b.units, a.scale + b.scale}; }
inline Scaled floorDiv(Scaled a, Scaled b) {
  // Half up on the magnitude, as the primitive rounds.
  bool negative = (a.units < 0) != (b.units < 0);
  __int128 n = (a.units < 0 ? -a.units : a.units) * pow10(18 + b.scale - a.scale);
  __int128 d = b.units < 0 ? -b.units : b.units;
  __int128 q = n / d;
  if (2 * (n % d) >= d) ++q;
  return {negative ? -q : q, 18};
}
inline bool floorEq(Scaled a, Scaled b) { return floorSub(a, b).units == 0; }
inline bool floorLt(Scaled a, Scaled b) { return floorSub(a, b).units < 0; }

volatile int64_t sink;

double floorRate(int op, const std::vector<Scaled>& x, const std::vector<Scaled>& y) {
  int64_t acc = 0;
  auto start = Clock::now();
  for (int i = 0; i < FloorCalls; ++i) {
    const Scaled& a = x[i & (Values - 1)];
    const Scaled& b = y[(i * 7) & (Values - 1)];
    switch (op) {
      case 0: acc += int64_t(floorAdd(a, b).units); break;
      case 1: acc += int64_t(floorSub(a, b).units); break;
      case 2: acc += int64_t(floorMul(a, b).units); break;
      case 3: acc += int64_t(floorDiv(a, b).units); break;
      case 4: acc += floorEq(a, b); break;
      default: acc += floorLt(a, b); break;
    }
  }
  double s = std::chrono::duration<double>(Clock::now() - start).count();
  sink = acc;
  return FloorCalls / s;
}

double primitiveRate(PrimitiveFunction fn, const std::vector<Money>& xs,
                     const std::vector<Money>& ys, bool viaHarness) {
  oetk::TestImage image;
  VmContext* c = image.context;
  ObjectRef cls = oetk::makeClass(c, "ScaledDecimal", RY_NIL, "", Indexable | FormatBytes);
  std::vector<ObjectRef> x, y;
  for (int i = 0; i < Values; ++i) {
    x.push_back(makeDecimal(c, cls, xs[i]));
    y.push_back(makeDecimal(c, cls, ys[i]));
  }
  oetk::InvokeOptions options;
  options.checkStores = false;
  options.checkHeap = false;
  options.reportProblems = false;
  int failures = 0;
  auto start = Clock::now();
  for (int i = 0; i < PrimitiveCalls; ++i) {
    ObjectRef a = x[i & (Values - 1)], b = y[(i * 7) & (Values - 1)];
    if (viaHarness) {
      ObjectRef args[1] = {b};
      failures += !oetk::invokePrimitive(c, fn, a, args, options).ok;
    } else {
      ry::pushRef(c, a);
      ry::pushRef(c, b);
      failures += fn(c, 1, 1) != 1;
      c->stackPointer += 2;
    }
  }
  double s = std::chrono::duration<double>(Clock::now() - start).count();
  if (failures) fprintf(stderr, "  (%d calls failed)\n", failures);
  return PrimitiveCalls / s;
}

}  // namespace

int main() {
  std::vector<Money> xs = makeValues(1), ys = makeValues(2);
  std::vector<Scaled> fx, fy;
  for (int i = 0; i < Values; ++i) {
    fx.push_back({xs[i].negative ? -__int128(xs[i].cents) : __int128(xs[i].cents), 2});
    fy.push_back({ys[i].negative ? -__int128(ys[i].cents) : __int128(ys[i].cents), 2});
  }
  struct Op {
    const char* name;
    PrimitiveFunction fn;
  } ops[] = {{"plus", VMprScaledDecimalPlus},     {"minus", VMprScaledDecimalMinus},
             {"multiply", VMprScaledDecimalMultiply}, {"divide", VMprScaledDecimalDivide},
             {"equals", VMprScaledDecimalEquals}, {"lessThan", VMprScaledDecimalLessThan}};
  printf("%-9s %14s %14s %14s %12s %12s\n", "operation", "harness op/s", "direct op/s",
         "int128 op/s", "floor/harn.", "floor/direct");
  for (int k = 0; k < 6; ++k) {
    double floor = floorRate(k, fx, fy);
    double harness = primitiveRate(ops[k].fn, xs, ys, true);
    double direct = primitiveRate(ops[k].fn, xs, ys, false);
    printf("%-9s %14.0f %14.0f %14.0f %11.1fx %11.1fx\n", ops[k].name, harness, direct, floor,
           floor / harness, floor / direct);
  }
  printf("ratios: how many times the __int128 floor is faster than the primitive\n");
  return 0;
}
