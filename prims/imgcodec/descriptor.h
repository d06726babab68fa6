// descriptor.h: reading the image's bitmap objects: image descriptors,
// palettes and colour objects, and the pixel accessors that the drawing
// primitives share.
//
// The reads only look: nothing here writes an object or allocates, so the
// references read stay valid for the whole primitive. Every slot read is
// bounded by the object's real element count as well as by the named-slot
// count its class declares.
#pragma once
#include <stdint.h>

#include "objengine.h"

namespace imgcodec {

struct ImageDescriptor {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t depth = 0;
  uint32_t bytesPerLine = 0;
  uint8_t* pixels = nullptr;  // body of the pixel data
  uint32_t pixelBytes = 0;    // its size
};

struct Colour {
  uint16_t red = 0, green = 0, blue = 0;
};

// A palette read once, so that the colour of any pixel value needs no
// further object access (and no failure) while drawing.
struct Palette {
  bool direct = false;
  uint32_t count = 0;      // indexed: entries
  Colour entries[256];
  uint32_t mask[3] = {0, 0, 0}, shift[3] = {0, 0, 0}, maximum[3] = {0, 0, 0};
};

// 0, or the failure code (1 wrong shape, 4 bad depth, 11 pixel data too
// small, or the integer read's code).
int32_t readDescriptor(VmContext* context, ObjectRef image, ImageDescriptor* out);
// The palette in slot 6 of an image descriptor.
int32_t readPalette(VmContext* context, ObjectRef image, Palette* out);
// A colour object: a pointer object with at least 3 named slots.
int32_t readColour(VmContext* context, ObjectRef colour, Colour* out);
Colour colourOf(const Palette& palette, uint32_t value);

// A pointer object that has at least n named slots (declared and present).
bool hasNamedSlots(ObjectRef r, uint32_t n);

// Pixel x of a row at depth 1 (bit 7 - x mod 8 of byte x / 8), 4 (high
// nibble for even x), 8, 16, 24 (x * 1, 2, 3 bytes).
inline uint32_t getPixel(const uint8_t* row, uint32_t depth, uint64_t x) {
  switch (depth) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    case 4: return (x & 1) ? (row[x >> 1] & 0x0Fu) : (row[x >> 1] >> 4);
    case 8: return row[x];
    case 16: return uint32_t(row[2 * x]) | uint32_t(row[2 * x + 1]) << 8;
    default: return uint32_t(row[3 * x]) | uint32_t(row[3 * x + 1]) << 8 |
                    uint32_t(row[3 * x + 2]) << 16;
  }
}
// Sets pixel x; the other bits of a shared byte stay as they were.
inline void setPixel(uint8_t* row, uint32_t depth, uint64_t x, uint32_t v) {
  switch (depth) {
    case 1: {
      const uint8_t bit = uint8_t(0x80u >> (x & 7));
      row[x >> 3] = uint8_t(v ? row[x >> 3] | bit : row[x >> 3] & ~bit);
      break;
    }
    case 4:
      row[x >> 1] = (x & 1) ? uint8_t((row[x >> 1] & 0xF0) | (v & 0x0F))
                            : uint8_t((row[x >> 1] & 0x0F) | (v << 4));
      break;
    case 8: row[x] = uint8_t(v); break;
    case 16:
      row[2 * x] = uint8_t(v);
      row[2 * x + 1] = uint8_t(v >> 8);
      break;
    default:
      row[3 * x] = uint8_t(v);
      row[3 * x + 1] = uint8_t(v >> 8);
      row[3 * x + 2] = uint8_t(v >> 16);
      break;
  }
}

// The error-term stepping that maps `target` positions onto `source`
// positions (first onto first, last onto last): calls put(j, i) for each
// target position j from 0 with the source index i it takes. source and
// target are at least 1.
template <typename Put>
void stepSpan(uint32_t source, uint32_t target, Put put) {
  const int64_t s = int64_t(source) - 1, n = int64_t(target) - 1;
  int64_t e = 2 * s - n, i = 0;
  for (int64_t j = 0; j <= n; ++j) {
    put(uint64_t(j), uint64_t(i));
    if (j < n) {
      while (e >= 0) {
        ++i;
        e -= 2 * n;
      }
      e += 2 * s;
    }
  }
}

}  // namespace imgcodec
