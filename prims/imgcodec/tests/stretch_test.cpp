// stretchImage, flipCopyLine and flipScanLines: the pixel stepping for
// scaling (first onto first, last onto last), mirroring, bit and nibble
// positions that keep their neighbours, bounds, and every failure code and
// culprit.
#include <gtest/gtest.h>

#include <numeric>

#include "image_fixture.h"
#include "imgcodec.h"

namespace {

using oetk::Root;
using Bytes = std::vector<uint8_t>;

ObjectRef si(int32_t v) { return ry::makeSmallInteger(v); }

// Holds one image, context and set of descriptor classes per test. TearDown resets move mode
// because it is a global setting that one of the tests turns on.
class Stretch : public ::testing::Test {
 protected:
  oetk::TestImage t;
  VmContext* c = t.context;
  fixture::Classes k = fixture::makeClasses(c);
  void TearDown() override { OeSetMoveMode(0); }

  // The receiver is the source. Argument 1 is the target, 2 to 5 are the source's x, y, width and
  // height, and 6 to 9 the target's. rects gives those eight in order, and culprits are numbered
  // the same way.
  oetk::PrimResult stretch(ObjectRef from, ObjectRef to, std::vector<int32_t> rects) {
    std::vector<ObjectRef> args = {to};
    for (int32_t v : rects) args.push_back(si(v));
    return oetk::invokePrimitive(c, stretchImage, from, args, {});
  }
};

// Values start at 1 by default, so a pixel holds its index plus 1, and a 0 in a zero-filled target
// means that nothing was written there.
Bytes counting(size_t n, uint8_t first = 1) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), first);
  return b;
}

// The picks equal i * (from - 1) / (to - 1), rounded with halves up. For 8 onto 3 the step is 3.5,
// which gives 0, 4 and 7. A single target pixel leaves nothing to divide by and takes source pixel
// 0.
TEST_F(Stretch, StepsSourcePixelsFirstOntoFirstAndLastOntoLast) {
  struct Case {
    uint32_t from, to;
    Bytes picks;  // source index of each target pixel
  } cases[] = {
      {4, 8, {0, 0, 1, 1, 2, 2, 3, 3}},
      {8, 3, {0, 4, 7}},
      {2, 9, {0, 0, 0, 0, 1, 1, 1, 1, 1}},
      {5, 1, {0}},
      {1, 3, {0, 0, 0}},
      {3, 3, {0, 1, 2}},
  };
  for (const Case& cs : cases) {
    // Across a row, and down a column of one-pixel rows.
    Root rowFrom(c, fixture::makeImage(c, k, cs.from, 1, 8, cs.from, counting(cs.from)));
    Root rowTo(c, fixture::makeImage(c, k, cs.to, 1, 8, cs.to, Bytes(cs.to)));
    auto r = stretch(rowFrom, rowTo, {0, 0, int32_t(cs.from), 1, 0, 0, int32_t(cs.to), 1});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.answer, RY_TRUE);
    Bytes want;
    for (uint8_t i : cs.picks) want.push_back(uint8_t(i + 1));
    EXPECT_EQ(fixture::pixelsOf(rowTo), want) << cs.from << " onto " << cs.to;
    // A column one pixel wide with one byte per line has the same bytes as the row, so the same
    // expected result checks the vertical stepping.
    Root colFrom(c, fixture::makeImage(c, k, 1, cs.from, 8, 1, counting(cs.from)));
    Root colTo(c, fixture::makeImage(c, k, 1, cs.to, 8, 1, Bytes(cs.to)));
    ASSERT_TRUE(stretch(colFrom, colTo, {0, 0, 1, int32_t(cs.from), 0, 0, 1, int32_t(cs.to)}).ok);
    EXPECT_EQ(fixture::pixelsOf(colTo), want) << cs.from << " onto " << cs.to << " (rows)";
  }
}

