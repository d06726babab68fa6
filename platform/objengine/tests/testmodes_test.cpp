// Tests of the test modes on the sample primitives of liboetestprims: move
// mode catches a reference held across an allocation, the store check
// catches a store without RyRememberObjectStore, and the correct versions
// pass both; allocation and life-cycle failures on demand.
#include <gtest/gtest.h>

#include <string>

#include "../layout.h"
#include "objengine_testkit.h"

namespace {

using oetk::TestImage;

// The modes are set for the whole process and not per image. The destructor switches them off even
// when a failed ASSERT leaves the test early.
struct ModeReset {
  ~ModeReset() {
    OeSetMoveMode(0);
    OeSetStoreCheck(0);
    OeFailAllocation(0);
    OeFailStep(nullptr, 0);
  }
};

PrimitiveFunction sample(const char* name) {
  PrimitiveFunction fn = nullptr;
  int32_t rc = OeBindPrimitive(KOV_TEST_DIR "/liboetestprims.so", name, &fn);
  // EXPECT is used because ASSERT cannot return from a function with a result. After a failed bind
  // the caller may get a null function.
  EXPECT_EQ(rc, 0) << name;
  return fn;
}

TEST(MoveMode, CorrectPrimitivePasses) {
  // Declared before the image, this is destroyed after it, so the modes stay on while the image is
  // taken down.
  ModeReset reset;
  OeSetMoveMode(1);
  OeSetStoreCheck(1);
  TestImage t;
  VmContext* c = t.context;
  uint32_t moves = OeMoveCount(c);
  // Each builder may move what the ones before made: Roots keep them.
  oetk::Root receiver(c, oetk::makeString(c, "receiver"));
  oetk::Root arg(c, oetk::makeString(c, "arg"));
  auto pair = oetk::invokePrimitive(c, sample("oePairCorrect"), receiver, {arg});
  ASSERT_TRUE(pair.ok);
  // The count shows that a move took place while the primitive ran. Otherwise the right contents
  // would say nothing about reading the stack again after the allocation.
  EXPECT_GT(OeMoveCount(c), moves);
  EXPECT_EQ(oetk::stringOf(oe::slotAt(pair.answer, 0)), "receiver");
  EXPECT_EQ(oetk::stringOf(oe::slotAt(pair.answer, 1)), "arg");
  EXPECT_EQ(OeSpaceOf(c, pair.answer), OeSpaceNew);
  moves = OeMoveCount(c);
  auto copy = oetk::invokePrimitive(c, sample("oePushPop"), oetk::makeString(c, "receiver"),
                                    {oe::makeSmallInteger(4)});
  ASSERT_TRUE(copy.ok);
  EXPECT_GT(OeMoveCount(c), moves);
  // Argument 4 asks for a string of four bytes, filled from the start of the receiver. The
  // receiver had to come back from the stack with its new address for this copy to be right.
  EXPECT_EQ(oetk::stringOf(copy.answer), "rece");
}

TEST(MoveModeDeathTest, ReferenceHeldAcrossAllocationDies) {
  // In this style the child process runs the test again from its start, so the move mode set
  // inside the death statement never reaches the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  PrimitiveFunction faulty = sample("oePairHeldAcross");
  // The primitive dies when it reads the size from the header of the receiver it kept in a local.
  // The addresses and the move number vary, so the pattern leaves them open.
  EXPECT_DEATH(
      {
        OeSetMoveMode(1);
        TestImage t;
        ObjectRef rcvr = oetk::makeString(t.context, "receiver");
        oetk::invokePrimitive(t.context, faulty, rcvr, {oe::makeSmallInteger(1)});
      },
      "stale object reference 0x[0-9a-f]+ used after move #[0-9]+ \\(object now at 0x[0-9a-f]+\\)");
  // Without move mode the same primitive happens to work: the mode is what
  // exposes it.
  TestImage t;
  auto r = oetk::invokePrimitive(t.context, faulty, oetk::makeString(t.context, "receiver"),
                                 {oe::makeSmallInteger(1)});
  EXPECT_TRUE(r.ok);
}

TEST(MoveMode, MoveRelocatesRootsAndKeepsHashes) {
  TestImage t;
  VmContext* c = t.context;
  ObjectRef s = oetk::makeString(c, "kept");
  ObjectRef arr = oetk::makeArray(c, {s, oe::makeSmallInteger(9)});
  ObjectRef holder = oetk::makeArray(c, {arr}, OeSpaceOld);  // remembered
  ObjectRef handler = oetk::makeArray(c, {RY_NIL, RY_NIL, s});
  // The places that hold references here are of different kinds: a remembered old object, the host
  // area, a root slot and the VM stack. Each must be updated by the move.
  c->imageRecord->hostArea->windowProcHandler = handler;
  c->rootSlots[7] = arr;
  oe::pushRef(c, s);
  uint32_t hash = oe::hashOf(s);
  uint32_t before = OeMoveCount(c);
  OeMoveNewSpace(c);
  // The second move makes the first new address stale as well, so OeForward has to follow s
  // through two steps.
  OeMoveNewSpace(c);
  EXPECT_EQ(OeMoveCount(c), before + 2);
  ObjectRef s2 = oe::popRef(c);
  EXPECT_NE(s2, s);
  EXPECT_EQ(OeForward(c, s), s2);  // across both moves
  EXPECT_EQ(oetk::stringOf(s2), "kept");
  // The hash belongs to the object and does not depend on where it lies, so it must survive the
  // change of address.
  EXPECT_EQ(oe::hashOf(s2), hash);
  // The holder is in old space and stays where it is; its slot alone is rewritten.
  ObjectRef arr2 = oe::slotAt(holder, 0);
  EXPECT_EQ(arr2, OeForward(c, arr));
  EXPECT_EQ(oe::slotAt(arr2, 0), s2);
  EXPECT_EQ(c->rootSlots[7], arr2);
  EXPECT_EQ(oe::slotAt(c->imageRecord->hostArea->windowProcHandler, 2), s2);
  // A SmallInteger refers to no object and is answered unchanged.
  EXPECT_EQ(OeForward(c, oe::makeSmallInteger(3)), oe::makeSmallInteger(3));
  EXPECT_TRUE(oetk::verifyHeap(c).empty());
}

TEST(MoveMode, ManyMovesWrapTheRing) {
  TestImage t;
  VmContext* c = t.context;
  oetk::Root s(c, oetk::makeString(c, "survivor"));
  oetk::Root arr(c, oetk::makeArray(c, {s, oe::makeSmallInteger(2)}));
  // The holder needs no Root, as old space is not moved; its slot is kept right through the
  // remembered set.
  ObjectRef holder = oetk::makeArray(c, {arr}, OeSpaceOld);
  // Enough moves to wrap the ring of windows several times over.
  for (int i = 0; i < 5000; ++i) OeMoveNewSpace(c);
  EXPECT_EQ(oetk::stringOf(s), "survivor");
  EXPECT_EQ(oe::slotAt(holder, 0), ObjectRef(arr));
  EXPECT_EQ(oe::slotAt(arr, 0), ObjectRef(s));
  EXPECT_TRUE(oetk::verifyHeap(c).empty());
  // The latest window is still diagnosed.
  ObjectRef before = s;
  OeMoveNewSpace(c);
  // After the wrap the newest stale reference must still be resolved.
  EXPECT_EQ(OeForward(c, before), ObjectRef(s));
}

TEST(StoreCheck, ReportsAStoreWithoutRemember) {
  ModeReset reset;
  // Move mode stays off here, so the bare references to target and value remain valid across the
  // allocations in the loop.
  TestImage t;
  VmContext* c = t.context;
  struct Case {
    const char* name;
    bool reported;
  } cases[] = {{"oeStoreRemembered", false}, {"oeStoreUnreported", true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ObjectRef target = oetk::makeArray(c, {RY_NIL}, OeSpaceOld);
    ObjectRef value = oetk::makeString(c, "new");
    oetk::InvokeOptions opts;
    // One of the two cases is meant to cause a problem, so the findings are examined in r.problems
    // below.
    opts.reportProblems = false;
    ObjectRef args[] = {value};
    auto r = oetk::invokePrimitive(c, sample(k.name), target, args, opts);
    // The faulty store does not make the primitive fail; the check finds it in the heap
    // afterwards.
    EXPECT_TRUE(r.ok);
    bool found = false;
    for (auto& p : r.problems) found |= p.find("store check: object") != std::string::npos;
    EXPECT_EQ(found, k.reported);
    char msg[256];
    // A result above 0 means that stores without a report were found, and the text then names the
    // slot and the object.
    EXPECT_EQ(OeCheckStores(c, msg, sizeof msg) > 0, k.reported);
    if (k.reported) {
      EXPECT_NE(std::string(msg).find("slot 0 holds new object"), std::string::npos) << msg;
      // Repair so the next case starts clean.
      RyRememberObjectStore(c, target, value);
    }
  }
  // The check can also be run without a message buffer. It gives 0 because the faulty store was
  // reported after the fact in the loop.
  EXPECT_EQ(OeCheckStores(c, nullptr, 0), 0);
}

TEST(StoreCheckDeathTest, MoveModeAbortsOnAMissingRemember) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  PrimitiveFunction faulty = sample("oeStoreUnreported");
  // The allocation after the faulty store is there to bring on a move. A move would miss the
  // unreported reference and leave it stale, so the missing report has to end the process.
  EXPECT_DEATH(
      {
        OeSetMoveMode(1);
        OeSetStoreCheck(1);
        TestImage t;
        ObjectRef target = oetk::makeArray(t.context, {RY_NIL}, OeSpaceOld);
        oetk::invokePrimitive(t.context, faulty, target, {oetk::makeString(t.context, "v")});
        RyAllocateObject(t.context, oe::knownClass(t.context, KnownArray), 1, 0, 0);
      },
      "store check: object 0x[0-9a-f]+ slot 0 holds new object");
}

TEST(IntegerArgument, OneElementLargeIntegersOnly) {
  TestImage t;
  VmContext* c = t.context;
  PrimitiveFunction sum = sample("oeSumArguments");
  // The value is just 5, so this argument is refused for having two elements and not for its size.
  const uint32_t two[] = {5, 0};
  struct Case {
    const char* what;
    ObjectRef arg;
    bool ok;
    int64_t value;
  } cases[] = {{"SmallInteger", oe::makeSmallInteger(-3), true, -2},
               {"one element", oetk::makeLargeInteger(c, INT32_MAX), true, int64_t(INT32_MAX) + 1},
               {"two elements", oetk::makeLargeIntegerWords(c, two), false, 0},
               {"a Float", oetk::makeFloat(c, 2.0), false, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The leading 1 makes the case argument number two, which is the culprit expected on failure.
    // The good cases give 1 - 3 = -2 and 1 + INT32_MAX = 2147483648.
    auto r = oetk::invokePrimitive(c, sum, RY_NIL, {oe::makeSmallInteger(1), k.arg});
    ASSERT_EQ(r.ok, k.ok);
    if (k.ok) {
      // The second sum lies above the int32_t range, so the answer is read into 64 bits.
      int64_t v;
      ASSERT_TRUE(oetk::integerValue(c, r.answer, &v));
      EXPECT_EQ(v, k.value);
    } else {
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.culprit, 2);
    }
  }
}

TEST(FailModes, AllocationAndLifeCycleSteps) {
  ModeReset reset;
  {
    TestImage t;
    PrimitiveFunction pair = sample("oePairCorrect");
    ObjectRef receiver = oetk::makeString(t.context, "r");
    // This is armed after the receiver is built, so the allocation that fails is the one inside
    // the primitive.
    OeFailAllocation(1);
    auto r = oetk::invokePrimitive(t.context, pair, receiver, {RY_NIL});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, 12);
    // A culprit of -1 says that the failure is not the fault of an argument.
    EXPECT_EQ(r.culprit, -1);
    EXPECT_TRUE(r.problems.empty());
  }
  // RyInitializeImage answers a pointer and has no code to pass on, so the failure shows as null.
  OeFailStep(OE_STEP_IMAGE, 0);
  EXPECT_EQ(RyInitializeImage(), nullptr);
  struct Step {
    const char* step;
    // A code of 0 leaves the choice to the step, which for the target step is 39; another code is
    // passed on as given. 9000 shows that a normal end can be forced in the same way.
    int32_t code, expect;
  } steps[] = {{OE_STEP_TARGET, 0, 39}, {OE_STEP_TARGET, 7, 7}, {OE_STEP_LOAD, 34, 34},
               {OE_STEP_EXECUTE, 9000, 9000}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.step);
    // The failure armed before must be cleared first, or RyInitializeImage could not make the
    // image for this row.
    OeFailStep(nullptr, 0);
    ImageRecord* image = RyInitializeImage();
    ASSERT_TRUE(image);
    OeFailStep(s.step, s.code);
    int32_t rc = 0;
    // Each row calls just its own step, without the ones that would normally come before it.
    if (std::string(s.step) == OE_STEP_TARGET) rc = RyInitializeTargetInterface(0, nullptr, nullptr, image);
    if (std::string(s.step) == OE_STEP_LOAD) rc = RyLoadFileImage(0, nullptr, nullptr, image);
    if (std::string(s.step) == OE_STEP_EXECUTE) rc = RyExecuteImage(image);
    EXPECT_EQ(rc, s.expect);
    // The image has to be shut down after a failed step too, since the caller still owns it.
    RyShutdownImage(image);
  }
}

}  // namespace
