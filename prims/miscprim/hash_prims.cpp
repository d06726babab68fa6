// hash_prims.cpp: bytesHash32 and intHash32, the lookup2 hash of a byte
// object and of one integer, answered as the low 30 bits in a SmallInteger
// (always positive, so it never needs a large integer).
#include "lookup2.h"
#include "miscprim.h"
#include "vmprim.h"

using namespace miscprim;

namespace {
constexpr uint32_t ThirtyBits = 0x3FFFFFFFu;
}

extern "C" {

int32_t bytesHash32(VmContext* c, int32_t argumentCount, int32_t receiverIndex) {
  if (argumentCount != 2) return ry::primFail(c, VmErrorArgumentCount, -1);
  ObjectRef bytes = ry::argumentOf(c, receiverIndex, 1);
  if (!ry::isObject(bytes) || !ry::isByteObject(bytes))
    return ry::primFail(c, VmErrorInvalidClass, 1);
  uint32_t initial = 0;
  int32_t code = RyGetU32(ry::argumentOf(c, receiverIndex, 2), &initial, c);
  if (code != 0) return ry::primFail(c, code, 2);
  uint32_t h = lookup2Hash(ry::body(bytes), ry::byteSizeOf(bytes), initial);
  return ry::primAnswer(c, receiverIndex, ry::makeSmallInteger(int32_t(h & ThirtyBits)));
}

int32_t intHash32(VmContext* c, int32_t argumentCount, int32_t receiverIndex) {
  if (argumentCount != 2) return ry::primFail(c, VmErrorArgumentCount, -1);
  uint32_t a = 0, b = GoldenRatio, h = 0;
  int32_t code = RyGetU32(ry::argumentOf(c, receiverIndex, 1), &a, c);
  if (code != 0) return ry::primFail(c, code, 1);
  code = RyGetU32(ry::argumentOf(c, receiverIndex, 2), &h, c);
  if (code != 0) return ry::primFail(c, code, 2);
  lookup2Mix(a, b, h);
  return ry::primAnswer(c, receiverIndex, ry::makeSmallInteger(int32_t(h & ThirtyBits)));
}

}  // extern "C"
