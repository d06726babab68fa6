// TIFF PackBits: decoder and encoder on hand-written code, offsets and
// limits, failures, and round trips.
#include <gtest/gtest.h>

#include "hex.h"
#include "imgcodec.h"

namespace {

// Checks PackBits code against fixed bytes, then feeds the encoder's output to the decoder. Both
// calls answer the number of bytes produced, -2 when the output does not fit; the decoder answers
// -1 for malformed code. A header byte h up to 127 announces h + 1 literal bytes, one above 128
// repeats the next byte 257 - h times, so FE 41 gives three 41s.
TEST(PackBitsDecode, HandWrittenCode) {
  struct Case {
    const char* name;
    std::string code;
    int32_t outOffset, outLimit;
    size_t buffer;
    int32_t result;
    std::string expect;
  } cases[] = {
      {"-128 is skipped", "80 02 41 42 43", 0, 3, 3, 3, "41 42 43"},
      {"repeat", "FE 41 00 42", 0, 4, 4, 4, "41 41 41 42"},
      {"longest repeat", "81 7A", 0, 128, 128, 128, std::string()},
      {"offset and limit from the start", "FF 41", 2, 4, 4, 2, "00 00 41 41"},
      {"repeat does not fit", "FD 41", 2, 4, 4, -2, "00 00 00 00"},
      {"literal does not fit, earlier output stays", "FF 41 01 42 43", 0, 3, 3, -2, "41 41 00"},
      {"repeat without its byte", "00 41 FF", 0, 4, 4, -1, "41 00 00 00"},
      {"literal longer than the code", "03 41 42", 0, 4, 4, -1, "00 00 00 00"},
      {"empty", "", 0, 1, 1, 0, "00"},
  };
  for (const auto& c : cases) {
    Bytes code = hex(c.code);
    Bytes out(c.buffer, 0);
    EXPECT_EQ(TIFFDecompressPackBitsData(code.data(), 0, int32_t(code.size()), out.data(),
                                         c.outOffset, c.outLimit),
              c.result)
        << c.name;
    if (!c.expect.empty()) {
      EXPECT_EQ(toHex(out), toHex(hex(c.expect))) << c.name;
    }
  }
  Bytes code = hex("EE EE 01 41 42");
  Bytes out(2);
  // The third argument is a length from the offset: 3 covers 01 41 42. As an end index it would
  // cut off the literals.
  EXPECT_EQ(TIFFDecompressPackBitsData(code.data(), 2, 3, out.data(), 0, 2), 2);  // code offset
  EXPECT_EQ(toHex(out), "41 42");
  // A negative output offset answers like output that does not fit, a negative code offset like
  // malformed code.
  EXPECT_EQ(TIFFDecompressPackBitsData(code.data(), 2, 3, out.data(), -1, 2), -2);
  EXPECT_EQ(TIFFDecompressPackBitsData(code.data(), -2, 3, out.data(), 0, 2), -1);
}

TEST(PackBitsEncode, HandWrittenCodeAndTheLimit) {
  Bytes distinct128(128);
  for (int i = 0; i < 128; ++i) distinct128[size_t(i)] = uint8_t(i);
  struct Case {
    Bytes in;
    Bytes code;
  } cases[] = {
      {hex("41 42 42 43"), hex("00 41 FF 42 00 43")},
      {Bytes(128, 0x41), hex("82 41 00 41")},
      {hex("41 41"), hex("FF 41")},
      {hex("41 42 43"), hex("02 41 42 43")},
  };
  // The encoder ends a literal at 127 bytes: 7E heads the values 0 to 126, then 00 heads the
  // single 127, 130 bytes in all. Runs end at 127 too, hence 82 41 00 41 for 128 equal bytes.
  Bytes last(128);
  last[0] = 0x7E;
  std::copy(distinct128.begin(), distinct128.begin() + 127, last.begin() + 1);
  last.push_back(0x00);
  last.push_back(127);
  for (auto& c : cases) {
    // Output starts at index 1 and the limit counts from the buffer's start, so the full size fits
    // exactly and one less must fail.
    Bytes code(c.code.size() + 1, 0xEE);
    ASSERT_EQ(TIFFCompressPackBitsData(c.in.data(), 0, int32_t(c.in.size()), code.data(), 1,
                                       int32_t(code.size())),
              int32_t(c.code.size()));
    EXPECT_EQ(toHex(Bytes(code.begin() + 1, code.end())), toHex(c.code));
    EXPECT_EQ(TIFFCompressPackBitsData(c.in.data(), 0, int32_t(c.in.size()), code.data(), 1,
                                       int32_t(code.size()) - 1),
              -2)
        << toHex(c.code);
  }
  Bytes code(last.size());
  ASSERT_EQ(TIFFCompressPackBitsData(distinct128.data(), 0, 128, code.data(), 0,
                                     int32_t(code.size())),
            int32_t(last.size()));
  EXPECT_EQ(code, last);
}

TEST(PackBitsRoundTrip, LinesOfEveryKind) {
  std::mt19937 rng(99);
  for (int trial = 0; trial < 300; ++trial) {
    Bytes in = testLine(rng, 1 + rng() % 900, int(rng() % 5), (rng() & 1) ? 256 : 2);
    // A single between two pairs costs two bytes, so 2n always suffices.
    Bytes code(2 * in.size());
    // n becomes the decoder's input length, so an error code has to stop the test first.
    int32_t n = TIFFCompressPackBitsData(in.data(), 0, int32_t(in.size()), code.data(), 0,
                                         int32_t(code.size()));
    ASSERT_GT(n, 0) << trial;
    Bytes out(in.size());
    ASSERT_EQ(TIFFDecompressPackBitsData(code.data(), 0, n, out.data(), 0, int32_t(out.size())),
              int32_t(in.size()));
    ASSERT_EQ(out, in) << trial;
  }
}

}  // namespace
