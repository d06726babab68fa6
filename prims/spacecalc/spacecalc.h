// spacecalc.h: the exports of libspacecalc.so, the memory statistics
// primitives. Receiver: an Array of classes. Answer: an Array of two
// Arrays, the instance counts and the byte totals (footprints) per element
// of the receiver, as SmallIntegers. No arguments; the count is not
// checked.
#pragma once
#include <stdint.h>

#include "objengine.h"

#define SPACECALC_EXPORT __attribute__((visibility("default")))

extern "C" {
// Over the whole heap (RyAllObjectsDo).
SPACECALC_EXPORT int32_t VMprComputeMemorySizes(VmContext* context, int32_t argumentCount,
                                                int32_t receiverIndex);
// Over new space only (RyNewObjectsDo).
SPACECALC_EXPORT int32_t VMprComputeNewMemorySizes(VmContext* context, int32_t argumentCount,
                                                   int32_t receiverIndex);
}
