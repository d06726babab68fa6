// The older stream formats, from fixtures written by hand from their record
// layouts: format 20 (big-endian 14-byte heads, 15-bit large-integer
// digits, reversed floats) and the little-endian formats of 16-bit writers
// (12-byte heads, sign-and-magnitude SmallIntegers, byte magnitudes, and
// the halved class codes of 20557).
#include <cstring>

#include <gtest/gtest.h>

#include "common/bytes.h"
#include "swap_fixture.h"

using namespace swaptest;

namespace {

ObjectRef fixedArray(VmContext* c, std::initializer_list<ObjectRef> e) { return oetk::makeArray(c, e, OeSpaceFixed); }
// The tests work out where carved integers land from the arena's address, so the arena is in fixed
// space. The 0xEE fill makes words that were not written show up as wrong values.
ObjectRef arenaOf(VmContext* c, uint32_t size) {
  return oetk::makeByteArray(c, std::vector<uint8_t>(size, 0xEE), OeSpaceFixed);
}

// Array {'abc', 2^40 + 5}: the string padded with flag 0x20, the integer as
// three 15-bit digits 5, 0, 1024.
const char* kFormat20 =
    "0002 0000 00000016 0000 0000 0018  00010017 00010029"
    "  0004 0000 00000012 0016 0000 0020  61626300"
    "  000E 0000 0000001A 0012 0000 0010  80000005 80000000 80000400";

TEST(Legacy20, RebuildsObjectsAndCarvesLargeIntegers) {
  oetk::TestImage t;
  VmContext* c = t.context;
  Swapper w(c);
  // The records have 14-byte heads and start at 0, 22 and 40. The references 00010017 and 00010029
  // are offsets 22 and 40 with 1 added. The digits give 5 + 1024 * 2^30 = 2^40 + 5.
  w.setInputs(20, {fromHex(kFormat20)});
  ObjectRef arena = arenaOf(c, 64);
  w.set(kArena, arena);
  ObjectRef chunk = ry::slotAt(w.get(kChunkObjects), 0);
  ObjectRef root = 0;
  ASSERT_EQ(w.runSwapIn(&root), 0);
  // The 66 stream bytes occupy 68 in the chunk body. Packing from the end puts the integer's 24
  // bytes at 44, the string's 16 at 28 and the array's 20 at 8. The 8 bytes left in front are the
  // chunk's new size.
  EXPECT_EQ(root, chunk + 12 + 8) << "records packed down to the end of the chunk";
  EXPECT_EQ(ry::byteSizeOf(chunk), 8u);
  EXPECT_EQ(ry::classOf(root), ry::knownClass(c, KnownArray));
  // The hash bits, the upper half of the flags, must equal the low 15 bits of the object's new
  // address.
  EXPECT_EQ(ry::flagsOf(root), Indexable | ((root & 0x7FFFu) << 16));
  ObjectRef s = ry::slotAt(root, 0);
  EXPECT_EQ(ry::classOf(s), ry::knownClass(c, KnownString));
  EXPECT_EQ(oetk::stringOf(s), "abc");
  ObjectRef big = ry::slotAt(root, 1);
  EXPECT_EQ(ry::classOf(big), ry::knownClass(c, KnownLargeInteger));
  // The low word comes first: 0x100 * 2^32 is 2^40. The object takes 12 + 8 = 20 bytes, so the
  // 64-byte arena shrinks to 44 and the integer starts right behind what is left.
  EXPECT_EQ(oetk::wordsOf(big), (std::vector<uint32_t>{5, 0x100}));
  EXPECT_EQ(big, arena + 12 + 44) << "carved from the top of the arena";
  EXPECT_EQ(ry::byteSizeOf(arena), 44u);
  // The carved object takes its space bits from the arena it was cut out of, not from the stream.
  EXPECT_EQ(ry::flagsOf(big) & 0xFFFFu, (ry::flagsOf(arena) & (Old | Fixed)) | Indexable | FormatWords32);
  // The integer's record is now a filler.
  ObjectRef filler = chunk + 12 + 44;
  EXPECT_EQ(ry::classOf(filler), ry::knownClass(c, KnownByteObject));
  EXPECT_TRUE(oetk::verifyHeap(c).empty());
}

// Two chunks: an instance of a described class referring to a float in the
// second chunk, which also holds the negative integer -7.
TEST(Legacy20, DescriptorsFloatsAndNegativeIntegersAcrossChunks) {
  oetk::TestImage t;
  VmContext* c = t.context;
  Swapper w(c);
  ObjectRef pt = oetk::makeClass(c, "Pt20", OeClassNamed(c, "Object"), "x y");
  // Class code 0x10 resolves to the one descriptor, Pt20. Slot word 00030001 is chunk 1, offset 0,
  // the float, and FFFFFFFD is -3. The reference points to a later chunk, so it can only be
  // resolved with both chunks at hand.
  w.setInputs(20, {fromHex("0010 0000 00000016 0000 0000 0010  00030001 FFFFFFFD"),
                   fromHex("0001 0000 00000016 0000 0000 0000  40040000 00000000"
                           "  000F 0000 00000012 0016 0000 0010  80000007")});
  w.set(kDescriptors, fixedArray(c, {fixedArray(c, {pt, RY_NIL, RY_NIL, RY_NIL, RY_NIL})}));
  ObjectRef arena = arenaOf(c, 32);
  w.set(kArena, arena);
  ObjectRef root = 0;
  ASSERT_EQ(w.runSwapIn(&root), 0);
  EXPECT_EQ(ry::classOf(root), pt);
  EXPECT_EQ(ry::flagsOf(root) & 0xFFFFu, 0u);
  ObjectRef f = ry::slotAt(root, 0);
  EXPECT_EQ(ry::classOf(f), ry::knownClass(c, KnownFloat));
  double v = 0;
  // The stream holds 2.5 with its high word first; after conversion the body must be in the
  // machine's own order to be copied straight into a double.
  std::memcpy(&v, ry::body(f), 8);
  EXPECT_EQ(v, 2.5);
  EXPECT_EQ(ry::slotAt(root, 1), si(-3));
  // No slot refers to this integer, so the test finds it by address: 12 + 4 = 16 bytes cut from
  // the top of a 32-byte arena. Its magnitude 7 is stored as the two's complement word 0xFFFFFFF9.
  ObjectRef minusSeven = arena + 12 + 16;
  EXPECT_EQ(oetk::wordsOf(minusSeven), std::vector<uint32_t>{0xFFFFFFF9u});
  EXPECT_TRUE(oetk::verifyHeap(c).empty());
}

TEST(Legacy20, BadStreamsConvertNothing) {
  struct Case {
    const char* name;
    const char* chunk;
    bool arena;
    int32_t code;
    ObjectRef culprit;
  } cases[] = {
      {"unknownClassCode", "0003 0000 0000000E 0000 0000 0000", true, 15, si(3)},
      {"lengthBeyondChunk", "0004 0000 00000040 0000 0000 0000 6162", true, 15, si(0)},
      {"noArenaForALargeInteger", kFormat20, false, 33, RY_NIL},
      {"digitNotASmallInteger", "000E 0000 00000012 0000 0000 0010 7FE17FE1", true, 15, si(0)},
      {"referenceIntoARecord", "0002 0000 00000012 0000 0000 0018 00010005", true, 15, si(4)},
  };
  // The culprit depends on the failure: the class code 3 itself, the offset 0 of the bad record,
  // or the offset 4 that a reference aims at. That last one falls inside the first record's head,
  // where no record starts.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    oetk::TestImage t;
    VmContext* c = t.context;
    Swapper w(c);
    Bytes data = fromHex(k.chunk);
    w.setInputs(20, {data});
    ObjectRef arena = k.arena ? arenaOf(c, 64) : RY_NIL;
    w.set(kArena, arena);
    ObjectRef root = 0;
    EXPECT_EQ(w.runSwapIn(&root), k.code);
    EXPECT_EQ(w.get(kOffending), k.culprit);
    ObjectRef chunk = ry::slotAt(w.get(kChunkObjects), 0);
    // The bytes must be as they came in and the arena at full size, so errors have to be found
    // before the first record is rewritten.
    EXPECT_EQ(Bytes(ry::body(chunk), ry::body(chunk) + ry::byteSizeOf(chunk)), data);
    if (k.arena) {
      EXPECT_EQ(ry::byteSizeOf(arena), 64u);
    }
  }
}

