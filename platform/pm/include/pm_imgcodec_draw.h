// pm_imgcodec_draw.h: GpiDrawBits for the headless window-system stand-in,
// the call through which the image codec library draws pixel data into a
// presentation space. Kept apart from pm.h so that it can join libpm.so
// without touching the rest of the stand-in.
//
// Nothing is drawn. The stand-in checks the presentation space, keeps a copy
// of the last call (header, colour table, pixel rows, points, raster
// operation, options) for tests, and writes one trace line per call:
//   GpiDrawBits hps=.. cx=.. cy=.. bitcount=.. colors=.. bytes=.. sum=..
//     pts=x0,y0,x1,y1,x2,y2,x3,y3 rop=.. opt=.. ok=..
// `sum` is the FNV-1a checksum of the pixel rows.
#pragma once
#include <stdint.h>

#include "pm.h"

typedef uint16_t USHORT;

// The bitmap information header in its 16-byte form, followed in memory by
// the colour table (RGB2 entries) for depths of 8 bits and below.
struct BITMAPINFO2 {
  ULONG cbFix;  // 16
  ULONG cx;
  ULONG cy;
  USHORT cPlanes;
  USHORT cBitCount;
};
static_assert(sizeof(BITMAPINFO2) == 16, "the 16-byte form of the header");

struct RGB2 {
  BYTE bBlue;
  BYTE bGreen;
  BYTE bRed;
  BYTE fcOptions;
};
static_assert(sizeof(RGB2) == 4, "one colour table entry");

#define ROP_SRCCOPY 0x00CCu
#define BBO_IGNORE 2u
#define GPI_OK 1
#define GPI_ERROR 0

#ifdef __cplusplus
#include <vector>
// What the last GpiDrawBits call of the process was handed (tests).
struct PmDrawRecord {
  HPS hps = 0;
  BITMAPINFO2 header{};
  std::vector<RGB2> colors;     // 2^bitCount entries for depths up to 8
  std::vector<BYTE> bits;       // PmBitmapBitsSize(cx, cy, 1, bitCount) bytes
  POINTL points[4]{};
  LONG count = 0;
  LONG rop = 0;
  ULONG options = 0;
  LONG result = 0;
};
// Copies the record of the last call; false when there was none since the
// last PmImgcodecResetDraws.
bool PmImgcodecLastDraw(PmDrawRecord* out);
extern "C" {
#endif

// Draws (here: records) the pixel rows `bits` described by `info` into the
// presentation space: points[0..1] the target corners (inclusive),
// points[2..3] the source corners (exclusive). GPI_OK, or GPI_ERROR for a
// presentation space that is not live, a header it refuses or count != 4.
LONG GpiDrawBits(HPS hps, const void* bits, const BITMAPINFO2* info, LONG count,
                 const POINTL* points, LONG rop, ULONG options);

// Stand-in controls: forget the last call; number of calls so far.
void PmImgcodecResetDraws(void);
uint32_t PmImgcodecDrawCount(void);

#ifdef __cplusplus
}
#endif
