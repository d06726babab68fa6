// nearestPixelValue: the index of the packed palette entry nearest to a
// colour, by the sum of squared component differences (each difference
// reduced by 2 bits first, so the sum stays below the starting bound
// 0x30000000). Entries whose fourth word is not 0 are skipped; the first of
// equally near entries wins. The count is checked against the byte object
// so that no entry is read past its end.
#include <cstdlib>

#include "descriptor.h"
#include "imgcodec.h"
#include "vmprim.h"

using namespace imgcodec;

extern "C" int32_t nearestPixelValue(VmContext* context, int32_t argumentCount,
                                     int32_t receiverIndex) {
  if (argumentCount != 3) return ry::primFail(context, VmErrorArgumentCount, -1);
  const ObjectRef entries = ry::argumentOf(context, receiverIndex, 1);
  if (!ry::isObject(entries) || !ry::isByteObject(entries))
    return ry::primFail(context, VmErrorInvalidClass, 1);
  uint32_t count = 0;
  if (int32_t rc = RyGetU32(ry::argumentOf(context, receiverIndex, 2), &count, context))
    return ry::primFail(context, rc, 2);
  Colour colour;
  if (int32_t rc = readColour(context, ry::argumentOf(context, receiverIndex, 3), &colour))
    return ry::primFail(context, rc, 3);
  if (count > ry::byteSizeOf(entries) / 8) return ry::primFail(context, VmErrorIndexOutOfRange, 2);
  const uint8_t* b = ry::body(entries);
  uint32_t best = 0, bound = 0x30000000u;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = b + 8 * uint64_t(i);
    if ((e[6] | e[7]) != 0) continue;
    const int32_t r = e[0] | e[1] << 8, g = e[2] | e[3] << 8, bl = e[4] | e[5] << 8;
    const uint32_t dr = uint32_t(abs(colour.red - r)) >> 2;
    const uint32_t dg = uint32_t(abs(colour.green - g)) >> 2;
    const uint32_t db = uint32_t(abs(colour.blue - bl)) >> 2;
    const uint32_t d = dr * dr + dg * dg + db * db;
    if (d < bound) {
      bound = d;
      best = i;
    }
  }
  return ry::primAnswer(context, receiverIndex, ry::makeSmallInteger(int32_t(best)));
}
