// GpiDrawBits for the headless stand-in (see pm_imgcodec_draw.h): checks
// the call, keeps a copy of its data as the last draw, and traces it.
//
// Invariant: the pixel rows are read for exactly the size that the header
// describes (rows padded to 32 bits), the colour table for 2^bitCount
// entries at depths up to 8; a header with other sizes is refused before
// anything is read.
#include <cstring>

#include "pm_imgcodec_draw.h"
#include "pm_state.h"

namespace {

std::mutex drawMutex;
bool haveDraw = false;
PmDrawRecord lastDraw;
uint32_t drawCount = 0;

uint32_t fnv1a(const std::vector<BYTE>& bytes) {
  uint32_t h = 2166136261u;
  for (BYTE b : bytes) h = (h ^ b) * 16777619u;
  return h;
}

bool acceptedDepth(USHORT bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

}  // namespace

bool PmImgcodecLastDraw(PmDrawRecord* out) {
  std::lock_guard<std::mutex> g(drawMutex);
  if (!haveDraw || !out) return false;
  *out = lastDraw;
  return true;
}

extern "C" {

LONG GpiDrawBits(HPS hps, const void* bits, const BITMAPINFO2* info, LONG count,
                 const POINTL* points, LONG rop, ULONG options) {
  bool space;
  {
    std::lock_guard<std::mutex> g(pm::pmLock());
    space = pm::spaceOf(hps) != nullptr;
  }
  PmDrawRecord r;
  r.hps = hps;
  r.count = count;
  r.rop = rop;
  r.options = options;
  bool shape = info && bits && points && count == 4 && info->cbFix == 16 && info->cPlanes == 1 &&
               acceptedDepth(info->cBitCount);
  ULONG size = shape ? PmBitmapBitsSize(info->cx, info->cy, 1, info->cBitCount) : 0;
  if (shape && size == 0 && info->cx != 0 && info->cy != 0) shape = false;  // too large
  if (shape) {
    r.header = *info;
    if (info->cBitCount <= 8) {
      const RGB2* table = reinterpret_cast<const RGB2*>(info + 1);
      r.colors.assign(table, table + (size_t(1) << info->cBitCount));
    }
    const BYTE* b = static_cast<const BYTE*>(bits);
    r.bits.assign(b, b + size);
    memcpy(r.points, points, sizeof r.points);
  }
  r.result = space && shape ? GPI_OK : GPI_ERROR;
  pm::trace(
      "GpiDrawBits hps=%u cx=%u cy=%u bitcount=%u colors=%zu bytes=%u sum=%u "
      "pts=%d,%d,%d,%d,%d,%d,%d,%d rop=%d opt=%u ok=%d",
      hps, r.header.cx, r.header.cy, unsigned(r.header.cBitCount), r.colors.size(), size,
      fnv1a(r.bits), r.points[0].x, r.points[0].y, r.points[1].x, r.points[1].y, r.points[2].x,
      r.points[2].y, r.points[3].x, r.points[3].y, rop, options, r.result);
  std::lock_guard<std::mutex> g(drawMutex);
  lastDraw = std::move(r);
  haveDraw = true;
  ++drawCount;
  return lastDraw.result;
}

void PmImgcodecResetDraws(void) {
  std::lock_guard<std::mutex> g(drawMutex);
  haveDraw = false;
  lastDraw = PmDrawRecord{};
}

uint32_t PmImgcodecDrawCount(void) {
  std::lock_guard<std::mutex> g(drawMutex);
  return drawCount;
}

}  // extern "C"
