// decimal_ops.cpp: the arithmetic of the scaled-decimal primitives on
// packedDecimal records.
//
// Precision is a declared width, not a digit count: sums keep the wider
// operand's width (plus one on a carry out of it), products the sum of the
// widths (less one when the top position stays 0), quotients the digits
// made. Working copies are locals; nothing here touches the VM.
//
// The operands are read once into 128-bit digit words (digit_word.h) and
// aligned, compared and answered as words. Sums and differences are packed
// additions on the words, products and quotients binary; a body with a
// nibble above 9 (outside the layout) has its sum, difference, product or
// binary value made by the digit-wise routines of packed_digits.cpp, which
// give the same results as before for such bodies.
#include "decimal_ops.h"

#include <string.h>

#include "digit_word.h"

namespace scaledmath {

namespace {

// The digits and the bookkeeping bytes of one operand.
struct Word {
  u128 digits;
  bool negative;
  int scale;
  int precision;
};

Word wordOf(const PackedDecimal& p) {
  return {digitWord(p), isNegative(p), p.scale, p.precision};
}

// A record of the given digits, sign, scale and precision.
PackedDecimal recordOf(u128 digits, bool negative, int scale, int precision) {
  PackedDecimal p;
  u128 n = (digits & DigitMask) << 4 | (negative ? SignNegative : SignPositive);
  storeBig64(p.digits, uint64_t(n >> 64));
  storeBig64(p.digits + 8, uint64_t(n));
  // Scale and precision as one 16-bit store, as copyNumber reads them.
  uint16_t tail = uint16_t(uint8_t(scale) | uint8_t(precision) << 8);
  memcpy(&p.scale, &tail, 2);
  return p;
}

// The same for digits of at most 16 positions (one 64-bit word).
PackedDecimal recordOf64(uint64_t digits, bool negative, int scale, int precision) {
  PackedDecimal p;
  storeBig64(p.digits, digits >> 60);
  storeBig64(p.digits + 8, digits << 4 | (negative ? SignNegative : SignPositive));
  uint16_t tail = uint16_t(uint8_t(scale) | uint8_t(precision) << 8);
  memcpy(&p.scale, &tail, 2);
  return p;
}

// The digits and precision of the operand of smaller scale moved up by d
// positions to the larger scale, as packedShiftLeft does; false, before
// shifting, when that operand would need more than 31 digits.
bool shiftUp(u128& digits, int& precision, int d) {
  if (d + precision > DigitCapacity) return false;
  digits = d >= DigitCapacity ? 0 : (digits << (4 * d)) & DigitMask;
  precision = uint8_t(precision + d);
  return true;
}

// Both operands at the larger scale.
bool align(Word& a, Word& b) {
  if (a.scale == b.scale) return true;
  Word& lower = a.scale < b.scale ? a : b;
  int higher = a.scale < b.scale ? b.scale : a.scale;
  if (!shiftUp(lower.digits, lower.precision, higher - lower.scale)) return false;
  lower.scale = higher;
  return true;
}

// a := a + b with the precision rule of packedAddMagnitude; answers the
// carry out of position 31. (The path for any bodies: through the routine.)
int addWords(u128& a, u128 b, int& precision) {
  PackedDecimal t = recordOf(a, false, 0, precision), s = recordOf(b, false, 0, 0);
  int carry = packedAddMagnitude(t, s);
  a = digitWord(t);
  precision = t.precision;
  return carry;
}

// a - b for a >= b (through the routine, as addWords).
u128 subtractWords(u128 a, u128 b) {
  PackedDecimal t = recordOf(a, false, 0, 0), s = recordOf(b, false, 0, 0);
  packedSubtractMagnitude(t, s);
  return digitWord(t);
}

u128 binaryOf(u128 digits) {
  if (validDigits(digits)) return wordToBinary(digits);
  return packedToBinary(recordOf(digits, false, 0, 0));
}

// The long division of an aligned dividend by an aligned divisor (binary,
// divisor not 0): the quotient as one integer v with `fraction` digits
// after the point, rounded half up on the last of the fraction limit.
void longDivide(u128 a, u128 b, u128& v, int& fraction) {
  if ((a >> 64) == 0 && b < Pow10[13]) {
    // Operands of at most 13 digits: the remainder stays below 10^13, so
    // six digits at a time fit one 64-bit division.
    uint64_t x = uint64_t(a), y = uint64_t(b);
    uint64_t q = x / y, r = x % y;
    int limit = DigitCapacity - digitCount64(q);
    v = q;
    fraction = 0;
    while (r != 0 && fraction < limit) {
      int k = limit - fraction < 6 ? limit - fraction : 6;
      uint64_t t = r * Pow10[k];
      uint64_t chunk = t / y;
      r = t % y;
      if (r == 0) {
        // An exact quotient stops at its last nonzero digit.
        while (chunk % 10 == 0) chunk /= 10, --k;
      }
      v = v * Pow10[k] + chunk;
      fraction += k;
    }
    // The next digit is 5 or more exactly when 2r >= y.
    if (r != 0 && 2 * r >= y) ++v;
    return;
  }
  // Any other body (digits beyond its precision): one digit at a time.
  u128 q = a / b, r = a % b;
  int limit = DigitCapacity - digitCount128(q);
  v = q;
  fraction = 0;
  while (r != 0 && fraction < limit) {
    r *= 10;
    v = v * 10 + r / b;
    r %= b;
    ++fraction;
  }
  if (r != 0 && (r * 10) / b >= 5) ++v;
}

}  // namespace

namespace {

// receiver + argument (argument's sign inverted when subtract) for any
// bodies: both operands at the larger scale, then the rules of Plus.
__attribute__((noinline)) DecimalStatus addAnyBodies(const PackedDecimal& receiver,
                                                     const PackedDecimal& argument,
                                                     bool subtract, PackedDecimal& out) {
  Word x = wordOf(receiver), y = wordOf(argument);
  if (subtract) y.negative = !y.negative;
  if (!align(x, y)) return DecimalOverCapacity;
  int p = x.precision > y.precision ? x.precision : y.precision;
  if (x.negative == y.negative) {
    if (addWords(x.digits, y.digits, p) != 0) return DecimalOverCapacity;
    out = recordOf(x.digits, x.negative, x.scale, p);
  } else if (x.digits >= y.digits) {
    // Equal magnitudes end here: the zero keeps the receiver's sign.
    out = recordOf(subtractWords(x.digits, y.digits), x.negative, x.scale, p);
  } else {
    // The argument's width (after alignment) is kept, not the wider one.
    out = recordOf(subtractWords(y.digits, x.digits), !x.negative, y.scale, y.precision);
  }
  return DecimalDone;
}

}  // namespace

namespace {

// The word operations of the two fast paths of Plus, on 64-bit words
// (operands of at most 15 digits, whose sum never leaves 16) and on
// 128-bit words (up to 31 digits; bit 124 is the carry out of position 31).
inline uint64_t sumOf(uint64_t a, uint64_t b) { return packedSum64(a, b); }
inline u128 sumOf(u128 a, u128 b) { return packedSum(a, b); }
inline uint64_t differenceOf(uint64_t a, uint64_t b) { return packedDifference64(a, b); }
inline u128 differenceOf(u128 a, u128 b) { return packedDifference(a, b); }
inline bool carriesOut(uint64_t sum, int k) { return k < 16 && (sum >> (4 * k)) != 0; }
inline bool carriesOut(u128 sum, int k) { return (sum >> (4 * k)) != 0; }
inline PackedDecimal recordOfWord(uint64_t d, bool negative, int scale, int precision) {
  return recordOf64(d, negative, scale, precision);
}
inline PackedDecimal recordOfWord(u128 d, bool negative, int scale, int precision) {
  return recordOf(d, negative, scale, precision);
}

// Plus on valid digit words a and b of one scale that fit the wider width
// p (1 to 31): the sum carries out of that width exactly when it has a
// digit above it. (Making both sum and difference and picking one without
// a branch measured slower than branching on the signs.)
template <class W>
inline DecimalStatus addSameScale(W a, W b, bool negative, bool same, int p, int scale,
                                  int argumentPrecision, PackedDecimal& out) {
  if (same) {
    W sum = sumOf(a, b);
    if (carriesOut(sum, DigitCapacity)) return DecimalOverCapacity;
    out = recordOfWord(sum, negative, scale, p + int(carriesOut(sum, p)));
  } else if (a >= b) {
    out = recordOfWord(differenceOf(a, b), negative, scale, p);
  } else {
    out = recordOfWord(differenceOf(b, a), !negative, scale, argumentPrecision);
  }
  return DecimalDone;
}

// The 128-bit path, out of line so that the 64-bit path stays small.
__attribute__((noinline)) DecimalStatus addWide(const PackedDecimal& receiver,
                                                const PackedDecimal& argument, bool subtract,
                                                int p, PackedDecimal& out) {
  u128 a = digitWord(receiver), b = digitWord(argument);
  if (((a | b) >> (4 * p)) != 0 || !validDigits(a) || !validDigits(b))
    return addAnyBodies(receiver, argument, subtract, out);
  bool negative = isNegative(receiver);
  return addSameScale(a, b, negative, negative == (isNegative(argument) != subtract), p,
                      receiver.scale, argument.precision, out);
}

}  // namespace

DecimalStatus decimalAdd(const PackedDecimal& receiver, const PackedDecimal& argument,
                         bool subtract, PackedDecimal& out) {
  // The fast paths need equal scales and valid digits that fit the wider
  // width (every well-formed pair of the same scale); anything else takes
  // the path for any bodies.
  int p = receiver.precision > argument.precision ? receiver.precision : argument.precision;
  if (receiver.scale != argument.scale || p < 1 || p > DigitCapacity)
    return addAnyBodies(receiver, argument, subtract, out);
  // At most 15 digits each (bytes 0..7 zero): one 64-bit word each.
  if ((loadBig64(receiver.digits) | loadBig64(argument.digits)) != 0)
    return addWide(receiver, argument, subtract, p, out);
  uint64_t a = loadBig64(receiver.digits + 8) >> 4, b = loadBig64(argument.digits + 8) >> 4;
  if ((p < 15 && ((a | b) >> (4 * p)) != 0) || (nibblesAbove9(a) | nibblesAbove9(b)) != 0)
    return addAnyBodies(receiver, argument, subtract, out);
  bool negative = isNegative(receiver);
  return addSameScale(a, b, negative, negative == (isNegative(argument) != subtract), p,
                      receiver.scale, argument.precision, out);
}

DecimalStatus decimalMultiply(const PackedDecimal& receiver, const PackedDecimal& argument,
                              PackedDecimal& out) {
  if (receiver.precision >= 14 || argument.precision >= 14) return DecimalOverCapacity;
  // The scale byte holds at most 255; a larger sum has no representation.
  int scale = receiver.scale + argument.scale;
  if (scale > 255) return DecimalOverCapacity;
  u128 a = digitWord(receiver), b = digitWord(argument);
  // The larger magnitude is the multiplicand (15-digit window), the other
  // the multiplier (14 digits); on equal magnitudes the argument multiplies.
  u128 multiplicand = a < b ? b : a, multiplier = a < b ? a : b;
  u128 product;
  if (validDigits(a) && validDigits(b)) {
    product = packedProduct(uint64_t(lowPositions(multiplicand, 15)),
                            uint64_t(lowPositions(multiplier, 14)));
  } else {
    PackedDecimal t = recordOf(0, false, 0, 0);
    packedMultiplyDigits(t, recordOf(multiplicand, false, 0, 0), recordOf(multiplier, false, 0, 0));
    product = digitWord(t);
  }
  int g = receiver.precision + argument.precision;
  if (g >= 1 && g <= DigitCapacity && ((product >> (4 * (g - 1))) & 0xF) == 0) --g;
  out = recordOf(product, isNegative(receiver) != isNegative(argument), scale, g);
  return DecimalDone;
}

DecimalStatus decimalDivide(const PackedDecimal& receiver, const PackedDecimal& argument,
                            PackedDecimal& out) {
  Word x = wordOf(receiver), y = wordOf(argument);
  if (y.digits == 0) return DecimalDivideByZero;
  if (!align(x, y)) return DecimalOverCapacity;
  int p = x.precision > y.precision ? x.precision : y.precision;
  if (p > 13) return DecimalOverCapacity;
  u128 a = binaryOf(x.digits), b = binaryOf(y.digits);
  // Only a body with digits above its precision can lose them all in the
  // shift; it is still a division by zero.
  if (b == 0) return DecimalDivideByZero;
  u128 v;
  int fraction;
  longDivide(a, b, v, fraction);
  // The integer digits of v / 10^fraction (1 when that is 0).
  int integerDigits = digitCount128(v) - fraction;
  if (integerDigits < 1) integerDigits = 1;
  // Operands of at most 13 digits never round into a new integer digit;
  // only bodies with digits above their precision can get here.
  if (integerDigits + fraction > DigitCapacity) return DecimalOverCapacity;
  out = recordOf(binaryToWord(v), x.negative != y.negative, fraction, integerDigits + fraction);
  return DecimalDone;
}

DecimalStatus decimalCompare(const PackedDecimal& receiver, const PackedDecimal& argument,
                             int& order) {
  Word x = wordOf(receiver), y = wordOf(argument);
  if (!align(x, y)) return DecimalOverCapacity;
  // A zero of either sign sorts as zero, so only nonzero values are negative.
  bool xNegative = x.negative && x.digits != 0, yNegative = y.negative && y.digits != 0;
  if (xNegative != yNegative)
    order = xNegative ? 2 : 1;
  else if (x.digits == y.digits)
    order = 0;
  else
    order = (x.digits > y.digits) != xNegative ? 1 : 2;
  return DecimalDone;
}

void decimalFromInteger(int32_t n, PackedDecimal& out) {
  SmallDecimal d = smallDecimal(n);
  memset(out.digits, 0, 8);
  memcpy(out.digits + 8, &d.low, 8);
  memcpy(&out.scale, &d.tail, 2);
}

}  // namespace scaledmath
