// decimal_ops.cpp: the arithmetic of the scaled-decimal primitives on
// packedDecimal records.
//
// Precision is a declared width, not a digit count: sums keep the wider
// operand's width (plus one on a carry out of it), products the sum of the
// widths (less one when the top position stays 0), quotients the digits
// made. Working copies are locals; nothing here touches the VM.
#include "decimal_ops.h"

#include <string.h>

namespace scaledmath {

DecimalStatus decimalAlign(PackedDecimal& a, PackedDecimal& b) {
  if (a.scale == b.scale) return DecimalDone;
  PackedDecimal& lower = a.scale < b.scale ? a : b;
  int d = (a.scale < b.scale ? b.scale : a.scale) - lower.scale;
  if (d + lower.precision > DigitCapacity) return DecimalOverCapacity;
  packedShiftLeft(lower, d);
  return DecimalDone;
}

DecimalStatus decimalAdd(const PackedDecimal& receiver, const PackedDecimal& argument,
                         bool subtract, PackedDecimal& out) {
  PackedDecimal x = receiver, y = argument;
  if (subtract) setSign(y, !isNegative(y));
  if (decimalAlign(x, y) != DecimalDone) return DecimalOverCapacity;
  bool negative = isNegative(x);
  int p = x.precision > y.precision ? x.precision : y.precision;
  if (negative == isNegative(y)) {
    x.precision = uint8_t(p);
    if (packedAddMagnitude(x, y) != 0) return DecimalOverCapacity;
    setSign(x, negative);
    out = x;
  } else if (packedCompareMagnitude(x, y) != 2) {
    // Equal magnitudes end here: the zero keeps the receiver's sign.
    x.precision = uint8_t(p);
    packedSubtractMagnitude(x, y);
    setSign(x, negative);
    out = x;
  } else {
    // The argument's width (after alignment) is kept, not the wider one.
    packedSubtractMagnitude(y, x);
    setSign(y, !negative);
    out = y;
  }
  return DecimalDone;
}

DecimalStatus decimalMultiply(const PackedDecimal& receiver, const PackedDecimal& argument,
                              PackedDecimal& out) {
  if (receiver.precision >= 14 || argument.precision >= 14) return DecimalOverCapacity;
  // The scale byte holds at most 255; a larger sum has no representation.
  int scale = receiver.scale + argument.scale;
  if (scale > 255) return DecimalOverCapacity;
  bool argumentLarger = packedCompareMagnitude(receiver, argument) == 2;
  const PackedDecimal& multiplicand = argumentLarger ? argument : receiver;
  const PackedDecimal& multiplier = argumentLarger ? receiver : argument;
  PackedDecimal product;
  memset(&product, 0, sizeof product);
  packedMultiplyDigits(product, multiplicand, multiplier);
  setSign(product, isNegative(receiver) != isNegative(argument));
  product.scale = uint8_t(scale);
  int g = receiver.precision + argument.precision;
  if (g >= 1 && g <= DigitCapacity && digitAt(product, g) == 0) --g;
  product.precision = uint8_t(g);
  out = product;
  return DecimalDone;
}

DecimalStatus decimalDivide(const PackedDecimal& receiver, const PackedDecimal& argument,
                            PackedDecimal& out) {
  if (isZeroMagnitude(argument)) return DecimalDivideByZero;
  PackedDecimal x = receiver, y = argument;
  if (decimalAlign(x, y) != DecimalDone) return DecimalOverCapacity;
  int p = x.precision > y.precision ? x.precision : y.precision;
  if (p > 13) return DecimalOverCapacity;
  unsigned __int128 a = packedToBinary(x), b = packedToBinary(y);
  // Only a body with digits above its precision can lose them all in the
  // shift; it is still a division by zero.
  if (b == 0) return DecimalDivideByZero;
  unsigned __int128 q = a / b, r = a % b;
  int fractionLimit = DigitCapacity - decimalDigitCount(q);
  // The quotient so far as one integer: q, then one digit per fraction place.
  unsigned __int128 v = q;
  int fraction = 0;
  while (r != 0 && fraction < fractionLimit) {
    r *= 10;
    v = v * 10 + r / b;
    r %= b;
    ++fraction;
  }
  if (r != 0 && (r * 10) / b >= 5) ++v;  // half up, on the magnitude
  unsigned __int128 unit = 1;
  for (int i = 0; i < fraction; ++i) unit *= 10;
  int integerDigits = decimalDigitCount(v / unit);
  // Operands of at most 13 digits never round into a new integer digit;
  // only bodies with digits above their precision can get here.
  if (integerDigits + fraction > DigitCapacity) return DecimalOverCapacity;
  PackedDecimal result;
  memset(&result, 0, sizeof result);
  binaryToPacked(v, result);
  setSign(result, isNegative(receiver) != isNegative(argument));
  result.scale = uint8_t(fraction);
  result.precision = uint8_t(integerDigits + fraction);
  out = result;
  return DecimalDone;
}

DecimalStatus decimalCompare(const PackedDecimal& receiver, const PackedDecimal& argument,
                             int& order) {
  PackedDecimal x = receiver, y = argument;
  if (decimalAlign(x, y) != DecimalDone) return DecimalOverCapacity;
  order = packedCompare(x, y);
  return DecimalDone;
}

void decimalFromInteger(int32_t n, PackedDecimal& out) {
  memset(&out, 0, sizeof out);
  int64_t magnitude = n < 0 ? -int64_t(n) : int64_t(n);
  int written = 0;
  do {
    setDigitAt(out, ++written, int(magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  setSign(out, n < 0);
  out.scale = 0;
  out.precision = uint8_t(written);
}

}  // namespace scaledmath
