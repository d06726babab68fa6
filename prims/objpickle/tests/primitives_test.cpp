// The primitives as the VM binds and calls them: the exports by name, the
// version, the last result code, the checksum and its argument check, and
// receivers and result objects the library must not write past.
#include <gtest/gtest.h>

#include "common/bytes.h"
#include "swap_fixture.h"

using namespace swaptest;

namespace {

// Binding goes by strings, so renaming an export breaks callers without a compile error; this list
// catches it. `fn` starts as null so that a bind that answers 0 without setting it also fails.
TEST(Primitives, BoundByModuleAndExportName) {
  const char* exports[] = {"RYWP_byteObjectChecksum", "RYWP_objectSwapperVersion", "RYWP_swapOutToByteObjects",
                           "RYWP_objectSwapIn", "RYWP_objectSwappedTotalSize", "RYWP_objectSwappedLastError",
                           "RYWP_objectSwapOut"};
  for (const char* name : exports) {
    PrimitiveFunction fn = nullptr;
    EXPECT_EQ(OeBindPrimitive("objpickle", name, &fn), 0) << name;
    EXPECT_NE(fn, nullptr) << name;
  }
  PrimitiveFunction fn = nullptr;
  // A name that is not exported must answer 22, not just leave the pointer unset.
  EXPECT_EQ(OeBindPrimitive("objpickle", "swapOut", &fn), 22) << "internals stay hidden";
}

// The version depends neither on the receiver's class nor on its size; nil and a SmallInteger have
// no slots to read.
TEST(Primitives, VersionWhateverTheReceiver) {
  oetk::TestImage t;
  for (ObjectRef receiver : {RY_NIL, si(3), oetk::makeString(t.context, "x")}) {
    oetk::PrimResult r = oetk::invokePrimitive(t.context, RYWP_objectSwapperVersion, receiver, {});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.answer, si(864));
  }
}

// The calls alternate between failing and succeeding, so a result left over from the previous call
// would be noticed. A success must both reset the code to 0 and clear the offending object to nil.
TEST(Primitives, LastErrorFollowsEverySwapAndChecksum) {
  oetk::TestImage t;
  VmContext* c = t.context;
  Swapper w(c);
  EXPECT_EQ(w.run(RYWP_objectSwapOut, {RY_NIL, si(1), si(-5), RY_NIL}), 3);
  EXPECT_EQ(w.get(kOffending), si(-5));
  EXPECT_EQ(w.lastError(), 3);
  ASSERT_EQ(w.sizeOnly(si(4)).code, 0);
  EXPECT_EQ(w.lastError(), 0);
  EXPECT_EQ(w.get(kOffending), RY_NIL);
  // This slot takes a Boolean; the 2 is refused with code 6. It stays in place for the checksum
  // below, which must succeed all the same.
  w.set(kWriteNames, si(2));
  EXPECT_EQ(w.sizeOnly(RY_NIL).code, 6);
  EXPECT_EQ(w.lastError(), 6);
  const uint8_t data[] = {0x00, 0x01, 0xF2, 0x03};
  oetk::PrimResult r = oetk::invokePrimitive(c, RYWP_byteObjectChecksum, w.object, {oetk::makeByteArray(c, data)});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.answer, si(0x0DFB));
  EXPECT_EQ(w.lastError(), 0);
  EXPECT_EQ(w.get(kOffending), RY_NIL);
}

TEST(Primitives, ChecksumRefusesWhatIsNotAByteObject) {
  oetk::TestImage t;
  VmContext* c = t.context;
  Swapper w(c);
  for (ObjectRef bad : {RY_NIL, si(12), oetk::makeArray(c, {si(1)})}) {
    oetk::PrimResult r = oetk::invokePrimitive(c, RYWP_byteObjectChecksum, w.object, {bad});
    // A bad argument makes the primitive itself fail, unlike the swap primitives, which succeed
    // and answer their result code.
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.culprit, 1);
  }
  const uint16_t units[] = {0x0102, 0x0304};
  ObjectRef words = oetk::makeWords16(c, ry::knownClass(c, KnownString), units);
  oetk::PrimResult r = oetk::invokePrimitive(c, RYWP_byteObjectChecksum, w.object, {words});
  ASSERT_TRUE(r.ok) << "word objects are summed as their bytes";
}

// The results are optional: the swap still answers 0 when the result slots hold an immediate, nil
// or a body too short for them. The two bytes of 9 would change if the library wrote a truncated
// result.
TEST(Primitives, ResultObjectsTooSmallAreNotWritten) {
  oetk::TestImage t;
  VmContext* c = t.context;
  Swapper w(c);
  ObjectRef tiny = oetk::makeByteArray(c, std::vector<uint8_t>{9, 9}, OeSpaceFixed);
  // The same object goes into both result slots, so the size-only run and the real swap-out are
  // both tried on it.
  for (ObjectRef result : {si(5), RY_NIL, tiny}) {
    w.set(kSizeResult, result);
    w.set(kSwapResult, result);
    EXPECT_EQ(w.sizeOnly(si(1)).code, 0);
    EXPECT_EQ(w.toFile(si(1)).code, 0);
  }
  EXPECT_EQ(ry::body(tiny)[0], 9);
  EXPECT_EQ(ry::body(tiny)[1], 9);
}

// The swapper's settings are read from the receiver's slots. A receiver without them must behave
// as if they were nil and answer the matching code, and a result code must not be stored behind
// the two slots of the short array.
TEST(Primitives, ShortOrImmediateReceiversAreNeverWrittenPast) {
  oetk::TestImage t;
  VmContext* c = t.context;
  ObjectRef shortSwapper = oetk::makeArray(c, {RY_NIL, RY_NIL}, OeSpaceFixed);
  for (ObjectRef receiver : {RY_NIL, si(1), shortSwapper}) {
    oetk::PrimResult r = oetk::invokePrimitive(c, RYWP_objectSwappedTotalSize, receiver, {RY_NIL});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.answer, si(4)) << "no chunk buffer";
    r = oetk::invokePrimitive(c, RYWP_objectSwapIn, receiver, {});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.answer, si(10)) << "no wellKnownObjects";
  }
  EXPECT_TRUE(oetk::verifyHeap(c).empty());
}

TEST(Primitives, MissingArgumentsReadAsNil) {
  oetk::TestImage t;
  Swapper w(t.context);
  oetk::InvokeOptions options;
  // An empty vector passes no arguments at all, not even nil. The primitive must then answer 2, as
  // for a nil handle, rather than read beyond the arguments given.
  std::vector<ObjectRef> none;
  oetk::PrimResult r = oetk::invokePrimitive(t.context, RYWP_objectSwapOut, w.object, none, options);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.answer, si(2)) << "the handle is nil";
}

}  // namespace
