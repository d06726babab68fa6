// nearestPixelValue through the primitive harness: the distance with its
// 2-bit reduction, ties, skipped entries, and every failure.
#include <gtest/gtest.h>

#include "image_fixture.h"
#include "imgcodec.h"

namespace {

using fixture::Rgb;
using oetk::Root;

ObjectRef si(int32_t v) { return ry::makeSmallInteger(v); }

class Nearest : public ::testing::Test {
 protected:
  oetk::TestImage t;
  VmContext* c = t.context;
  // This depends on c, which depends on t, so the three members must keep this order.
  fixture::Classes k = fixture::makeClasses(c);
  void TearDown() override { OeSetMoveMode(0); }

  // Flags may be shorter than the entries; those left over get 0 and take part in the search. The
  // entry bytes are rooted before the colour is built, because building it allocates.
  oetk::PrimResult nearest(const std::vector<Rgb>& entries, const std::vector<uint16_t>& flags,
                           int32_t count, Rgb colour) {
    Root bytes(c, oetk::makeByteArray(c, fixture::packedEntries(entries, flags)));
    Root col(c, fixture::makeColour(c, k, colour));
    return oetk::invokePrimitive(c, nearestPixelValue, RY_NIL, {bytes, si(count), col});
  }
};

TEST_F(Nearest, AnswersTheFirstNearestEntry) {
  // Entries 1 and 4 are the same red, which lets the cases tell a first match from a later one:
  // setting the flag of entry 1 moves the answer to 4.
  const std::vector<Rgb> palette = {
      {0, 0, 0}, {0xFFFF, 0, 0}, {0, 0xFFFF, 0}, {0xFFFF, 0xFFFF, 0xFFFF}, {0xFFFF, 0, 0}};
  struct Case {
    const char* name;
    std::vector<uint16_t> flags;
    int32_t count;
    Rgb colour;
    int32_t index;
  } cases[] = {
      {"exact", {}, 5, {0, 0xFFFF, 0}, 2},
      {"nearest", {}, 5, {0xF000, 0x1000, 0x0800}, 1},
      {"equal entries: the first wins", {}, 5, {0xFFFF, 0x10, 0x10}, 1},
      {"skipped entry", {0, 1}, 5, {0xFFFF, 0, 0}, 4},
      {"differences below 4 are equal", {}, 2, {3, 3, 3}, 0},
      {"count limits the entries", {}, 3, {0xFFFF, 0xFFFF, 0xFFFF}, 1},
      {"no entries", {}, 0, {0xFFFF, 0, 0}, 0},
      {"every entry skipped", {1, 1, 1, 1, 1}, 5, {0xFFFF, 0, 0}, 0},
      {"far corner", {}, 1, {0xFFFF, 0xFFFF, 0xFFFF}, 0},
  };
  // With a count of 3, white differs from black in three components but from red and green in two
  // each, so the tie goes to red at index 1. Index 0 is also the answer when there are no entries
  // or all are skipped, so it doesn't prove that an entry matched.
  for (const auto& cs : cases) {
    auto r = nearest(palette, cs.flags, cs.count, cs.colour);
    ASSERT_TRUE(r.ok) << cs.name;
    EXPECT_EQ(r.answer, si(cs.index)) << cs.name;
  }
  // A small difference beats a later exact one only when strictly nearer.
  auto r = nearest({{0x100, 0, 0}, {0x100 + 3, 0, 0}}, {}, 2, {0x103, 0, 0});
  // Entry 0 is off by 3 in red, which the 2-bit reduction turns into 0. It ties with the exact
  // entry 1 and wins by coming first.
  EXPECT_EQ(r.answer, si(0));
}

TEST_F(Nearest, FailureCodesAndCulprits) {
  // Two entries of 8 bytes make 16 bytes, so a count of 3 would need 24 and fails on the count,
  // not on the entries.
  Root bytes(c, oetk::makeByteArray(c, fixture::packedEntries({{1, 2, 3}, {4, 5, 6}})));
  Root colour(c, fixture::makeColour(c, k, {1, 2, 3}));
  Root badColour(c, fixture::makeColour(c, k, {1, 2, 3}));
  // Only the last component is wrong, so the failure shows that all three are checked.
  oetk::setSlot(c, badColour, 2, oetk::makeString(c, "blue"));
  Root array(c, oetk::makeArray(c, {si(1)}));
  // A palette entry stands in for the colour because its 2 slots are one fewer than the three
  // components to be read.
  Root shortColour(c, oetk::makeInstance(c, k.entry));  // 2 named slots
  struct Case {
    const char* name;
    std::vector<ObjectRef> args;
    int32_t code, culprit;
  } cases[] = {
      {"entries not bytes", {array, si(1), colour}, 1, 1},
      {"entries a SmallInteger", {si(5), si(1), colour}, 1, 1},
      {"count not an integer", {bytes, RY_NIL, colour}, 1, 2},
      {"count negative", {bytes, si(-1), colour}, 4, 2},
      {"colour of 2 slots", {bytes, si(1), shortColour}, 1, 3},
      {"colour component not an integer", {bytes, si(1), badColour}, 1, 3},
      {"count beyond the entries", {bytes, si(3), colour}, 2, 2},
  };
  // The culprit is the argument's number counted from 1. A negative count and one beyond the
  // entries both blame argument 2 and differ only in the code, 4 against 2.
  for (const auto& cs : cases) {
    auto r = oetk::invokePrimitive(c, nearestPixelValue, RY_NIL, cs.args, {});
    EXPECT_FALSE(r.ok) << cs.name;
    EXPECT_EQ(r.code, cs.code) << cs.name;
    EXPECT_EQ(r.culprit, cs.culprit) << cs.name;
  }
  auto w = oetk::invokePrimitive(c, nearestPixelValue, RY_NIL, {bytes, si(1)});
  EXPECT_EQ(w.code, 17);
  EXPECT_EQ(w.culprit, -1);
}

}  // namespace
