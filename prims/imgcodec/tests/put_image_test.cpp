// putImage and xPrinterPutImage through the primitive harness: what reaches
// GpiDrawBits (header, colour table, bottom-up rows, points, raster
// operation) for each depth, mirroring and palette form, the trace line of
// the window-system stand-in, and every failure code and culprit.
#include <gtest/gtest.h>

#include "image_fixture.h"
#include "imgcodec.h"
#include "pm_imgcodec_draw.h"

namespace {

using fixture::Rgb;
using oetk::Root;
using Bytes = std::vector<uint8_t>;

ObjectRef si(int32_t v) { return ry::makeSmallInteger(v); }

// Each test gets its own image, context, descriptor classes and presentation space. The members
// initialise in declaration order and build on each other: c comes from t, and k is made with c.
class PutImage : public ::testing::Test {
 protected:
  oetk::TestImage t;
  VmContext* c = t.context;
  fixture::Classes k = fixture::makeClasses(c);
  HPS hps = WinGetPS(HWND_DESKTOP);

  // The draw record outlives a single call, so it is cleared here; otherwise lastDraw could answer
  // a draw of an earlier test.
  void SetUp() override { PmImgcodecResetDraws(); }
  void TearDown() override {
    PmSetTraceFile(nullptr);
    WinReleasePS(hps);
    OeSetMoveMode(0);
  }

  // putImage with (sx, sy, w, h, tx, ty, tw, th), this test's presentation
  // space and raster operation 0xCC.
  oetk::PrimResult put(ObjectRef image, std::vector<int32_t> rect, ObjectRef ps = 0,
                       ObjectRef rop = si(ROP_SRCCOPY)) {
    // The primitive takes ten arguments: source x, y, width, height, then the same four for the
    // target, then presentation space and raster operation. The culprit numbers in the failure
    // tests count in this order from 1.
    std::vector<ObjectRef> args;
    for (int32_t v : rect) args.push_back(si(v));
    args.push_back(ps ? ps : si(int32_t(hps)));
    args.push_back(rop);
    return oetk::invokePrimitive(c, putImage, image, args, {});
  }
  PmDrawRecord lastDraw() {
    // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a function
    // that returns a value. After a failure the caller goes on with the record as it stands.
    PmDrawRecord r;
    EXPECT_TRUE(PmImgcodecLastDraw(&r)) << "GpiDrawBits was not called";
    return r;
  }
  // Rows of the recorded buffer (each padded to 4 bytes), bottom row first.
  static std::vector<Bytes> rowsOf(const PmDrawRecord& r, size_t rowBytes) {
    std::vector<Bytes> rows;
    // Rounds up to a multiple of 4: 2 gives 4, 4 stays 4, 6 gives 8. The padding only sets where
    // the next row starts and is left out of the rows returned.
    const size_t padded = (rowBytes + 3) & ~size_t(3);
    for (size_t y = 0; y < r.header.cy; ++y)
      rows.emplace_back(r.bits.begin() + long(y * padded), r.bits.begin() + long(y * padded + rowBytes));
    return rows;
  }
  // Flattens the four points to eight numbers: two target corners, then two source corners. The
  // target's upper corner is inclusive and the source's is exclusive, so a width of 4 at target x
  // 10 gives 10 and 13 but 0 and 4.
  static std::vector<int32_t> pointsOf(const PmDrawRecord& r) {
    std::vector<int32_t> p;
    for (const POINTL& q : r.points) {
      p.push_back(q.x);
      p.push_back(q.y);
    }
    return p;
  }
};

// 4 x 3, 8 bits, 5 bytes per line; pixel (x, y) = 16 y + x.
Bytes grey8() {
  // The fifth byte of each line keeps 0xEE. It lies past the width, so it would show up in the
  // drawn rows if bytes per line and width were confused.
  Bytes b(15, 0xEE);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) b[size_t(5 * y + x)] = uint8_t(16 * y + x);
  return b;
}

