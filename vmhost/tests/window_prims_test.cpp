// The window primitives and their callbacks: the window procedure and the
// help hook forward into the image as sends and fall back to the default
// window procedure; the wake-up posts WM_NULL to the image's queue. Run with
// new space still and moving on every allocation, with values of 2^30 and
// more so that the integers made for a send are heap objects.
#include <gtest/gtest.h>

#include <vector>

#include "host_core.h"
#include "objengine_testkit.h"
#include "vmprim.h"

namespace {

using ry::makeSmallInteger;

// What the handler's method saw and what it answers.
std::vector<uint32_t> seen;
// Called while the send is running, so that an answer on the heap is made fresh at that moment and
// not held in a table while new space moves. Null answers nil.
ObjectRef (*answerWith)(VmContext*) = nullptr;
bool methodFails = false;

// Stands for the image's method behind both callbacks. Arguments count from 1 and are read as
// unsigned, since the tests pass values up to 0xFFFFFFFF. They are recorded before the method
// fails, so a failed send can still be told from one that was never made.
int32_t handlerMethod(VmContext* c, int32_t count, int32_t receiverIndex) {
  seen.clear();
  for (int k = 1; k <= count; ++k) {
    uint32_t v = 0;
    EXPECT_EQ(RyGetU32(ry::argumentOf(c, receiverIndex, k), &v, c), 0);
    seen.push_back(v);
  }
  if (methodFails) return ry::primFail(c, VmErrorInvalidClass, 1);
  ObjectRef a = answerWith ? answerWith(c) : RY_NIL;
  return ry::primAnswer(c, receiverIndex, a);
}

// The parameter is the move mode: 0 leaves new space still, 1 moves it on every allocation. Each
// test gets its own image, with one handler class that understands both selectors.
class WindowPrims : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    // Set before the image is made, so that its setup already runs in the chosen mode.
    OeSetMoveMode(GetParam());
    t = std::make_unique<oetk::TestImage>();
    c = t->context;
    ObjectRef cls = oetk::makeClass(c, "Handler");
    OeDefineMethod(c, cls, "window:message:p1:p2:", handlerMethod, nullptr);
    OeDefineMethod(c, cls, "help:a:b:c:d:", handlerMethod, nullptr);
    // These variables belong to the file and not to the fixture, so values from an earlier test
    // have to be cleared.
    seen.clear();
    answerWith = nullptr;
    methodFails = false;
    handlerClass = cls;
  }
  void TearDown() override {
    // The current image is cleared before the image itself is destroyed, so the host is not left
    // pointing at it.
    setHostCurrentImage(nullptr);
    t.reset();
    OeSetMoveMode(0);
    OeFailAllocation(0);
  }
  // A handler {selector, nil, receiver} in new space, installed by prim.
  uint32_t install(PrimitiveFunction prim, const char* selector) {
    ObjectRef receiver = oetk::makeInstance(c, handlerClass);
    ObjectRef sym = oetk::makeSymbol(c, selector);
    ObjectRef handler = oetk::makeArray(c, {sym, RY_NIL, receiver});
    auto r = oetk::invokePrimitive(c, prim, RY_NIL, {handler});
    EXPECT_TRUE(r.ok);
    uint32_t address = 0;
    // The primitive answers the callback's address as an integer object, which may be too large
    // for a SmallInteger.
    EXPECT_EQ(RyGetU32(r.answer, &address, c), 0);
    return address;
  }
  std::unique_ptr<oetk::TestImage> t;
  VmContext* c = nullptr;
  ObjectRef handlerClass = RY_NIL;
};

// The largest SmallInteger is 2^30 - 1, or 0x3FFFFFFF, so passing this value makes the callback
// allocate.
constexpr uint32_t kBig = 0x40000001u;  // not a SmallInteger

