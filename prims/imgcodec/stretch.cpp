// stretchImage, flipCopyLine and flipScanLines: copying pixels between
// images with scaling and mirroring, and turning rows around.
//
// Both primitives choose source pixels with the error-term stepping of
// descriptor.h, so the first and last target pixels always take the first
// and last source pixels. Rectangles are checked against both images in
// 64-bit arithmetic before any pixel moves, and flipCopyLine's offsets and
// counts against the pixel data, so no copy reaches outside an object.
#include <cstring>

#include "descriptor.h"
#include "imgcodec.h"
#include "vmprim.h"

namespace imgcodec {
namespace {

struct Span {
  int64_t x, y, w, h;
};

bool inside(const Span& s, const ImageDescriptor& d) {
  return s.x >= 0 && s.y >= 0 && s.x + s.w <= int64_t(d.width) && s.y + s.h <= int64_t(d.height);
}

void scaleCopy(const ImageDescriptor& from, const Span& s, const ImageDescriptor& to,
               const Span& t, bool mirrorX, bool mirrorY) {
  const uint32_t depth = from.depth;
  stepSpan(uint32_t(s.h), uint32_t(t.h), [&](uint64_t j, uint64_t i) {
    const uint64_t targetRow = uint64_t(t.y) + (mirrorY ? uint64_t(t.h) - 1 - j : j);
    const uint8_t* src = from.pixels + (uint64_t(s.y) + i) * from.bytesPerLine;
    uint8_t* dst = to.pixels + targetRow * to.bytesPerLine;
    stepSpan(uint32_t(s.w), uint32_t(t.w), [&](uint64_t jx, uint64_t ix) {
      const uint64_t x = uint64_t(t.x) + (mirrorX ? uint64_t(t.w) - 1 - jx : jx);
      setPixel(dst, depth, x, getPixel(src, depth, uint64_t(s.x) + ix));
    });
  });
}

}  // namespace
}  // namespace imgcodec

using namespace imgcodec;

extern "C" {

int32_t stretchImage(VmContext* context, int32_t argumentCount, int32_t receiverIndex) {
  if (argumentCount != 9) return ry::primFail(context, VmErrorArgumentCount, -1);
  ImageDescriptor from, to;
  if (int32_t rc = readDescriptor(context, ry::receiverOf(context, receiverIndex), &from))
    return ry::primFail(context, rc, 0);
  if (int32_t rc = readDescriptor(context, ry::argumentOf(context, receiverIndex, 1), &to))
    return ry::primFail(context, rc, 1);
  int32_t a[10];
  for (int k = 2; k <= 9; ++k)
    if (int32_t rc = RyGetI32(ry::argumentOf(context, receiverIndex, k), &a[k], context))
      return ry::primFail(context, rc, k);
  if (from.depth != to.depth) return ry::primFail(context, VmErrorValueOutOfRange, 1);
  Span s{a[2], a[3], a[4], a[5]}, t{a[6], a[7], a[8], a[9]};
  if (s.w < 0) {
    s.x += s.w;
    s.w = -s.w;
    t.x += t.w;
    t.w = -t.w;
  }
  if (s.h < 0) {
    s.y += s.h;
    s.h = -s.h;
    t.y += t.h;
    t.h = -t.h;
  }
  bool mirrorX = false, mirrorY = false;
  if (t.w < 0) {
    mirrorX = true;
    t.w = -t.w;
    t.x -= t.w;
  }
  if (t.h < 0) {
    mirrorY = true;
    t.h = -t.h;
    t.y -= t.h;
  }
  if (!inside(s, from) || !inside(t, to))
    return ry::primAnswer(context, receiverIndex, RY_FALSE);
  if (t.w != 0 && t.h != 0) {
    if (from.depth == 32) return ry::primFail(context, VmErrorValueOutOfRange, 1);
    // An empty source has no pixel to spread over the target: nothing moves.
    if (s.w != 0 && s.h != 0) scaleCopy(from, s, to, t, mirrorX, mirrorY);
  }
  return ry::primAnswer(context, receiverIndex, RY_TRUE);
}

int32_t flipCopyLine(VmContext* context, int32_t argumentCount, int32_t receiverIndex) {
  if (argumentCount != 4) return ry::primFail(context, VmErrorArgumentCount, -1);
  ImageDescriptor from, to;
  int32_t sourceOffset = 0, targetOffset = 0;
  uint32_t count = 0;
  if (int32_t rc = readDescriptor(context, ry::receiverOf(context, receiverIndex), &from))
    return ry::primFail(context, rc, 0);
  if (int32_t rc = RyGetI32(ry::argumentOf(context, receiverIndex, 1), &sourceOffset, context))
    return ry::primFail(context, rc, 1);
  if (int32_t rc = RyGetU32(ry::argumentOf(context, receiverIndex, 2), &count, context))
    return ry::primFail(context, rc, 2);
  if (int32_t rc = readDescriptor(context, ry::argumentOf(context, receiverIndex, 3), &to))
    return ry::primFail(context, rc, 3);
  if (int32_t rc = RyGetI32(ry::argumentOf(context, receiverIndex, 4), &targetOffset, context))
    return ry::primFail(context, rc, 4);
  const uint32_t depth = from.depth;
  if (depth == 32 || count == 0) return ry::primAnswer(context, receiverIndex, RY_TRUE);
  // The bytes the count pixels cover, from each offset, must lie in the
  // pixel data: an offset outside fails on the offset, a span running past
  // the end on the count (source) or the target offset.
  const int64_t bytes = (int64_t(count) * depth + 7) / 8;
  if (sourceOffset < 0 || sourceOffset > int64_t(from.pixelBytes))
    return ry::primFail(context, VmErrorIndexOutOfRange, 1);
  if (sourceOffset + bytes > int64_t(from.pixelBytes))
    return ry::primFail(context, VmErrorIndexOutOfRange, 2);
  if (targetOffset < 0 || targetOffset + bytes > int64_t(to.pixelBytes))
    return ry::primFail(context, VmErrorIndexOutOfRange, 4);
  const uint8_t* src = from.pixels + sourceOffset;
  uint8_t* dst = to.pixels + targetOffset;
  if (depth == 1 || depth == 4) {
    stepSpan(count, count, [&](uint64_t j, uint64_t i) {
      setPixel(dst, depth, count - 1 - j, getPixel(src, depth, i));
    });
  } else {
    const uint32_t unit = depth / 8;
    for (uint64_t x = 0; x < count; ++x)
      memmove(dst + x * unit, src + (count - 1 - x) * unit, unit);
  }
  return ry::primAnswer(context, receiverIndex, RY_TRUE);
}

int32_t flipScanLines(uint8_t* lines, int32_t bytesPerLine, int32_t lineCount, uint8_t* scratch) {
  if (bytesPerLine <= 0 || lineCount <= 1) return 0;
  const size_t n = size_t(bytesPerLine);
  for (int64_t i = 0; i < lineCount / 2; ++i) {
    uint8_t* a = lines + i * bytesPerLine;
    uint8_t* b = lines + (int64_t(lineCount) - 1 - i) * bytesPerLine;
    memcpy(scratch, a, n);
    memcpy(a, b, n);
    memcpy(b, scratch, n);
  }
  return 0;
}

}  // extern "C"
