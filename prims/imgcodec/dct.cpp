// forwardDCT and inverseDCT: the accurate integer 8-point transform
// (13-bit fixed-point constants, two extra fraction bits between the
// passes) over one 8 x 8 block of SmallIntegers held in an Array, in place.
// Pass 1 runs over the rows, pass 2 over the columns, in both directions.
//
// Invariants: the arithmetic is done in 64 bits with arithmetic right
// shifts. For sample-range inputs that is the 32-bit arithmetic of the
// transform, result for result; for inputs far beyond it nothing wraps, and
// a result that does not fit a SmallInteger fails the primitive (code 4)
// instead of storing a wrapped value. (SmallInteger inputs stay below 2^60
// in every intermediate.) The Array is written only when all 64 results
// fit, so a failure leaves the block as it was. Only SmallIntegers are
// stored, so no store needs reporting.
#include "imgcodec.h"
#include "vmprim.h"

namespace {

using W = int64_t;

constexpr W c(int32_t v) { return W(v); }
constexpr W Fix0_298631336 = 2446, Fix0_390180644 = 3196, Fix0_541196100 = 4433,
            Fix0_765366865 = 6270, Fix0_899976223 = 7373, Fix1_175875602 = 9633,
            Fix1_501321110 = 12299, Fix1_847759065 = 15137, Fix1_961570560 = 16069,
            Fix2_053119869 = 16819, Fix2_562915447 = 20995, Fix3_072711026 = 25172;

inline W sra(W v, int k) { return v >> k; }
inline W descale(W v, int k) { return sra(v + (W(1) << (k - 1)), k); }
inline W shl(W v, int k) { return v * (W(1) << k); }

// One line of the forward transform, elements d[0], d[step], ... d[7 step].
void forwardLine(W* d, int step, bool firstPass) {
  W x[8];
  for (int k = 0; k < 8; ++k) x[k] = d[k * step];
  W t0 = x[0] + x[7], t7 = x[0] - x[7], t1 = x[1] + x[6], t6 = x[1] - x[6];
  W t2 = x[2] + x[5], t5 = x[2] - x[5], t3 = x[3] + x[4], t4 = x[3] - x[4];
  W t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
  const int odd = firstPass ? 11 : 18;
  W y[8];
  y[0] = firstPass ? shl(t10 + t11, 2) : descale(t10 + t11, 5);
  y[4] = firstPass ? shl(t10 - t11, 2) : descale(t10 - t11, 5);
  W z1 = (t12 + t13) * Fix0_541196100;
  y[2] = descale(z1 + t13 * Fix0_765366865, odd);
  y[6] = descale(z1 - t12 * Fix1_847759065, odd);
  z1 = t4 + t7;
  W z2 = t5 + t6, z3 = t4 + t6, z4 = t5 + t7;
  W z5 = (z3 + z4) * Fix1_175875602;
  t4 *= Fix0_298631336;
  t5 *= Fix2_053119869;
  t6 *= Fix3_072711026;
  t7 *= Fix1_501321110;
  z1 *= c(-int32_t(Fix0_899976223));
  z2 *= c(-int32_t(Fix2_562915447));
  z3 = z3 * c(-int32_t(Fix1_961570560)) + z5;
  z4 = z4 * c(-int32_t(Fix0_390180644)) + z5;
  y[7] = descale(t4 + z1 + z3, odd);
  y[5] = descale(t5 + z2 + z4, odd);
  y[3] = descale(t6 + z2 + z3, odd);
  y[1] = descale(t7 + z1 + z4, odd);
  for (int k = 0; k < 8; ++k) d[k * step] = y[k];
}

void inverseLine(W* d, int step, bool firstPass) {
  W y[8];
  for (int k = 0; k < 8; ++k) y[k] = d[k * step];
  if ((y[1] | y[2] | y[3] | y[4] | y[5] | y[6] | y[7]) == 0) {
    const W dc = firstPass ? shl(y[0], 2) : sra(y[0] + 16, 5);
    for (int k = 0; k < 8; ++k) d[k * step] = dc;
    return;
  }
  const int shift = firstPass ? 11 : 18;
  W t0 = shl(y[0] + y[4], 13), t1 = shl(y[0] - y[4], 13);
  W z1 = (y[2] + y[6]) * Fix0_541196100;
  W t2 = z1 - y[6] * Fix1_847759065, t3 = z1 + y[2] * Fix0_765366865;
  W t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
  W a0 = y[7], a1 = y[5], a2 = y[3], a3 = y[1];
  z1 = a0 + a3;
  W z2 = a1 + a2, z3 = a0 + a2, z4 = a1 + a3;
  W z5 = (z3 + z4) * Fix1_175875602;
  a0 *= Fix0_298631336;
  a1 *= Fix2_053119869;
  a2 *= Fix3_072711026;
  a3 *= Fix1_501321110;
  z1 *= c(-int32_t(Fix0_899976223));
  z2 *= c(-int32_t(Fix2_562915447));
  z3 = z3 * c(-int32_t(Fix1_961570560)) + z5;
  z4 = z4 * c(-int32_t(Fix0_390180644)) + z5;
  a0 += z1 + z3;
  a1 += z2 + z4;
  a2 += z2 + z3;
  a3 += z1 + z4;
  d[0 * step] = descale(t10 + a3, shift);
  d[7 * step] = descale(t10 - a3, shift);
  d[1 * step] = descale(t11 + a2, shift);
  d[6 * step] = descale(t11 - a2, shift);
  d[2 * step] = descale(t12 + a1, shift);
  d[5 * step] = descale(t12 - a1, shift);
  d[3 * step] = descale(t13 + a0, shift);
  d[4 * step] = descale(t13 - a0, shift);
}

using LineFunction = void (*)(W*, int, bool);

// The frame of both primitives: checks, unboxing, two passes, boxing.
int32_t transformBlock(VmContext* context, int32_t argumentCount, int32_t receiverIndex,
                       LineFunction line) {
  if (argumentCount != 1) return ry::primFail(context, VmErrorArgumentCount, -1);
  const ObjectRef block = ry::argumentOf(context, receiverIndex, 1);
  if (!ry::isObject(block) ||
      RyGetClass(block, context) != ry::knownClass(context, KnownArray))
    return ry::primFail(context, VmErrorInvalidClass, 1);
  if (ry::elementCount(block) < 64) return ry::primFail(context, VmErrorIndexOutOfRange, 1);
  W d[64];
  ObjectRef* elements = ry::slots(block);
  for (int k = 0; k < 64; ++k) {
    if (!ry::isSmallInteger(elements[k])) return ry::primFail(context, VmErrorInvalidClass, 1);
    d[k] = ry::smallIntegerValue(elements[k]);
  }
  for (int r = 0; r < 8; ++r) line(d + 8 * r, 1, true);
  for (int col = 0; col < 8; ++col) line(d + col, 8, false);
  for (int k = 0; k < 64; ++k)
    if (!ry::fitsSmallInteger(d[k]))
      return ry::primFail(context, VmErrorValueOutOfRange, 1);
  for (int k = 0; k < 64; ++k) elements[k] = ry::makeSmallInteger(int32_t(d[k]));
  return ry::primAnswer(context, receiverIndex, RY_TRUE);
}

}  // namespace

extern "C" {

int32_t forwardDCT(VmContext* context, int32_t argumentCount, int32_t receiverIndex) {
  return transformBlock(context, argumentCount, receiverIndex, forwardLine);
}

int32_t inverseDCT(VmContext* context, int32_t argumentCount, int32_t receiverIndex) {
  return transformBlock(context, argumentCount, receiverIndex, inverseLine);
}

}  // extern "C"
