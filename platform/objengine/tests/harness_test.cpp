// Tests of the testkit itself: the harness notices each broken rule of the
// primitive convention, the heap walk notices a bad reference, and the heap
// compare names the object that changed.
#include <gtest/gtest.h>

#include <vector>

#include <string>

#include "../layout.h"
#include "objengine_testkit.h"

namespace {

using oetk::TestImage;

// Runs deliberately faulty primitives through invokePrimitive and looks for the matching
// complaint, with one correct primitive as the control. The heap tests do the same with damage
// written straight into objects: damage, check, repair, so that each finding has a single cause.
// The builder tests make values, copy them between spaces and build arrays while move mode is on.
// Every test makes its own TestImage, but move mode belongs to the process and is put back by
// hand.
int32_t good(VmContext* c, int32_t, int32_t rcvr) {
  return oe::primAnswer(c, rcvr, oe::makeSmallInteger(1));
}
// The pushed nil is never popped; the stack grows downwards, hence the expected move of -1.
int32_t leavesPushed(VmContext* c, int32_t, int32_t) {
  oe::pushRef(c, RY_NIL);
  return oe::primFail(c, 1, -1);
}
// rcvr is the receiver's index from stackPointer: 1 when there is one argument, which is the slot
// named in the expected problem.
int32_t failDirtyingStack(VmContext* c, int32_t, int32_t rcvr) {
  c->stackPointer[rcvr] = RY_TRUE;
  return oe::primFail(c, 1, 0);
}
// rcvr - 1 is the argument's slot, slot 0 in a call with one argument.
int32_t successWritingArgument(VmContext* c, int32_t, int32_t rcvr) {
  c->stackPointer[rcvr - 1] = RY_TRUE;
  return oe::primAnswer(c, rcvr, RY_NIL);
}
int32_t failWithoutCode(VmContext*, int32_t, int32_t) { return 0; }
int32_t answersBadRef(VmContext* c, int32_t, int32_t rcvr) {
  return oe::primAnswer(c, rcvr, 0x10);
}
int32_t answersTwo(VmContext*, int32_t, int32_t) { return 2; }

TEST(Harness, NoticesEveryBrokenRule) {
  TestImage t;
  VmContext* c = t.context;
  struct Case {
    const char* name;
    PrimitiveFunction fn;
    const char* problem;  // null: none
  } cases[] = {
      {"good", good, nullptr},
      {"pushes without popping", leavesPushed, "stackPointer moved by -1"},
      {"failure changes the stack", failDirtyingStack, "failure changed stack slot 1"},
      {"success writes an argument", successWritingArgument, "success changed stack slot 0"},
      {"failure without a code", failWithoutCode, "failed without setting primitiveError"},
      {"answer outside the heap", answersBadRef, "is not in the heap"},
      {"answer not 0 or 1", answersTwo, "answered 2"},
  };
  ObjectRef* sp = c->stackPointer;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    oetk::InvokeOptions opts;
    // The problems are wanted here, so they are read from r.problems instead of being reported by
    // the harness.
    opts.reportProblems = false;
    ObjectRef args[] = {oe::makeSmallInteger(5)};
    auto r = oetk::invokePrimitive(c, k.fn, oetk::makeString(c, "r"), args, opts);
    if (!k.problem) {
      EXPECT_TRUE(r.problems.empty());
      EXPECT_TRUE(r.ok);
      EXPECT_EQ(r.argumentsAfter, std::vector<ObjectRef>{oe::makeSmallInteger(5)});
    } else {
      // One broken rule may raise several problems, so a match in any of them is enough.
      bool found = false;
      for (auto& p : r.problems) found |= p.find(k.problem) != std::string::npos;
      EXPECT_TRUE(found) << (r.problems.empty() ? "no problem reported" : r.problems[0]);
    }
    EXPECT_EQ(c->stackPointer, sp);  // the harness puts the stack back either way
  }
}

TEST(Harness, ReportsFailureCodeAndCulprit) {
  TestImage t;
  // Without arguments the receiver itself is slot 0. The code and culprit given to primFail must
  // come back even though the primitive also dirtied the stack.
  auto r = oetk::invokePrimitive(t.context, failDirtyingStack, RY_NIL, {},
                                 oetk::InvokeOptions{-1, true, true, false});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.culprit, 0);
}

TEST(HeapCheck, VerifyNoticesABadSlotAndWrongFlags) {
  TestImage t;
  VmContext* c = t.context;
  // A clean start shows that later findings come from the damage done below.
  EXPECT_TRUE(oetk::verifyHeap(c).empty());
  ObjectRef a = oetk::makeArray(c, {RY_NIL, RY_NIL}, OeSpaceOld);
  oe::slots(a)[1] = a + 4;  // lands inside an object, not on one
  auto found = oetk::verifyHeap(c);
  ASSERT_FALSE(found.empty());
  EXPECT_NE(found[0].find("slot 1"), std::string::npos) << found[0];
  // Repaired before the next damage, so that found[0] can only be about the flag.
  oe::slots(a)[1] = RY_NIL;
  ObjectRef n = oetk::makeString(c, "n");
  oe::header(n)->flags |= Old;  // new-space object with the old flag
  found = oetk::verifyHeap(c);
  ASSERT_FALSE(found.empty());
  EXPECT_NE(found[0].find("new object"), std::string::npos) << found[0];
  oe::header(n)->flags &= ~Old;
  EXPECT_TRUE(oetk::verifyHeap(c).empty());
}

