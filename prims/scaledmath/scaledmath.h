// scaledmath.h: the exports of libscaledmath.so, the scaled-decimal
// primitives. Instance side (receiver and argument are numbers, the
// argument may be a SmallInteger): Plus, Minus, Multiply, Divide, Equals,
// LessThan. Class side (the receiver is the class of the new number):
// ClassFromInt, ConvertLineaToPacked.
#pragma once
#include <stdint.h>

#include "objengine.h"

#define SCALEDMATH_EXPORT __attribute__((visibility("default")))

extern "C" {
SCALEDMATH_EXPORT int32_t VMprScaledDecimalPlus(VmContext* context, int32_t argumentCount,
                                                int32_t receiverIndex);
SCALEDMATH_EXPORT int32_t VMprScaledDecimalMinus(VmContext* context, int32_t argumentCount,
                                                 int32_t receiverIndex);
SCALEDMATH_EXPORT int32_t VMprScaledDecimalMultiply(VmContext* context, int32_t argumentCount,
                                                    int32_t receiverIndex);
SCALEDMATH_EXPORT int32_t VMprScaledDecimalDivide(VmContext* context, int32_t argumentCount,
                                                  int32_t receiverIndex);
SCALEDMATH_EXPORT int32_t VMprScaledDecimalEquals(VmContext* context, int32_t argumentCount,
                                                  int32_t receiverIndex);
SCALEDMATH_EXPORT int32_t VMprScaledDecimalLessThan(VmContext* context, int32_t argumentCount,
                                                    int32_t receiverIndex);
SCALEDMATH_EXPORT int32_t VMprScaledDecimalClassFromInt(VmContext* context, int32_t argumentCount,
                                                        int32_t receiverIndex);
SCALEDMATH_EXPORT int32_t VMprScaledDecimalConvertLineaToPacked(VmContext* context,
                                                                int32_t argumentCount,
                                                                int32_t receiverIndex);
}
