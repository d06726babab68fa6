// putImage: draws a rectangle of an image into a presentation space through
// GpiDrawBits, with mirroring for negative sizes; and xPrinterPutImage.
//
// The pixel rows handed to the window system are a fresh bottom-up buffer,
// rows padded to 32 bits, with a 16-byte header and an RGB2 colour table
// made from the image's palette. All size arithmetic is 64-bit; a buffer
// too large to have counts as an allocation that failed (answer 0). The
// only VM call that may move objects is the final RyMakeUnsignedInteger,
// after every object read.
#include <cstdlib>
#include <cstring>

#include "descriptor.h"
#include "imgcodec.h"
#include "pm_imgcodec_draw.h"
#include "vmprim.h"

namespace imgcodec {
namespace {

struct Rect {
  int64_t sx, sy, w, h, tx, ty, tw, th;
};

// Mirrors a row of n pixels at the given depth from src into dst.
void mirrorRow(const uint8_t* src, uint8_t* dst, uint32_t depth, uint64_t n) {
  if (depth == 4) {
    for (uint64_t x = 0; x < n; ++x) setPixel(dst, 4, x, getPixel(src, 4, n - 1 - x));
    return;
  }
  const uint32_t unit = depth / 8;
  for (uint64_t x = 0; x < n; ++x) memcpy(dst + x * unit, src + (n - 1 - x) * unit, unit);
}

// Drawing steps 1 to 7: answers the rows drawn, or 0.
uint32_t drawBits(const ImageDescriptor& d, const Palette& palette, Rect r, HPS hps, uint32_t rop) {
  bool mirrorX = false, mirrorY = false;
  if (r.tw < 0) {
    mirrorX = true;
    r.tw = -r.tw;
    r.tx -= r.tw;
  }
  if (r.th < 0) {
    mirrorY = true;
    r.th = -r.th;
    r.ty -= r.th;
  }
  uint32_t entries = 0, offset = 0;
  uint64_t rowBytes = 0, start = 0;
  const uint64_t sourceRow = uint64_t(r.sy) * d.bytesPerLine;
  switch (d.depth) {
    case 4:
      entries = 16;
      offset = uint32_t(r.sx & 1);
      rowBytes = (uint64_t(r.w) + offset + 1) / 2;
      start = uint64_t(r.sx >> 1) + sourceRow;
      break;
    case 8:
      entries = 256;
      rowBytes = uint64_t(r.w);
      start = uint64_t(r.sx) + sourceRow;
      break;
    case 16:
    case 24:
      rowBytes = uint64_t(r.w) * (d.depth / 8);
      start = uint64_t(r.sx) * (d.depth / 8) + sourceRow;
      break;
    default: return 0;  // depth 32 is not drawn
  }
  const uint64_t padded = (rowBytes + 3) & ~uint64_t(3);
  const uint64_t bufferBytes = padded * uint64_t(r.h);
  if (bufferBytes > 0x7FFFFFFFu) return 0;
  uint8_t* header = static_cast<uint8_t*>(calloc(1, 16 + 4 * entries));
  uint8_t* buffer = static_cast<uint8_t*>(calloc(1, bufferBytes ? bufferBytes : 1));
  if (!header || !buffer) {
    free(header);
    free(buffer);
    return 0;
  }
  const uint64_t pixelsPerRow = uint64_t(r.w) + offset;
  for (int64_t row = 0; row < r.h; ++row) {
    const uint8_t* src = d.pixels + start + uint64_t(row) * d.bytesPerLine;
    uint8_t* dst = buffer + padded * uint64_t(mirrorY ? row : r.h - 1 - row);
    if (mirrorX)
      mirrorRow(src, dst, d.depth, pixelsPerRow);
    else
      memcpy(dst, src, rowBytes);
  }
  BITMAPINFO2 info{};
  info.cbFix = 16;
  info.cx = ULONG(pixelsPerRow);
  info.cy = ULONG(r.h);
  info.cPlanes = 1;
  info.cBitCount = USHORT(d.depth);
  memcpy(header, &info, sizeof info);
  RGB2* table = reinterpret_cast<RGB2*>(header + 16);
  for (uint32_t i = 0; i < entries; ++i) {
    const Colour c = colourOf(palette, i);
    table[i] = RGB2{uint8_t(c.blue >> 8), uint8_t(c.green >> 8), uint8_t(c.red >> 8), 0};
  }
  POINTL points[4];
  points[0] = POINTL{LONG(r.tx), LONG(r.ty)};
  points[1] = POINTL{LONG(r.tx + r.tw - 1), LONG(r.ty + r.th - 1)};
  if (mirrorX) {
    points[2] = POINTL{0, 0};
    points[3] = POINTL{LONG(r.w), LONG(r.h)};
  } else {
    points[2] = POINTL{LONG(offset), 0};
    points[3] = POINTL{LONG(offset + r.w), LONG(r.h)};
  }
  const LONG drawn = GpiDrawBits(hps, buffer, reinterpret_cast<BITMAPINFO2*>(header), 4, points,
                                 LONG(rop), BBO_IGNORE);
  free(header);
  free(buffer);
  return drawn == GPI_OK ? uint32_t(r.h) : 0;
}

int32_t answerUnsigned(VmContext* context, int32_t receiverIndex, uint32_t v) {
  ObjectRef answer;
  if (int32_t rc = RyMakeUnsignedInteger(v, &answer, context)) return ry::primFail(context, rc, -1);
  return ry::primAnswer(context, receiverIndex, answer);
}

}  // namespace
}  // namespace imgcodec