TEST_F(Stretch, MirrorsAndNormalisesNegativeSizes) {
  // Source 3 x 2: 1 2 3 / 4 5 6; target 4 x 2 prefilled with 0xEE.
  struct Case {
    const char* name;
    std::vector<int32_t> rects;
    Bytes target;
  } cases[] = {
      {"plain copy at target x 1", {0, 0, 3, 1, 1, 1, 3, 1}, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 1, 2, 3}},
      {"target width -3 fills right to left", {0, 0, 3, 1, 4, 0, -3, 1},
       {0xEE, 3, 2, 1, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"target height -2 fills bottom to top", {0, 0, 2, 2, 0, 2, 2, -2}, {4, 5, 0xEE, 0xEE, 1, 2, 0xEE, 0xEE}},
      {"source width -2 takes the columns left of x", {3, 0, -2, 1, 0, 0, 2, 1},
       {3, 2, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
  };
  for (const auto& cs : cases) {
    Root from(c, fixture::makeImage(c, k, 3, 2, 8, 3, {1, 2, 3, 4, 5, 6}));
    // A new target for each case, filled with 0xEE, so that a pixel written outside the rectangle
    // shows up.
    Root to(c, fixture::makeImage(c, k, 4, 2, 8, 4, Bytes(8, 0xEE)));
    auto r = stretch(from, to, cs.rects);
    ASSERT_TRUE(r.ok) << cs.name;
    EXPECT_EQ(r.answer, RY_TRUE) << cs.name;
    EXPECT_EQ(fixture::pixelsOf(to), cs.target) << cs.name;
  }
}

TEST_F(Stretch, BitAndNibblePixelsKeepTheirNeighbours) {
  // 1 bit: source bits 1 0 1 1 onto target bits 2..5 of a byte of zeros and one of ones.
  for (uint8_t fill : {uint8_t(0x00), uint8_t(0xFF)}) {
    // 0xB0 holds 1011 in its top four bits. Moved to bits 2 to 5 that is 0x2C, and 0xC3 masks the
    // four neighbours. The fill of ones shows that a source 0 clears its target bit, giving 0xEF.
    Root from(c, fixture::makeImage(c, k, 4, 1, 1, 1, {0xB0}));
    Root to(c, fixture::makeImage(c, k, 8, 1, 1, 1, {fill}));
    ASSERT_TRUE(stretch(from, to, {0, 0, 4, 1, 2, 0, 4, 1}).ok);
    EXPECT_EQ(fixture::pixelsOf(to)[0], uint8_t((fill & 0xC3) | 0x2C)) << int(fill);
  }
  // 4 bits: source nibbles 1 2 3 mirrored onto target nibbles 1..3 of AB CD.
  Root from(c, fixture::makeImage(c, k, 3, 1, 4, 2, {0x12, 0x30}));
  Root to(c, fixture::makeImage(c, k, 4, 1, 4, 2, {0xAB, 0xCD}));
  // Target x 4 with width -3 covers nibbles 1 to 3, which receive 3 2 1. Nibble A shares its byte
  // with the first of them and must survive, hence A3 21.
  ASSERT_TRUE(stretch(from, to, {0, 0, 3, 1, 4, 0, -3, 1}).ok);
  EXPECT_EQ(fixture::pixelsOf(to), (Bytes{0xA3, 0x21}));
}

TEST_F(Stretch, WidePixelsMoveWhole) {
  // 16 bits from source x 1 onto target x 1: bytes 2 and 3.
  Root from16(c, fixture::makeImage(c, k, 2, 1, 16, 4, {1, 2, 3, 4}));
  Root to16(c, fixture::makeImage(c, k, 2, 1, 16, 4, Bytes(4, 0)));
  ASSERT_TRUE(stretch(from16, to16, {1, 0, 1, 1, 1, 0, 1, 1}).ok);
  EXPECT_EQ(fixture::pixelsOf(to16), (Bytes{0, 0, 3, 4}));
  // 24 bits, one pixel stretched over two.
  Root from24(c, fixture::makeImage(c, k, 1, 1, 24, 3, {7, 8, 9}));
  Root to24(c, fixture::makeImage(c, k, 2, 1, 24, 6, Bytes(6, 0)));
  ASSERT_TRUE(stretch(from24, to24, {0, 0, 1, 1, 0, 0, 2, 1}).ok);
  EXPECT_EQ(fixture::pixelsOf(to24), (Bytes{7, 8, 9, 7, 8, 9}));
}

TEST_F(Stretch, RectanglesOutsideAnswerFalseAndTouchNothing) {
  Root from(c, fixture::makeImage(c, k, 3, 2, 8, 3, {1, 2, 3, 4, 5, 6}));
  Root to(c, fixture::makeImage(c, k, 4, 2, 8, 4, Bytes(8, 0xEE)));
  // Unlike putImage, which checks only the source, both rectangles must lie inside their images. A
  // rectangle that does not fit is not clipped: the whole copy is given up and the answer is
  // false.
  const std::vector<int32_t> outside[] = {
      {1, 0, 3, 1, 0, 0, 1, 1},           // one pixel past the source's right edge
      {0, 1, 1, 2, 0, 0, 1, 1},           // past the source's bottom
      {0, 0, 1, 1, 3, 0, 2, 1},           // past the target's right edge
      {0, 0, 1, 1, 0, 0, -1, 1},          // mirrored target left of 0
      {-1, 0, 1, 1, 0, 0, 1, 1},          // negative origin
      {0, 0, ry::SmallIntegerMin, 1, 0, 0, 1, 1},  // most negative SmallInteger width
      {0, 0, 1, 1, 0, 0, 1, INT32_MAX},   // target height beyond everything
  };
  for (const auto& rect : outside) {
    auto r = stretch(from, to, rect);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.answer, RY_FALSE) << rect[0] << "," << rect[2] << "," << rect[4];
  }
  // The most negative 32-bit sizes (one-word large integers) do not wrap.
  Root most(c, oetk::makeLargeInteger(c, INT32_MIN));
  // Index 3 is the source width and index 7 the target width, since the target image comes first
  // in the list.
  for (size_t at : {size_t(3), size_t(7)}) {
    std::vector<ObjectRef> args = {to, si(0), si(0), si(1), si(1), si(0), si(0), si(1), si(1)};
    args[at] = most;
    auto r = oetk::invokePrimitive(c, stretchImage, from, args, {});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.answer, RY_FALSE) << at;
  }
  EXPECT_EQ(fixture::pixelsOf(to), Bytes(8, 0xEE));
  // Empty rectangles copy nothing and answer true.
  for (const std::vector<int32_t>& rect : {std::vector<int32_t>{0, 0, 0, 1, 0, 0, 2, 1},
                                           std::vector<int32_t>{0, 0, 2, 1, 0, 0, 0, 1}}) {
    // An empty source or an empty target is enough for true. With a source width of 0 there is no
    // pixel to read, so the two target pixels stay as they were.
    auto r = stretch(from, to, rect);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.answer, RY_TRUE);
  }
  EXPECT_EQ(fixture::pixelsOf(to), Bytes(8, 0xEE));
}

