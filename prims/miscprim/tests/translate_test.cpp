// translate_test.cpp: kovTranslate and kovTranslateInPlace through the
// primitive harness: Characters, byte and 16-bit bodies, ReadOnly
// arguments, nil and short tables, every failure code and culprit, and the
// ReadOnly copy in move mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "miscprim.h"
#include "objengine_testkit.h"
#include "vmprim.h"

namespace {

// The test's table: code k translates to (k * 7 + 3) mod 256, a
// permutation that moves every code and reaches the high half.
uint32_t mapped(uint32_t k) { return (k * 7 + 3) & 0xFF; }

// Expected text worked out from the formula, not read from the table object: 'a' is 97, 97 * 7 + 3
// is 682, and 682 mod 256 gives 170.
std::string mappedText(const std::string& s) {
  std::string out;
  for (unsigned char ch : s) out += char(mapped(ch));
  return out;
}

// Fixture whose holder has the table in slot 0, where translate looks for it in the receiver.
// Holder and table lie in old space, so the plain reference kept here stays usable while tests
// allocate in new space.
class TranslateTest : public ::testing::Test {
 protected:
  oetk::TestImage image;
  VmContext* c = image.context;
  ObjectRef holder = 0;

  void SetUp() override {
    std::vector<ObjectRef> table;
    // Exactly 256 elements, the smallest table isTable accepts.
    for (uint32_t k = 0; k < 256; ++k) table.push_back(ry::makeCharacter(mapped(k)));
    ObjectRef t = oetk::makeArray(c, table, OeSpaceOld);
    holder = oetk::makeArray(c, {t}, OeSpaceOld);
  }
  // These switches take no context, so they are reset here, which also covers a test that left
  // early through a failed ASSERT.
  void TearDown() override {
    OeSetMoveMode(0);
    OeSetStoreCheck(0);
    OeFailAllocation(0);
  }
  ObjectRef holderWith(ObjectRef table) { return oetk::makeArray(c, {table}, OeSpaceOld); }
  // Sets the flag directly in the header and returns the same reference; call it once the body is
  // filled.
  ObjectRef readOnly(ObjectRef r) {
    ry::header(r)->flags |= ReadOnly;
    return r;
  }
  // Looks the class up by name first, so two calls in one test share one class and only the first
  // creates it.
  ObjectRef words16(std::vector<uint16_t> units) {
    ObjectRef cls = OeClassNamed(c, "WideString");
    if (cls == RY_NIL) cls = oetk::makeClass(c, "WideString", RY_NIL, "", Indexable | FormatWords16);
    return oetk::makeWords16(c, cls, units);
  }
  std::vector<uint16_t> unitsOf(ObjectRef r) {
    return std::vector<uint16_t>(ry::units16(r), ry::units16(r) + ry::byteSizeOf(r) / 2);
  }
};

TEST_F(TranslateTest, CharacterAnswersTheTableElement) {
  for (PrimitiveFunction fn : {kovTranslate, kovTranslateInPlace}) {
    // For a Character only the low 8 bits pick the element: 0x141 is looked up as 0x41, and 65 * 7
    // + 3 mod 256 gives 202. A 16-bit unit of 0x141 is kept instead.
    for (uint32_t code : {0u, 'a' + 0u, 0xFFu, 0x141u}) {
      auto r = oetk::invokePrimitive(c, fn, holder, {ry::makeCharacter(code)});
      ASSERT_TRUE(r.ok);
      EXPECT_EQ(r.answer, ry::makeCharacter(mapped(code & 0xFF))) << code;
    }
  }
}

TEST_F(TranslateTest, WritableArgumentIsTranslatedInPlace) {
  // The zero byte is added as a char because a literal would end there; "end" after it shows that
  // the body size, not a terminator, sets the length.
  std::string text = std::string("Hello, \x80\xFF") + '\0' + "end";
  for (PrimitiveFunction fn : {kovTranslate, kovTranslateInPlace}) {
    // A new string for each primitive, since the call before has overwritten its own.
    ObjectRef s = oetk::makeString(c, text);
    auto r = oetk::invokePrimitive(c, fn, holder, {s});
    ASSERT_TRUE(r.ok);
    // Compared with the argument as it stands after the call: an equal reference means that no
    // copy was made.
    EXPECT_EQ(r.answer, r.argumentsAfter[0]);
    EXPECT_EQ(oetk::stringOf(r.answer), mappedText(text));
  }
  ObjectRef bytes = oetk::makeByteArray(c, std::vector<uint8_t>{1, 2, 250});
  auto r = oetk::invokePrimitive(c, kovTranslate, holder, {bytes});
  ASSERT_TRUE(r.ok);
  // Codes 1, 2 and 250 become 10, 17 and 217.
  EXPECT_EQ(oetk::stringOf(r.answer), mappedText("\x01\x02\xFA"));
  ObjectRef empty = oetk::makeString(c, "");
  EXPECT_TRUE(oetk::invokePrimitive(c, kovTranslate, holder, {empty}).ok);
}

TEST_F(TranslateTest, SixteenBitUnitsFrom256AreKept) {
  // 0xFF is the last unit looked up in the table and 0x100 the first that is kept.
  std::vector<uint16_t> units = {'a', 0xFF, 0x100, 0x141, 0xFFFF, 7};
  std::vector<uint16_t> expect = {uint16_t(mapped('a')), uint16_t(mapped(0xFF)), 0x100, 0x141,
                                  0xFFFF, uint16_t(mapped(7))};
  ObjectRef w = words16(units);
  auto r = oetk::invokePrimitive(c, kovTranslateInPlace, holder, {w});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(unitsOf(r.answer), expect);
  // The same units through the copying path, where the source must keep its old units and the copy
  // must keep the 16-bit format.
  ObjectRef ro = readOnly(words16(units));
  auto copy = oetk::invokePrimitive(c, kovTranslate, holder, {ro});
  ASSERT_TRUE(copy.ok);
  EXPECT_NE(copy.answer, copy.argumentsAfter[0]);
  EXPECT_EQ(unitsOf(copy.answer), expect);
  EXPECT_EQ(unitsOf(copy.argumentsAfter[0]), units);
  EXPECT_EQ(ry::formatOf(copy.answer), uint32_t(FormatWords16));
}

TEST_F(TranslateTest, ReadOnlyArgumentGetsATranslatedCopy) {
  ObjectRef s = readOnly(oetk::makeString(c, "abc"));
  auto r = oetk::invokePrimitive(c, kovTranslate, holder, {s});
  ASSERT_TRUE(r.ok);
  EXPECT_NE(r.answer, r.argumentsAfter[0]);
  EXPECT_EQ(ry::classOf(r.answer), oetk::knownClass(c, KnownString));
  // The copy is writable although its source is ReadOnly, as the flag is not carried over.
  EXPECT_FALSE(ry::isReadOnly(r.answer));
  EXPECT_EQ(oetk::stringOf(r.answer), mappedText("abc"));
  EXPECT_EQ(oetk::stringOf(r.argumentsAfter[0]), "abc");
}

// The copy's allocation moves new space: the argument, the holder and the
// table must be read again afterwards (all three in new space here).
TEST_F(TranslateTest, ReadOnlyCopyInMoveMode) {
  OeSetMoveMode(1);
  OeSetStoreCheck(1);
  std::vector<ObjectRef> table;
  for (uint32_t k = 0; k < 256; ++k) table.push_back(ry::makeCharacter(mapped(k)));
  ObjectRef t = oetk::makeArray(c, table);
  ObjectRef h = oetk::makeArray(c, {t});
  // Creating the string may move the holder, so it waits on the stack, and popRef gives its
  // current reference.
  ry::pushRef(c, h);
  ObjectRef s = readOnly(oetk::makeString(c, "move me"));
  h = ry::popRef(c);
  // Read just before the call, so that a higher count afterwards shows the primitive's own
  // allocation moved objects.
  uint32_t moves = OeMoveCount(c);
  auto r = oetk::invokePrimitive(c, kovTranslate, h, {s});
  ASSERT_TRUE(r.ok);
  EXPECT_GT(OeMoveCount(c), moves);
  EXPECT_EQ(oetk::stringOf(r.answer), mappedText("move me"));
  EXPECT_EQ(oetk::stringOf(r.argumentsAfter[0]), "move me");
}

// Both nil checks come before the argument's kind is looked at. That is why SmallInteger 5 is
// answered unchanged with a nil table, while a SmallInteger with a real table fails with 1/1.
TEST_F(TranslateTest, NilArgumentOrNilTableAnswersTheArgument) {
  ObjectRef noTable = holderWith(RY_NIL);
  ObjectRef s = oetk::makeString(c, "abc");
  struct Row {
    ObjectRef receiver, argument;
  } rows[] = {{holder, RY_NIL}, {noTable, s}, {noTable, ry::makeSmallInteger(5)},
              {noTable, ry::makeCharacter('x')}};
  for (PrimitiveFunction fn : {kovTranslate, kovTranslateInPlace}) {
    for (const Row& row : rows) {
      auto r = oetk::invokePrimitive(c, fn, row.receiver, {row.argument});
      ASSERT_TRUE(r.ok);
      EXPECT_EQ(r.answer, r.argumentsAfter[0]);
    }
  }
  EXPECT_EQ(oetk::stringOf(s), "abc");
}

TEST_F(TranslateTest, FailureCodesAndCulprits) {
  // One element short of the 256 required.
  std::vector<ObjectRef> short255;
  for (uint32_t k = 0; k < 255; ++k) short255.push_back(ry::makeCharacter(k));
  ObjectRef shortTable = holderWith(oetk::makeArray(c, short255, OeSpaceOld));
  // Long enough with 256 elements, but a byte body holds no Characters to look up, so its format
  // rules it out.
  ObjectRef byteTable = holderWith(oetk::makeString(c, std::string(256, 'x'), OeSpaceOld));
  ObjectRef intTable = holderWith(ry::makeSmallInteger(1));
  ObjectRef s = oetk::makeString(c, "abc", OeSpaceOld);
  ObjectRef array = oetk::makeArray(c, {RY_NIL}, OeSpaceOld);
  ObjectRef wide = oetk::makeWords32(c, oetk::knownClass(c, KnownByteObject), std::vector<uint32_t>{1, 2});
  ObjectRef ro = readOnly(oetk::makeString(c, "ro", OeSpaceOld));
  // Code 17 is a wrong argument count and 1 a wrong kind of object. Culprit 0 names the receiver,
  // 1 the argument and -1 neither.
  struct Row {
    PrimitiveFunction fn;
    ObjectRef receiver;
    ObjectRef argument;
    int32_t argc;
    int32_t code, culprit;
  } rows[] = {
      {kovTranslate, holder, s, 0, 17, -1},
      {kovTranslate, holder, s, 2, 17, -1},
      {kovTranslateInPlace, holder, s, 2, 17, -1},
      {kovTranslate, shortTable, s, 1, 1, 0},
      {kovTranslate, byteTable, s, 1, 1, 0},
      {kovTranslateInPlace, intTable, ry::makeCharacter('a'), 1, 1, 0},
      {kovTranslate, ry::makeSmallInteger(3), s, 1, 1, 0},  // no holder to read
      {kovTranslate, s, s, 1, 1, 0},                        // holder with a byte body
      {kovTranslate, holder, ry::makeSmallInteger(65), 1, 1, 1},
      {kovTranslate, holder, RY_TRUE, 1, 1, 1},
      {kovTranslate, holder, array, 1, 1, 1},
      {kovTranslateInPlace, holder, wide, 1, 1, 1},
      {kovTranslateInPlace, holder, ro, 1, 1, 1},  // ReadOnly is not written in place
  };
  for (const Row& row : rows) {
    oetk::HeapSnapshot before = oetk::snapshotHeap(c);
    oetk::InvokeOptions o;
    // May differ from the one element in args: translate checks the count before it reads any
    // argument.
    o.argumentCount = row.argc;
    ObjectRef args[1] = {row.argument};
    auto r = oetk::invokePrimitive(c, row.fn, row.receiver, args, o);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, row.code) << oetk::describe(c, row.argument);
    EXPECT_EQ(r.culprit, row.culprit) << oetk::describe(c, row.argument);
    // Each of these rows is refused before anything is allocated or written, so the heap must be
    // unchanged.
    EXPECT_TRUE(oetk::compareHeap(c, before).empty());
  }
  EXPECT_EQ(oetk::stringOf(ro), "ro");
}

