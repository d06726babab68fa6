// scaledmath_bench.cpp: the scaled-decimal primitives called directly as
// the VM calls them (operands pushed, answer in the receiver's slot, the
// answer's allocation included) on money values (scale 2, up to 13
// digits), against two floors on the same values:
// - _Decimal128 (decimal128_floor.c): what a C programmer would pick for
//   exact decimal money arithmetic; libgcc's IEEE 754 decimal routines.
//   The ratio primitive / _Decimal128 is the figure that counts;
// - scaled __int128 (value x 10^scale in a native integer), printed for
//   reference: the physical limit of the arithmetic.
// Beside the primitive the run prints its two shares: the allocation alone
// (RyAllocateObject of an 18-byte instance) and the arithmetic alone
// (decode, operate, encode into a preallocated body).
//
// Fairness: every contender walks the same 1024 pairs once per round (one
// repeated pair would let the branch predictor learn the data), rounds of
// the five alternate, and each keeps its best round. Every answer is
// stored (the primitive's as a new object, the floors' into an array). New
// space is touched once before timing, so the primitive's figures carry no
// first-touch page faults, and holds every answer of the run (no spill
// into old space; a spill is reported). Divide answers up to 31 digits,
// _Decimal128 34 and the __int128 floor 18 fraction digits.
//
// Time: the run makes passes over the operations, each pass one fresh
// image per operation, for about a second per operation in all, so that
// the images of every operation are spread over the whole run. This host
// has periods of several seconds in which another tenant shares the core
// and code that is bound by its instructions runs 1.4-1.7x slower; the
// floors (libgcc's routines stall on memory instead) slow much less. Run in
// a few milliseconds, an operation can fall wholly into such a period, and
// its best round then shows the period, not the code. Spread out, every
// contender still alternates round by round with the others inside each
// image, so each meets the same moments, and each keeps its best. (Pausing
// between images instead would let the core clock down and slow every
// contender's first rounds.)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "decimal128_floor.h"
#include "decimal_ops.h"
#include "objengine_testkit.h"
#include "scaledmath.h"
#include "vmprim.h"