TEST_F(PutImage, DrawsEightBitRowsBottomUpWithTheColourTableAndTraces) {
  const std::string trace = fixture::tempPath("trace");
  PmSetTraceFile(trace.c_str());
  // Palette components have 16 bits and the colour table keeps the high byte of each: 0xFF00,
  // 0x8000, 0x0100 become FF, 80, 01, and 0x1234 becomes 12.
  Root pal(c, fixture::makeIndexedPalette(c, k, {{0xFF00, 0x8000, 0x0100}, {0x1234, 0x5678, 0x9ABC}}));
  Root image(c, fixture::makeImage(c, k, 4, 3, 8, 5, grey8(), pal));
  auto r = put(image, {0, 0, 4, 3, 10, 20, 4, 3});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.answer, si(3));
  PmDrawRecord d = lastDraw();
  EXPECT_EQ(d.hps, hps);
  EXPECT_EQ(d.header.cbFix, 16u);
  EXPECT_EQ(d.header.cx, 4u);
  EXPECT_EQ(d.header.cy, 3u);
  EXPECT_EQ(d.header.cPlanes, 1);
  EXPECT_EQ(d.header.cBitCount, 8);
  // The table's size follows from the depth, 2 to the power 8, and not from the two entries the
  // palette has; the rest is filled with black.
  ASSERT_EQ(d.colors.size(), 256u);
  EXPECT_EQ(d.colors[0].bBlue, 0x01);
  EXPECT_EQ(d.colors[0].bGreen, 0x80);
  EXPECT_EQ(d.colors[0].bRed, 0xFF);
  EXPECT_EQ(d.colors[1].bBlue, 0x9A);
  EXPECT_EQ(d.colors[1].bGreen, 0x56);
  EXPECT_EQ(d.colors[1].bRed, 0x12);
  EXPECT_EQ(d.colors[2].bRed | d.colors[2].bGreen | d.colors[2].bBlue, 0);  // past the entries
  EXPECT_EQ(rowsOf(d, 4), (std::vector<Bytes>{{32, 33, 34, 35}, {16, 17, 18, 19}, {0, 1, 2, 3}}));
  EXPECT_EQ(pointsOf(d), (std::vector<int32_t>{10, 20, 13, 22, 0, 0, 4, 3}));
  EXPECT_EQ(d.rop, 0xCC);
  EXPECT_EQ(d.options, BBO_IGNORE);
  EXPECT_EQ(d.count, 4);
  // Read while the trace file is still set, so the line must have reached the file by the time the
  // draw returns. Its bytes=12 is 3 rows of 4, and rop=204 is 0xCC in decimal.
  const std::string text = fixture::readFile(trace);
  EXPECT_NE(text.find("GpiDrawBits hps=" + std::to_string(hps) +
                      " cx=4 cy=3 bitcount=8 colors=256 bytes=12 "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("pts=10,20,13,22,0,0,4,3 rop=204 opt=2 ok=1"), std::string::npos) << text;
  // Tracing ends before the file is removed, so nothing more is written to that path. TearDown
  // does the same for a test that stops early at an ASSERT.
  PmSetTraceFile(nullptr);
  unlink(trace.c_str());
}

TEST_F(PutImage, NegativeSizesMirror) {
  // A negative size covers the pixels below the given coordinate: target x 10 with width -3 fills
  // 7, 8 and 9. The picture is mirrored when just one of the two sizes along an axis is negative,
  // so two negative widths cancel out.
  struct Case {
    const char* name;
    std::vector<int32_t> rect;
    std::vector<Bytes> rows;  // bottom row first
    std::vector<int32_t> points;
  } cases[] = {
      {"upright part", {1, 1, 2, 2, 0, 0, 2, 2}, {{33, 34}, {17, 18}}, {0, 0, 1, 1, 0, 0, 2, 2}},
      {"target width -w: mirrored left of target x", {0, 0, 3, 1, 10, 0, -3, 1}, {{2, 1, 0}},
       {7, 0, 9, 0, 0, 0, 3, 1}},
      {"source width -w: columns left of source x, mirrored from target x",
       {4, 0, -2, 1, 10, 0, 2, 1}, {{3, 2}}, {10, 0, 11, 0, 0, 0, 2, 1}},
      {"target height -h: upside down below target y", {0, 0, 1, 3, 0, 9, 1, -3}, {{0}, {16}, {32}},
       {0, 6, 0, 8, 0, 0, 1, 3}},
      {"source height -h: rows above source y", {0, 3, 1, -2, 0, 0, 1, 2}, {{16}, {32}},
       {0, 0, 0, 1, 0, 0, 1, 2}},
      {"both widths negative: upright again", {4, 0, -2, 1, 10, 0, -2, 1}, {{2, 3}},
       {8, 0, 9, 0, 0, 0, 2, 1}},
  };
  Root pal(c, fixture::makeIndexedPalette(c, k, {}));
  Root image(c, fixture::makeImage(c, k, 4, 3, 8, 5, grey8(), pal));
  for (const Case& cs : cases) {
    // Cleared for each case, so that a case that draws nothing cannot pass on the record of the
    // one before.
    PmImgcodecResetDraws();
    auto r = put(image, cs.rect);
    ASSERT_TRUE(r.ok) << cs.name;
    EXPECT_EQ(r.answer, si(int32_t(cs.rows.size()))) << cs.name;
    PmDrawRecord d = lastDraw();
    EXPECT_EQ(rowsOf(d, cs.rows[0].size()), cs.rows) << cs.name;
    EXPECT_EQ(pointsOf(d), cs.points) << cs.name;
  }
}

