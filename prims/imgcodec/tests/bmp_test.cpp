// BMP RLE8 and RLE4: the encoders against hand-written code, the decoders on
// hand-written streams (good and malformed), and round trips of many lines.
#include <gtest/gtest.h>

#include "hex.h"
#include "imgcodec.h"

namespace {

using Encoder = int32_t (*)(const uint8_t*, int32_t, uint8_t*, int32_t);
using Decoder = int32_t (*)(const uint8_t*, int32_t, int32_t, uint8_t*, int32_t);

Bytes encode(Encoder fn, const Bytes& line, bool endOfBitmap) {
  Bytes code(2 * line.size() + 2, 0xEE);
  int32_t n = fn(line.data(), int32_t(line.size()), code.data(), endOfBitmap ? 1 : 0);
  EXPECT_GE(n, 2);
  EXPECT_LE(size_t(n), code.size()) << "worst-case room exceeded";
  code.resize(size_t(n));
  return code;
}

Bytes repeat(size_t n, uint8_t v) { return Bytes(n, v); }
// Values wrap after 255, but neighbours still differ, so the result holds no run at any length. Up
// to n = 256 no value occurs twice.
Bytes distinct(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i);
  return b;
}

// An absolute run starts with 00 and a count, and the counts 0, 1 and 2 are taken by end of line,
// end of bitmap and delta. Two distinct bytes therefore become two runs of one, while three can
// become 00 03 41 42 43. An odd number of bytes is followed by a 00 pad, which keeps the next code
// on an even offset.
TEST(BmpEncode, Rle8WritesTheHandWrittenCode) {
  struct Case {
    const char* name;
    Bytes line;
    bool end;
    std::string code;
  } cases[] = {
      {"empty", {}, true, "00 01"},
      {"one byte", hex("41"), true, "01 41 00 01"},
      {"two distinct", hex("41 42"), false, "01 41 01 42 00 00"},
      {"three distinct", hex("41 42 43"), true, "00 03 41 42 43 00 00 01"},
      {"stretch then run", hex("41 42 43 44 44"), true, "00 03 41 42 43 00 02 44 00 01"},
      {"even stretch has no pad", hex("41 42 43 44 45 45"), true, "00 04 41 42 43 44 02 45 00 01"},
      {"run then single", hex("41 41 41 42"), true, "03 41 01 42 00 01"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(toHex(encode(BMPCompressRLE8Data, c.line, c.end)), toHex(hex(c.code))) << c.name;

  // 300 copies: a run of 255 and one of 45.
  EXPECT_EQ(toHex(encode(BMPCompressRLE8Data, repeat(300, 0x7A), true)), "FF 7A 2D 7A 00 01");
  // 256 distinct bytes: an absolute run of 255 with its pad, then 01 and the last.
  Bytes c = encode(BMPCompressRLE8Data, distinct(256), true);
  // The terms are the 00 FF header, 255 literal bytes, the pad, a run of one and the end marker,
  // 262 bytes in all. It is an ASSERT because the lines below index into c and would read past a
  // shorter result.
  ASSERT_EQ(c.size(), 2u + 255 + 1 + 2 + 2);
  EXPECT_EQ(c[0], 0x00);
  EXPECT_EQ(c[1], 0xFF);
  EXPECT_EQ(c[257], 0x00);  // pad
  EXPECT_EQ(toHex(Bytes(c.begin() + 258, c.end())), "01 FF 00 01");
}

// Each input byte holds two pixels, so the counts in the code are twice the byte counts. Two bytes
// make an absolute run of 4 pixels, already above the reserved counts, where RLE8 needs three. The
// largest even count is 254, so 200 equal bytes (400 pixels) split into FE (254 pixels, 127 bytes)
// and 92 (146 pixels, 73 bytes).
TEST(BmpEncode, Rle4WritesPixelCounts) {
  EXPECT_EQ(toHex(encode(BMPCompressRLE4Data, hex("41 42"), true)), "00 04 41 42 00 01");
  EXPECT_EQ(toHex(encode(BMPCompressRLE4Data, hex("41"), true)), "02 41 00 01");
  EXPECT_EQ(toHex(encode(BMPCompressRLE4Data, hex("41 42 43"), false)), "00 06 41 42 43 00 00 00");
  EXPECT_EQ(toHex(encode(BMPCompressRLE4Data, repeat(200, 0x3C), true)), "FE 3C 92 3C 00 01");
  // 128 distinct bytes: a stretch of 127 (254 pixels, odd: pad), then one.
  Bytes c = encode(BMPCompressRLE4Data, distinct(128), true);
  // The pad depends on the number of literal bytes, not of pixels: 127 bytes are odd, so one 00
  // follows at index 129 and the last run starts at 130.
  ASSERT_EQ(c.size(), 2u + 127 + 1 + 2 + 2);
  EXPECT_EQ(c[1], 254);
  EXPECT_EQ(toHex(Bytes(c.begin() + 130, c.end())), "02 7F 00 01");
}

// The stride and the buffer size count bytes for both decoders, even where RLE4 code counts
// pixels. The expected results are 0 for success, -1 when the code stops in the middle of an item,
// -2 when a position or a run leaves the pixel buffer, and -3 for an odd RLE4 count.
struct DecodeCase {
  const char* name;
  Decoder fn;
  std::string code;
  int32_t stride;
  size_t pixels;
  int32_t result;
  std::string expect;  // the whole pixel buffer afterwards (zero-filled before)
};

TEST(BmpDecode, HandWrittenStreams) {
  // Positions run on through the buffer, so a run or a delta may pass the end of a row; only the
  // end of the buffer stops it. In the RLE4 delta case, 4 pixels right and 1 row down from the
  // start is 1 x 4 + 4 / 2 = byte 6. A delta landing exactly on the buffer size fails as well,
  // while code that simply stops between two items succeeds.
  const DecodeCase cases[] = {
      {"rows", BMPDecompressRLE8Data, "03 41 00 00 02 42 00 01", 4, 8, 0,
       "41 41 41 00 42 42 00 00"},
      {"end of line after the last row", BMPDecompressRLE8Data, "03 41 00 00 02 42 00 00", 4, 8,
       -2, "41 41 41 00 42 42 00 00"},
      {"run flows into the next row", BMPDecompressRLE8Data, "06 41 00 01", 4, 8, 0,
       "41 41 41 41 41 41 00 00"},
      {"delta past the row width", BMPDecompressRLE8Data, "00 02 05 00 01 43 00 01", 4, 8, 0,
       "00 00 00 00 00 43 00 00"},
      {"absolute run skips its pad", BMPDecompressRLE8Data, "00 03 41 42 43 00 01 44 00 01", 4, 8,
       0, "41 42 43 44 00 00 00 00"},
      {"code ends without end of bitmap", BMPDecompressRLE8Data, "02 41", 4, 8, 0,
       "41 41 00 00 00 00 00 00"},
      {"run too long keeps what came before", BMPDecompressRLE8Data, "04 41 05 42", 4, 8, -2,
       "41 41 41 41 00 00 00 00"},
      {"absolute run too long for the buffer", BMPDecompressRLE8Data, "06 41 00 03 41 42 43 00",
       4, 8, -2, "41 41 41 41 41 41 00 00"},
      {"absolute run longer than the code", BMPDecompressRLE8Data, "00 05 41 42", 4, 8, -1,
       "00 00 00 00 00 00 00 00"},
      {"code ends inside a pair", BMPDecompressRLE8Data, "02 41 00", 4, 8, -1,
       "41 41 00 00 00 00 00 00"},
      {"code ends inside a delta", BMPDecompressRLE8Data, "00 02 01", 4, 8, -1,
       "00 00 00 00 00 00 00 00"},
      {"delta at the end of the buffer", BMPDecompressRLE8Data, "00 02 00 02", 4, 8, -2,
       "00 00 00 00 00 00 00 00"},
      {"rle4 runs and rows", BMPDecompressRLE4Data, "04 12 00 00 02 34 00 01", 3, 6, 0,
       "12 12 00 34 00 00"},
      {"rle4 absolute run", BMPDecompressRLE4Data, "00 04 56 78 00 01", 3, 6, 0,
       "56 78 00 00 00 00"},
      {"rle4 odd absolute run pads", BMPDecompressRLE4Data, "00 06 56 78 9A 00 02 11 00 01", 8, 8,
       0, "56 78 9A 11 00 00 00 00"},
      {"rle4 delta counts pixels", BMPDecompressRLE4Data, "00 02 04 01 02 AB 00 01", 4, 8, 0,
       "00 00 00 00 00 00 AB 00"},
      {"rle4 odd run refused before writing", BMPDecompressRLE4Data, "03 12", 4, 8, -3,
       "00 00 00 00 00 00 00 00"},
      {"rle4 odd absolute run refused", BMPDecompressRLE4Data, "00 03 12 30", 4, 8, -3,
       "00 00 00 00 00 00 00 00"},
      {"rle4 run too long", BMPDecompressRLE4Data, "0A 12", 4, 4, -2, "00 00 00 00"},
  };
  for (const DecodeCase& c : cases) {
    Bytes code = hex(c.code);
    Bytes pixels(c.pixels, 0);  // sized exactly: an overrun shows under ASan
    EXPECT_EQ(c.fn(code.data(), int32_t(code.size()), c.stride, pixels.data(),
                   int32_t(pixels.size())),
              c.result)
        << c.name;
    // The buffer is compared after failures too: items before the bad one stay written, and the
    // bad one leaves no partial output.
    EXPECT_EQ(toHex(pixels), toHex(hex(c.expect))) << c.name;
  }
}

TEST(BmpDecode, RefusesNegativeSizesAndHugeRowPositions) {
  // The code opens with an end of line, so the stride enters the position before the first pixel
  // is written. With a stride of -4, row 1 would begin 4 bytes before the buffer.
  Bytes code = hex("00 00 01 41 00 01");
  Bytes pixels(8, 0);
  for (Decoder fn : {BMPDecompressRLE8Data, BMPDecompressRLE4Data}) {
    EXPECT_EQ(fn(code.data(), -1, 4, pixels.data(), 8), -1);
    EXPECT_EQ(fn(code.data(), 6, -4, pixels.data(), 8), -2);
    EXPECT_EQ(fn(code.data(), 6, 4, pixels.data(), -8), -2);
    // row x stride beyond 32 bits must not wrap back into the buffer.
    Bytes far = hex("00 02 00 FF 00 02 00 FF 02 41");
    // The first delta already leads to 255 x 2147483647 = 547608329985, far above 32 bits. Cut to
    // 32 signed bits, row 510 after the second delta would come out as -510, which a check against
    // the upper end alone would let through.
    EXPECT_EQ(fn(far.data(), int32_t(far.size()), 0x7FFFFFFF, pixels.data(), 8), -2);
  }
  // Both decoders shared this one buffer, so a single look at the end shows that none of the
  // refused calls wrote to it.
  EXPECT_EQ(toHex(pixels), "00 00 00 00 00 00 00 00");
}

// Lines encoded one after the other (end of line, then end of bitmap after
// the last) decode back to the same rows.
TEST(BmpRoundTrip, ManyLinesOfEveryKind) {
  std::mt19937 rng(1234);
  struct Codec {
    Encoder enc;
    Decoder dec;
  } codecs[] = {{BMPCompressRLE8Data, BMPDecompressRLE8Data},
                {BMPCompressRLE4Data, BMPDecompressRLE4Data}};
  for (const Codec& codec : codecs) {
    for (int trial = 0; trial < 200; ++trial) {
      // Widths up to 700 bytes go well past the longest single run of either codec, so long runs
      // and stretches must be split and joined again.
      const size_t width = 1 + rng() % 700, rows = 1 + rng() % 4;
      Bytes image, code;
      for (size_t r = 0; r < rows; ++r) {
        // With only 3 values even the noise lines contain chance repeats, which mixes short runs
        // with literal stretches.
        Bytes line = testLine(rng, width, int(rng() % 5), (rng() & 1) ? 256 : 3);
        Bytes c = encode(codec.enc, line, r + 1 == rows);
        image.insert(image.end(), line.begin(), line.end());
        code.insert(code.end(), c.begin(), c.end());
      }
      // The stride equals the line width, so a row's last byte already brings the position to the
      // start of the next row. The end of line that follows must not skip a further row.
      Bytes out(image.size(), 0);
      ASSERT_EQ(codec.dec(code.data(), int32_t(code.size()), int32_t(width), out.data(),
                          int32_t(out.size())),
                0)
          << "trial " << trial;
      ASSERT_EQ(out, image) << "trial " << trial;
    }
  }
}

}  // namespace