// An integer answer becomes the 32-bit result: -5 gives 0xFFFFFFFB, and 0x80000001 arrives as a
// two-word integer. An answer that is not an integer, or a failed send, leads to one call of the
// default procedure after the method has run.
TEST_P(WindowPrims, WindowProcSendsTheFourWordsAndAnswersTheResult) {
  uint32_t address = install(installWindowProc, "window:message:p1:p2:");
  ASSERT_NE(address, 0u);
  EXPECT_EQ(hostCurrentImage(), t->image);
  EXPECT_EQ(t->image->hostArea->imageRecord, t->image);
  // The address is 32 bits wide, so it is widened before it becomes a pointer.
  auto proc = reinterpret_cast<PFNWP>(uintptr_t(address));  // the image's view of it

  struct Case {
    const char* what;
    ObjectRef (*answer)(VmContext*);
    bool fails;
    MRESULT want;
    uint32_t defaults;  // default procedure calls
  } cases[] = {
      {"SmallInteger", [](VmContext*) { return makeSmallInteger(-5); }, false, 0xFFFFFFFBu, 0},
      {"one-word large integer", [](VmContext* c) { return oetk::makeLargeInteger(c, 0x7FFFFFF0); },
       false, 0x7FFFFFF0u, 0},
      {"two-word unsigned value",
       [](VmContext* c) { return oetk::makeLargeInteger(c, 0x80000001ll); }, false, 0x80000001u, 0},
      {"not an integer", [](VmContext*) { return RY_NIL; }, false, 0, 1},
      {"failed send", nullptr, true, 0, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    answerWith = k.answer;
    methodFails = k.fails;
    // The counter is not reset between cases, so only the difference counts.
    uint32_t before = PmDefaultProcCalls();
    EXPECT_EQ(proc(kBig, 0x1234, kBig + 1, 0xFFFFFFFFu), k.want);
    EXPECT_EQ(seen, (std::vector<uint32_t>{kBig, 0x1234, kBig + 1, 0xFFFFFFFFu}));
    EXPECT_EQ(PmDefaultProcCalls() - before, k.defaults);
    // Left set, this flag would send the next message past the image, as the following test shows.
    EXPECT_EQ(t->image->hostArea->inDefaultProc, 0u);
    EXPECT_EQ(t->image->hostArea->argumentConversionFailed, 0u);
  }
  if (GetParam()) {
    // Three of the four arguments are too big for a SmallInteger, so the five cases alone make
    // fifteen heap integers. This shows that the move mode was really at work.
    EXPECT_GT(OeMoveCount(c), 20u);  // the integers made did move new space
  }
}

TEST_P(WindowPrims, WindowProcGoesStraightToTheDefaultWhenFlagged) {
  install(installWindowProc, "window:message:p1:p2:");
  HostCallbackArea* area = t->image->hostArea;
  // Each flag is raised alone and lowered again, so either one must be enough by itself.
  for (uint32_t* flag : {&area->inDefaultProc, &area->bypassWindowProc}) {
    *flag = 1;
    // A marker: the method clears the list when it runs, so 42 surviving proves that it did not.
    seen = {42};
    uint32_t before = PmDefaultProcCalls();
    EXPECT_EQ(windowProcCallback(1, 2, 3, 4), 0u);
    EXPECT_EQ(seen, std::vector<uint32_t>{42});  // no send was made
    EXPECT_EQ(PmDefaultProcCalls() - before, 1u);
    *flag = 0;
  }
}

TEST_P(WindowPrims, AFailedConversionUsesTheDefaultProcedure) {
  install(installWindowProc, "window:message:p1:p2:");
  ObjectRef* sp = c->stackPointer;
  // The first argument is converted before the failure, which leaves something on the stack to
  // clean up.
  OeFailAllocation(2);  // the second heap integer cannot be made
  seen = {42};
  uint32_t before = PmDefaultProcCalls();
  EXPECT_EQ(windowProcCallback(kBig, kBig, kBig, kBig), 0u);
  EXPECT_EQ(seen, std::vector<uint32_t>{42});
  EXPECT_EQ(PmDefaultProcCalls() - before, 1u);
  // The failure stays recorded after the call, while inDefaultProc is already back to 0.
  EXPECT_EQ(t->image->hostArea->argumentConversionFailed, 1u);
  EXPECT_EQ(t->image->hostArea->inDefaultProc, 0u);
  // An unbalanced stack would upset whatever the VM runs next.
  EXPECT_EQ(c->stackPointer, sp);  // what was pushed was popped
}

// Only the false object gives 0. The integer 0, nil and a failed send all count as 1, so a handler
// has to answer false itself to get 0.
TEST_P(WindowPrims, HelpHookAnswersZeroOnlyForFalse) {
  uint32_t address = install(installHelpHookProc, "help:a:b:c:d:");
  ASSERT_NE(address, 0u);
  using HelpHook = BOOL (*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
  auto hook = reinterpret_cast<HelpHook>(uintptr_t(address));
  struct Case {
    const char* what;
    ObjectRef (*answer)(VmContext*);
    bool fails;
    BOOL want;
  } cases[] = {
      {"false", [](VmContext*) { return RY_FALSE; }, false, 0},
      {"true", [](VmContext*) { return RY_TRUE; }, false, 1},
      {"nil", [](VmContext*) { return RY_NIL; }, false, 1},
      {"an integer", [](VmContext*) { return makeSmallInteger(0); }, false, 1},
      {"failed send", nullptr, true, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    answerWith = k.answer;
    methodFails = k.fails;
    EXPECT_EQ(hook(1, kBig, 3, kBig + 2, 5), k.want);
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, kBig, 3, kBig + 2, 5}));
  }
  ObjectRef* sp = c->stackPointer;
  // Only kBig needs the heap, the zeros being SmallIntegers, so the very first conversion fails.
  // No send is made and the hook answers 1.
  OeFailAllocation(1);
  seen = {42};
  EXPECT_EQ(helpHookCallback(kBig, 0, 0, 0, 0), 1u);
  EXPECT_EQ(seen, std::vector<uint32_t>{42});
  EXPECT_EQ(c->stackPointer, sp);
}

