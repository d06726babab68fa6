// integers.cpp: reading and making integers (SmallIntegers and large
// integers of known slot 14: minimal two's-complement 32-bit words, least
// significant first).
#include "engine.h"

using namespace oe;

namespace {

bool isLarge(VmContext* c, ObjectRef r) { return oe::isInstanceOfKnown(c, r, KnownLargeInteger); }

}  // namespace

extern "C" {

int32_t RyGetI32(ObjectRef object, int32_t* out, VmContext* context) {
  if (!out || !context) return VmErrorInvalidClass;
  if (oe::isSmallInteger(object)) {
    *out = oe::smallIntegerValue(object);
    return 0;
  }
  if (isLarge(context, object) && oe::byteSizeOf(object) == 4) {
    *out = int32_t(oe::units32(object)[0]);
    return 0;
  }
  return VmErrorInvalidClass;
}

int32_t RyGetU32(ObjectRef object, uint32_t* out, VmContext* context) {
  if (!out || !context) return VmErrorInvalidClass;
  if (oe::isSmallInteger(object)) {
    int32_t v = oe::smallIntegerValue(object);
    if (v < 0) return VmErrorValueOutOfRange;
    *out = uint32_t(v);
    return 0;
  }
  if (!isLarge(context, object)) return VmErrorInvalidClass;
  const uint32_t* w = oe::units32(object);
  switch (oe::byteSizeOf(object)) {
    case 4:
      if (int32_t(w[0]) < 0) return VmErrorValueOutOfRange;
      *out = w[0];
      return 0;
    case 8:
      // Values from 2^31 to 2^32 - 1 need a zero sign word.
      if (w[1] != 0) return VmErrorValueOutOfRange;
      *out = w[0];
      return 0;
    default:
      return VmErrorValueOutOfRange;
  }
}

int32_t RyMakeUnsignedInteger(uint32_t value, ObjectRef* out, VmContext* context) {
  if (!out || !context) return VmErrorInvalidClass;
  Engine* e = engineOf(context);
  // Every make counts as an allocation event, whatever the value, so move
  // mode exposes callers that hold references across it.
  allocationEvent(e, 24);
  if (value < (1u << 30)) {
    *out = oe::makeSmallInteger(int32_t(value));
    return 0;
  }
  uint32_t words = value < 0x80000000u ? 1 : 2;
  if (allocationShouldFail()) return VmErrorNoMemory;
  ObjectRef cls = known(e, KnownLargeInteger);
  ObjectRef r = allocateRaw(e, OeSpaceNew, cls, FormatWords32 | Indexable, 4 * words);
  if (!r) r = allocateRaw(e, OeSpaceOld, cls, FormatWords32 | Indexable, 4 * words);
  if (!r) return VmErrorNoMemory;
  oe::units32(r)[0] = value;
  *out = r;
  return 0;
}

}  // extern "C"
