// Bitmaps: created from an information header and the bits that follow it
// in a bitmap file, queried, drawn (traced only) and deleted. The stand-in
// keeps a copy of the bits so that a test can tell which data was used (the
// trace carries a checksum of them).
#include "pm_state.h"

namespace pm {

// The table is built at full size on first use and keeps that size, so a pointer from bitmapOf
// stays valid, but its contents may change once pmLock is released.
std::vector<Bitmap>& bitmaps() {
  static std::vector<Bitmap> b(MaxBitmaps);
  return b;
}
Bitmap* bitmapOf(HBITMAP hbm) {
  // The range check comes before the subtraction, which would wrap for a handle below the base.
  // With base 0x300 and 256 slots, 0x305 is slot 5 and 0x400 is the first handle refused past the
  // end.
  if (hbm < BitmapBase || hbm >= BitmapBase + MaxBitmaps) return nullptr;
  Bitmap& b = bitmaps()[hbm - BitmapBase];
  return b.used ? &b : nullptr;
}

namespace {
uint32_t checksum(const std::vector<BYTE>& bytes) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (BYTE b : bytes) h = (h ^ b) * 16777619u;
  return h;
}
}  // namespace
}  // namespace pm

using namespace pm;

extern "C" {

ULONG PmBitmapBitsSize(ULONG cx, ULONG cy, ULONG planes, ULONG bitCount) {
  if (cx == 0 || cy == 0 || planes == 0 || bitCount == 0) return 0;
  uint64_t rowBits = uint64_t(cx) * bitCount * planes;
  // Rows are padded to whole 32-bit words: 33 pixels at 1 bit give (33 + 31) / 32 = 2 words, 8
  // bytes, and 3 pixels at 24 bits give 72 bits, 3 words, 12 bytes.
  uint64_t row = ((rowBits + 31) / 32) * 4;
  uint64_t total = row * cy;
  // A total that does not fit ULONG answers 0, the same as an empty bitmap, so callers need one
  // test to refuse both.
  return total > 0xFFFFFFFFull ? 0 : ULONG(total);
}

HBITMAP GpiCreateBitmap(HPS hps, const BITMAPINFOHEADER2* header, ULONG options, const BYTE* bits,
                        const void*) {
  HBITMAP hbm = 0;
  uint32_t sum = 0;
  ULONG size = header ? PmBitmapBitsSize(header->cx, header->cy, header->cPlanes, header->cBitCount)
                      : 0;
  // Size 0 covers a null header, a zero dimension and an oversized bitmap. Without CBM_INIT the
  // `bits` pointer is not read and the copy is zero-filled.
  if (size != 0 && (!(options & CBM_INIT) || bits)) {
    std::lock_guard<std::mutex> g(pmLock());
    auto& bs = bitmaps();
    for (size_t i = 0; i < bs.size(); ++i) {
      if (!bs[i].used) {
        bs[i].used = true;
        bs[i].header = *header;
        if (options & CBM_INIT)
          bs[i].bits.assign(bits, bits + size);
        else
          bs[i].bits.assign(size, 0);
        // The sum is taken from the stored copy while the lock is held; it stays 0 in the trace
        // when nothing was created.
        sum = checksum(bs[i].bits);
        hbm = HBITMAP(BitmapBase + i);
        break;
      }
    }
  }
  trace("GpiCreateBitmap hps=%u hbm=%u cx=%u cy=%u bitcount=%u bytes=%u sum=%u", hps, hbm,
        header ? header->cx : 0, header ? header->cy : 0, header ? header->cBitCount : 0, size,
        sum);
  return hbm;
}

BOOL GpiQueryBitmapInfoHeader(HBITMAP hbm, BITMAPINFOHEADER2* header) {
  std::lock_guard<std::mutex> g(pmLock());
  Bitmap* b = bitmapOf(hbm);
  if (!b || !header) return FALSE;
  *header = b->header;
  return TRUE;
}

BOOL GpiDeleteBitmap(HBITMAP hbm) {
  BOOL ok = FALSE;
  {
    std::lock_guard<std::mutex> g(pmLock());
    if (Bitmap* b = bitmapOf(hbm)) {
      b->used = false;
      b->bits.clear();
      // The slot lives as long as the process, so clear() alone would leave the pixel memory
      // reserved in it.
      b->bits.shrink_to_fit();
      ok = TRUE;
    }
  }
  trace("GpiDeleteBitmap hbm=%u ok=%u", hbm, ok);
  return ok;
}

BOOL WinDrawBitmap(HPS hps, HBITMAP hbm, const RECTL* source, const POINTL* destination,
                   LONG foreground, LONG background, ULONG fl) {
  BOOL ok;
  ULONG cx = 0, cy = 0;
  HWND hwnd = 0;
  {
    std::lock_guard<std::mutex> g(pmLock());
    Bitmap* b = bitmapOf(hbm);
    PresentationSpace* p = spaceOf(hps);
    ok = b && p && destination ? TRUE : FALSE;
    // Size and window are copied out under the lock because b and p must not be used after it is
    // released for the trace.
    if (b) cx = b->header.cx, cy = b->header.cy;
    if (p) hwnd = p->hwnd;
  }
  trace("WinDrawBitmap hps=%u hwnd=%u hbm=%u src=%s x=%d y=%d cx=%u cy=%u fore=%d back=%d fl=%u "
        "ok=%u",
        hps, hwnd, hbm, source ? "rect" : "all", destination ? destination->x : 0,
        destination ? destination->y : 0, cx, cy, foreground, background, fl, ok);
  return ok;
}

uint32_t PmLiveBitmaps(void) {
  std::lock_guard<std::mutex> g(pmLock());
  uint32_t n = 0;
  for (auto& b : bitmaps()) n += b.used ? 1 : 0;
  return n;
}

}  // extern "C"
