// prims_test.cpp: the verifier on the stand-in's own heap, through the
// primitive harness: a sound heap (also one built in move mode with the
// store check on) gives no finding, an unremembered store is found and
// repaired so that the stand-in's store check passes again, and the
// exports are bound by module and name.
#include <gtest/gtest.h>

#include "heapcheck.h"
#include "mini_heap.h"
#include "objengine_testkit.h"
#include "vmprim.h"

namespace {

using minih::captureOutput;
using minih::fmt;

class VerifierOnEngine : public ::testing::Test {
 protected:
  void TearDown() override {
    OeSetMoveMode(0);
    OeSetStoreCheck(0);
  }
};

// Objects in every space, stores reported, a free chunk in old space.
void populate(VmContext* c) {
  oetk::Root s(c, oetk::makeString(c, "text"));
  oetk::Root a(c, oetk::makeArray(c, {s, ry::makeSmallInteger(3), RY_TRUE}));
  ObjectRef old = oetk::makeArray(c, {RY_NIL, RY_NIL}, OeSpaceOld);
  oetk::setSlot(c, old, 0, a);
  OeMakeFreeChunk(c, OeSpaceOld, 32);
  ObjectRef fixed = oetk::makeArray(c, {old}, OeSpaceFixed);
  oetk::setSlot(c, fixed, 0, s);
  oetk::makeArray(c, {old, fixed}, OeSpaceRom);
  oetk::makeFloat(c, 2.5);
  oetk::makeLargeInteger(c, 1ll << 40, OeSpaceOld);
  c->rootSlots[7] = old;
}

TEST_F(VerifierOnEngine, SoundHeapGivesNoFindingThroughEveryPrimitive) {
  for (int moveEvery : {0, 1}) {
    SCOPED_TRACE(moveEvery ? "move mode" : "plain");
    OeSetMoveMode(moveEvery);
    OeSetStoreCheck(moveEvery);
    oetk::TestImage t;
    VmContext* c = t.context;
    populate(c);
    EXPECT_EQ(captureOutput([&] { RyVerifyImage(c); }), "{VI:}");
    for (PrimitiveFunction p : {VMprRyVerifyImage, VMprRyVerifyMemorySpaces, VMprRyVerifyVMSlots}) {
      oetk::Root rcvr(c, oetk::makeString(c, "receiver"));
      oetk::PrimResult r;
      std::string out = captureOutput([&] { r = oetk::invokePrimitive(c, p, rcvr, {}); });
      EXPECT_TRUE(r.ok);
      EXPECT_EQ(r.answer, RY_NIL);
      EXPECT_EQ(out, p == VMprRyVerifyImage ? "{VI:}" : "");
    }
    OeSetMoveMode(0);
    OeSetStoreCheck(0);
  }
}

TEST_F(VerifierOnEngine, UnrememberedStoreIsRepairedForTheStoreCheck) {
  oetk::TestImage t;
  VmContext* c = t.context;
  populate(c);
  ObjectRef young = oetk::makeString(c, "young");
  ObjectRef holder = oetk::makeArray(c, {RY_NIL, RY_NIL, RY_NIL}, OeSpaceOld);
  ry::slots(holder)[2] = young;  // a store nobody reported
  ASSERT_EQ(OeCheckStores(c, nullptr, 0), 1);
  MemorySegment* rs = c->rememberedSetSegment;
  ASSERT_EQ(rs, OeSegmentOf(c, 4));
  uint32_t fill = rs->rememberedFill;
  oetk::PrimResult r;
  std::string out =
      captureOutput([&] { r = oetk::invokePrimitive(c, VMprRyVerifyImage, RY_NIL, {}); });
  EXPECT_TRUE(r.ok);  // the harness's own store check passes afterwards
  EXPECT_EQ(out, "{VI:" +
                     fmt("\nObject in segment %x  is not remembered %x (Automatic remember "
                         "performed)",
                         minih::addr(OeSegmentOf(c, OeSpaceOld)), holder) +
                     fmt("\nObjects  %x -> %x (", holder, young) + "}");
  EXPECT_EQ(OeCheckStores(c, nullptr, 0), 0);
  EXPECT_EQ(rs->rememberedFill, fill - 4);
  EXPECT_EQ(*reinterpret_cast<uint32_t*>(uintptr_t(rs->rememberedFill)), holder);
  // A move after the repair carries the young object along.
  OeMoveNewSpace(c);
  EXPECT_EQ(ry::slots(holder)[2], OeForward(c, young));
}

TEST_F(VerifierOnEngine, StaleReferenceAfterAMoveIsAnInvalidSpace) {
  OeSetMoveMode(0);
  oetk::TestImage t;
  VmContext* c = t.context;
  ObjectRef young = oetk::makeString(c, "young");
  OeMoveNewSpace(c);
  c->rootSlots[0] = young;  // the address before the move: unreadable now
  EXPECT_EQ(captureOutput([&] { RyVerifyImage(c); }),
            "{VI:" +
                fmt("\nVerify Stack/VMC: Invalid space for object from: %x -> %x",
                    minih::addr(&c->rootSlots[0]), young) +
                "}");
  c->rootSlots[0] = RY_NIL;
}

TEST(VerifierExports, AreBoundByModuleAndName) {
  for (const char* name : {"VMprRyVerifyImage", "VMprRyVerifyMemorySpaces", "VMprRyVerifyVMSlots"}) {
    PrimitiveFunction fn = nullptr;
    EXPECT_EQ(OeBindPrimitive("HeapCheck", name, &fn), 0) << name;
    EXPECT_NE(fn, nullptr);
  }
  PrimitiveFunction fn = nullptr;
  EXPECT_EQ(OeBindPrimitive("HeapCheck", "RyVerifyImage", &fn), 0);
  EXPECT_EQ(OeBindPrimitive("HeapCheck", "verifyMemorySpaces", &fn), 22);
}

}  // namespace