TEST(HeapCheck, CompareNamesTheChangedObject) {
  TestImage t;
  VmContext* c = t.context;
  ObjectRef s = oetk::makeString(c, "abcdefgh", OeSpaceOld);
  auto snap = oetk::snapshotHeap(c);
  EXPECT_TRUE(oetk::compareHeap(c, snap).empty());
  // One changed byte is reported as the whole word holding it, and must give exactly one entry.
  oe::body(s)[5] = 'X';
  auto diff = oetk::compareHeap(c, snap);
  ASSERT_EQ(diff.size(), 1u);
  char expect[64];
  snprintf(expect, sizeof expect, "object 0x%x word at +16", s);
  EXPECT_NE(diff[0].find(expect), std::string::npos) << diff[0];
  // The body is restored first, so the single difference expected next is the header flag.
  oe::body(s)[5] = 'f';
  oe::header(s)->flags |= SwapMark;
  diff = oetk::compareHeap(c, snap);
  ASSERT_EQ(diff.size(), 1u);
  oe::header(s)->flags &= ~SwapMark;
  oetk::makeString(c, "more", OeSpaceOld);
  EXPECT_FALSE(oetk::compareHeap(c, snap).empty());  // alloc moved
}

TEST(Builders, ValuesAndSpaces) {
  TestImage t;
  VmContext* c = t.context;
  // words is the size of a large integer's body: 2^30 - 1 is still a small integer, 2^30 and -2^31
  // take one 32-bit word, and 2^31 no longer fits a signed word and takes two.
  struct IntCase {
    int64_t v;
    bool small;
    size_t words;
  } ints[] = {{0, true, 0}, {(1 << 30) - 1, true, 0}, {1 << 30, false, 1}, {-(1ll << 31), false, 1},
              {1ll << 31, false, 2}, {-(1ll << 40), false, 2}};
  for (const IntCase& k : ints) {
    ObjectRef r = oetk::makeInteger(c, k.v);
    EXPECT_EQ(oe::isSmallInteger(r), k.small) << k.v;
    if (!k.small) { EXPECT_EQ(oetk::wordsOf(r).size(), k.words) << k.v; }
    int64_t back;
    ASSERT_TRUE(oetk::integerValue(c, r, &back));
    EXPECT_EQ(back, k.v);
  }
  ObjectRef f = oetk::makeFloat(c, 1.5);
  EXPECT_EQ(oe::byteSizeOf(f), 8u);
  EXPECT_EQ(oetk::describe(c, f), "1.5");
  ObjectRef s = oetk::makeString(c, "young");
  // Noted before copying, to show that the old-space copy keeps the original's hash.
  uint32_t hash = oe::hashOf(s);
  ObjectRef old = oetk::copyToSpace(c, s, OeSpaceOld);
  EXPECT_EQ(OeSpaceOf(c, old), OeSpaceOld);
  EXPECT_EQ(oe::hashOf(old), hash);
  EXPECT_EQ(oetk::stringOf(old), "young");
  // Copying an Array that refers to new space into old space remembers it.
  ObjectRef arr = oetk::copyToSpace(c, oetk::makeArray(c, {s}), OeSpaceOld);
  EXPECT_TRUE(oe::flagsOf(arr) & Remembered);
  EXPECT_EQ(OeCheckStores(c, nullptr, 0), 0);
  EXPECT_EQ(oetk::describe(c, oetk::makeArray(c, {oe::makeSmallInteger(1), oetk::makeSymbol(c, "a"),
                                                   RY_NIL, oe::makeCharacter('z')})),
            "(1 #a nil $z)");
}

TEST(Builders, ArrayKeepsItsElementsInMoveMode) {
  TestImage t;
  VmContext* c = t.context;
  OeSetMoveMode(1);
  // In move mode an allocation may move earlier objects, so making "b" could leave a bare
  // reference to "a" stale; a Root follows the move.
  oetk::Root a(c, oetk::makeString(c, "a"));
  oetk::Root b(c, oetk::makeString(c, "b"));
  ObjectRef arr = oetk::makeArray(c, {a, b});
  EXPECT_EQ(oetk::stringOf(oe::slotAt(arr, 0)), "a");
  EXPECT_EQ(oetk::stringOf(oe::slotAt(arr, 1)), "b");
  // The setting is process-wide and would otherwise carry over into later tests.
  OeSetMoveMode(0);
}

TEST(Builders, ArrayLargerThanTheOperandStack) {
  TestImage t;
  VmContext* c = t.context;
  OeSetMoveMode(1);
  std::vector<ObjectRef> elements;
  for (int i = 0; i < 10000; ++i) elements.push_back(oe::makeSmallInteger(i));
  oetk::Root s(c, oetk::makeString(c, "shared"));
  // The only element that refers to an object; small integers hold their value in the reference
  // and cannot go stale. Being last, it shows that makeArray keeps even the far end of a long list
  // right while allocating.
  elements[9999] = s;
  ObjectRef arr = oetk::makeArray(c, std::span<const ObjectRef>(elements));
  EXPECT_EQ(oe::slotAt(arr, 5000), oe::makeSmallInteger(5000));
  EXPECT_EQ(oetk::stringOf(oe::slotAt(arr, 9999)), "shared");
  OeSetMoveMode(0);
}

}  // namespace
