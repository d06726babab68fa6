// Tests of RyUnsentSymbolLiterals on small compiled methods: which literals
// come back nil for each way of sending one, selector operands that name no
// literal of the method, the allocation failure, unreadable receivers, and
// the allocation rule (new space moving on the Array's allocation, the store
// check on, the method in old space holding new literals).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "imgtrim.h"
#include "objengine_testkit.h"
#include "vmprim.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes code(std::initializer_list<uint8_t> instructions) {
  Bytes b(4 + instructions.size(), 0);
  std::copy(instructions.begin(), instructions.end(), b.begin() + 4);
  return b;
}

// Literal k as an operand byte.
constexpr uint8_t lit(int k) { return uint8_t(4 * k + 24); }

class UnsentSymbols : public ::testing::TestWithParam<bool> {
 protected:
  oetk::TestImage t;
  VmContext* c = t.context;
  ObjectRef methodClass = oetk::makeClass(c, "CompiledMethod", RY_NIL, "bytecodes header",
                                          FormatPointers | Indexable);

  void TearDown() override {
    OeSetMoveMode(0);
    OeSetStoreCheck(0);
    OeFailAllocation(0);
  }

  // A method with the given code and `literalCount` literals #l1, #l2, ...
  // Literals are Strings in new space, so a move relocates them.
  ObjectRef method(const Bytes& bytecodes, int literalCount, int32_t space = OeSpaceNew) {
    oetk::Root m(c, oetk::makeInstance(c, methodClass, uint32_t(literalCount), space));
    ObjectRef b = oetk::makeByteArray(c, bytecodes);
    oetk::setSlot(c, m, 0, b);
    for (int k = 1; k <= literalCount; ++k)
      oetk::setSlot(c, m, 1 + uint32_t(k), oetk::makeString(c, std::string(1, 'l').append(std::to_string(k))));
    return m;
  }

  oetk::PrimResult invoke(ObjectRef receiver) {
    oetk::Root r(c, receiver);
    if (GetParam()) {
      OeSetMoveMode(1);
      OeSetStoreCheck(1);
    }
    auto result = oetk::invokePrimitive(c, RyUnsentSymbolLiterals, r.ref);
    OeSetMoveMode(0);
    OeSetStoreCheck(0);
    return result;
  }

  // The answer as text: each element's string, or "nil".
  std::vector<std::string> names(ObjectRef array) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < ry::elementCount(array); ++i) {
      ObjectRef e = ry::slotAt(array, i);
      out.push_back(e == RY_NIL ? "nil" : oetk::stringOf(e));
    }
    return out;
  }
};

TEST_P(UnsentSymbols, SentLiteralsBecomeNil) {
  struct Case {
    const char* what;
    Bytes bytecodes;
    int literals;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"nothing sent", code({31, lit(1), 0}), 3, {"l1", "l2", "l3"}},
      {"one-byte selector operands 77, 86, 92",
       code({77, lit(1), 0, 86, lit(3), 0, 92, lit(4), 0}), 5, {"nil", "l2", "nil", "nil", "l5"}},
      {"98 to 103", code({98, lit(2), 103, lit(5)}), 5, {"l1", "nil", "l3", "l4", "nil"}},
      {"16-bit selector at +1 (78, 87, 93)",
       code({78, lit(1), 0, 0, 87, lit(2), 0, 0, 93, lit(3), 0, 0}), 4,
       {"nil", "nil", "nil", "l4"}},
      {"16-bit selector at +2 (79, 88, 94)",
       code({79, lit(4), lit(1), 0, 0, 88, 0, lit(2), 0, 0}), 4, {"nil", "nil", "l3", "l4"}},
      {"implicit literals of 135-138", code({135, 138}), 5, {"nil", "l2", "l3", "nil", "l5"}},
      {"implicit literals of 139-142", code({140, 141}), 4, {"l1", "nil", "nil", "l4"}},
      {"second operand of 157-165 only",
       code({157, lit(1), lit(2), 0, 161, lit(3), 0, lit(4), 0, 0, 165, 0, lit(5), 0, lit(6), 0,
             0}),
       6, {"l1", "nil", "l3", "nil", "l5", "nil"}},
      {"a literal pushed, not sent, stays", code({31, lit(2), 77, lit(1), 0}), 2, {"nil", "l2"}},
      // Selector operands that name no literal of this method: beyond the
      // count, below literal 1, or not of the form 4k + 24.
      {"selectors beyond the literals are ignored", code({77, lit(9), 0, 142, 139}), 2,
       {"nil", "l2"}},
      {"selector operands that name no literal", code({77, 24, 0, 77, 29, 0, 77, 4, 0}), 2,
       {"l1", "l2"}},
      {"no literals at all", code({135, 77, lit(1), 0}), 0, {}},
      {"a truncated last send is not read", code({77, lit(1)}), 1, {"l1"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ObjectRef m = method(k.bytecodes, k.literals);
    auto r = invoke(m);
    ASSERT_TRUE(r.ok);
    ASSERT_TRUE(ry::isInstanceOfKnown(c, r.answer, KnownArray));
    EXPECT_EQ(names(r.answer), k.expected);
  }
}

// Selectors naming literals beyond the count must not reach past the new
// Array: the free new space after it is filled with a pattern before the
// call and must keep it.
TEST(UnsentSymbolsBounds, NeverWritesPastTheNewArray) {
  oetk::TestImage t;
  VmContext* c = t.context;
  ObjectRef cls = oetk::makeClass(c, "CompiledMethod", RY_NIL, "bytecodes header",
                                  FormatPointers | Indexable);
  ObjectRef m = oetk::makeInstance(c, cls, 2);
  oetk::setSlot(c, m, 0, oetk::makeByteArray(c, code({77, lit(9), 0, 78, lit(60), 0, 0, 142})));
  MemorySegment* space = OeSegmentOf(c, OeSpaceNew);
  const uint32_t arrayBytes = 12 + 2 * 4;
  const uint32_t patternBytes = 512;
  ASSERT_GE(space->limit - space->alloc, patternBytes);
  uint8_t* free = reinterpret_cast<uint8_t*>(uintptr_t(space->alloc));
  memset(free, 0xA5, patternBytes);
  auto r = oetk::invokePrimitive(c, RyUnsentSymbolLiterals, m);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.answer, ry::refOf(free));
  for (uint32_t i = arrayBytes; i < patternBytes; ++i) ASSERT_EQ(free[i], 0xA5) << "byte " << i;
}