TEST_F(Stretch, FailureCodesAndCulprits) {
  Root eight(c, fixture::makeImage(c, k, 2, 1, 8, 2, {1, 2}));
  Root sixteen(c, fixture::makeImage(c, k, 2, 1, 16, 4, {1, 2, 3, 4}));
  Root wide(c, fixture::makeImage(c, k, 1, 1, 32, 4, {1, 2, 3, 4}));
  Root wide2(c, fixture::makeImage(c, k, 1, 1, 32, 4, {0, 0, 0, 0}));
  Root text(c, oetk::makeString(c, "x"));
  // Two lines of 2 bytes need 4, and there are 3. The descriptor passed as the target fails with
  // culprit 1, where a bad receiver gives 0.
  Root tooSmall(c, fixture::makeImage(c, k, 2, 2, 8, 2, {1, 2, 3}));
  struct Case {
    const char* name;
    ObjectRef from, to;
    int arg;
    ObjectRef with;
    int32_t code, culprit;
  } cases[] = {
      {"receiver not a descriptor", text, eight, 0, 0, 1, 0},
      {"target not a descriptor", eight, text, 0, 0, 1, 1},
      {"target pixel data too small", eight, tooSmall, 0, 0, 11, 1},
      {"depths differ", eight, sixteen, 0, 0, 4, 1},
      {"depth 32", wide, wide2, 0, 0, 4, 1},
      {"argument 2", eight, eight, 2, text, 1, 2},
      {"argument 9", eight, eight, 9, text, 1, 9},
  };
  for (const auto& cs : cases) {
    // The target is in front, so case argument 2 is the source x and argument 9 the target height.
    std::vector<ObjectRef> args = {cs.to, si(0), si(0), si(1), si(1), si(0), si(0), si(1), si(1)};
    if (cs.arg) args[size_t(cs.arg - 1)] = cs.with;
    auto r = oetk::invokePrimitive(c, stretchImage, cs.from, args, {});
    EXPECT_FALSE(r.ok) << cs.name;
    EXPECT_EQ(r.code, cs.code) << cs.name;
    EXPECT_EQ(r.culprit, cs.culprit) << cs.name;
  }
  // Depth 32 with an empty target is not refused.
  auto r = stretch(wide, wide2, {0, 0, 1, 1, 0, 0, 0, 1});
  // Emptiness is decided before the depth is looked at; the same pair with a target height of 1
  // fails with code 4 in the table above.
  EXPECT_TRUE(r.ok);
  std::vector<ObjectRef> eightArgs(8, si(0));
  auto w = oetk::invokePrimitive(c, stretchImage, eight, eightArgs, {});
  EXPECT_FALSE(w.ok);
  EXPECT_EQ(w.code, 17);
  EXPECT_EQ(w.culprit, -1);
}

