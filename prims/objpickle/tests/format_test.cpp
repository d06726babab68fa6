// The stream codec without a heap: reference words (every special code and
// both halves of each pair, in the three dialects), the header layout, record
// heads and footprints, and the chunk checksum.
#include <gtest/gtest.h>

#include "swap_format.h"

using namespace objpickle;

namespace {

// One expected encoding: `word` is the complete 32-bit reference that `code` and `index` must
// build, and `kind` is what decoding that word must give back.
struct TableRefCase {
  uint16_t code;
  uint32_t index;
  uint32_t word;
  RefKind kind;
};

// An index below 32768 is stored as index * 2 + 1 in the low half. From 32768 on, 32768 is taken
// off and the high half becomes the code plus 2. Class index 40000 leaves 7232, so the low half is
// 14465 = 0x3881 and the high half goes from 0x7FED to 0x7FEF.
TEST(SwapReference, TableReferencesUseTheSecondCodeFrom32768On) {
  const TableRefCase cases[] = {
      {RefSymbol, 0, 0x7FE90001, RefKind::Symbol},       {RefSymbol, 32767, 0x7FE9FFFF, RefKind::Symbol},
      {RefSymbol, 32768, 0x7FEB0001, RefKind::Symbol},   {RefSymbol, 65535, 0x7FEBFFFF, RefKind::Symbol},
      {RefClass, 3, 0x7FED0007, RefKind::Class},         {RefClass, 40000, 0x7FEF3881, RefKind::Class},
      {RefMetaclass, 1, 0x7FF10003, RefKind::Metaclass}, {RefMetaclass, 32769, 0x7FF30003, RefKind::Metaclass},
      {RefListed, 2, 0x7FF50005, RefKind::Listed},       {RefListed, 32768, 0x7FF70001, RefKind::Listed},
      {RefAtom, 0, 0x7FFD0001, RefKind::Atom},           {RefAtom, 32770, 0x7FFF0005, RefKind::Atom},
  };
  // Both directions are checked against the literal word, so an encoder and decoder that share the
  // same mistake still fail.
  for (const auto& c : cases) {
    uint32_t w = tableReference(c.code, c.index);
    EXPECT_EQ(w, c.word) << c.code << " " << c.index;
    DecodedRef d = decodeReference(uint16_t(w >> 16), uint16_t(w), RefDialect::Current);
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(d.index, c.index);
  }
}

TEST(SwapReference, ConstantsCharactersAndPlaceholders) {
  // `value` is the character code for characters and 0 for the other kinds. Character 65 sits in
  // the low half as 0x41 in the current dialect but doubled, as 0x82, in both legacy ones, so the
  // same word decodes differently by dialect.
  struct Case {
    uint32_t word;
    RefDialect dialect;
    RefKind kind;
    int32_t value;
  } cases[] = {
      {0x7FE17FE1, RefDialect::Current, RefKind::Nil, 0},
      {0x7FE37FE3, RefDialect::Current, RefKind::True, 0},
      {0x7FE57FE5, RefDialect::Current, RefKind::False, 0},
      {0x7FE70041, RefDialect::Current, RefKind::Character, 65},
      {0x7FE70082, RefDialect::Legacy20, RefKind::Character, 65},
      {0x7FE70082, RefDialect::Legacy16, RefKind::Character, 65},
      {0x7FF90005, RefDialect::Current, RefKind::Placeholder, 0},
      {0x7FFB0001, RefDialect::Current, RefKind::Skipped, 0},
  };
  for (const auto& c : cases) {
    DecodedRef d = decodeReference(uint16_t(c.word >> 16), uint16_t(c.word), c.dialect);
    EXPECT_EQ(d.kind, c.kind) << std::hex << c.word;
    EXPECT_EQ(d.value, c.value) << std::hex << c.word;
  }
  // The writing side for the same words. A constant repeats its code in both halves, so nil is
  // 0x7FE1 twice.
  EXPECT_EQ(characterReference(65), 0x7FE70041u);
  EXPECT_EQ(constantReference(RefNil), 0x7FE17FE1u);
  EXPECT_EQ(kSkippedSlotReference, 0x7FFB0001u);
}

// In the current dialect the top bit tags the integer and the other 31 bits are two's complement:
// 0xBFFFFFFF holds 0x3FFFFFFF, the largest value, and 0xC0000000 the smallest. In the Legacy16
// rows the low half is the magnitude and the high half gives only the sign, so 0x8000 and 0x8003
// are both negative.
TEST(SwapReference, SmallIntegersByDialect) {
  struct Case {
    uint32_t word;
    RefDialect dialect;
    int32_t value;
  } cases[] = {
      {0xFFFFFFFF, RefDialect::Current, -1},
      {0xBFFFFFFF, RefDialect::Current, 1073741823},
      {0xC0000000, RefDialect::Current, -1073741824},
      {0x80000000, RefDialect::Current, 0},
      {0x80000007, RefDialect::Legacy20, 7},
      {0x80010007, RefDialect::Legacy16, 7},    // sign and magnitude: 0x8001 is positive
      {0x80000007, RefDialect::Legacy16, -7},
      {0x8003FFFF, RefDialect::Legacy16, -65535},
  };
  for (const auto& c : cases) {
    DecodedRef d = decodeReference(uint16_t(c.word >> 16), uint16_t(c.word), c.dialect);
    EXPECT_EQ(d.kind, RefKind::SmallInteger);
    EXPECT_EQ(d.value, c.value) << std::hex << c.word;
  }
  // Encoding must undo decoding at both ends of the 31-bit range and around the 16-bit boundary,
  // where a sign extended from the wrong half would show.
  for (int32_t v : {0, 1, -1, 32767, -32768, 1073741823, -1073741824}) {
    uint32_t w = smallIntegerReference(v);
    EXPECT_EQ(decodeReference(uint16_t(w >> 16), uint16_t(w), RefDialect::Current).value, v);
  }
}

// The high half is chunk * 2 + 1 and the low half is offset + 1. So 0x0003 0x0015 is chunk 1,
// offset 20, and chunk 0x3FEF gives 0x7FDF, still below the first special code 0x7FE1. An even low
// half decodes as BadRecord but keeps the offset, here 20.
TEST(SwapReference, RecordReferencesNeedAnOddLowHalf) {
  EXPECT_EQ(recordReference(0, 0), 0x00010001u);
  EXPECT_EQ(recordReference(0x3FEF, 0xFFF0), 0x7FDFFFF1u);
  DecodedRef d = decodeReference(0x0003, 0x0015, RefDialect::Current);
  EXPECT_EQ(d.kind, RefKind::Record);
  EXPECT_EQ(d.chunk, 1u);
  EXPECT_EQ(d.offset, 20u);
  d = decodeReference(0x0003, 0x0014, RefDialect::Current);
  EXPECT_EQ(d.kind, RefKind::BadRecord);
  EXPECT_EQ(d.offset, 20u);
}

// The field bytes differ from one another, so a field written at another's place or in the wrong
// byte order changes a probe. The high byte comes first: classTableSize 0x01020304 puts 0x01 at
// offset 8 and 0x04 at offset 11.
TEST(SwapHeaderCodec, FieldsLandAtTheirOffsets) {
  SwapHeader h;
  h.classTableSize = 0x01020304;
  h.classEntries = 0x0506;
  h.symbolTableSize = 0x0708090A;
  h.symbolEntries = 0x0B0C;
  h.classReferenceTableSize = 0x11121314;
  h.classReferenceEntries = 0x1516;
  h.placeholderTableSize = 0x21222324;
  h.placeholderEntries = 0x2526;
  h.growthEstimate = 0x31323334;
  h.chunkCount = 0x3536;
  h.skippedTableSize = 0x41424344;
  h.skippedRecords = 0x4546;
  h.objectListLength = 0x4748;
  h.options = 3;
  h.atomTableSize = 0x51525354;
  h.atomEntries = 0x5556;
  uint8_t b[84];
  encodeSwapHeader(h, b);
  const struct { int at; uint8_t v; } probes[] = {
      {0, 0x00}, {1, 0x54}, {2, 0x1F}, {3, 0xA0}, {4, 0x03}, {5, 0x60}, {8, 0x01}, {11, 0x04}, {12, 0x05},
      {16, 0x07}, {20, 0x0B}, {24, 0x11}, {28, 0x15}, {32, 0x21}, {36, 0x25}, {40, 0x31}, {44, 0x35},
      {48, 0x41}, {52, 0x45}, {54, 0x47}, {56, 0}, {57, 3}, {60, 0x51}, {64, 0x55}, {66, 0}, {83, 0}};
  for (auto p : probes) EXPECT_EQ(b[p.at], p.v) << "offset " << p.at;
  SwapHeader back;
  ASSERT_TRUE(decodeSwapHeader(b, sizeof b, &back));
  EXPECT_EQ(back.atomEntries, 0x5556);
  EXPECT_EQ(back.growthEstimate, 0x31323334u);
  // One byte short of the 84-byte header must be refused.
  EXPECT_FALSE(decodeSwapHeader(b, 83, &back));
}

// A footprint is the 12-byte head plus the body rounded up to a multiple of 4. 5 bytes take 8 and
// give 20, 65539 bytes take 65540 and give 65552, and an empty body leaves just the head.
// `byteSize` counts bytes for 16-bit bodies too, not units.
TEST(RecordHeadCodec, FootprintsFollowTheBodyKind) {
  struct Case {
    uint32_t lowFlags, byteSize;
    uint64_t footprint;
  } cases[] = {
      {3, 5, 20},   // a String of 5 bytes: 8 body bytes
      {5, 6, 20},   // 16-bit units, 3 of them: body 8
      {3, 0, 12},   {3, 4, 16}, {1, 8, 20}, {7, 8, 20}, {3, 65536, 65548}, {3, 65539, 65552},
  };
  for (const auto& c : cases) EXPECT_EQ(recordFootprint(c.lowFlags, c.byteSize), c.footprint);
  // The flags 0x8123 have their top bit set, so a sign extension on the way back would show. Byte
  // 4 must hold 0x81, which fixes the place and the byte order of the upper flags.
  RecordHead h{10, 20, 0x8123, 3, 77};
  uint8_t b[12];
  encodeRecordHead(h, b);
  RecordHead back = decodeRecordHead(b);
  EXPECT_EQ(back.classCode, 10);
  EXPECT_EQ(back.previousFootprint, 20);
  EXPECT_EQ(back.upperFlags, 0x8123);
  EXPECT_EQ(back.lowFlags, 3);
  EXPECT_EQ(back.byteSize, 77u);
  EXPECT_EQ(b[4], 0x81);
}

// The sum runs over big-endian 16-bit words and is then complemented: 0x0001 + 0xF203 = 0xF204
// gives 0x0DFB. Empty input has sum 0 and so checksum 0xFFFF. An odd last byte counts as the high
// half of a word, 0x56 as 0x5600.
TEST(ChunkChecksum, InternetChecksumVectors) {
  const uint8_t sample[] = {0x00, 0x01, 0xF2, 0x03};
  EXPECT_EQ(internetChecksum(sample, 4), 0x0DFB);
  // RFC 1071's example: sum ddf2, checksum 220d.
  const uint8_t rfc[] = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
  EXPECT_EQ(internetChecksum(rfc, 8), 0x220D);
  EXPECT_EQ(internetChecksum(nullptr, 0), 0xFFFF);
  const uint8_t odd[] = {0x12, 0x34, 0x56};
  EXPECT_EQ(internetChecksum(odd, 3), uint16_t(~(0x1234 + 0x5600)));
  // Sums of pieces at even offsets equal the sum of the whole.
  uint8_t data[64];
  for (int i = 0; i < 64; ++i) data[i] = uint8_t(i * 37 + 11);
  // The pieces are 6, 30 and 28 bytes, starting at 0, 6 and 36, and each call continues from the
  // sum before it. A piece starting at an odd offset would swap the high and low bytes of its
  // words.
  uint64_t sum = onesComplementSum(data, 6);
  sum = onesComplementSum(data + 6, 30, sum);
  sum = onesComplementSum(data + 36, 28, sum);
  EXPECT_EQ(checksumOfSum(sum), internetChecksum(data, 64));
}

// 8096 is 0x1FA0, the format code the current header carries, so it must not be refused. The older
// readable codes must not be refused either. Format 20 is legacy but not a 16-bit format, so the
// two predicates do not split the codes between them.
TEST(StreamFormats, RefusedAndLegacyCodes) {
  for (uint16_t f : {19206, 18437, 18985, 13215, 11472}) EXPECT_TRUE(isRefusedFormat(f)) << f;
  for (uint16_t f : {8096, 20, 286, 0}) EXPECT_FALSE(isRefusedFormat(f)) << f;
  for (uint16_t f : {286, 20557, 22350}) EXPECT_TRUE(isLegacy16Format(f)) << f;
  EXPECT_FALSE(isLegacy16Format(20));
}

}  // namespace
