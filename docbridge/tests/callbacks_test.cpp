// Tests of the callback and timer primitives: registration through the
// primitive harness (also in move mode with the store check), the send to
// the registered receiver with integer conversion, and the timer loop on its
// own thread with the image clearing the receiver from its tick method.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "callbacks.h"
#include "docbridge.h"
#include "objengine_testkit.h"
#include "vmprim.h"

namespace {

using docbridge::HasVmCallback;
using docbridge::SendToVmCallback;

// What the image's method saw and answers.
struct Sink {
  std::vector<std::pair<int64_t, int64_t>> seen;
  ObjectRef answer = ry::makeSmallInteger(0);
  bool fail = false;
};

int32_t sinkMethod(VmContext* c, int32_t count, int32_t receiverIndex) {
  Sink* sink = static_cast<Sink*>(OeMethodData(c));
  int64_t a = -1, b = -1;
  if (count == 2) {
    oetk::integerValue(c, ry::argumentOf(c, receiverIndex, 1), &a);
    oetk::integerValue(c, ry::argumentOf(c, receiverIndex, 2), &b);
  }
  sink->seen.push_back({a, b});
  if (sink->fail) return ry::primFail(c, 4, 1);
  return ry::primAnswer(c, receiverIndex, sink->answer);
}

// Move mode (every allocation and send moves new space) with the store
// check, or plain.
class Modes : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      OeSetMoveMode(1);
      OeSetStoreCheck(1);
    }
    image = std::make_unique<oetk::TestImage>();
    c = image->context;
    cls = oetk::makeClass(c, "Sink");
    selector = oetk::makeSymbol(c, "value:with:");
    OeDefineMethod(c, cls, "value:with:", sinkMethod, &sink);
  }
  void TearDown() override {
    image.reset();
    OeSetMoveMode(0);
    OeSetStoreCheck(0);
  }
  oetk::PrimResult registerWith(ObjectRef receiver) {
    oetk::Root r(c, receiver);
    return oetk::invokePrimitive(c, QXREGISTERCALLBACK, RY_NIL, {r, selector});
  }
  std::unique_ptr<oetk::TestImage> image;
  VmContext* c = nullptr;
  ObjectRef cls = 0, selector = 0;
  Sink sink;
};

TEST_P(Modes, WrongArgumentCountsFailWith17AndKeepTheRegistration) {
  ObjectRef first = oetk::makeInstance(c, cls, 0, OeSpaceOld);
  ASSERT_TRUE(registerWith(first).ok);
  ASSERT_TRUE(HasVmCallback());
  struct Case {
    const char* name;
    PrimitiveFunction fn;
    int arguments;  // a wrong count
  } cases[] = {
      {"register, 1", QXREGISTERCALLBACK, 1},       {"register, 3", QXREGISTERCALLBACK, 3},
      {"unregister, 1", QXUNREGISTERCALLBACK, 1},   {"timer register, 0", QXREGISTERTIMERCALLBACK, 0},
      {"timer unregister, 2", QXUNREGISTERTIMERCALLBACK, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    oetk::Root other(c, oetk::makeInstance(c, cls));
    oetk::Root text(c, oetk::makeString(c, "x"));
    std::vector<ObjectRef> args = {other, selector, text};
    args.resize(size_t(k.arguments));
    auto r = oetk::invokePrimitive(c, k.fn, RY_NIL, args, oetk::InvokeOptions{});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, 17);
    EXPECT_EQ(r.culprit, -1);
  }
  // The first registration is still the one that answers.
  sink.answer = ry::makeSmallInteger(77);
  EXPECT_EQ(SendToVmCallback(1, 2), 77u);
  ASSERT_EQ(sink.seen.size(), 1u);
  EXPECT_EQ(sink.seen[0], std::make_pair(int64_t(1), int64_t(2)));
}

TEST_P(Modes, RegisterAndUnregisterAnswerTrue) {
  auto r = registerWith(oetk::makeInstance(c, cls, 0, OeSpaceOld));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.answer, RY_TRUE);
  EXPECT_TRUE(HasVmCallback());
  auto u = oetk::invokePrimitive(c, QXUNREGISTERCALLBACK, RY_NIL, {});
  ASSERT_TRUE(u.ok);
  EXPECT_EQ(u.answer, RY_TRUE);
  EXPECT_FALSE(HasVmCallback());
  EXPECT_EQ(SendToVmCallback(1, 2), 0u);
  EXPECT_TRUE(sink.seen.empty());
}

