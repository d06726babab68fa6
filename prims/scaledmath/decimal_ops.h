// decimal_ops.h: scaled-decimal arithmetic on packedDecimal records, apart
// from the VM: scale alignment, plus and minus, multiply, divide, compare,
// and the conversions from SmallIntegers and Linea records. The primitives
// read their operands into records, call these, and allocate the answer.
//
// Each operation leaves its operands alone and writes a well-formed result
// (sign 0xC or 0xD) only when it answers DecimalDone.
#pragma once
#include <stdint.h>

#include "packed_decimal.h"

namespace scaledmath {

enum DecimalStatus : int32_t {
  DecimalDone = 0,
  DecimalOverCapacity = 1,  // the digits do not fit (primitive code 0, culprit -1)
  DecimalDivideByZero = 2   // (primitive code 10, culprit 1)
};

// receiver + argument, or receiver - argument when subtract is set.
DecimalStatus decimalAdd(const PackedDecimal& receiver, const PackedDecimal& argument,
                         bool subtract, PackedDecimal& out);
DecimalStatus decimalMultiply(const PackedDecimal& receiver, const PackedDecimal& argument,
                              PackedDecimal& out);
DecimalStatus decimalDivide(const PackedDecimal& receiver, const PackedDecimal& argument,
                            PackedDecimal& out);
// Numeric order after alignment: 0 equal, 1 receiver greater, 2 receiver less.
DecimalStatus decimalCompare(const PackedDecimal& receiver, const PackedDecimal& argument,
                             int& order);
// n at scale 0, precision = its digit count.
void decimalFromInteger(int32_t n, PackedDecimal& out);

}  // namespace scaledmath