// Follows one queue through its life: registered while nothing waits, registered again with a
// message pending, then switched off with 0. The queue is emptied between the steps so that each
// length counts from zero.
TEST_P(WindowPrims, NotifySleepInOSPostsWmNullToTheQueue) {
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  ASSERT_NE(hmq, 0u);
  // Placed in old space so that this local reference stays good while new space moves; it is
  // compared and used again after several allocations.
  ObjectRef receiver = oetk::makeInstance(c, handlerClass, 0, OeSpaceOld);
  ObjectRef sel = oetk::makeSymbol(c, "posted");

  auto r = oetk::invokePrimitive(c, notifySleepInOS, receiver, {makeSmallInteger(int32_t(hmq))});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.answer, receiver);
  EXPECT_EQ(t->image->hostArea->wakeQueue, hmq);
  EXPECT_EQ(PmQueueLength(hmq), 0);  // nothing was waiting
  RyPostAsyncMessage(c, receiver, sel, 0);
  // Posting a message to the image is what puts the WM_NULL in the queue.
  EXPECT_EQ(PmQueueLength(hmq), 1);
  QMSG q;
  ASSERT_TRUE(WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(q.msg, WM_NULL);
  EXPECT_EQ(q.mp1, 0u);
  EXPECT_EQ(q.mp2, 0u);

  // A message already waiting (postState -1) wakes the queue at once.
  ASSERT_EQ(c->postState, -1);
  // The message posted above has not been run yet, so registering alone must wake the queue;
  // otherwise the image could sleep with work waiting.
  r = oetk::invokePrimitive(c, notifySleepInOS, receiver, {makeSmallInteger(int32_t(hmq))});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(PmQueueLength(hmq), 1);
  ASSERT_TRUE(WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE));

  // Queue 0 stops the wake-ups.
  OeRunPosted(c);
  // The pending message has been run by now, so a wake-up here could come only from the post that
  // follows.
  r = oetk::invokePrimitive(c, notifySleepInOS, receiver, {makeSmallInteger(0)});
  ASSERT_TRUE(r.ok);
  RyPostAsyncMessage(c, receiver, sel, 0);
  EXPECT_EQ(PmQueueLength(hmq), 0);

  // nil is not an integer, so the primitive fails with code 1 and names argument 1 as the culprit.
  r = oetk::invokePrimitive(c, notifySleepInOS, receiver, {RY_NIL});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.culprit, 1);
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
}

// Runs every test of the fixture twice and ends its name in Still or MoveMode, so a failure shows
// whether moving objects matter.
INSTANTIATE_TEST_SUITE_P(StillAndMoving, WindowPrims, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? "MoveMode" : "Still"; });

}  // namespace
