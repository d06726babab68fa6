// spacecalc_test.cpp: instance counts and byte totals on a fixture heap
// (whole heap and new space), a class listed twice, a ReadOnly class, a
// metaclass, the accumulators back at nil, and every failure code and
// culprit through the primitive harness, plain and in move mode with the
// store check on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objengine_testkit.h"
#include "spacecalc.h"
#include "vmprim.h"

namespace {

// Decodes one result Array. The checks are EXPECTs, so an element that is not a SmallInteger is
// reported with its index and the loop goes on; the vector still gets one entry per element and
// can be compared by position.
std::vector<int64_t> integers(VmContext* c, ObjectRef array) {
  std::vector<int64_t> out;
  EXPECT_EQ(ry::classOf(array), oetk::knownClass(c, KnownArray));
  for (uint32_t i = 0; i < ry::elementCount(array); ++i) {
    ObjectRef v = ry::slotAt(array, i);
    EXPECT_TRUE(ry::isSmallInteger(v)) << i;
    out.push_back(ry::smallIntegerValue(v));
  }
  return out;
}

// The classes of the fixture and what the walks must find for them.
struct Fixture {
  ObjectRef a, b, d, metaA, readOnly, unlisted;
};

// Builds the heap whose totals the tests state as literals, so a change to an instance here must
// be carried into those numbers. A footprint is 12 bytes plus the body, rounded up to a multiple
// of 4: SpD's body of 3 gives 15, hence 16.
Fixture build(VmContext* c) {
  Fixture f;
  f.a = oetk::makeClass(c, "SpA", RY_NIL, "x y");                              // body 8: 20 bytes
  f.b = oetk::makeClass(c, "SpB", RY_NIL, "", Indexable);                       // pointers, indexed
  f.d = oetk::makeClass(c, "SpD", RY_NIL, "", Indexable | FormatBytes);        // bytes
  f.readOnly = oetk::makeClass(c, "SpRO", RY_NIL, "z");
  f.unlisted = oetk::makeClass(c, "SpE", RY_NIL, "z");
  // The metaclass passes the element check by its own class being Metaclass, while f.a passes one
  // level further up, so listing both covers both accepted shapes.
  f.metaA = ry::classOf(f.a);
  // A: three in new space, one old copy of the third.
  oetk::makeInstance(c, f.a);
  oetk::makeInstance(c, f.a);
  oetk::copyToSpace(c, oetk::makeInstance(c, f.a), OeSpaceOld);
  oetk::makeInstance(c, f.b, 5);                                 // body 20: 32 bytes
  oetk::makeInstance(c, f.b, 0, OeSpaceOld);                     // body 0: 12 bytes
  // Over the whole heap SpB has 32 + 12 + 12 = 56 bytes in 3 instances; the old and ROM ones drop
  // out of the new space walk, which leaves 1 instance of 32.
  oetk::makeInstance(c, f.b, 0, OeSpaceRom);
  oetk::makeInstance(c, f.d, 3);                                 // body 3: 16 bytes
  oetk::makeInstance(c, f.readOnly);
  oetk::makeInstance(c, f.readOnly, 0, OeSpaceOld);
  // Its class is in no receiver, so its slots stay nil and the walk must pass over this instance;
  // otherwise expectAtRest finds them changed.
  oetk::makeInstance(c, f.unlisted);
  ry::header(f.readOnly)->flags |= ReadOnly;
  // Anything written into the ReadOnly class would show here.
  ry::slots(f.readOnly)[ClassScratch5] = ry::makeSmallInteger(55);
  // Since this slot is not nil, the walk's nil test would not skip the class; only its ReadOnly
  // test keeps 55 and 66 intact.
  ry::slots(f.readOnly)[ClassScratch6] = ry::makeSmallInteger(66);
  return f;
}

// Each TEST_P runs once per mode: 0 is plain, 1 turns on both move mode and the store check.
class SpaceCalc : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    OeSetMoveMode(GetParam());
    OeSetStoreCheck(GetParam() ? 1 : 0);
  }
  void TearDown() override {
    OeSetMoveMode(0);
    OeSetStoreCheck(0);
    OeFailAllocation(0);
  }
  void expectAtRest(const Fixture& f) {
    for (ObjectRef cls : {f.a, f.b, f.d, f.metaA, f.unlisted}) {
      EXPECT_EQ(ry::slotAt(cls, ClassScratch5), RY_NIL);
      EXPECT_EQ(ry::slotAt(cls, ClassScratch6), RY_NIL);
    }
    EXPECT_EQ(ry::slotAt(f.readOnly, ClassScratch5), ry::makeSmallInteger(55));
    EXPECT_EQ(ry::slotAt(f.readOnly, ClassScratch6), ry::makeSmallInteger(66));
  }
  oetk::TestImage t;
  // Initialised from t, so it must stay declared after it.
  VmContext* c = t.context;
};

