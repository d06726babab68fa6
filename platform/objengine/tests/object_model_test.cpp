// Tests of the object model: integer conversions at their boundaries,
// element counts and the footprint rule, allocation, segment walks over
// free chunks, the remembered set, classes and symbols.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "../layout.h"
#include "objengine_testkit.h"

namespace {

using oetk::TestImage;

// Each reference goes through both readers. Code 0 means the value was delivered, 1 that the
// reference is no integer the reader accepts, and 4 from RyGetU32 that it is an integer outside
// the unsigned 32-bit range. RyGetI32 gives 1 even for a two-word integer, as for 2^31.
TEST(Integers, ReadingAtEveryBoundary) {
  TestImage t;
  VmContext* c = t.context;
  // Words run from the low one up, so this is 2^31 and the next is 2^32. The zero word on top is
  // what keeps 2^31 positive: the single word 0x80000000 reads as INT32_MIN.
  const uint32_t one[] = {0x80000000u, 0};
  const uint32_t twoHigh[] = {0, 1};
  struct Case {
    const char* name;
    ObjectRef ref;
    int32_t i32Code;  // RyGetI32
    int32_t i32;
    int32_t u32Code;  // RyGetU32
    uint32_t u32;
  } cases[] = {
      {"small max", oe::makeSmallInteger(oe::SmallIntegerMax), 0, oe::SmallIntegerMax, 0,
       uint32_t(oe::SmallIntegerMax)},
      {"small min", oe::makeSmallInteger(oe::SmallIntegerMin), 0, oe::SmallIntegerMin, 4, 0},
      {"small zero", oe::makeSmallInteger(0), 0, 0, 0, 0},
      {"one word 2^30", oetk::makeLargeInteger(c, 1 << 30), 0, 1 << 30, 0, 1u << 30},
      {"one word max", oetk::makeLargeInteger(c, INT32_MAX), 0, INT32_MAX, 0, uint32_t(INT32_MAX)},
      {"one word min", oetk::makeLargeInteger(c, INT32_MIN), 0, INT32_MIN, 4, 0},
      {"two words 2^31", oetk::makeLargeIntegerWords(c, one), 1, 0, 0, 0x80000000u},
      {"two words 2^32", oetk::makeLargeIntegerWords(c, twoHigh), 1, 0, 4, 0},
      {"nil", RY_NIL, 1, 0, 1, 0},
      {"string", oetk::makeString(c, "abcd"), 1, 0, 1, 0},
      {"character", oe::makeCharacter('x'), 1, 0, 1, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Neither start value is an expected result in the table, so a reader that answers 0 without
    // writing its output is caught.
    int32_t i = -7;
    uint32_t u = 7;
    EXPECT_EQ(RyGetI32(k.ref, &i, c), k.i32Code);
    // The output is compared on success alone; nothing is demanded of it after a failure.
    if (k.i32Code == 0) { EXPECT_EQ(i, k.i32); }
    EXPECT_EQ(RyGetU32(k.ref, &u, c), k.u32Code);
    if (k.u32Code == 0) { EXPECT_EQ(u, k.u32); }
  }
  // A one-word object of another class is not an integer.
  const uint32_t w[] = {5};
  // The value 5 would fit either reader, so the refusal rests on the class and not on the number.
  ObjectRef other = oetk::makeWords32(c, oetk::knownClass(c, KnownByteObject), w);
  int32_t a;
  EXPECT_EQ(RyGetI32(other, &a, c), 1);
}

// There are three forms by range: a SmallInteger up to 2^30 - 1, one word from 2^30 to 2^31 - 1,
// and two words from 2^31. The last range needs a zero top word, because one word with its high
// bit set would read back as a negative number.
TEST(Integers, MakingPicksTheSmallestForm) {
  TestImage t;
  VmContext* c = t.context;
  struct Case {
    uint32_t value;
    uint32_t words;  // 0: a SmallInteger
  } cases[] = {{0, 0},           {1, 0},           {(1u << 30) - 1, 0}, {1u << 30, 1},
               {0x7FFFFFFFu, 1}, {0x80000000u, 2}, {0xFFFFFFFFu, 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.value);
    ObjectRef r = 0;
    ASSERT_EQ(RyMakeUnsignedInteger(k.value, &r, c), 0);
    if (k.words == 0) {
      ASSERT_TRUE(oe::isSmallInteger(r));
      EXPECT_EQ(uint32_t(oe::smallIntegerValue(r)), k.value);
    } else {
      ASSERT_TRUE(oe::isInstanceOfKnown(c, r, KnownLargeInteger));
      EXPECT_EQ(oe::flagsOf(r) & (Indexable | Format), Indexable | FormatWords32);
      // For 0x80000000 this becomes {0x80000000, 0}, the same layout the reading test builds by
      // hand.
      std::vector<uint32_t> expect = {k.value};
      if (k.words == 2) expect.push_back(0);
      EXPECT_EQ(oetk::wordsOf(r), expect);
      EXPECT_EQ(OeSpaceOf(c, r), OeSpaceNew);
    }
    uint32_t back;
    // The round trip ties the two functions together: whatever form was picked, RyGetU32 must take
    // it, including two words whose upper one is zero.
    ASSERT_EQ(RyGetU32(r, &back, c), 0);
    EXPECT_EQ(back, k.value);
  }
  // The next allocation fails. 0x90000000 is above the SmallInteger range, so the call needs an
  // object and has to report the shortage by its code.
  OeFailAllocation(1);
  ObjectRef r;
  EXPECT_EQ(RyMakeUnsignedInteger(0x90000000u, &r, c), VmErrorNoMemory);
}

// The element count takes in named slots while RyBasicSize leaves them out. An instance of the
// class with slots a and b and 3 indexed slots has 5 elements, a basic size of 3 and 5 * 4 = 20
// body bytes.
TEST(Shape, ElementCountsByFormatAndFootprint) {
  TestImage t;
  VmContext* c = t.context;
  ObjectRef cls = oetk::makeClass(c, "Pointy", RY_NIL, "a b", FormatPointers | Indexable);
  ObjectRef withNamed = RyAllocateObject(c, cls, 3, 0, 0);
  ASSERT_TRUE(withNamed);
  const uint16_t u16[] = {1, 2, 3};
  const uint32_t u32[] = {1, 2};
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  struct Case {
    const char* name;
    ObjectRef ref;
    uint32_t elements, basic, byteSize;
  } cases[] = {
      {"array", oetk::makeArray(c, {RY_NIL, RY_NIL, RY_NIL}), 3, 3, 12},
      {"named + indexed", withNamed, 5, 3, 20},
      {"bytes", oetk::makeByteArray(c, bytes), 5, 5, 5},
      {"16-bit", oetk::makeWords16(c, oetk::knownClass(c, KnownByteObject), u16), 3, 3, 6},
      {"32-bit", oetk::makeWords32(c, oetk::knownClass(c, KnownByteObject), u32), 2, 2, 8},
      {"empty string", oetk::makeString(c, ""), 0, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The byte size is the exact body length without padding: five bytes give 5, although the
    // object takes up eight bytes of body room.
    EXPECT_EQ(oe::byteSizeOf(k.ref), k.byteSize);
    EXPECT_EQ(oe::elementCount(k.ref), k.elements);
    EXPECT_EQ(RyBasicSize(k.ref), k.basic);
  }
  // A SmallInteger has no body, so its basic size is 0 and not an error.
  EXPECT_EQ(RyBasicSize(oe::makeSmallInteger(3)), 0u);
  struct Foot {
    // A footprint is 12 bytes of header plus the body rounded up to a multiple of 4. For 5 bytes
    // that is 12 + 8 = 20, and an empty body still takes 12.
    uint32_t byteSize, footprint;
  } feet[] = {{0, 12}, {1, 16}, {4, 16}, {5, 20}, {8, 20}, {9, 24}};
  for (const Foot& f : feet) EXPECT_EQ(oe::footprint(f.byteSize), f.footprint) << f.byteSize;
  // Objects follow one another by that rule.
  ObjectRef a = oetk::makeString(c, "x", OeSpaceOld);
  ObjectRef b = oetk::makeString(c, "yyyyy", OeSpaceOld);
  ObjectRef d = oetk::makeString(c, "", OeSpaceOld);
  // "x" has a footprint of 16 and "yyyyy" one of 20. The distances hold because nothing else is
  // allocated in old space between these three strings.
  EXPECT_EQ(b, a + 16);
  EXPECT_EQ(d, b + 20);
  // This is the step a segment walk takes to get from one object to the next, so a wrong byte size
  // would send it into the middle of an object.
  EXPECT_EQ(a + oe::footprint(oe::byteSizeOf(a)), b);
}

TEST(Allocation, BodiesSpacesAndFailure) {
  TestImage t;
  VmContext* c = t.context;
  ObjectRef cls = oetk::makeClass(c, "Three", RY_NIL, "a b c");
  ObjectRef p = RyAllocateObject(c, cls, 0, 0, 0);
  ASSERT_TRUE(p);
  // The count passed was 0; the 12 bytes come from the class's three named slots, which must start
  // out as nil and not as zero words.
  EXPECT_EQ(oe::byteSizeOf(p), 12u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(oe::slotAt(p, i), RY_NIL);
  EXPECT_EQ(OeSpaceOf(c, p), OeSpaceNew);
  EXPECT_EQ(oe::flagsOf(p) & (Old | Fixed), 0u);
  ObjectRef s = RyAllocateObject(c, oetk::knownClass(c, KnownString), 7, 0, 0);
  ASSERT_TRUE(s);
  // Seven bytes are padded to eight, and the eighth must be cleared too.
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(oe::body(s)[i], 0) << i;  // body and padding
  // A reference has to stay positive when held as a signed 32-bit number, which keeps heap
  // addresses in the lower 2 GB.
  EXPECT_LT(int32_t(s), 0x7FFFFFFF);
  EXPECT_GT(int32_t(s), 0);

  struct SpaceCase {
    int32_t space;
    uint32_t flags;
  } spaces[] = {{OeSpaceOld, Old}, {OeSpaceFixed, Old | Fixed}, {OeSpaceRom, Rom}};
  for (const SpaceCase& k : spaces) {
    ObjectRef r = OeAllocateIn(c, cls, 0, k.space);
    ASSERT_TRUE(r);
    EXPECT_EQ(OeSpaceOf(c, r), k.space);
    // The mask lets the Old bit through as well, since the first row expects exactly Old to
    // remain. An old object must therefore show neither the fixed nor the ROM marking.
    EXPECT_EQ(oe::flagsOf(r) & (Rom | Fixed), k.flags);
  }
  // The hashes of successive objects differ and do not come from addresses.
  EXPECT_NE(oe::hashOf(p), oe::hashOf(s));

  // The number says which allocation from now on fails, and it works once: the first succeeds, the
  // second answers 0, the third succeeds again.
  OeFailAllocation(2);
  EXPECT_TRUE(RyAllocateObject(c, cls, 0, 0, 0));
  EXPECT_FALSE(RyAllocateObject(c, cls, 0, 0, 0));
  EXPECT_TRUE(RyAllocateObject(c, cls, 0, 0, 0));
  // A size no space can hold must come back as 0, without wrapping round to a small one when
  // header and padding are added.
  EXPECT_FALSE(RyAllocateObject(c, oetk::knownClass(c, KnownString), 0x7FFFFFFF, 0, 0));
  EXPECT_FALSE(RyAllocateObject(c, RY_NIL, 1, 0, 0));
  // Instance shapes by instance format: a plain pointer class ignores the count,
  // byte and unit bodies are always sized by it.
  struct Shape {
    // The count 4 gives 0 bytes for plain pointers and 4 * 4 = 16 for indexable ones. A byte class
    // without Indexable still gets its 18 bytes, so for non-pointer bodies that bit does not
    // decide the size.
    uint32_t format, count, byteSize;
  } shapes[] = {{FormatPointers, 4, 0}, {FormatPointers | Indexable, 4, 16}, {FormatBytes, 18, 18},
                {FormatBytes | Indexable, 3, 3}, {FormatWords16 | Indexable, 3, 6}, {FormatWords32, 3, 12}};
  for (const Shape& k : shapes) {
    ObjectRef sc = oetk::makeClass(c, "Shaped", RY_NIL, "", k.format);
    ObjectRef r = RyAllocateObject(c, sc, k.count, 0, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(oe::byteSizeOf(r), k.byteSize) << k.format;
    EXPECT_EQ(oe::flagsOf(r) & (Indexable | Format), k.format);
  }
}

// Allocation remembers the shape it made last; every allocation still has
// the shape its class has now: the class's format or named slots changed
// in between, another class of the same words, another count, a shape too
// large for the short path, an object that is no class.
TEST(Allocation, ShapesFollowTheClassAsItIsNow) {
  TestImage t;
  VmContext* c = t.context;
  ObjectRef cls = oetk::makeClass(c, "Changing", RY_NIL, "", FormatBytes | Indexable);
  ObjectRef twin = oetk::makeClass(c, "Twin", RY_NIL, "", FormatBytes | Indexable);
  // The class word is written straight into the slot and the allocator is told nothing, so a
  // remembered shape has to be checked against the class on each call. A SmallInteger is no object
  // reference, so the store needs no report to the remembered set.
  auto setWord = [&](uint32_t slot, int32_t v) { oe::slots(cls)[slot] = oe::makeSmallInteger(v); };
  struct Step {
    const char* what;
    ObjectRef cls;
    uint32_t count;
    int32_t format, named;  // class words set before the step; -1 leaves them
    uint32_t byteSize, fill;
  } steps[] = {
      {"bytes", cls, 3, -1, -1, 3, 0},
      {"bytes again", cls, 3, -1, -1, 3, 0},
      {"other count", cls, 5, -1, -1, 5, 0},
      {"twin class", twin, 5, -1, -1, 5, 0},
      {"now pointers", cls, 5, int32_t(FormatPointers | Indexable), -1, 20, RY_NIL},
      {"now named slots", cls, 5, -1, 2, 28, RY_NIL},
      {"not indexable", cls, 5, int32_t(FormatPointers), -1, 8, RY_NIL},
      {"large body", cls, 60, int32_t(FormatWords32 | Indexable), -1, 240, 0},
      {"small again", cls, 3, -1, -1, 12, 0},
  };
  // The steps build on one another, as a changed class word stays changed. With 2 named slots set,
  // 5 indexed pointers give (2 + 5) * 4 = 28 bytes; without Indexable the count drops out and 2 *
  // 4 = 8 remain. Word bodies ignore the named slots, so 60 words are 240 bytes.
  for (const Step& k : steps) {
    SCOPED_TRACE(k.what);
    if (k.format >= 0) setWord(ClassInstanceSpec, k.format);
    if (k.named >= 0) setWord(ClassNamedSlots, k.named);
    ObjectRef r = RyAllocateObject(c, k.cls, k.count, 0, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(oe::classOf(r), k.cls);
    EXPECT_EQ(oe::byteSizeOf(r), k.byteSize);
    // The expected flags are read from the class at this moment, so the check follows the changes
    // made by earlier steps.
    EXPECT_EQ(oe::flagsOf(r) & (Indexable | Format),
              uint32_t(oe::smallIntegerValue(oe::slotAt(k.cls, ClassInstanceSpec))) & (Indexable | Format));
    // The padding is included: a 5-byte body has a footprint of 20, hence (20 - 12) / 4 = 2 words
    // to look at. Pointer bodies must be filled with nil, raw ones with zero, even if the previous
    // shape used the other fill.
    uint32_t words = (oe::footprint(k.byteSize) - 12) / 4;
    for (uint32_t i = 0; i < words; ++i) ASSERT_EQ(oe::units32(r)[i], k.fill) << i;
  }
  EXPECT_FALSE(RyAllocateObject(c, oetk::makeString(c, "not a class"), 3, 0, 0));
  EXPECT_FALSE(RyAllocateObject(c, oe::makeSmallInteger(5), 3, 0, 0));
}

std::vector<ObjectRef> collect(VmContext* c, bool newOnly) {
  std::vector<ObjectRef> out;
  // The lambda captures nothing, so it can be passed as a plain function pointer; the vector
  // travels through the data argument. The collected references are bare values and go stale if
  // new space moves.
  auto fn = [](ObjectRef r, void* d) { static_cast<std::vector<ObjectRef>*>(d)->push_back(r); };
  if (newOnly)
    RyNewObjectsDo(c, fn, &out);
  else
    RyAllObjectsDo(c, fn, &out);
  return out;
}

TEST(Segments, WalksSkipFreeChunks) {
  TestImage t;
  VmContext* c = t.context;
  for (int32_t space : {OeSpaceNew, OeSpaceOld}) {
    SCOPED_TRACE(space);
    // Objects and free chunks alternate here, so a walk must step over each chunk by its size to
    // reach the object behind it.
    ObjectRef a = oetk::makeString(c, "first", space);
    HeapAddr f1 = OeMakeFreeChunk(c, space, 20);
    ObjectRef b = oetk::makeArray(c, {a}, space);
    HeapAddr f2 = OeMakeFreeChunk(c, space, 4);
    ObjectRef d = oetk::makeString(c, "last", space);
    ASSERT_TRUE(f1 && f2);
    MemorySegment* seg = OeSegmentOf(c, space);
    // The free list runs upwards through the chunks.
    HeapAddr first = seg->freeChunks;
    // The space may already hold a lower chunk, so the list head need not be f1 itself.
    EXPECT_LE(first, f1);
    // A chunk's first body word is the address of the next chunk, and 0 ends the list.
    EXPECT_EQ(oe::units32(f1)[0], f2);
    EXPECT_EQ(oe::units32(f2)[0], 0u);
    std::vector<ObjectRef> all = collect(c, false);
    std::vector<ObjectRef> young = collect(c, true);
    for (ObjectRef r : {a, b, d}) {
      EXPECT_NE(std::find(all.begin(), all.end(), r), all.end());
      // Comparing two truths checks both directions: the object must turn up in the young walk for
      // new space and must be absent from it for old space.
      EXPECT_EQ(std::find(young.begin(), young.end(), r) != young.end(), space == OeSpaceNew);
    }
    for (HeapAddr f : {f1, f2}) EXPECT_EQ(std::find(all.begin(), all.end(), f), all.end());
    EXPECT_TRUE(oetk::verifyHeap(c).empty());
  }
  // The directory's second word is the first segment; the list holds every
  // space with its flags.
  SegmentDirectory* dir = c->imageRecord->segmentDirectory;
  EXPECT_EQ(reinterpret_cast<MemorySegment**>(dir)[1], dir->firstSegment);
  std::vector<uint32_t> flags;
  for (MemorySegment* s = dir->firstSegment; s; s = s->next) flags.push_back(s->segmentFlags);
  // The order of the list is checked along with the flags. Its last entry has the flags of the
  // remembered set's own segment, as the next check shows.
  EXPECT_EQ(flags, (std::vector<uint32_t>{2, 9, 0x19, 5, 0x1209}));
  EXPECT_EQ(c->rememberedSetSegment->segmentFlags, 0x1209u);
}

// An entry is one 32-bit reference, and rememberedFill moves down from the top towards limit. The
// flag on an object prevents a second entry, and a full set raises the overflow flag in the image
// record.
TEST(RememberedSet, FillsDownwardsAndOverflows) {
  TestImage t;
  VmContext* c = t.context;
  MemorySegment* rs = c->rememberedSetSegment;
  OeSetRememberedSetCapacity(c, 2);
  HeapAddr top = rs->rememberedFill;
  // Two entries of 4 bytes put the limit 8 bytes below the top. The checks after this assume that
  // exact room.
  ASSERT_EQ(rs->limit, top - 8);
  ObjectRef young = oetk::makeString(c, "young");
  ObjectRef oldA = oetk::makeArray(c, {RY_NIL}, OeSpaceOld);
  // This target lies in fixed space, which counts as old for the remembered set.
  ObjectRef oldB = oetk::makeArray(c, {RY_NIL}, OeSpaceFixed);
  ObjectRef oldC = oetk::makeArray(c, {RY_NIL}, OeSpaceOld);
  ObjectRef oldValue = oetk::makeString(c, "old", OeSpaceOld);
  ObjectRef newTarget = oetk::makeArray(c, {RY_NIL});

  struct Step {
    ObjectRef target, value;
    HeapAddr fill;        // rememberedFill after the store
    bool overflow;
  } steps[] = {
      {newTarget, young, top, false},           // new target: nothing to remember
      {oldA, oldValue, top, false},              // old value: nothing
      {oldA, oe::makeSmallInteger(3), top, false},
      {oldA, young, top - 4, false},             // first entry just below the top
      {oldA, young, top - 4, false},             // once only
      {oldB, young, top - 8, false},             // then downward; now full
      {oldC, young, top - 8, true},              // full: overflow, nothing below limit
  };
  // The rows share one set and must run in this order: the last overflows because the rows before
  // it have used both entries.
  for (const Step& s : steps) {
    // The value is stored first and reported afterwards, two separate steps that a caller has to
    // keep together.
    oe::slots(s.target)[0] = s.value;
    RyRememberObjectStore(c, s.target, s.value);
    EXPECT_EQ(rs->rememberedFill, s.fill);
    EXPECT_EQ((c->imageRecord->heapFlags & RY_REMEMBERED_SET_OVERFLOW) != 0, s.overflow);
  }
  EXPECT_EQ(*reinterpret_cast<uint32_t*>(uintptr_t(top - 4)), oldA);
  EXPECT_EQ(*reinterpret_cast<uint32_t*>(uintptr_t(top - 8)), oldB);
  // oldC carries the flag although no room was left for its entry, so the flag alone does not
  // prove that an object is listed.
  for (ObjectRef r : {oldA, oldB, oldC}) EXPECT_TRUE(oe::flagsOf(r) & Remembered);
  EXPECT_FALSE(oe::flagsOf(newTarget) & Remembered);
  // After an overflow a move still finds oldC's reference.
  OeMoveNewSpace(c);
  // The strings are read through the slots because the move has made the local young stale. That
  // oldC's slot is right shows that the move does not rely on the entries alone once the set has
  // overflowed.
  EXPECT_EQ(oetk::stringOf(oe::slotAt(oldC, 0)), "young");
  EXPECT_EQ(oetk::stringOf(oe::slotAt(oldA, 0)), "young");
}

TEST(Classes, ShapeKnownObjectsAndSymbols) {
  TestImage t;
  VmContext* c = t.context;
  struct Known {
    uint32_t slot;
    const char* name;
    uint32_t format;
  } known[] = {{KnownArray, "Array", FormatPointers | Indexable},
               {KnownString, "String", FormatBytes | Indexable},
               {KnownSymbol, "Symbol", FormatBytes | Indexable},
               {KnownSwapper12, "Known12", FormatPointers},
               {KnownLargeInteger, "LargeInteger", FormatWords32 | Indexable},
               {KnownFloat, "Float", FormatBytes | Indexable},
               {KnownSwapper27, "Known27", FormatPointers | Indexable},
               {KnownByteObject, "ByteArray", FormatBytes | Indexable},
               {KnownMetaclass, "Metaclass", FormatPointers}};
  for (const Known& k : known) {
    SCOPED_TRACE(k.name);
    ObjectRef cls = oe::knownClass(c, k.slot);
    ASSERT_TRUE(oe::isObject(cls));
    // The known-object slot and the lookup by name must lead to the same object, not to two
    // classes that look alike.
    EXPECT_EQ(cls, OeClassNamed(c, k.name));
    EXPECT_EQ(oetk::stringOf(oe::slotAt(cls, ClassName)), k.name);
    EXPECT_EQ(oe::slotAt(cls, ClassInstanceSpec), oe::makeSmallInteger(int32_t(k.format)));
    // A class is an instance of its own metaclass, and that in turn is an instance of Metaclass,
    // hence two steps up.
    EXPECT_EQ(oe::classOf(oe::classOf(cls)), oe::knownClass(c, KnownMetaclass));
    EXPECT_EQ(oe::slotAt(oe::classOf(cls), ClassName), cls);  // a metaclass names its class
    EXPECT_EQ(oe::slotAt(cls, ClassScratch5), RY_NIL);
    EXPECT_EQ(oe::slotAt(cls, ClassScratch6), RY_NIL);
    // Classes lie in old space, so a move of new space leaves references to them valid.
    EXPECT_EQ(OeSpaceOf(c, cls), OeSpaceOld);
  }
  ObjectRef base = oetk::makeClass(c, "Base", RY_NIL, "x y");
  ObjectRef sub = oetk::makeClass(c, "Sub", base, "z");
  EXPECT_EQ(oe::slotAt(sub, ClassSuperclass), base);
  // The count includes inherited slots, x and y plus z, while the name array below lists what the
  // class itself adds.
  EXPECT_EQ(oe::namedSlotCount(sub), 3u);
  ObjectRef names = oe::slotAt(sub, ClassInstVarNames);
  ASSERT_EQ(oe::elementCount(names), 1u);  // its own names only
  EXPECT_EQ(oetk::stringOf(oe::slotAt(names, 0)), "z");
  // The metaclasses form a chain parallel to that of their classes.
  EXPECT_EQ(oe::slotAt(oe::classOf(sub), ClassSuperclass), oe::classOf(base));

  struct ClassCase {
    ObjectRef ref;
    const char* name;
  } classes[] = {{oe::makeSmallInteger(1), "SmallInteger"}, {oe::makeCharacter('a'), "Character"},
                 {RY_NIL, "UndefinedObject"}, {RY_TRUE, "True"}, {RY_FALSE, "False"},
                 {oetk::makeString(c, "s"), "String"}};
  // SmallIntegers and characters are encoded in the reference itself, so RyGetClass must recognise
  // them without reading an object header.
  for (const ClassCase& k : classes) EXPECT_EQ(RyGetClass(k.ref, c), OeClassNamed(c, k.name)) << k.name;

  ObjectRef s1 = oetk::makeSymbol(c, "at:put:");
  // One spelling gives one object, so symbols can be compared by reference.
  EXPECT_EQ(s1, oetk::makeSymbol(c, "at:put:"));
  EXPECT_NE(s1, oetk::makeSymbol(c, "at:"));
  EXPECT_EQ(RyGetClass(s1, c), oe::knownClass(c, KnownSymbol));
  EXPECT_EQ(OeSpaceOf(c, s1), OeSpaceOld);

  // The Atom class's pool holds the AtomTable binding the swapper looks for.
  ObjectRef pool = oe::slotAt(OeClassNamed(c, "Atom"), ClassPool);
  ASSERT_TRUE(oe::isObject(pool));
  EXPECT_EQ(oe::slotAt(pool, 0), oe::makeSmallInteger(1));
  // The pool's slot 1 leads to a further object whose first slot is the binding, and the binding
  // keeps its name in slot 0.
  ObjectRef binding = oe::slotAt(oe::slotAt(pool, 1), 0);
  EXPECT_EQ(oetk::stringOf(oe::slotAt(binding, 0)), "AtomTable");
}

// Two images live at once without sharing heap or classes. A reference from one belongs to no
// space of the other, which OeSpaceOf answers with -1.
TEST(Images, SeveralLiveSideBySide) {
  TestImage a, b;
  ObjectRef sa = oetk::makeString(a.context, "a");
  ObjectRef sb = oetk::makeString(b.context, "b");
  EXPECT_EQ(OeSpaceOf(a.context, sb), -1);
  EXPECT_EQ(OeSpaceOf(b.context, sa), -1);
  EXPECT_NE(oe::knownClass(a.context, KnownString), oe::knownClass(b.context, KnownString));
  // The contexts are linked in a ring, so a single one points to itself instead of ending in null.
  EXPECT_EQ(a.context->nextContext, a.context);
  EXPECT_EQ(a.image->vmContext, a.context);
  EXPECT_EQ(a.context->imageRecord, a.image);
}

}  // namespace