TEST_F(PutImage, FourBitOddSourceXDrawsTheOffsetPixelOutsideTheSourceRectangle) {
  // 5 x 1, pixels 1 2 3 4 5 (two to a byte, high nibble first).
  Root pal(c, fixture::makeIndexedPalette(c, k, {{0, 0, 0}, {0xFFFF, 0, 0}}));
  Root image(c, fixture::makeImage(c, k, 5, 1, 4, 3, {0x12, 0x34, 0x50}, pal));
  auto r = put(image, {1, 0, 2, 1, 0, 0, 2, 1});
  ASSERT_TRUE(r.ok);
  PmDrawRecord d = lastDraw();
  // Source x 1 is the low nibble of the first byte, and rows are handed over in whole bytes. The
  // row therefore starts at pixel 0, and the source rectangle from 1 to 3 leaves that extra pixel
  // out.
  EXPECT_EQ(d.header.cx, 3u);  // width + offset pixel
  EXPECT_EQ(d.header.cBitCount, 4);
  EXPECT_EQ(d.colors.size(), 16u);
  EXPECT_EQ(d.colors[1].bRed, 0xFF);
  EXPECT_EQ(rowsOf(d, 2), (std::vector<Bytes>{{0x12, 0x34}}));
  EXPECT_EQ(pointsOf(d), (std::vector<int32_t>{0, 0, 1, 0, 1, 0, 3, 1}));
  // Mirrored: the nibbles reversed over width + offset, the offset pixel last.
  PmImgcodecResetDraws();
  r = put(image, {1, 0, 2, 1, 5, 0, -2, 1});
  ASSERT_TRUE(r.ok);
  d = lastDraw();
  // Pixels 1 2 3 reversed are 3 2 1, padded with a 0 nibble. The extra pixel is now last, so the
  // source rectangle starts at 0 and ends at 2. Target x 5 with width -2 covers 3 and 4.
  EXPECT_EQ(rowsOf(d, 2), (std::vector<Bytes>{{0x32, 0x10}}));
  EXPECT_EQ(pointsOf(d), (std::vector<int32_t>{3, 0, 4, 0, 0, 0, 2, 1}));
}

TEST_F(PutImage, SixteenAndTwentyFourBitRowsHaveNoColourTable) {
  Root image16(c, fixture::makeImage(c, k, 2, 2, 16, 4, {1, 2, 3, 4, 5, 6, 7, 8}, RY_NIL));
  // The palette is read for every depth: nil is refused.
  auto f = put(image16, {0, 0, 2, 2, 0, 0, 2, 2});
  EXPECT_FALSE(f.ok);
  EXPECT_EQ(f.code, 1);
  EXPECT_EQ(f.culprit, 0);
  // Three numbers for each of red, green and blue: the mask, the right shift and the component's
  // maximum. Red here is mask 0xF800, shift 11, maximum 31.
  uint32_t direct[9] = {0xF800, 11, 31, 0x07E0, 5, 63, 0x001F, 0, 31};
  Root pal(c, fixture::makeDirectPalette(c, k, direct));
  Root i16(c, fixture::makeImage(c, k, 2, 2, 16, 4, {1, 2, 3, 4, 5, 6, 7, 8}, pal));
  // Column 1 of a 16-bit image is bytes 2 and 3 of each 4-byte line: 7 8 from the lower line, then
  // 3 4 from the upper.
  auto r = put(i16, {1, 0, 1, 2, 0, 0, 1, 2});
  ASSERT_TRUE(r.ok);
  PmDrawRecord d = lastDraw();
  EXPECT_TRUE(d.colors.empty());
  EXPECT_EQ(rowsOf(d, 2), (std::vector<Bytes>{{7, 8}, {3, 4}}));
  // Each line has 6 pixel bytes and two padding bytes of 9. Mirroring swaps whole pixels and keeps
  // the byte order inside each, so 7 8 9 10 11 12 becomes 10 11 12 7 8 9.
  Bytes px24 = {1, 2, 3, 4, 5, 6, 9, 9, 7, 8, 9, 10, 11, 12, 9, 9};
  Root i24(c, fixture::makeImage(c, k, 2, 2, 24, 8, px24, pal));
  r = put(i24, {0, 0, 2, 2, 0, 0, -2, 2});
  ASSERT_TRUE(r.ok);
  d = lastDraw();
  EXPECT_EQ(d.header.cBitCount, 24);
  EXPECT_EQ(rowsOf(d, 6), (std::vector<Bytes>{{10, 11, 12, 7, 8, 9}, {4, 5, 6, 1, 2, 3}}));
}