using namespace imgcodec;

extern "C" {

int32_t putImage(VmContext* context, int32_t argumentCount, int32_t receiverIndex) {
  if (argumentCount != 10) return ry::primFail(context, VmErrorArgumentCount, -1);
  const ObjectRef image = ry::receiverOf(context, receiverIndex);
  ImageDescriptor d;
  Palette palette;
  if (int32_t rc = readDescriptor(context, image, &d)) return ry::primFail(context, rc, 0);
  if (int32_t rc = readPalette(context, image, &palette)) return ry::primFail(context, rc, 0);
  int32_t a[9];
  for (int k = 1; k <= 8; ++k)
    if (int32_t rc = RyGetI32(ry::argumentOf(context, receiverIndex, k), &a[k], context))
      return ry::primFail(context, rc, k);
  Rect r{a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]};
  if (r.w < 0) {
    r.sx += r.w;
    r.w = -r.w;
    r.tx += r.tw;
    r.tw = -r.tw;
  }
  if (r.h < 0) {
    r.sy += r.h;
    r.h = -r.h;
    r.ty += r.th;
    r.th = -r.th;
  }
  if (r.sx < 0 || r.sy < 0 || r.sx + r.w > int64_t(d.width) || r.sy + r.h > int64_t(d.height))
    return ry::primAnswer(context, receiverIndex, ry::makeSmallInteger(0));
  if (r.tw == 0 || r.th == 0) return answerUnsigned(context, receiverIndex, uint32_t(r.h));
  uint32_t hps = 0, rop = 0;
  if (int32_t rc = RyGetU32(ry::argumentOf(context, receiverIndex, 9), &hps, context))
    return ry::primFail(context, rc, 9);
  if (int32_t rc = RyGetU32(ry::argumentOf(context, receiverIndex, 10), &rop, context))
    return ry::primFail(context, rc, 10);
  if (d.depth == 1) return ry::primFail(context, VmErrorUnlisted, 10);
  return answerUnsigned(context, receiverIndex, drawBits(d, palette, r, hps, rop));
}

int32_t xPrinterPutImage(VmContext* context, int32_t, int32_t receiverIndex) {
  return ry::primAnswer(context, receiverIndex, ry::makeSmallInteger(0));
}

}  // extern "C"