TEST_P(SpaceCalc, CountsAndBytesPerListedClassOverTheHeapAndOverNewSpace) {
  Fixture f = build(c);
  struct Case {
    const char* name;
    PrimitiveFunction fn;
    std::vector<int64_t> counts, bytes;
  };
  // Listed: A, B, D, A's metaclass (its one instance is A, 14 slots: 68
  // bytes), the ReadOnly class, A again.
  const Case cases[] = {
      {"whole heap", VMprComputeMemorySizes, {4, 3, 1, 1, 0, 4}, {80, 56, 16, 68, 0, 80}},
      {"new space", VMprComputeNewMemorySizes, {3, 1, 1, 0, 0, 3}, {60, 32, 16, 0, 0, 60}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The receiver and the answers are new Arrays on the same heap, but Array is not a listed
    // class, so they do not disturb the expected numbers.
    oetk::Root receiver(c, oetk::makeArray(c, {f.a, f.b, f.d, f.metaA, f.readOnly, f.a}));
    auto r = oetk::invokePrimitive(c, k.fn, receiver, {});
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(ry::classOf(r.answer), oetk::knownClass(c, KnownArray));
    ASSERT_EQ(ry::elementCount(r.answer), 2u);
    // A stands at positions 0 and 5 and must give 4 both times, which holds only if every result
    // is read before the first class is reset.
    EXPECT_EQ(integers(c, ry::slotAt(r.answer, 0)), k.counts);
    EXPECT_EQ(integers(c, ry::slotAt(r.answer, 1)), k.bytes);
    expectAtRest(f);
  }
}

// With no elements the class check passes trivially and the three Arrays are still allocated, two
// of them with size 0.
TEST_P(SpaceCalc, EmptyReceiverAnswersTwoEmptyArrays) {
  oetk::Root receiver(c, oetk::makeArray(c, {}));
  for (PrimitiveFunction fn : {VMprComputeMemorySizes, VMprComputeNewMemorySizes}) {
    auto r = oetk::invokePrimitive(c, fn, receiver, {});
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(ry::elementCount(r.answer), 2u);
    EXPECT_TRUE(integers(c, ry::slotAt(r.answer, 0)).empty());
    EXPECT_TRUE(integers(c, ry::slotAt(r.answer, 1)).empty());
  }
}

TEST_P(SpaceCalc, ArgumentCountIsNotChecked) {
  Fixture f = build(c);
  oetk::Root receiver(c, oetk::makeArray(c, {f.d}));
  oetk::InvokeOptions o;
  o.argumentCount = 2;
  auto r = oetk::invokePrimitive(c, VMprComputeMemorySizes, receiver, {}, o);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(integers(c, ry::slotAt(r.answer, 0)), std::vector<int64_t>{1});
}

TEST_P(SpaceCalc, FailuresGiveTheirCodeAndCulpritAndTouchNoClass) {
  Fixture f = build(c);
  struct Case {
    const char* name;
    // A function rather than a ready object, so that each primitive gets a receiver built just
    // before its call.
    std::function<ObjectRef()> receiver;
    int failAllocation;  // 0: none
    int32_t code, culprit;
  };
  const Case cases[] = {
      {"SmallInteger element", [&] { return oetk::makeArray(c, {f.a, ry::makeSmallInteger(4)}); }, 0, 1, 1},
      {"nil element", [&] { return oetk::makeArray(c, {f.a, RY_NIL}); }, 0, 1, 1},
      {"Character element", [&] { return oetk::makeArray(c, {ry::makeCharacter('c'), f.a}); }, 0, 1, 1},
      {"String element",
       [&] {
         // Held in a Root because makeArray allocates, which may move the string in move mode.
         oetk::Root s(c, oetk::makeString(c, "not a class at all"));
         return oetk::makeArray(c, {f.a, s});
       }, 0, 1, 1},
      {"instance of a listed class as element",
       [&] {
         // Ten pointer slots are room enough for the accumulators, so size alone does not reject
         // this element; the test on its class does.
         oetk::Root big(c, oetk::makeInstance(c, f.b, 10));
         return oetk::makeArray(c, {f.b, big});
       }, 0, 1, 1},
      {"String receiver", [&] { return oetk::makeString(c, "abcdefgh"); }, 0, 1, 0},
      {"SmallInteger receiver", [&] { return ry::makeSmallInteger(9); }, 0, 1, 0},
      {"nil receiver", [&] { return RY_NIL; }, 0, 1, 0},
      {"first allocation fails", [&] { return oetk::makeArray(c, {f.a, f.b}); }, 1, 1, 1},
      {"second allocation fails", [&] { return oetk::makeArray(c, {f.a, f.b}); }, 2, 1, 1},
      {"third allocation fails", [&] { return oetk::makeArray(c, {f.a, f.b}); }, 3, 1, 1},
  };
  for (const Case& k : cases) {
    for (PrimitiveFunction fn : {VMprComputeMemorySizes, VMprComputeNewMemorySizes}) {
      SCOPED_TRACE(k.name);
      oetk::Root receiver(c, k.receiver());
      // Set only after the receiver exists, since building it allocates too. The number then
      // selects the primitive's own allocation: 1 the counts, 2 the byte totals, 3 the outer
      // Array.
      OeFailAllocation(k.failAllocation);
      auto r = oetk::invokePrimitive(c, fn, receiver, {});
      OeFailAllocation(0);
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.code, k.code);
      EXPECT_EQ(r.culprit, k.culprit);
      // Holds for the allocation failures as well, because the accumulators are zeroed only after
      // all three Arrays exist.
      expectAtRest(f);
    }
  }
  // After all that, a good call still answers the fixture.
  oetk::Root receiver(c, oetk::makeArray(c, {f.d}));
  // SpD is listed because the loop made no further instances of it, whereas SpB has gained some
  // from the instance case.
  auto r = oetk::invokePrimitive(c, VMprComputeMemorySizes, receiver, {});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(integers(c, ry::slotAt(r.answer, 1)), std::vector<int64_t>{16});
}

INSTANTIATE_TEST_SUITE_P(Modes, SpaceCalc, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? "MoveEach" : "Plain"; });

TEST(SpaceCalcExports, AreBoundByModuleAndName) {
  for (const char* name : {"VMprComputeMemorySizes", "VMprComputeNewMemorySizes"}) {
    PrimitiveFunction fn = nullptr;
    EXPECT_EQ(OeBindPrimitive("SpaceCalc", name, &fn), 0) << name;
    EXPECT_NE(fn, nullptr);
  }
}

}  // namespace