TEST_F(PutImage, PaletteFormsGiveTheColourOfEachPixelValue) {
  // Packed: entries from the byte size; an Array of 300 uses its first 256
  // (the rest are nil and would be refused if read).
  std::vector<Rgb> many(300);
  // Entry i has i as the high byte of red, so pixel value 7 must come out as red 7.
  for (size_t i = 0; i < many.size(); ++i) many[i] = {uint32_t(i) << 8, 0, 0};
  Root arrayPal(c, fixture::makeIndexedPalette(c, k, many, 256));
  Root packed(c, fixture::makePackedPalette(c, k, fixture::packedEntries({{0x1100, 0x2200, 0x3300}})));
  // Value 0x14 has red (0x14 & 0x30) >> 4 = 1 and green (0x14 & 0x0C) >> 2 = 1, each out of 3,
  // which scales to 255 / 3 = 0x55. A maximum of 0 must give 0 instead of a division by zero.
  uint32_t direct[9] = {0x30, 4, 3, 0x0C, 2, 3, 0x03, 0, 0};  // blue maximum 0
  Root directPal(c, fixture::makeDirectPalette(c, k, direct));
  struct Case {
    ObjectRef palette;
    uint32_t value;
    uint8_t red, green, blue;
  } cases[] = {
      {arrayPal, 255, 255, 0, 0},  {arrayPal, 7, 7, 0, 0},     {packed, 0, 0x11, 0x22, 0x33},
      {packed, 1, 0, 0, 0},        {directPal, 0x3F, 0xFF, 0xFF, 0},
      {directPal, 0x14, 0x55, 0x55, 0},
  };
  for (const Case& cs : cases) {
    Root image(c, fixture::makeImage(c, k, 1, 1, 8, 1, {uint8_t(cs.value)}, cs.palette));
    PmImgcodecResetDraws();
    ASSERT_TRUE(put(image, {0, 0, 1, 1, 0, 0, 1, 1}).ok);
    PmDrawRecord d = lastDraw();
    const RGB2& e = d.colors[cs.value];
    EXPECT_EQ(e.bRed, cs.red) << cs.value;
    EXPECT_EQ(e.bGreen, cs.green) << cs.value;
    EXPECT_EQ(e.bBlue, cs.blue) << cs.value;
    EXPECT_EQ(e.fcOptions, 0);
  }
  // 257 packed entries (2056 bytes) count as 256.
  Root big(c, fixture::makePackedPalette(c, k, fixture::packedEntries(std::vector<Rgb>(257, {0xFF00, 0, 0}))));
  // Pixel value 255 picks the last slot of the table, so the cap has to keep entry 256 while it
  // ignores entry 257.
  Root image(c, fixture::makeImage(c, k, 1, 1, 8, 1, {255}, big));
  ASSERT_TRUE(put(image, {0, 0, 1, 1, 0, 0, 1, 1}).ok);
  EXPECT_EQ(lastDraw().colors[255].bRed, 0xFF);
}

