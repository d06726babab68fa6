// PCX: the run-length decoder and encoder on hand-written code, clipping and
// limits, round trips, and the colour plane conversions (buffers sized
// exactly, so that a read or write past them shows under ASan).
#include <gtest/gtest.h>

#include <memory>

#include "hex.h"
#include "imgcodec.h"

namespace {

// Each case is a short code traced by hand. A byte of C0 or above holds a run count in its low six
// bits and the next byte is the value to repeat; a lower byte stands for itself. C3 41 gives 41 41
// 41.
TEST(PcxDecode, HandWrittenCode) {
  struct Case {
    const char* name;
    std::string code;
    // pixelsLength is an end position counted from the start of the buffer, not from pixelsOffset:
    // with offset 1, stride 4 and length 9 the lines start at 1 and 5, and bytes 0, 4 and 8 stay
    // zero.
    int32_t codeOffset, lineBytes, pixelsOffset, pixelsLength, stride, lines;
    size_t buffer;
    // Bytes of code consumed, counted from codeOffset, or -1 when the code runs out before the
    // lines are complete. Clipping does not lower it: C5 41 into three bytes still answers 2.
    int32_t result;
    std::string expect;
  } cases[] = {
      {"two lines", "C3 41 42 43 44", 0, 3, 0, 6, 3, 2, 6, 5, "41 41 41 42 43 44"},
      {"stride and offset place the lines", "C3 41 42 43 44", 0, 3, 1, 9, 4, 2, 9, 5,
       "00 41 41 41 00 42 43 44 00"},
      {"code offset", "99 99 C2 41", 2, 2, 0, 2, 2, 1, 2, 2, "41 41"},
      {"a run past the line end never completes it", "C5 41 C3 42", 0, 4, 0, 8, 4, 2, 8, -1,
       "41 41 41 41 41 42 42 42"},
      {"clipped at pixelsLength", "C5 41", 0, 5, 0, 3, 5, 1, 3, 2, "41 41 41"},
      {"a single byte past the limit is dropped", "41 42 43", 0, 3, 0, 2, 3, 1, 2, 3, "41 42"},
      {"second line dropped past the limit", "C2 41 C2 42", 0, 2, 0, 2, 2, 2, 2, 4, "41 41"},
      {"count without value", "41 C3", 0, 2, 0, 2, 2, 1, 2, -1, "41 00"},
      {"count of zero writes nothing", "C0 41 42 43", 0, 2, 0, 2, 2, 1, 2, 4, "42 43"},
      {"code ends before the lines", "C2 41", 0, 2, 0, 4, 2, 2, 4, -1, "41 41 00 00"},
      {"no lines", "C2 41", 0, 2, 0, 2, 2, 0, 2, 0, "00 00"},
  };
  for (const auto& c : cases) {
    Bytes code = hex(c.code);
    Bytes pixels(c.buffer, 0);
    EXPECT_EQ(PCXDecompressData(code.data(), c.codeOffset, int32_t(code.size()) - c.codeOffset,
                                c.lineBytes, pixels.data(), c.pixelsOffset, c.pixelsLength,
                                c.stride, c.lines),
              c.result)
        << c.name;
    EXPECT_EQ(toHex(pixels), toHex(hex(c.expect))) << c.name;
  }
}

TEST(PcxDecode, RefusesBadSizesAndNeverWritesOutsideTheBuffer) {
  Bytes code = hex("C3 41");
  Bytes pixels(4, 0);
  EXPECT_EQ(PCXDecompressData(code.data(), -1, 2, 3, pixels.data(), 0, 4, 3, 1), -1);
  EXPECT_EQ(PCXDecompressData(code.data(), 0, -2, 3, pixels.data(), 0, 4, 3, 1), -1);
  EXPECT_EQ(PCXDecompressData(code.data(), 0, 2, 0, pixels.data(), 0, 4, 3, 1), -1);
  // A negative pixel offset or stride only drops what falls below 0.
  EXPECT_EQ(PCXDecompressData(code.data(), 0, 2, 3, pixels.data(), -2, 4, 3, 1), 2);
  EXPECT_EQ(toHex(pixels), "41 00 00 00");
  Bytes two = hex("C2 41 C2 42");
  // The first line lands on bytes 2 and 3. The stride then takes the second far below 0, so 42 42
  // is dropped while its code still counts towards the 4. The 41 in byte 0 is left from the call
  // before.
  EXPECT_EQ(PCXDecompressData(two.data(), 0, 4, 2, pixels.data(), 2, 4, -0x7FFFFFFF, 2), 4);
  EXPECT_EQ(toHex(pixels), "41 00 41 41");
}

// A count holds at most 63, so 64 equal bytes become FF 41 and a lone 41, and 130 become runs of
// 63, 63 and 4. A lone byte of C0 or above needs a count of 1 in front, or the decoder would take
// it for a count; BF stands alone.
TEST(PcxEncode, HandWrittenCodeAndTheLimit) {
  struct Case {
    Bytes line;
    std::string code;
  } cases[] = {
      {Bytes(64, 0x41), "FF 41 41"},
      {hex("C5"), "C1 C5"},
      {hex("41 41 42"), "C2 41 42"},
      {Bytes(63, 0x10), "FF 10"},
      {Bytes(130, 0xD0), "FF D0 FF D0 C4 D0"},
      {hex("00 BF C0 FF"), "00 BF C1 C0 C1 FF"},
  };
  for (const auto& c : cases) {
    Bytes want = hex(c.code);
    // Sized so that the code ends exactly at the buffer's end; lowering the limit by one in the
    // second call is then enough to be refused.
    Bytes code(want.size() + 3, 0xEE);
    // Written from offset 3; the limit counts from the buffer's start.
    int32_t n = PCXCompressData(c.line.data(), 0, int32_t(c.line.size()), code.data(), 3,
                                int32_t(code.size()));
    ASSERT_EQ(n, int32_t(want.size())) << c.code;
    EXPECT_EQ(toHex(Bytes(code.begin() + 3, code.end())), c.code);
    // One byte less room: refused.
    EXPECT_EQ(PCXCompressData(c.line.data(), 0, int32_t(c.line.size()), code.data(), 3,
                              int32_t(code.size()) - 1),
              -2)
        << c.code;
  }
  Bytes line = hex("99 41 42");
  Bytes code(2);
  EXPECT_EQ(PCXCompressData(line.data(), 1, 2, code.data(), 0, 2), 2);  // line offset
  EXPECT_EQ(toHex(code), "41 42");
}

TEST(PcxRoundTrip, LinesOfEveryKind) {
  std::mt19937 rng(77);
  for (int trial = 0; trial < 300; ++trial) {
    const size_t width = 1 + rng() % 500, rows = 1 + rng() % 3;
    // Twice the pixel count is the worst case: a value of C0 or above that differs from its
    // neighbours costs two bytes.
    Bytes image, code(rows * width * 2);
    int32_t used = 0;
    for (size_t r = 0; r < rows; ++r) {
      Bytes line = testLine(rng, width, int(rng() % 5), (rng() & 1) ? 256 : 2);
      image.insert(image.end(), line.begin(), line.end());
      // One call per line keeps runs from crossing a line end, which the decoder would not accept
      // as completing the line. used is the next write offset and, after the loop, the code length
      // the decoder must consume.
      int32_t n = PCXCompressData(line.data(), 0, int32_t(width), code.data(), used,
                                  int32_t(code.size()));
      ASSERT_GT(n, 0);
      used += n;
    }
    Bytes out(image.size(), 0);
    ASSERT_EQ(PCXDecompressData(code.data(), 0, used, int32_t(width), out.data(), 0,
                                int32_t(out.size()), int32_t(width), int32_t(rows)),
              used);
    ASSERT_EQ(out, image) << "trial " << trial;
  }
}

TEST(PcxPlanes, RgbSplitAndMergeFollowTheOffsets) {
  Bytes pixels = hex("01 02 03 11 12 13 21 22 23");
  Bytes planes(9);
  // The three numbers are byte positions within a pixel, one for each output plane in turn. With
  // 2, 1, 0 the first plane takes 03 13 23.
  EXPECT_EQ(PCXSplitRGBData(pixels.data(), 3, 0, 1, 2, planes.data()), 0);
  EXPECT_EQ(toHex(planes), "01 11 21 02 12 22 03 13 23");
  EXPECT_EQ(PCXSplitRGBData(pixels.data(), 3, 2, 1, 0, planes.data()), 0);  // BGR order
  EXPECT_EQ(toHex(planes), "03 13 23 02 12 22 01 11 21");
  Bytes back(9, 0);
  EXPECT_EQ(PCXMergeRGBData(planes.data(), 3, back.data(), 2, 1, 0), 0);
  EXPECT_EQ(back, pixels);
}

TEST(PcxPlanes, FourPlaneSplitBitsAndPartialGroups) {
  // Pixels 0..7: plane p gets bit p of each pixel, first pixel in bit 7.
  Bytes pixels = hex("01 23 45 67");
  Bytes planes(4);
  // Bit 0 of the pixels 0 to 7 runs 01010101, which is 55; bit 1 gives 33 and bit 2 gives 0F. The
  // answer is the byte total over all four planes.
  EXPECT_EQ(PCXSplit4PlaneData(pixels.data(), 8, planes.data()), 4);
  EXPECT_EQ(toHex(planes), "55 33 0F 00");
  // 3 pixels in 2 bytes, sized exactly: the partial group reads no further.
  auto two = std::make_unique<uint8_t[]>(2);
  two[0] = 0xF8;
  two[1] = 0x10;
  Bytes p3(4, 0xEE);
  EXPECT_EQ(PCXSplit4PlaneData(two.get(), 3, p3.data()), 4);
  // pixels F, 8, 1 and the low nibble 0
  EXPECT_EQ(toHex(p3), "A0 80 80 C0");
  // 9 pixels: two bytes per plane.
  Bytes nine = hex("FF FF FF FF F0");
  Bytes p9(8);
  EXPECT_EQ(PCXSplit4PlaneData(nine.data(), 9, p9.data()), 8);
  EXPECT_EQ(toHex(p9), "FF 80 FF 80 FF 80 FF 80");
}

TEST(PcxPlanes, FourPlaneMergeStopsAtPixelBytes) {
  Bytes planes = hex("55 33 0F 00");
  auto out = std::make_unique<uint8_t[]>(3);  // exactly pixelBytes
  // The answer counts bytes consumed in each plane. Three pixel bytes hold six pixels, so one byte
  // per plane is enough and its last two pixels are dropped.
  EXPECT_EQ(PCXMerge4PlaneData(planes.data(), 3, 1, out.get()), 1);
  EXPECT_EQ(toHex(Bytes(out.get(), out.get() + 3)), "01 23 45");
  Bytes four(4, 0);
  EXPECT_EQ(PCXMerge4PlaneData(planes.data(), 0, 1, four.data()), 0);
  // Planes run out before pixelBytes: the answer is planeLength.
  Bytes many(12, 0xEE);
  EXPECT_EQ(PCXMerge4PlaneData(planes.data(), 12, 1, many.data()), 1);
  EXPECT_EQ(toHex(Bytes(many.begin(), many.begin() + 4)), "01 23 45 67");
  EXPECT_EQ(many[4], 0xEE);

  std::mt19937 rng(5);
  for (int32_t count : {1, 7, 8, 9, 16, 31, 640}) {
    const int32_t bytes = (count + 1) / 2, planeLength = (count + 7) / 8;
    Bytes px = testLine(rng, size_t(bytes), 0);
    if (count & 1) px.back() &= 0xF0;  // the nibble past the last pixel
    Bytes pl(size_t(4 * planeLength));
    ASSERT_EQ(PCXSplit4PlaneData(px.data(), count, pl.data()), 4 * planeLength);
    Bytes back(static_cast<size_t>(bytes));
    EXPECT_EQ(PCXMerge4PlaneData(pl.data(), bytes, planeLength, back.data()), planeLength);
    EXPECT_EQ(back, px) << count;
  }
}

}  // namespace