TEST_F(Stretch, WorksInMoveMode) {
  OeSetMoveMode(1);
  Root from(c, fixture::makeImage(c, k, 2, 2, 8, 2, {1, 2, 3, 4}));
  Root to(c, fixture::makeImage(c, k, 4, 4, 8, 4, Bytes(16, 0)));
  auto r = stretch(from, to, {0, 0, 2, 2, 0, 0, 4, 4});
  ASSERT_TRUE(r.ok);
  // The target is read through the reference reported after the call, not the one passed in,
  // because the object may have moved meanwhile. Along each axis 2 pixels onto 4 pick 0 0 1 1.
  EXPECT_EQ(fixture::pixelsOf(r.argumentsAfter[0]),
            (Bytes{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));
}

// ---- flipCopyLine -------------------------------------------------------------

TEST_F(Stretch, FlipCopyLineReversesPixelsOfEachDepth) {
  // Pixels change places as units: at 16 bits 1 2, 3 4, 5 6 becomes 5 6, 3 4, 1 2. The target
  // offset counts bytes, so at 24 bits an offset of 1 leaves just the first byte untouched. Depth
  // 32 answers true but copies nothing.
  struct Case {
    uint32_t depth;
    Bytes source;
    int32_t sourceOffset, count;
    Bytes target;
    int32_t targetOffset;
    Bytes expect;
  } cases[] = {
      {8, {1, 2, 3, 4, 5}, 1, 3, Bytes(4, 0xEE), 1, {0xEE, 4, 3, 2}},
      {16, {1, 2, 3, 4, 5, 6}, 0, 3, Bytes(6, 0), 0, {5, 6, 3, 4, 1, 2}},
      {24, {1, 2, 3, 4, 5, 6}, 0, 2, Bytes(7, 0), 1, {0, 4, 5, 6, 1, 2, 3}},
      // bits 1 1 0 onto the top three bits of 0x1F and of 0xFF
      {1, {0xC0}, 0, 3, {0x1F}, 0, {0x7F}},
      {1, {0xC0}, 0, 3, {0xFF}, 0, {0x7F}},
      // nibbles 1 2 3 onto the first three nibbles of AB CD
      {4, {0x12, 0x30}, 0, 3, {0xAB, 0xCD}, 0, {0x32, 0x1D}},
      {32, {1, 2, 3, 4}, 0, 1, Bytes(4, 0), 0, Bytes(4, 0)},
  };
  for (const auto& cs : cases) {
    // As many whole pixels as the bytes hold, which can be more than count: two bytes at depth 4
    // make a width of 4 while 3 nibbles are copied.
    const uint32_t width = uint32_t(cs.source.size() * 8 / cs.depth);
    Root from(c, fixture::makeImage(c, k, width, 1, cs.depth, uint32_t(cs.source.size()), cs.source));
    // The target is an 8-bit image: the target's depth is not compared.
    Root to(c, fixture::makeImage(c, k, uint32_t(cs.target.size()), 1, 8,
                                  uint32_t(cs.target.size()), cs.target));
    auto r = oetk::invokePrimitive(c, flipCopyLine, from,
                                   {si(cs.sourceOffset), si(cs.count), to, si(cs.targetOffset)});
    ASSERT_TRUE(r.ok) << cs.depth;
    EXPECT_EQ(r.answer, RY_TRUE);
    EXPECT_EQ(fixture::pixelsOf(to), cs.expect) << "depth " << cs.depth;
  }
}

TEST_F(Stretch, FlipCopyLineFailureCodesAndCulprits) {
  Root line(c, fixture::makeImage(c, k, 4, 1, 8, 4, {1, 2, 3, 4}));
  Root text(c, oetk::makeString(c, "x"));
  // The arguments are source offset, count, target and target offset. A value of the wrong type
  // gives code 1 and a span outside the data code 2, but a negative count gives code 4. A span
  // that starts inside and ends outside is blamed on the count for the source and on the offset
  // for the target.
  struct Case {
    const char* name;
    ObjectRef rcvr;
    std::vector<ObjectRef> args;
    int32_t code, culprit;
  } cases[] = {
      {"receiver", text, {si(0), si(1), line, si(0)}, 1, 0},
      {"source offset not an integer", line, {text, si(1), line, si(0)}, 1, 1},
      {"count not an integer", line, {si(0), text, line, si(0)}, 1, 2},
      {"target not a descriptor", line, {si(0), si(1), text, si(0)}, 1, 3},
      {"target offset not an integer", line, {si(0), si(1), line, text}, 1, 4},
      {"source offset negative", line, {si(-1), si(1), line, si(0)}, 2, 1},
      {"source offset past the data", line, {si(5), si(1), line, si(0)}, 2, 1},
      {"count past the source data", line, {si(1), si(4), line, si(0)}, 2, 2},
      {"count negative", line, {si(0), si(-1), line, si(0)}, 4, 2},
      {"count far past the data", line, {si(0), si(ry::SmallIntegerMax), line, si(0)}, 2, 2},
      {"target offset negative", line, {si(0), si(1), line, si(-1)}, 2, 4},
      {"target span past the data", line, {si(0), si(2), line, si(3)}, 2, 4},
  };
  for (const auto& cs : cases) {
    auto r = oetk::invokePrimitive(c, flipCopyLine, cs.rcvr, cs.args, {});
    EXPECT_FALSE(r.ok) << cs.name;
    EXPECT_EQ(r.code, cs.code) << cs.name;
    EXPECT_EQ(r.culprit, cs.culprit) << cs.name;
  }
  // The same image was source and target in most of the cases, so unchanged bytes mean that the
  // refusals came before the first write.
  EXPECT_EQ(fixture::pixelsOf(line), (Bytes{1, 2, 3, 4}));
  auto w = oetk::invokePrimitive(c, flipCopyLine, line, {si(0), si(1), line});
  EXPECT_EQ(w.code, 17);
  EXPECT_EQ(w.culprit, -1);
}

TEST(FlipScanLines, SwapsLinesAroundTheMiddle) {
  // Covers nothing to swap, a single line, an even number of lines, and an odd number whose middle
  // line stays in place. With 0 lines the vector is empty and data() may be null, yet the answer
  // is still 0.
  for (int32_t lines : {0, 1, 4, 5}) {
    Bytes b, want;
    for (int32_t i = 0; i < lines; ++i)
      for (int j = 0; j < 3; ++j) b.push_back(uint8_t(10 * i + j));
    for (int32_t i = lines - 1; i >= 0; --i)
      for (int j = 0; j < 3; ++j) want.push_back(uint8_t(10 * i + j));
    // Room for exactly one line of 3 bytes, which is enough because the lines are swapped in
    // place, one pair at a time.
    Bytes scratch(3);
    EXPECT_EQ(flipScanLines(b.data(), 3, lines, scratch.data()), 0);
    EXPECT_EQ(b, want) << lines;
  }
}

}  // namespace