TEST_F(PutImage, AnswersWithoutDrawing) {
  Root pal(c, fixture::makeIndexedPalette(c, k, {}));
  Root image(c, fixture::makeImage(c, k, 4, 3, 8, 5, grey8(), pal));
  Root image32(c, fixture::makeImage(c, k, 1, 1, 32, 4, {1, 2, 3, 4}, pal));
  // A source rectangle outside the image answers 0. An empty target answers the source height
  // without its sign, so a height of -2 gives 2. Both count as success, not as a primitive
  // failure.
  struct Case {
    const char* name;
    ObjectRef image;
    std::vector<int32_t> rect;
    int32_t answer;
    bool draws;
  } cases[] = {
      {"source x negative", image, {-1, 0, 2, 1, 0, 0, 2, 1}, 0, false},
      {"source reaches past the width", image, {3, 0, 2, 1, 0, 0, 2, 1}, 0, false},
      {"source reaches past the height", image, {0, 2, 1, 2, 0, 0, 1, 2}, 0, false},
      {"source width -w past the left edge", image, {1, 0, -2, 1, 0, 0, 2, 1}, 0, false},
      {"most negative SmallInteger width", image, {0, 0, ry::SmallIntegerMin, 1, 0, 0, 1, 1}, 0,
       false},
      {"target width 0 answers the height", image, {0, 0, 2, 3, 0, 0, 0, 5}, 3, false},
      {"target height 0 after a negative source height", image, {0, 3, 1, -2, 0, 0, 1, 0}, 2,
       false},
      {"depth 32 is not drawn", image32, {0, 0, 1, 1, 0, 0, 1, 1}, 0, false},
  };
  for (const Case& cs : cases) {
    // The count is compared before and after the call, as there is no new record to look at when
    // nothing is drawn.
    const uint32_t before = PmImgcodecDrawCount();
    auto r = put(cs.image, cs.rect);
    ASSERT_TRUE(r.ok) << cs.name;
    EXPECT_EQ(r.answer, si(cs.answer)) << cs.name;
    EXPECT_EQ(PmImgcodecDrawCount() != before, cs.draws) << cs.name;
  }
  // The most negative 32-bit width (a one-word large integer) does not wrap.
  Root most(c, oetk::makeLargeInteger(c, INT32_MIN));
  // Negating -2147483648 overflows 32 bits, so the left edge of this source width has to be worked
  // out without a plain int32 negation. The value goes in as a large integer, which put cannot
  // pass.
  std::vector<ObjectRef> args = {si(0), si(0), most, si(1), si(0), si(0), si(1), si(1),
                                 si(int32_t(hps)), si(ROP_SRCCOPY)};
  auto m = oetk::invokePrimitive(c, putImage, image, args, {});
  ASSERT_TRUE(m.ok);
  EXPECT_EQ(m.answer, si(0));
  // A presentation space that is not live: GpiDrawBits fails, the answer is 0.
  auto r = put(image, {0, 0, 1, 1, 0, 0, 1, 1}, si(12345));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.answer, si(0));
  // A refused draw is recorded too, with its result, which tells this 0 apart from the answers
  // given without any draw.
  EXPECT_EQ(lastDraw().result, GPI_ERROR);
}

