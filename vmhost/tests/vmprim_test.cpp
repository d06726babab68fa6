// Tests of the system's primitive helpers (vmprim.h) on objects the
// objengine stand-in makes: the tag tests and constants, and the
// integer-argument rule, which must take exactly what the VM's RyGetI32
// takes and read the same value.
#include <gtest/gtest.h>

#include "objengine_testkit.h"
#include "vmprim.h"

namespace {

// A reference passes at most one of the three tests. nil, true, false and 0 pass none of them, so
// code must not take "not an immediate integer or character" to mean "object".
TEST(Tags, ImmediatesAndConstants) {
  struct Case {
    ObjectRef ref;
    bool small, character, object;
  } cases[] = {
      {ry::makeSmallInteger(0), true, false, false},
      {ry::makeSmallInteger(-1), true, false, false},
      {ry::makeCharacter('A'), false, true, false},
      {ry::makeCharacter(0xFFFF), false, true, false},
      {RY_NIL, false, false, false},
      {RY_TRUE, false, false, false},
      {RY_FALSE, false, false, false},
      {0, false, false, false},
      {0x40000000, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    EXPECT_EQ(ry::isSmallInteger(c.ref), c.small);
    EXPECT_EQ(ry::isCharacter(c.ref), c.character);
    EXPECT_EQ(ry::isObject(c.ref), c.object);
  }
  // All three constants are even, so they lack the low bit that every SmallInteger has.
  EXPECT_EQ(RY_NIL, 14u);
  EXPECT_EQ(RY_TRUE, 30u);
  EXPECT_EQ(RY_FALSE, 46u);
  EXPECT_EQ(ry::makeSmallInteger(5), 11u);  // n is stored as 2n + 1
  EXPECT_EQ(ry::characterValue(ry::makeCharacter(0x41)), 0x41u);
  for (int32_t v : {ry::SmallIntegerMin, -1, 0, 1, ry::SmallIntegerMax})
    EXPECT_EQ(ry::smallIntegerValue(ry::makeSmallInteger(v)), v);
  // The range is -2^30 to 2^30 - 1 inclusive, because 2n + 1 must fit in 32 bits.
  EXPECT_TRUE(ry::fitsSmallInteger((1 << 30) - 1));
  EXPECT_FALSE(ry::fitsSmallInteger(1 << 30));
  EXPECT_TRUE(ry::fitsSmallInteger(-(1 << 30)));
  EXPECT_FALSE(ry::fitsSmallInteger(-(1 << 30) - 1));
}

TEST(IntegerArgument, TakesWhatTheVmReadsAsInt32) {
  oetk::TestImage t;
  VmContext* c = t.context;
  // The low word comes first, so this is 2^31, one more than an int32 can hold. The second word
  // matters: a large integer with the single word 0x80000000 is INT32_MIN, which is taken.
  const uint32_t twoWords[] = {0x80000000u, 0};
  // The same one-word shape as a large integer but given another class, so that the class has to
  // be checked too.
  const uint32_t oneWord[] = {5};
  struct Case {
    const char* name;
    ObjectRef ref;
    bool taken;
  } cases[] = {
      {"small max", ry::makeSmallInteger(ry::SmallIntegerMax), true},
      {"small min", ry::makeSmallInteger(ry::SmallIntegerMin), true},
      {"one word max", oetk::makeLargeInteger(c, INT32_MAX), true},
      {"one word min", oetk::makeLargeInteger(c, INT32_MIN), true},
      {"two words 2^31", oetk::makeLargeIntegerWords(c, twoWords), false},
      {"one word of another class", oetk::makeWords32(c, oetk::knownClass(c, KnownByteObject), oneWord), false},
      {"nil", RY_NIL, false},
      {"character", ry::makeCharacter('x'), false},
      {"string", oetk::makeString(c, "abcd"), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The two start with different values, so if neither function stored a result the comparison
    // below would fail.
    int32_t rule = -7, vm = -9;
    ASSERT_EQ(ry::integerArgument(c, k.ref, &rule), k.taken);
    // RyGetI32 answers 0 on success, which has to agree with the rule's true.
    ASSERT_EQ(RyGetI32(k.ref, &vm, c) == 0, k.taken);
    if (k.taken) { EXPECT_EQ(rule, vm); }
  }
}

}  // namespace
