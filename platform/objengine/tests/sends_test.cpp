// Tests of sends to native methods and of posted messages.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../layout.h"
#include "objengine_testkit.h"

namespace {

using oetk::TestImage;

// Answers receiver size + the sum of the integer arguments; fails with 4
// when an argument is not an integer.
int32_t sizePlus(VmContext* c, int32_t argc, int32_t rcvr) {
  // Arguments count from 1, relative to the receiver's stack position, and are read from the stack
  // each time instead of being kept in locals.
  int32_t sum = int32_t(oe::byteSizeOf(oe::receiverOf(c, rcvr)));
  for (int32_t k = 1; k <= argc; ++k) {
    int32_t v;
    // The failure carries the code and the position of the offending argument; the code becomes
    // the result of RySendMessage.
    if (RyGetI32(oe::argumentOf(c, rcvr, k), &v, c) != 0) return oe::primFail(c, 4, k);
    sum += v;
  }
  return oe::primAnswer(c, rcvr, oe::makeSmallInteger(sum));
}

// The integer is reached through the data pointer given to OeDefineMethod, so it must live as long
// as the method can be called.
int32_t answerData(VmContext* c, int32_t, int32_t rcvr) {
  return oe::primAnswer(c, rcvr, oe::makeSmallInteger(*static_cast<int*>(OeMethodData(c))));
}

TEST(Send, FindsMethodsUpTheSuperclassChain) {
  TestImage t;
  VmContext* c = t.context;
  ObjectRef base = oetk::makeClass(c, "Base", RY_NIL, "", FormatBytes | Indexable);
  ObjectRef sub = oetk::makeClass(c, "Sub", base, "", FormatBytes | Indexable);
  OeDefineMethod(c, base, "size:plus:", sizePlus, nullptr);
  static int value = 42;
  OeDefineMethod(c, sub, "data", answerData, &value);
  ObjectRef r = OeAllocateIn(c, sub, 3, OeSpaceNew);
  ObjectRef sel = oetk::makeSymbol(c, "size:plus:");
  // The send must leave the stack as it found it, whether the method answers, fails or is not
  // found. A leftover entry would shift the base for the next send.
  ObjectRef* sp = c->stackPointer;
  struct Case {
    const char* what;
    ObjectRef receiver, selector, a1, a2;
    int32_t code;
    ObjectRef answer;
  } cases[] = {
      {"inherited", r, sel, oe::makeSmallInteger(2), oe::makeSmallInteger(5), 0, oe::makeSmallInteger(10)},
      {"method fails", r, sel, oe::makeSmallInteger(2), RY_NIL, 4, 0},
      {"no method", oe::makeSmallInteger(1), sel, RY_NIL, RY_NIL, VmErrorDoesNotUnderstand, 0},
      {"unknown selector", r, oetk::makeSymbol(c, "nothing"), RY_NIL, RY_NIL, VmErrorDoesNotUnderstand, 0},
  };
  // The inherited case answers 3 + 2 + 5 = 10, the receiver's three bytes plus both arguments. In
  // the failing case nil as second argument makes sizePlus fail with 4.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ObjectRef out = 0;
    EXPECT_EQ(RySendMessage(c, &out, k.receiver, k.selector, 2, k.a1, k.a2), k.code);
    if (k.code == 0) { EXPECT_EQ(out, k.answer); }
    EXPECT_EQ(c->stackPointer, sp);
  }
  ObjectRef out = 0;
  EXPECT_EQ(RySendMessage(c, &out, r, oetk::makeSymbol(c, "data"), 0), 0);
  EXPECT_EQ(out, oe::makeSmallInteger(42));
  // A base-class receiver does not see the subclass's method.
  ObjectRef b = OeAllocateIn(c, base, 1, OeSpaceNew);
  EXPECT_EQ(RySendMessage(c, &out, b, oetk::makeSymbol(c, "data"), 0), VmErrorDoesNotUnderstand);
}

TEST(Send, ArgumentsSurviveAMoveDuringTheSend) {
  TestImage t;
  VmContext* c = t.context;
  ObjectRef cls = oetk::makeClass(c, "Holder", RY_NIL, "");
  OeDefineMethod(c, cls, "size:plus:", sizePlus, nullptr);
  OeSetMoveMode(1);
  oetk::Root r(c, OeAllocateIn(c, cls, 0, OeSpaceNew));
  // 7 would fit a SmallInteger, but as an object in new space it can be moved, so the argument's
  // reference has to be updated during the send.
  oetk::Root big(c, oetk::makeLargeInteger(c, 7));
  ObjectRef out = 0;
  uint32_t moves = OeMoveCount(c);
  EXPECT_EQ(RySendMessage(c, &out, r, oetk::makeSymbol(c, "size:plus:"), 2, ObjectRef(big),
                          oe::makeSmallInteger(1)), 0);
  // Without at least one move the right answer, 0 + 7 + 1 = 8, would prove nothing about the stack
  // being updated.
  EXPECT_GT(OeMoveCount(c), moves);
  EXPECT_EQ(out, oe::makeSmallInteger(8));
  // Move mode is not tied to an image, so it would stay on for the tests that follow.
  OeSetMoveMode(0);
}

std::atomic<int> gNotified{0};
void onPost() { ++gNotified; }

int32_t countCalls(VmContext* c, int32_t, int32_t rcvr) {
  ++*static_cast<int*>(OeMethodData(c));
  return oe::primAnswer(c, rcvr, RY_NIL);
}

TEST(Post, QueuesNotifiesAndRunsOnTheVmThread) {
  TestImage t;
  VmContext* c = t.context;
  ObjectRef cls = oetk::makeClass(c, "Ticker", RY_NIL, "");
  static int calls = 0;
  OeDefineMethod(c, cls, "tick:", countCalls, &calls);
  ObjectRef r = OeAllocateIn(c, cls, 0, OeSpaceOld);
  ObjectRef sel = oetk::makeSymbol(c, "tick:");
  RyNotifyOnPost(onPost, c);
  EXPECT_EQ(c->postState, 0);
  std::thread poster([&] {
    for (int i = 0; i < 3; ++i) RyPostAsyncMessage(c, r, sel, 1, oe::makeSmallInteger(i));
  });
  // Joining first makes sure that all three posts are finished before the counters are read.
  poster.join();
  EXPECT_EQ(gNotified.load(), 3);
  // postState is -1 while messages wait and returns to 0 once they have run. Posting alone must
  // not call the method, so calls is still 0 here.
  EXPECT_EQ(c->postState, -1);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(OeRunPosted(c), 3);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(c->postState, 0);
  // A null callback ends the notifications but not the posting: the next message is still queued
  // and run, while the counter stays at 3.
  RyNotifyOnPost(nullptr, c);
  RyPostAsyncMessage(c, r, sel, 1, RY_NIL);
  EXPECT_EQ(gNotified.load(), 3);
  EXPECT_EQ(OeRunPosted(c), 1);
}

}  // namespace