TEST_F(PutImage, FailureCodesAndCulprits) {
  Root pal(c, fixture::makeIndexedPalette(c, k, {{1, 2, 3}}));
  Root good(c, fixture::makeImage(c, k, 4, 3, 8, 5, grey8(), pal));
  Root bit1(c, fixture::makeImage(c, k, 8, 1, 1, 1, {0xA5}, pal));
  Root depth3(c, fixture::makeImage(c, k, 4, 3, 3, 5, grey8(), pal));
  // 5 bytes per line times 3 lines needs 15 bytes; 14 is one short.
  Root small(c, fixture::makeImage(c, k, 4, 3, 8, 5, Bytes(14), pal));
  // 11 bytes are more than 2 times 3, so the total is not what fails here: a row of 4 pixels needs
  // 4 bytes and a line has 2.
  Root narrowBpl(c, fixture::makeImage(c, k, 4, 3, 8, 2, Bytes(11), pal));
  Root shortClass(c, oetk::makeInstance(c, k.shortImage));
  Root text(c, oetk::makeString(c, "not an image"));
  Root noBytes(c, fixture::makeImage(c, k, 1, 1, 8, 1, {1}, pal));
  oetk::setSlot(c, noBytes, 5, oetk::makeArray(c, {si(1)}));
  Root badWidth(c, fixture::makeImage(c, k, 1, 1, 8, 1, {1}, pal));
  oetk::setSlot(c, badWidth, 0, oetk::makeString(c, "1"));
  Root hugeWidth(c, fixture::makeImage(c, k, 1, 1, 8, 1, {1}, pal));
  // Two words make a value above 32 bits. As the image's width it fails with code 4 and culprit 0,
  // but as an argument with code 1 and that argument's number.
  const uint32_t twoWords[2] = {1, 1};
  oetk::setSlot(c, hugeWidth, 0, oetk::makeLargeIntegerWords(c, twoWords));
  Root badColour(c, fixture::makeIndexedPalette(c, k, {{1, 2, 3}}));
  // Goes from the palette's slot 1 to its first element, then to that element's slot 0, and clears
  // slot 1 there. One bad component in an entry is enough to refuse the whole image.
  oetk::setSlot(c, ry::slotAt(ry::slotAt(ry::slotAt(badColour, 1), 0), 0), 1, RY_NIL);
  Root badColourImage(c, fixture::makeImage(c, k, 1, 1, 8, 1, {1}, badColour));
  uint32_t direct[9] = {1, 0, 1, 1, 0, 1, 1, 0, 1};
  Root shortDirect(c, fixture::makeDirectPalette(c, k, direct, true));
  Root shortDirectImage(c, fixture::makeImage(c, k, 1, 1, 8, 1, {1}, shortDirect));
  Root notAnInteger(c, oetk::makeString(c, "x"));
  Root twoElements(c, oetk::makeLargeIntegerWords(c, twoWords));

  // The last two cases fix the order of the checks: a bad argument 9 is reported ahead of depth 1,
  // which is refused only once all ten arguments have been read.
  struct Case {
    const char* name;
    ObjectRef image;
    int arg;  // argument replaced by `with`, 0: none
    ObjectRef with;
    int32_t code, culprit;
  } cases[] = {
      {"receiver a String", text, 0, 0, 1, 0},
      {"class of 6 named slots", shortClass, 0, 0, 1, 0},
      {"depth 3", depth3, 0, 0, 4, 0},
      {"pixel data too small", small, 0, 0, 11, 0},
      {"row bytes above bytes per line", narrowBpl, 0, 0, 11, 0},
      {"pixel data not bytes", noBytes, 0, 0, 1, 0},
      {"width not an integer", badWidth, 0, 0, 1, 0},
      {"width above 32 bits", hugeWidth, 0, 0, 4, 0},
      {"colour slot nil", badColourImage, 0, 0, 1, 0},
      {"direct palette of 12 slots", shortDirectImage, 0, 0, 1, 0},
      {"argument 1", good, 1, notAnInteger, 1, 1},
      {"argument 3 of two elements", good, 3, twoElements, 1, 3},
      {"argument 8", good, 8, notAnInteger, 1, 8},
      {"argument 9", good, 9, notAnInteger, 1, 9},
      {"argument 10", good, 10, notAnInteger, 1, 10},
      {"depth 1 after all ten arguments", bit1, 0, 0, 0, 10},
      {"depth 1 with a bad argument 9", bit1, 9, notAnInteger, 1, 9},
  };
  for (const Case& cs : cases) {
    std::vector<ObjectRef> args = {si(0), si(0), si(1), si(1), si(0), si(0), si(1), si(1),
                                   si(int32_t(hps)), si(ROP_SRCCOPY)};
    if (cs.arg) args[size_t(cs.arg - 1)] = cs.with;
    // No failure may leave a draw behind, so every check has to come before the call to
    // GpiDrawBits.
    const uint32_t before = PmImgcodecDrawCount();
    auto r = oetk::invokePrimitive(c, putImage, cs.image, args, {});
    EXPECT_FALSE(r.ok) << cs.name;
    EXPECT_EQ(r.code, cs.code) << cs.name;
    EXPECT_EQ(r.culprit, cs.culprit) << cs.name;
    EXPECT_EQ(PmImgcodecDrawCount(), before) << cs.name;
  }
  // A 1-bit image whose target is empty answers without reaching the depth check.
  auto r = put(bit1, {0, 0, 8, 1, 0, 0, 0, 1});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.answer, si(1));
  // Argument count.
  std::vector<ObjectRef> nine(9, si(0));
  oetk::InvokeOptions o;
  auto w = oetk::invokePrimitive(c, putImage, good, nine, o);
  EXPECT_FALSE(w.ok);
  // A wrong argument count has its own code, and the culprit is -1 because no single argument is
  // to blame.
  EXPECT_EQ(w.code, 17);
  EXPECT_EQ(w.culprit, -1);
}