// An old method holding new literals: the new Array gets them and the
// store check (and heap check) after the call pass.
TEST_P(UnsentSymbols, OldMethodWithNewLiterals) {
  ObjectRef m = method(code({77, lit(2), 0}), 3, OeSpaceOld);
  auto r = invoke(m);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(names(r.answer), (std::vector<std::string>{"l1", "nil", "l3"}));
}

// New space full: the Array is made in old space, and each literal copied
// into it must be reported, or the store check after the call fails. Only
// without moves: a move always makes room in new space for the Array.
class UnsentSymbolsInPlace : public UnsentSymbols {};

TEST_P(UnsentSymbolsInPlace, ArrayInOldSpaceReportsItsStores) {
  oetk::Root m(c, method(code({77, lit(1), 0}), 3));
  MemorySegment* space = OeSegmentOf(c, OeSpaceNew);
  uint32_t room = space->limit - space->alloc;
  ASSERT_GT(room, 64u);
  oetk::makeByteArray(c, std::vector<uint8_t>(room - 12 - 8));
  auto r = invoke(m);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(OeSpaceOf(c, r.answer), OeSpaceOld);
  EXPECT_EQ(names(r.answer), (std::vector<std::string>{"nil", "l2", "l3"}));
  char message[256];
  EXPECT_EQ(OeCheckStores(c, message, sizeof message), 0) << message;
}

TEST_P(UnsentSymbols, NoMemoryForTheArray) {
  ObjectRef m = method(code({77, lit(1), 0}), 2);
  oetk::Root keep(c, m);
  auto before = oetk::snapshotHeap(c);
  OeFailAllocation(1);
  auto r = invoke(keep);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.code, 12);
  EXPECT_EQ(r.culprit, -1);
  // In move mode the failed allocation still moves new space, so the bytes
  // are compared only when nothing moves.
  if (GetParam()) {
    EXPECT_GE(OeMoveCount(c), 1u);
  } else {
    EXPECT_TRUE(oetk::compareHeap(c, before).empty());
  }
}

TEST_P(UnsentSymbols, UnreadableReceiversFailWithInvalidClass) {
  ObjectRef noCode = oetk::makeInstance(c, methodClass, 2);  // slot 0 nil
  ObjectRef bytes = oetk::makeByteArray(c, code({77, lit(1), 0}));
  for (ObjectRef receiver : {RY_NIL, ry::makeSmallInteger(3), noCode, bytes}) {
    auto r = invoke(receiver);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.culprit, 0);
    noCode = OeForward(c, noCode);
    bytes = OeForward(c, bytes);
  }
}

std::string modeName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "MoveAndStoreCheck" : "Plain";
}
INSTANTIATE_TEST_SUITE_P(Modes, UnsentSymbols, ::testing::Values(false, true), modeName);
INSTANTIATE_TEST_SUITE_P(Modes, UnsentSymbolsInPlace, ::testing::Values(false), modeName);

}  // namespace