// Format 286: Array {'wxyz', 300, 0x123456789ABC}.
const char* kFormat286 =
    "5000 0000 0000 0000 030000 18  19000100 2C010180 29000100"
    "  1000 0000 0000 1800 040000 00  7778797A"
    "  2800 0000 0000 1000 060000 00  BC9A78563412";

TEST(Legacy16, Format286) {
  oetk::TestImage t;
  VmContext* c = t.context;
  Swapper w(c);
  // The halves are little-endian: 19000100 is low half 0x0019 and high half 0x0001, so chunk 0,
  // offset 24. 2C010180 is 0x012C under the positive sign 0x8001, which is 300. The 6 magnitude
  // bytes come lowest first.
  w.setInputs(286, {fromHex(kFormat286)});
  ObjectRef arena = arenaOf(c, 40);
  w.set(kArena, arena);
  ObjectRef chunk = ry::slotAt(w.get(kChunkObjects), 0);
  ObjectRef root = 0;
  ASSERT_EQ(w.runSwapIn(&root), 0);
  // The 58 stream bytes occupy 60, and the objects need 24 + 16 + 20 = 60, so the root lands at
  // the very start of the body and nothing is left of the chunk.
  EXPECT_EQ(root, chunk + 12);
  EXPECT_EQ(ry::byteSizeOf(chunk), 0u);
  ASSERT_EQ(ry::classOf(root), ry::knownClass(c, KnownArray));
  EXPECT_EQ(oetk::stringOf(ry::slotAt(root, 0)), "wxyz");
  EXPECT_EQ(ry::slotAt(root, 1), si(300));
  ObjectRef big = ry::slotAt(root, 2);
  EXPECT_EQ(oetk::wordsOf(big), (std::vector<uint32_t>{0x56789ABCu, 0x1234u}));
  EXPECT_EQ(ry::byteSizeOf(arena), 20u);
  EXPECT_TRUE(oetk::verifyHeap(c).empty());
}