// Values beyond the SmallInteger range become large integers (allocations
// that move new space in move mode, so the first must be kept on the stack
// while the second is made). The image's answer is read as an unsigned
// 32-bit number.
TEST_P(Modes, SendConvertsBothNumbersAndAnswersTheImagesNumber) {
  ASSERT_TRUE(registerWith(oetk::makeInstance(c, cls, 0, OeSpaceOld)).ok);
  struct Case {
    uint32_t a, b;
    int64_t answer;
    uint32_t expected;
  } cases[] = {
      {0, 5, 9, 9},
      {0x40000000u, 0xFFFFFFFFu, 0x7FFFFFFF, 0x7FFFFFFF},
      {0xFFFFFFFEu, 0x80000000u, 0xFFFFFFF0ll, 0xFFFFFFF0u},
      {3, 0x3FFFFFFF, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.a);
    sink.seen.clear();
    ObjectRef answer = oetk::makeInteger(c, k.answer, OeSpaceOld);
    sink.answer = answer;
    EXPECT_EQ(SendToVmCallback(k.a, k.b), k.expected);
    ASSERT_EQ(sink.seen.size(), 1u);
    EXPECT_EQ(sink.seen[0].first, int64_t(k.a));
    EXPECT_EQ(sink.seen[0].second, int64_t(k.b));
  }
  EXPECT_TRUE(oetk::verifyHeap(c).empty());
}

TEST_P(Modes, FailedSendsAndNonIntegerAnswersGiveZero) {
  ASSERT_TRUE(registerWith(oetk::makeInstance(c, cls, 0, OeSpaceOld)).ok);
  sink.answer = RY_NIL;
  EXPECT_EQ(SendToVmCallback(1, 2), 0u);
  sink.answer = oetk::makeLargeIntegerWords(c, std::vector<uint32_t>{1, 1}, OeSpaceOld);
  EXPECT_EQ(SendToVmCallback(1, 2), 0u);  // beyond 32 bits
  sink.fail = true;
  EXPECT_EQ(SendToVmCallback(1, 2), 0u);
  EXPECT_EQ(sink.seen.size(), 3u);
  // A receiver without the method: the send fails, 0.
  ASSERT_TRUE(registerWith(oetk::makeString(c, "no such method", OeSpaceOld)).ok);
  EXPECT_EQ(SendToVmCallback(1, 2), 0u);
}

TEST_P(Modes, NoMemoryForTheNumbersGivesZeroWithoutASend) {
  ASSERT_TRUE(registerWith(oetk::makeInstance(c, cls, 0, OeSpaceOld)).ok);
  for (int nth = 1; nth <= 2; ++nth) {
    SCOPED_TRACE(nth);
    OeFailAllocation(nth);
    EXPECT_EQ(SendToVmCallback(0x50000000u, 0x60000000u), 0u);
    OeFailAllocation(0);
  }
  EXPECT_TRUE(sink.seen.empty());
}

INSTANTIATE_TEST_SUITE_P(Callbacks, Modes, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "MoveMode" : "Plain"; });

TEST(Callbacks, WithoutAReceiverNothingTouchesTheVm) {
  oetk::TestImage t;
  ASSERT_TRUE(oetk::invokePrimitive(t.context, QXUNREGISTERCALLBACK, RY_NIL, {}).ok);
  uint64_t before = OeAllocationCount(t.context);
  EXPECT_FALSE(HasVmCallback());
  EXPECT_EQ(SendToVmCallback(0x70000000u, 0x70000001u), 0u);
  EXPECT_EQ(OeAllocationCount(t.context), before);
}

TEST(Functions, VersionAndStatus) {
  EXPECT_EQ(QXNOTESVERSION(), 4u);
  EXPECT_EQ(GETSTATUS(), 1001u);
}

// ---- the timer ----------------------------------------------------------------------

struct Ticks {
  std::atomic<int> delivered{0};
  int stopAt = 0;  // the image clears the timer receiver on this tick
};

int32_t tickMethod(VmContext* c, int32_t, int32_t receiverIndex) {
  Ticks* t = static_cast<Ticks*>(OeMethodData(c));
  if (++t->delivered == t->stopAt) {
    ry::pushRef(c, RY_NIL);
    QXUNREGISTERTIMERCALLBACK(c, 0, 0);
    ry::popRef(c);
  }
  return ry::primAnswer(c, receiverIndex, RY_NIL);
}