TEST_F(PutImage, WorksInMoveModeWithTheStoreCheck) {
  // The mode is a global setting; TearDown sets it back to 0 so that it does not carry over into
  // later tests.
  OeSetMoveMode(1);
  OeSetStoreCheck(1);
  Root pal(c, fixture::makeIndexedPalette(c, k, {{0xFF00, 0, 0}}));
  Root image(c, fixture::makeImage(c, k, 4, 3, 8, 5, grey8(), pal));
  auto r = put(image, {0, 0, 4, 2, 0, 0, 4, 2});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.answer, si(2));
  EXPECT_EQ(rowsOf(lastDraw(), 4), (std::vector<Bytes>{{16, 17, 18, 19}, {0, 1, 2, 3}}));
  EXPECT_EQ(lastDraw().colors[0].bRed, 0xFF);
}

TEST_F(PutImage, PrinterVariantAnswersZero) {
  // A nil receiver and two arguments that form no rectangle are accepted, so the answer does not
  // depend on an image descriptor.
  auto r = oetk::invokePrimitive(c, xPrinterPutImage, RY_NIL, {si(1), RY_TRUE});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.answer, si(0));
}

}  // namespace

namespace {

// The stand-in's GpiDrawBits refuses what it cannot read safely.
TEST(GpiDrawBitsStandIn, RefusesBadCallsAndTracesThem) {
  const std::string trace = fixture::tempPath("gpi");
  PmSetTraceFile(trace.c_str());
  HPS hps = WinGetPS(HWND_DESKTOP);
  // The colour table has to follow the header directly in memory, as GpiDrawBits gets only the
  // header's address. The empty braces make the table all zero.
  struct {
    BITMAPINFO2 info;
    RGB2 table[256];
  } header{};
  header.info = BITMAPINFO2{16, 2, 2, 1, 8};
  // Two rows of two pixels, each padded to 4 bytes.
  uint8_t bits[8] = {1, 2, 0, 0, 3, 4, 0, 0};
  POINTL points[4] = {{0, 0}, {1, 1}, {0, 0}, {2, 2}};
  EXPECT_EQ(GpiDrawBits(hps, bits, &header.info, 4, points, ROP_SRCCOPY, BBO_IGNORE), GPI_OK);
  EXPECT_EQ(GpiDrawBits(hps, bits, &header.info, 3, points, ROP_SRCCOPY, BBO_IGNORE), GPI_ERROR);
  BITMAPINFO2 other = header.info;
  // Each refused call changes one thing from the accepted call above, so its GPI_ERROR can come
  // only from that change.
  other.cbFix = 12;
  EXPECT_EQ(GpiDrawBits(hps, bits, &other, 4, points, ROP_SRCCOPY, BBO_IGNORE), GPI_ERROR);
  other = header.info;
  other.cBitCount = 7;
  EXPECT_EQ(GpiDrawBits(hps, bits, &other, 4, points, ROP_SRCCOPY, BBO_IGNORE), GPI_ERROR);
  EXPECT_EQ(GpiDrawBits(hps, nullptr, &header.info, 4, points, ROP_SRCCOPY, BBO_IGNORE),
            GPI_ERROR);
  // The arguments that drew before now fail, because the handle is no longer live. This has to be
  // the last call, as the others need a live one.
  WinReleasePS(hps);
  EXPECT_EQ(GpiDrawBits(hps, bits, &header.info, 4, points, ROP_SRCCOPY, BBO_IGNORE), GPI_ERROR);
  PmSetTraceFile(nullptr);
  const std::string text = fixture::readFile(trace);
  size_t ok = 0, failed = 0;
  // Stepping at past the match keeps find from returning the same line again. If the last line had
  // no newline, end would be npos and substr would take the rest of the text.
  for (size_t at = 0; (at = text.find("GpiDrawBits ", at)) != std::string::npos; ++at) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    ok += line.ends_with("ok=1");
    failed += line.ends_with("ok=0");
  }
  // Six calls were made above, one accepted and five refused, and each must have left one trace
  // line.
  EXPECT_EQ(ok, 1u) << text;
  EXPECT_EQ(failed, 5u) << text;
  unlink(trace.c_str());
}

}  // namespace