// Format 20557 halves its class codes: Array 160, negative integers 112,
// positive 80. Magnitudes of 2 and 4 bytes become SmallIntegers where they
// fit; 2^30 fits only negated.
TEST(Legacy16, Format20557IntegersAtTheSmallIntegerEdge) {
  oetk::TestImage t;
  VmContext* c = t.context;
  Swapper w(c);
  // The references are offsets 24, 38 and 54, because records follow each other without padding: a
  // 2-byte magnitude makes a 14-byte record. The bytes 02 01 are 0x0102 = 258.
  w.setInputs(20557, {fromHex("A000 0000 0000 0000 030000 18  19000100 27000100 37000100"
                              "  7000 0000 0000 1800 020000 00  0201"
                              "  7000 0000 0000 0E00 040000 00  00000040"
                              "  5000 0000 0000 1000 040000 00  00000040")});
  ObjectRef arena = arenaOf(c, 16);
  w.set(kArena, arena);
  ObjectRef root = 0;
  ASSERT_EQ(w.runSwapIn(&root), 0);
  ASSERT_EQ(ry::classOf(root), ry::knownClass(c, KnownArray));
  EXPECT_EQ(ry::slotAt(root, 0), si(-258));
  // The same magnitude bytes 00000040, 2^30, occur under both signs. SmallIntegers run from -2^30
  // to 2^30 - 1, so the negative one is stored in the slot and the positive one needs an object,
  // which uses up the whole 16-byte arena.
  EXPECT_EQ(ry::slotAt(root, 1), si(-1073741824));
  EXPECT_EQ(oetk::wordsOf(ry::slotAt(root, 2)), std::vector<uint32_t>{0x40000000u});
  EXPECT_EQ(ry::byteSizeOf(arena), 0u);
  EXPECT_TRUE(oetk::verifyHeap(c).empty());
}

// The 12-byte head is as large as an object's header, so padding a body finds no spare room. The
// 14-byte heads of format 20 leave 2 bytes in each record.
TEST(Legacy16, RecordsThatCannotBePlacedAreRefused) {
  oetk::TestImage t;
  VmContext* c = t.context;
  Swapper w(c);
  // Two byte records of 2 bytes (14 each) need 16 each as objects: no room.
  Bytes data = fromHex("1000 0000 0000 0000 020000 00 6162  1000 0000 0000 0E00 020000 00 6364");
  w.setInputs(22350, {data});
  ObjectRef root = 0;
  EXPECT_EQ(w.runSwapIn(&root), 15);
  ObjectRef chunk = ry::slotAt(w.get(kChunkObjects), 0);
  // The refusal must come before anything is moved, or the chunk would be left half converted.
  EXPECT_EQ(Bytes(ry::body(chunk), ry::body(chunk) + ry::byteSizeOf(chunk)), data);
}

}  // namespace
