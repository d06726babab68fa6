// The checks of the splash bitmap file, and loading it into a bitmap.
#include <gtest/gtest.h>

#include "common/bytes.h"
#include "launcher.h"
#include "test_files.h"

namespace {

// The damaged files mostly start from a valid one and break a single rule, so a wrong acceptance
// points to the check that failed. Fields are patched at their file offsets: 2 the file size, 10
// the bits offset, 14 the header size, then for the 40-byte header 18 width, 22 height, 26 planes
// and 28 bit count.
TEST(SplashBitmap, ChecksEveryFieldItReliesOn) {
  using Bytes = std::vector<uint8_t>;
  // A valid 5 x 3 file has 16-byte rows, so 48 bytes of pixels from offset 54 and 102 bytes in
  // all. Moving the bits to 58 makes them end at 106, past the end. Where a file is cut to 25
  // bytes, its size field is rewritten to match, so that the length and not the size field is what
  // is wrong.
  struct Case {
    const char* what;
    // A lambda without captures converts to this plain pointer, and each case builds its own
    // bytes.
    Bytes (*make)();
    bool ok;
  } cases[] = {
      {"40-byte header", [] { return vmt::bitmapFile(5, 3); }, true},
      {"12-byte header", [] { return vmt::bitmapFile(5, 3, true); }, true},
      {"empty", [] { return Bytes{}; }, false},
      {"only BM and a size", [] { Bytes b{'B', 'M', 6, 0, 0, 0}; return b; }, false},
      {"shorter than the smallest header",
       [] { Bytes b = vmt::bitmapFile(1, 1, true); b.resize(25); kov::writeLe32(&b[2], 25); return b; },
       false},
      {"not BM", [] { Bytes b = vmt::bitmapFile(5, 3); b[1] = 'A'; return b; }, false},
      {"size field too big",
       [] { Bytes b = vmt::bitmapFile(5, 3); kov::writeLe32(&b[2], uint32_t(b.size() + 1)); return b; },
       false},
      {"size field too small",
       [] { Bytes b = vmt::bitmapFile(5, 3); kov::writeLe32(&b[2], uint32_t(b.size() - 1)); return b; },
       false},
      {"bits offset past the end",
       [] { Bytes b = vmt::bitmapFile(5, 3); kov::writeLe32(&b[10], uint32_t(b.size() + 100)); return b; },
       false},
      {"bits run past the end",
       [] { Bytes b = vmt::bitmapFile(5, 3); kov::writeLe32(&b[10], 14 + 40 + 4); return b; }, false},
      {"bits offset inside the header",
       [] { Bytes b = vmt::bitmapFile(5, 3); kov::writeLe32(&b[10], 20); return b; }, false},
      {"unknown header size", [] { Bytes b = vmt::bitmapFile(5, 3); kov::writeLe32(&b[14], 41); return b; },
       false},
      {"header past the end",
       [] { Bytes b = vmt::bitmapFile(1, 1, true); kov::writeLe32(&b[14], 124); return b; }, false},
      {"zero width", [] { Bytes b = vmt::bitmapFile(5, 3); kov::writeLe32(&b[18], 0); return b; }, false},
      {"top-down (negative) height",
       [] { Bytes b = vmt::bitmapFile(5, 3); kov::writeLe32(&b[22], uint32_t(-3)); return b; }, false},
      {"no planes", [] { Bytes b = vmt::bitmapFile(5, 3); kov::writeLe16(&b[26], 0); return b; }, false},
      {"odd bit count", [] { Bytes b = vmt::bitmapFile(5, 3); kov::writeLe16(&b[28], 7); return b; },
       false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Bytes b = k.make();
    BITMAPINFOHEADER2 h{};
    uint32_t offset = 0;
    EXPECT_EQ(parseSplashBitmap(b.data(), b.size(), &h, &offset), k.ok);
    if (k.ok) {
      // The 12-byte header stores 16-bit sizes, yet the same wide fields must be filled in for
      // both header forms.
      EXPECT_EQ(h.cx, 5u);
      EXPECT_EQ(h.cy, 3u);
      EXPECT_EQ(h.cBitCount, 24u);
      // The bits follow the header directly: at 54 after a 40-byte header and at 26 after a
      // 12-byte one.
      EXPECT_EQ(offset, 14u + h.cbFix);
    }
  }
}

TEST(SplashBitmap, LoadsAFileIntoABitmapOrAnswersZero) {
  vmt::TempDir dir;
  std::string good = dir / "good.bmp";
  vmt::writeBytes(good, vmt::bitmapFile(7, 4));
  std::string bad = dir / "bad.bmp";
  auto b = vmt::bitmapFile(7, 4);
  // A 7 x 4 file has 24-byte rows and 150 bytes in all; here 149 remain.
  b.resize(b.size() - 1);  // the size field now exceeds the length
  vmt::writeBytes(bad, b);
  // Taken before the first load, so the comparison at the end covers the successful load as well
  // as the failed ones.
  uint32_t live = PmLiveBitmaps();

  setSplashBitmapFile(good);
  HBITMAP hbm = loadSplashBitmap(0);
  ASSERT_NE(hbm, 0u);
  BITMAPINFOHEADER2 h{};
  ASSERT_TRUE(GpiQueryBitmapInfoHeader(hbm, &h));
  EXPECT_EQ(h.cx, 7u);
  EXPECT_EQ(h.cy, 4u);
  // The caller owns the loaded bitmap; without this the live count would end one too high.
  GpiDeleteBitmap(hbm);

  // A damaged file, a missing one, a folder and an empty name must all give 0 and leave no bitmap
  // behind.
  for (const std::string& f : {bad, dir / "missing.bmp", dir.path, std::string()}) {
    SCOPED_TRACE(f);
    setSplashBitmapFile(f);
    EXPECT_EQ(loadSplashBitmap(0), 0u);
  }
  EXPECT_EQ(PmLiveBitmaps(), live);
  // The file name is kept between calls, so it is cleared before the temporary folder goes away.
  setSplashBitmapFile("");
}

}  // namespace
