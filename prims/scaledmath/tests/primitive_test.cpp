// primitive_test.cpp: the failure codes and culprits of the scaled-decimal
// primitives through the harness (which also checks that a failure leaves
// the stack as it found it), allocation failure, the export table, and
// references kept across the answer's allocation in move mode.
#include <dlfcn.h>

#include <string>
#include <vector>

#include "decimal_fixture.h"

namespace sdtest {
namespace {

struct Named {
  const char* name;
  PrimitiveFunction fn;
};
const Named InstanceSide[] = {
    {"VMprScaledDecimalPlus", VMprScaledDecimalPlus},
    {"VMprScaledDecimalMinus", VMprScaledDecimalMinus},
    {"VMprScaledDecimalMultiply", VMprScaledDecimalMultiply},
    {"VMprScaledDecimalDivide", VMprScaledDecimalDivide},
    {"VMprScaledDecimalEquals", VMprScaledDecimalEquals},
    {"VMprScaledDecimalLessThan", VMprScaledDecimalLessThan},
};

class PrimitiveTest : public DecimalTest {
 protected:
  oetk::PrimResult call(PrimitiveFunction fn, ObjectRef receiver, std::vector<ObjectRef> args,
                        int32_t argumentCount = -1) {
    oetk::InvokeOptions o;
    o.argumentCount = argumentCount;
    return oetk::invokePrimitive(c, fn, receiver, args, o);
  }
};

TEST_F(PrimitiveTest, ExportsAreBoundByName) {
  std::vector<const char*> names;
  for (const Named& n : InstanceSide) names.push_back(n.name);
  names.push_back("VMprScaledDecimalClassFromInt");
  names.push_back("VMprScaledDecimalConvertLineaToPacked");
  for (const char* name : names) {
    PrimitiveFunction fn = nullptr;
    EXPECT_EQ(OeBindPrimitive("ScaledMath", name, &fn), 0) << name;
    EXPECT_NE(fn, nullptr) << name;
  }
}

TEST_F(PrimitiveTest, WrongArgumentCountIsCulpritOne) {
  ObjectRef r = make("1");
  for (const Named& n : InstanceSide) {
    for (int32_t argc : {0, 2}) {
      auto res = call(n.fn, r, {ry::makeSmallInteger(1), ry::makeSmallInteger(2)}, argc);
      EXPECT_FALSE(res.ok) << n.name;
      EXPECT_EQ(res.code, 17) << n.name;
      EXPECT_EQ(res.culprit, 1) << n.name;
    }
  }
  auto res = call(VMprScaledDecimalConvertLineaToPacked, decimalClass,
                  {ry::makeSmallInteger(1), ry::makeSmallInteger(2)}, 2);
  EXPECT_EQ(res.code, 17);
  EXPECT_EQ(res.culprit, -1);
}

TEST_F(PrimitiveTest, ArgumentOfAnotherKindIsCulpritOne) {
  ObjectRef r = make("1.5");
  ry::pushRef(c, r);
  std::vector<ObjectRef> bad = {RY_NIL, RY_TRUE, ry::makeCharacter('a'),
                                oetk::makeString(c, "1.5"),
                                makeOperand(parseOperand("1.5"), otherClass),
                                oetk::makeLargeInteger(c, 1)};
  // Same class, but too short to hold a number.
  bad.push_back(oetk::makeBytes(c, decimalClass, std::vector<uint8_t>(17, 0)));
  r = ry::popRef(c);
  for (const Named& n : InstanceSide) {
    for (ObjectRef a : bad) {
      auto res = call(n.fn, r, {a});
      EXPECT_FALSE(res.ok) << n.name << " " << oetk::describe(c, a);
      EXPECT_EQ(res.code, 1) << n.name;
      EXPECT_EQ(res.culprit, 1) << n.name;
    }
  }
}

// A receiver that is no number (the primitive bound to the wrong class)
// is refused with culprit 0 instead of being read as one.
TEST_F(PrimitiveTest, ReceiverThatIsNoNumberIsCulpritZero) {
  std::vector<ObjectRef> bad = {ry::makeSmallInteger(3), RY_NIL,
                                oetk::makeArray(c, {RY_NIL, RY_NIL, RY_NIL, RY_NIL, RY_NIL})};
  for (const Named& n : InstanceSide) {
    for (ObjectRef r : bad) {
      auto res = call(n.fn, r, {ry::makeSmallInteger(1)});
      EXPECT_EQ(res.code, 1) << n.name;
      EXPECT_EQ(res.culprit, 0) << n.name;
    }
  }
}

TEST_F(PrimitiveTest, ClassFromIntRefusesWhatIsNoSmallInteger) {
  for (ObjectRef a : {RY_NIL, ry::makeCharacter('1'), oetk::makeLargeInteger(c, 5), make("5")}) {
    auto res = call(VMprScaledDecimalClassFromInt, decimalClass, {a});
    EXPECT_EQ(res.code, 1);
    EXPECT_EQ(res.culprit, 1);
  }
  // Extra arguments are not counted; a missing one is.
  auto two = call(VMprScaledDecimalClassFromInt, decimalClass,
                  {ry::makeSmallInteger(12), ry::makeSmallInteger(99)}, 2);
  ASSERT_TRUE(two.ok);
  EXPECT_EQ(formatResult(unpackBody(ry::body(two.answer))), "12 p2");
  auto none = call(VMprScaledDecimalClassFromInt, decimalClass, {}, 0);
  EXPECT_EQ(none.code, 17);
}

// A class whose instances are not byte objects, or a receiver that is no
// class, would get digits written over reference slots.
TEST_F(PrimitiveTest, ClassSideRefusesClassesWithoutByteInstances) {
  ObjectRef pointerClass = oetk::makeClass(c, "NotBytes", RY_NIL, "", Indexable | FormatPointers);
  ObjectRef record = oetk::makeByteArray(c, std::vector<uint8_t>(24, 0));
  struct Row {
    PrimitiveFunction fn;
    ObjectRef receiver;
    ObjectRef argument;
  } rows[] = {
      {VMprScaledDecimalClassFromInt, pointerClass, ry::makeSmallInteger(1)},
      {VMprScaledDecimalClassFromInt, ry::makeSmallInteger(1), ry::makeSmallInteger(1)},
      {VMprScaledDecimalConvertLineaToPacked, pointerClass, record},
      {VMprScaledDecimalConvertLineaToPacked, RY_NIL, record},
  };
  for (const Row& row : rows) {
    auto res = call(row.fn, row.receiver, {row.argument});
    EXPECT_FALSE(res.ok);
    EXPECT_EQ(res.code, 1);
    EXPECT_EQ(res.culprit, 0);
  }
  EXPECT_TRUE(oetk::verifyHeap(c).empty());
}

// The Linea argument must be a non-pointer body of at least 24 bytes: a
// SmallInteger would be dereferenced and a short body over-read.
TEST_F(PrimitiveTest, LineaArgumentMustHoldTheRecord) {
  std::vector<ObjectRef> bad = {ry::makeSmallInteger(5), RY_NIL,
                                oetk::makeByteArray(c, std::vector<uint8_t>(23, 0)),
                                oetk::makeArray(c, {RY_NIL, RY_NIL, RY_NIL, RY_NIL, RY_NIL, RY_NIL})};
  for (ObjectRef a : bad) {
    auto res = call(VMprScaledDecimalConvertLineaToPacked, decimalClass, {a});
    EXPECT_EQ(res.code, 1);
    EXPECT_EQ(res.culprit, 1);
  }
  std::vector<uint16_t> words(12, 0);
  words[1] = 1;
  words[2] = 3;
  words[11] = 123;
  ObjectRef w16 = oetk::makeWords16(c, oetk::knownClass(c, KnownByteObject), words);
  EXPECT_EQ(run(VMprScaledDecimalConvertLineaToPacked, decimalClass, w16), "123 p3");
}

// A failed allocation of the answer: 12, culprit -1, nothing stored, the
// heap unchanged apart from nothing at all.
TEST_F(PrimitiveTest, FailedAllocationIsNoMemory) {
  ObjectRef r = make("1.5", OeSpaceOld);
  ObjectRef a = make("2", OeSpaceOld);
  ObjectRef record = oetk::makeByteArray(c, std::vector<uint8_t>(24, 0), OeSpaceOld);
  struct Row {
    PrimitiveFunction fn;
    ObjectRef receiver;
    ObjectRef argument;
  } rows[] = {
      {VMprScaledDecimalPlus, r, a},
      {VMprScaledDecimalMinus, r, ry::makeSmallInteger(3)},
      {VMprScaledDecimalMultiply, r, a},
      {VMprScaledDecimalDivide, r, a},
      {VMprScaledDecimalClassFromInt, decimalClass, ry::makeSmallInteger(3)},
      {VMprScaledDecimalConvertLineaToPacked, decimalClass, record},
  };
  for (const Row& row : rows) {
    oetk::HeapSnapshot before = oetk::snapshotHeap(c);
    OeFailAllocation(1);
    auto res = call(row.fn, row.receiver, {row.argument});
    EXPECT_FALSE(res.ok);
    EXPECT_EQ(res.code, 12);
    EXPECT_EQ(res.culprit, -1);
    EXPECT_TRUE(oetk::compareHeap(c, before).empty());
    OeFailAllocation(0);
  }
  // The comparisons allocate nothing, so they cannot fail for memory.
  OeFailAllocation(1);
  EXPECT_EQ(run(VMprScaledDecimalEquals, r, ry::makeSmallInteger(2)), "false");
  OeFailAllocation(0);
}

// Capacity failures are code 0 with culprit -1 for every operation that
// can meet them.
TEST_F(PrimitiveTest, CapacityFailuresAreCodeZero) {
  std::string big = "1" + std::string(30, '0');
  struct Row {
    PrimitiveFunction fn;
    std::string receiver, argument;
  } rows[] = {
      {VMprScaledDecimalPlus, big, "0.1"},
      {VMprScaledDecimalMinus, std::string(31, '9'), "-1"},
      {VMprScaledDecimalMultiply, "5p14", "1"},
      {VMprScaledDecimalDivide, "1p14", "1"},
      {VMprScaledDecimalDivide, "1", "1p14"},
      {VMprScaledDecimalEquals, "0.1", big},
      {VMprScaledDecimalLessThan, big, "0.1"},
  };
  for (const Row& row : rows) EXPECT_EQ(run(row.fn, row.receiver, row.argument), "fail 0/-1");
}

// Products whose scale would not fit the scale byte fail instead of
// wrapping around to a wrong value.
TEST_F(PrimitiveTest, ProductScaleBeyondTheScaleByteFails) {
  Operand small = parseOperand("1");
  small.scale = 200;
  ObjectRef r = makeOperand(small);
  ry::pushRef(c, r);
  ObjectRef a = makeOperand(small);
  r = ry::popRef(c);
  EXPECT_EQ(run(VMprScaledDecimalMultiply, r, a), "fail 0/-1");
  small.scale = 100;
  ObjectRef b = makeOperand(small);
  auto res = oetk::invokePrimitive(c, VMprScaledDecimalMultiply, b, {b});
  ASSERT_TRUE(res.ok);
  EXPECT_EQ(unpackBody(ry::body(res.answer)).scale, 200);
}

// Bodies that break the layout give unspecified digits but are read and
// written inside their 18 bytes (ASan watches the reads).
TEST_F(PrimitiveTest, MalformedBodiesStayInBounds) {
  std::vector<uint8_t> junk(18, 0xFF);
  std::vector<uint8_t> junk2(18, 0x9A);
  junk2[17] = 1;
  junk2[16] = 0;
  for (const Named& n : InstanceSide) {
    ObjectRef r = oetk::makeBytes(c, decimalClass, junk);
    ry::pushRef(c, r);
    ObjectRef a = oetk::makeBytes(c, decimalClass, junk2);
    r = ry::popRef(c);
    for (auto res : {call(n.fn, r, {a}), call(n.fn, a, {r})}) {
      if (res.ok && ry::isObject(res.answer)) {
        int sign = ry::body(res.answer)[15] & 0xF;
        EXPECT_TRUE(sign == 0xC || sign == 0xD) << n.name;
      }
    }
  }
}

// In move mode every allocation moves new space: the converted SmallInteger
// argument, the operands and the answer must all be read from the stack or
// made after the move.
TEST_F(PrimitiveTest, MoveModeWithStoreCheck) {
  OeSetMoveMode(1);
  OeSetStoreCheck(1);
  ObjectRef holder = oetk::makeArray(c, {RY_NIL}, OeSpaceOld);
  ObjectRef r = make("-3.25");
  oetk::setSlot(c, holder, 0, r);
  uint32_t moves = OeMoveCount(c);
  auto res = oetk::invokePrimitive(c, VMprScaledDecimalMultiply, ry::slotAt(holder, 0),
                                   {ry::makeSmallInteger(-4)});
  ASSERT_TRUE(res.ok);
  EXPECT_GT(OeMoveCount(c), moves);
  EXPECT_EQ(formatResult(unpackBody(ry::body(res.answer))), "13.00 p4");
  EXPECT_TRUE(oetk::verifyHeap(c).empty());
}

}  // namespace
}  // namespace sdtest