class Timer : public ::testing::Test {
 protected:
  void SetUp() override {
    c = image.context;
    ObjectRef cls = oetk::makeClass(c, "Clock");
    receiver = oetk::makeInstance(c, cls, 0, OeSpaceOld);
    selector = oetk::makeSymbol(c, "tick");
    OeDefineMethod(c, cls, "tick", tickMethod, &ticks);
  }
  // Starts the loop on its own thread and delivers posts on this one (the
  // VM's) until the loop ends; answers what QXSTARTTIMER answered.
  uint32_t run(int stopAt, uint32_t* concurrentAnswer = nullptr) {
    ticks.stopAt = ticks.delivered + stopAt;
    auto r = oetk::invokePrimitive(c, QXREGISTERTIMERCALLBACK, RY_NIL, {receiver, selector});
    EXPECT_TRUE(r.ok);
    std::atomic<bool> done{false};
    uint32_t answer = 0;
    std::thread loop([&] {
      answer = QXSTARTTIMER(5);
      done = true;
    });
    bool askedTwice = false;
    for (int tries = 0; tries < 5000 && !done; ++tries) {
      OeRunPosted(c);
      if (concurrentAnswer && !askedTwice && ticks.delivered > ticks.stopAt - stopAt) {
        *concurrentAnswer = QXSTARTTIMER(5);  // the loop runs: answered at once
        askedTwice = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!done) {
      ADD_FAILURE() << "the timer loop did not end after the image cleared its receiver";
      clearTimer();
    }
    loop.join();
    OeRunPosted(c);  // ticks posted before the clearing was seen
    return answer;
  }
  void clearTimer() { oetk::invokePrimitive(c, QXUNREGISTERTIMERCALLBACK, RY_NIL, {}); }
  oetk::TestImage image;
  VmContext* c = nullptr;
  ObjectRef receiver = 0, selector = 0;
  Ticks ticks;
};

TEST_F(Timer, WithoutAReceiverAnswersTheCountAtOnce) {
  ASSERT_TRUE(oetk::invokePrimitive(c, QXUNREGISTERTIMERCALLBACK, RY_NIL, {}).ok);
  // An interval of a day: a loop that slept even once would hang the test.
  uint32_t before = QXSTARTTIMER(86400000);  // 0 in a fresh process
  EXPECT_EQ(QXSTARTTIMER(86400000), before);
}

TEST_F(Timer, RunsUntilTheImageClearsTheReceiverAndCountsOnAcrossRuns) {
  uint32_t concurrent = 0xFFFFFFFF;
  uint32_t first = run(3, &concurrent);
  EXPECT_GE(first, 3u);
  EXPECT_EQ(uint32_t(ticks.delivered), first);  // one tick per count, none lost
  EXPECT_LE(concurrent, first);
  int before = ticks.delivered;
  uint32_t second = run(2);
  EXPECT_GE(second, first + 2);
  EXPECT_EQ(second - first, uint32_t(ticks.delivered - before));
  // Without a receiver again: the count stays.
  EXPECT_EQ(QXSTARTTIMER(5), second);
}

}  // namespace

namespace {

// The VM binds the primitives by module and export name.
TEST(Binding, PrimitivesBindByModuleAndExportName) {
  struct Case {
    const char* exportName;
    PrimitiveFunction fn;
  } cases[] = {{"QXREGISTERCALLBACK", QXREGISTERCALLBACK},
               {"QXUNREGISTERCALLBACK", QXUNREGISTERCALLBACK},
               {"QXREGISTERTIMERCALLBACK", QXREGISTERTIMERCALLBACK},
               {"QXUNREGISTERTIMERCALLBACK", QXUNREGISTERTIMERCALLBACK}};
  for (const Case& k : cases) {
    PrimitiveFunction bound = nullptr;
    EXPECT_EQ(OeBindPrimitive("docbridge", k.exportName, &bound), 0) << k.exportName;
    EXPECT_EQ(bound, k.fn) << k.exportName;
  }
  PrimitiveFunction none = nullptr;
  EXPECT_EQ(OeBindPrimitive("docbridge", "QXNOSUCHPRIMITIVE", &none), 22);
}

}  // namespace