// A ReadOnly 16-bit body whose class makes byte instances: the copy would
// be half the size needed, so it is refused before anything is written.
TEST_F(TranslateTest, CopyOfAnotherShapeIsRefused) {
  // Eight units take 16 bytes, while a String of eight elements has a byte body, so the format
  // comparison after the allocation refuses it.
  ObjectRef misfit = readOnly(oetk::makeWords16(c, oetk::knownClass(c, KnownString),
                                                std::vector<uint16_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  auto r = oetk::invokePrimitive(c, kovTranslate, holder, {misfit});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.culprit, 1);
  // The unused copy has already been allocated by then, so the heap is checked for soundness, not
  // for being unchanged.
  EXPECT_TRUE(oetk::verifyHeap(c).empty());
}

TEST_F(TranslateTest, FailedCopyAllocationIsNoMemory) {
  ObjectRef ro = readOnly(oetk::makeString(c, "abc"));
  // Armed after the string exists, so the first allocation to fail is the copy.
  OeFailAllocation(1);
  auto r = oetk::invokePrimitive(c, kovTranslate, holder, {ro});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.code, 12);
  EXPECT_EQ(r.culprit, -1);
  EXPECT_EQ(oetk::stringOf(r.argumentsAfter[0]), "abc");
}

}  // namespace