namespace {

using Clock = std::chrono::steady_clock;
using scaledmath::PackedDecimal;
constexpr int Values = 1024;
constexpr int Rounds = 40;  // 40 rounds of 2 x 1024 answers of 32 bytes fit one new space
// Passes run until this much time per operation has passed, at least
// MinPasses and at most MaxPasses of them.
constexpr auto Spread = std::chrono::milliseconds(1000);
constexpr int MinPasses = 4, MaxPasses = 1000;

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

// The SmallInteger operands of from-integer: the money values cut to 9
// digits.
int32_t smallValue(const Money& m) {
  int32_t v = int32_t(m.cents % 1000000000u);
  return m.negative ? -v : v;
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

// ---- the __int128 floor ---------------------------------------------------

struct Scaled {
  __int128 units;  // value * 10^scale
  int scale;
};

__int128 pow10(int n) {
  __int128 p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// The same alignment to the larger scale as the primitive.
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

// ---- the operations --------------------------------------------------------

enum Op { Plus, Minus, Times, Divide, Equal, Less, FromInt };

struct OpRow {
  const char* name;
  Op op;
  PrimitiveFunction primitive;
};
const OpRow Ops[] = {{"plus", Plus, VMprScaledDecimalPlus},
                     {"minus", Minus, VMprScaledDecimalMinus},
                     {"times", Times, VMprScaledDecimalMultiply},
                     {"divide", Divide, VMprScaledDecimalDivide},
                     {"equal", Equal, VMprScaledDecimalEquals},
                     {"lessThan", Less, VMprScaledDecimalLessThan},
                     {"fromInt", FromInt, VMprScaledDecimalClassFromInt}};

struct Workload {
  std::vector<Money> xs, ys;
  std::vector<int32_t> ints;
  std::vector<D128> dx, dy, dout;
  std::vector<Scaled> fx, fy, fout;
};

volatile int64_t sink;

template <class F>
double nsPerCall(F&& f) {
  auto start = Clock::now();
  for (int i = 0; i < Values; ++i) f(i);
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / Values;
}

// The arithmetic alone: the primitive's own routines from operand bodies
// to a preallocated body.
int64_t arithmetic(Op op, const PackedDecimal& x, const PackedDecimal& y, int32_t n,
                   uint8_t* out) {
  using namespace scaledmath;
  PackedDecimal z;
  int order = 0;
  switch (op) {
    case Plus: decimalAdd(x, y, false, z); break;
    case Minus: decimalAdd(x, y, true, z); break;
    case Times: decimalMultiply(x, y, z); break;
    case Divide: decimalDivide(x, y, z); break;
    case Equal: decimalCompare(x, y, order); return order == 0;
    case Less: decimalCompare(x, y, order); return order == 2;
    case FromInt: decimalFromInteger(n, z); break;
  }
  scaledmath::copyNumber(out, z);
  return 0;
}

int64_t floorOp(Op op, const Scaled& a, const Scaled& b, int32_t n, Scaled& out) {
  switch (op) {
    case Plus: out = floorAdd(a, b); break;
    case Minus: out = floorSub(a, b); break;
    case Times: out = floorMul(a, b); break;
    case Divide: out = floorDiv(a, b); break;
    case Equal: return floorSub(a, b).units == 0;
    case Less: return floorSub(a, b).units < 0;
    case FromInt: out = {n, 0}; break;
  }
  return 0;
}

struct Figures {
  double primitive = 1e9, allocation = 1e9, arithmetic = 1e9, d128 = 1e9, int128 = 1e9;
};

Figures measure(const OpRow& row, Workload& w) {
  oetk::TestImage image;
  VmContext* c = image.context;
  ObjectRef cls = oetk::makeClass(c, "ScaledDecimal", RY_NIL, "", Indexable | FormatBytes);
  std::vector<ObjectRef> x, y, out;
  for (int i = 0; i < Values; ++i) {
    x.push_back(makeDecimal(c, cls, w.xs[i]));
    y.push_back(makeDecimal(c, cls, w.ys[i]));
    out.push_back(makeDecimal(c, cls, w.xs[i]));
  }
  MemorySegment* newSpace = OeSegmentOf(c, OeSpaceNew);
  memset(reinterpret_cast<void*>(uintptr_t(newSpace->alloc)), 0, newSpace->limit - newSpace->alloc);

  const bool classSide = row.op == FromInt;
  int failures = 0;
  int64_t truths = 0;
  Figures f;
  // The operands go into two stack slots as the VM has them there when it
  // calls a primitive: receiver at stackPointer[1], argument at [0].
  ry::pushRef(c, cls);
  ry::pushRef(c, cls);
  ObjectRef* slots = c->stackPointer;
  for (int round = 0; round < Rounds; ++round) {
    f.primitive = std::min(f.primitive, nsPerCall([&](int i) {
      slots[1] = classSide ? cls : x[i];
      slots[0] = classSide ? ry::makeSmallInteger(w.ints[i]) : y[i];
      failures += row.primitive(c, 1, 1) != 1;
    }));
    f.allocation = std::min(f.allocation, nsPerCall([&](int) {
      failures += RyAllocateObject(c, cls, sizeof(PackedDecimal), 0, 0) == 0;
    }));
    f.arithmetic = std::min(f.arithmetic, nsPerCall([&](int i) {
      truths += arithmetic(row.op, *reinterpret_cast<const PackedDecimal*>(ry::body(x[i])),
                           *reinterpret_cast<const PackedDecimal*>(ry::body(y[i])), w.ints[i],
                           ry::body(out[i]));
    }));
    auto start = Clock::now();
    truths += d128Run(int(row.op), w.dx.data(), w.dy.data(), w.ints.data(), w.dout.data(), Values);
    f.d128 = std::min(f.d128, std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                                  Values);
    f.int128 = std::min(f.int128, nsPerCall([&](int i) {
      truths += floorOp(row.op, w.fx[i], w.fy[i], w.ints[i], w.fout[i]);
    }));
  }
  c->stackPointer += 2;
  sink = truths + int64_t(w.fout[0].units) + w.dout[0].bytes[0];
  if (failures) printf("  (%s: %d calls failed)\n", row.name, failures);
  if (OeSpaceOf(c, RyAllocateObject(c, cls, sizeof(PackedDecimal), 0, 0)) != OeSpaceNew)
    printf("  (%s: the answers spilled out of new space)\n", row.name);
  return f;
}

}  // namespace

// An operation name as argument measures that one only (for profiling).
int main(int argc, char** argv) {
  Workload w;
  w.xs = makeValues(1);
  w.ys = makeValues(2);
  w.dx.resize(Values);
  w.dy.resize(Values);
  w.dout.resize(Values);
  w.fout.resize(Values);
  for (int i = 0; i < Values; ++i) {
    const Money &a = w.xs[i], &b = w.ys[i];
    w.ints.push_back(smallValue(a));
    d128FromCents(a.negative, a.cents, &w.dx[i]);
    d128FromCents(b.negative, b.cents, &w.dy[i]);
    w.fx.push_back({a.negative ? -__int128(a.cents) : __int128(a.cents), 2});
    w.fy.push_back({b.negative ? -__int128(b.cents) : __int128(b.cents), 2});
  }
  std::vector<const OpRow*> chosen;
  for (const OpRow& row : Ops)
    if (argc < 2 || strcmp(argv[1], row.name) == 0) chosen.push_back(&row);
  std::vector<Figures> best(chosen.size());
  int passes = 0;
  for (auto start = Clock::now();
       passes < MinPasses ||
       (passes < MaxPasses && Clock::now() - start < Spread * int(chosen.size()));
       ++passes) {
    for (size_t k = 0; k < chosen.size(); ++k) {
      Figures g = measure(*chosen[k], w);
      Figures& f = best[k];
      f.primitive = std::min(f.primitive, g.primitive);
      f.allocation = std::min(f.allocation, g.allocation);
      f.arithmetic = std::min(f.arithmetic, g.arithmetic);
      f.d128 = std::min(f.d128, g.d128);
      f.int128 = std::min(f.int128, g.int128);
    }
  }
  printf("ns per call, best of %d rounds in each of %d fresh images per operation,\n"
         "over %d money pairs (scale 2, up to 13 digits)\n",
         Rounds, passes, Values);
  printf("%-9s %9s %9s %9s %11s %9s %11s %11s\n", "operation", "primitive", "(alloc)",
         "(arith)", "_Decimal128", "__int128", "/_Decimal", "/__int128");
  for (size_t k = 0; k < chosen.size(); ++k) {
    const Figures& f = best[k];
    printf("%-9s %9.1f %9.1f %9.1f %11.1f %9.1f %10.2fx %10.1fx\n", chosen[k]->name,
           f.primitive, f.allocation, f.arithmetic, f.d128, f.int128, f.primitive / f.d128,
           f.primitive / f.int128);
  }
  printf("ratios: the primitive's time over the floor's (goal: /_Decimal at most 1.5x)\n");
  return 0;
}
