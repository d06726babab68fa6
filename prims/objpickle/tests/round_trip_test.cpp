// Round trips of generated graphs: swap-out then swap-in must give a graph
// equal in structure, sharing, cycles, classes, hash and read-only bits and
// bodies, through files and byte objects, with chunks in new and old space,
// and in the stand-in's move mode with the store check on. The source heap
// must be unchanged by the swap-out.
#include <random>

#include <gtest/gtest.h>

#include "swap_fixture.h"

using namespace swaptest;

namespace {

// The holder is in fixed space and keeps its address in move mode, while the root may move.
// Reading the root again from slot 0 gives its current address.
struct Graph {
  ObjectRef holder;  // fixed Array: slot 0 the root
  size_t objects;
};

// A graph of about `count` objects of every kind, linked at random (shared
// references and cycles included), from a seed.
Graph generate(VmContext* c, uint32_t seed, size_t count, int32_t space) {
  // The seed fixes the graph for a given build, so a failing trip can be repeated.
  std::mt19937 rng(seed);
  // Gives 0 to n - 1; n must not be 0.
  auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
  ObjectRef object = OeClassNamed(c, "Object");
  // The classes are looked up by name first, so a second graph in the same image uses the existing
  // ones instead of defining them again.
  ObjectRef node = OeClassNamed(c, "RtNode");
  if (node == RY_NIL) node = oetk::makeClass(c, "RtNode", object, "left right value");
  ObjectRef bag = OeClassNamed(c, "RtBag");
  if (bag == RY_NIL) bag = oetk::makeClass(c, "RtBag", object, "size", Indexable);
  ObjectRef words = OeClassNamed(c, "RtWords");
  if (words == RY_NIL) words = oetk::makeClass(c, "RtWords", object, "", Indexable | FormatWords32);
  std::vector<ObjectRef> all;
  std::vector<ObjectRef> pointers;
  for (size_t i = 0; i < count; ++i) {
    ObjectRef r = 0;
    // Of the 11 outcomes, 9 and 10 fall to the default, so RtNode instances are twice as likely as
    // any other kind.
    switch (pick(11)) {
      case 0: r = oetk::makeString(c, std::string(pick(40), char('a' + pick(26))), space); break;
      case 1: r = oetk::makeSymbol(c, "sym" + std::to_string(pick(50))); break;
      case 2: {
        // The factors are below 2^32 and at most 2^20, so the product stays within 2^52 and cannot
        // overflow. Either sign can come up.
        int64_t v = int64_t(rng()) * (pick(2) ? 1 : -1) * int64_t(1 + pick(1 << 20));
        r = oetk::makeLargeInteger(c, v, space);
        break;
      }
      case 3: r = oetk::makeFloat(c, double(rng()) / 7.0, space); break;
      case 4: {
        std::vector<uint8_t> b(pick(70));
        for (auto& x : b) x = uint8_t(rng());
        r = oetk::makeByteArray(c, b, space);
        break;
      }
      case 5: {
        std::vector<uint16_t> u(1 + pick(9));
        for (auto& x : u) x = uint16_t(rng());
        r = oetk::makeWords16(c, ry::knownClass(c, KnownString), u, space);
        break;
      }
      case 6: {
        std::vector<uint32_t> u(pick(6));
        for (auto& x : u) x = uint32_t(rng());
        r = oetk::makeWords32(c, words, u, space);
        break;
      }
      case 7: r = oetk::makeInstance(c, bag, pick(6), space); break;
      // Arrays start with nil slots and are linked below, once all the objects exist; only so can
      // an early object refer to a later one and close a cycle.
      case 8: r = oetk::makeArray(c, std::vector<ObjectRef>(pick(8), RY_NIL), space); break;
      default: r = oetk::makeInstance(c, node, 0, space); break;
    }
    // About one object in ten becomes read-only, so that the bit's round trip is tested. Symbols
    // are left out.
    if (ry::isObject(r) && pick(10) == 0 && ry::classOf(r) != ry::knownClass(c, KnownSymbol))
      ry::header(r)->flags |= ReadOnly;
    all.push_back(r);
    if (ry::isPointerObject(r)) pointers.push_back(r);
  }
  // Three of the eight outcomes pick an object made above, which gives sharing and cycles. The
  // others are immediates, constants, or RtNode and its metaclass.
  auto anyValue = [&]() -> ObjectRef {
    switch (pick(8)) {
      // Covers -1000000000 to 999999999, inside the SmallInteger range that ends at 1073741823.
      case 0: return si(int32_t(rng() % 2000000000) - 1000000000);
      case 1: return ry::makeCharacter(pick(65536));
      case 2: return pick(2) ? RY_TRUE : RY_FALSE;
      case 3: return RY_NIL;
      case 4: return pick(2) ? node : ry::classOf(node);
      default: return all[pick(uint32_t(all.size()))];
    }
  };
  for (ObjectRef p : pointers)
    for (uint32_t k = 0; k < ry::byteSizeOf(p) / 4; ++k) oetk::setSlot(c, p, k, anyValue());
  // The root lists the first 64 objects at most. Later ones are swapped out only if the random
  // links reach them, so the stream may hold fewer objects than were made.
  std::vector<ObjectRef> top(all.begin(), all.begin() + std::min<size_t>(all.size(), 64));
  ObjectRef root = bigArray(c, top, space);
  ObjectRef holder = oetk::makeArray(c, {root}, OeSpaceFixed);
  return {holder, all.size()};
}

// `graphSpace` is where the source graph is built and `chunkSpace` where swap-in gets its chunks.
// They differ in some trips because objects in old chunks are then new referrers from old space.
struct Trip {
  const char* name;
  uint32_t seed;
  size_t count;
  uint32_t chunkSize;
  bool byteObjects;
  int32_t graphSpace, chunkSpace;
  bool moveMode;
  bool names = false;  // instance-variable names and class values in the class table
};

const Trip trips[] = {
    {"smallFile", 1, 40, 4096, false, OeSpaceNew, OeSpaceNew, false},
    {"mediumFileManyChunks", 2, 1500, 4096, false, OeSpaceNew, OeSpaceNew, false},
    {"withNamesAndClassValues", 8, 700, 4096, false, OeSpaceNew, OeSpaceNew, false, true},
    {"largeChunksByteObjects", 3, 1500, 65520, true, OeSpaceNew, OeSpaceNew, false},
    {"oldGraphOldChunks", 4, 800, 8000, false, OeSpaceOld, OeSpaceOld, false},
    {"newGraphOldChunks", 5, 800, 5000, true, OeSpaceNew, OeSpaceOld, false},
    {"moveModeNewChunks", 6, 600, 4096, false, OeSpaceNew, OeSpaceNew, true},
    {"moveModeOldChunks", 7, 600, 4096, true, OeSpaceNew, OeSpaceOld, true},
};

class RoundTrip : public ::testing::TestWithParam<Trip> {
 protected:
  // Both settings outlast a single test image, so they are reset here, which also happens when an
  // ASSERT ends the test early.
  void TearDown() override {
    OeSetMoveMode(0);
    OeSetStoreCheck(0);
  }
};

TEST_P(RoundTrip, KeepsStructureIdentityAndHashes) {
  const Trip& trip = GetParam();
  oetk::TestImage t;
  VmContext* c = t.context;
  Swapper w(c, trip.chunkSize);
  Graph g = generate(c, trip.seed, trip.count, trip.graphSpace);
  ObjectRef root = ry::slotAt(g.holder, 0);
  if (trip.names) {
    w.set(kWriteNames, RY_TRUE);
    w.set(kClassValues, oetk::makeArray(c, {si(11), si(22), si(33)}, OeSpaceFixed));
  }
  // Taken after the settings are stored and before the swap-out, so any difference found
  // afterwards is the swap-out's doing.
  SpaceSnapshot before = snapshotSpaces(c);
  Outcome o = trip.byteObjects ? w.toByteObjects(root, 64, 65520) : w.toFile(root);
  ASSERT_EQ(o.code, 0);
  ASSERT_EQ(compareSpaces(c, before), "") << "swap-out changed the source heap";
  ASSERT_EQ(o.reportedSize, o.stream.size());

  // Moving starts only after the swap-out, which still uses `root` as a plain local. From here on,
  // such a local can be out of date.
  if (trip.moveMode) {
    OeSetMoveMode(1);
    OeSetStoreCheck(1);
  }
  ObjectRef back = 0;
  ASSERT_EQ(w.swapIn(o.stream, &back, trip.chunkSpace), 0);
  ParsedStream p = parseStream(o.stream);
  if (trip.names) {
    bool sawNode = false;
    for (auto& e : p.classes)
      if (e.name == "RtNode" && !e.metaclass) {
        sawNode = true;
        // The names come out last first, each followed by a space, although the class was defined
        // with "left right value".
        EXPECT_EQ(e.ivarNames, "value right left ");
      }
    EXPECT_TRUE(sawNode);
    ASSERT_FALSE(p.classes.empty());
    EXPECT_EQ(p.classes[0].value, 11u);
  }
  // Swap-in turns the chunk bodies into the objects themselves, so a chunk must end up empty; a
  // remainder would be bytes that belong to no object.
  for (uint32_t k = 0; k < p.chunks.size(); ++k)
    EXPECT_EQ(ry::byteSizeOf(ry::slotAt(w.get(kChunkObjects), k)), 0u) << "chunk " << k;
  if (trip.moveMode) {
    // Moving new space by force brings out references that were stored without being recorded, and
    // the store check then reports them.
    OeMoveNewSpace(c);
    char message[256];
    EXPECT_EQ(OeCheckStores(c, message, sizeof message), 0) << message;
  }
  EXPECT_TRUE(oetk::verifyHeap(c).empty());
  std::string why;
  // Both graphs are fetched again from the holder and the swapper's slot, because the move may
  // have made `root` and `back` stale.
  EXPECT_TRUE(sameGraph(c, ry::slotAt(g.holder, 0), w.get(kSwapResult), &why)) << why;
}

INSTANTIATE_TEST_SUITE_P(Graphs, RoundTrip, ::testing::ValuesIn(trips),
                         [](const auto& info) { return std::string(info.param.name); });

// Records are written into the chunk buffer whole when they fit and in
// pieces when they do not; the stream and its checksums must not depend on
// which. A 40-byte buffer (36 usable) splits every record of more than 36
// bytes, of every body kind, the 400-slot root included.
TEST(RoundTripBuffer, StreamDoesNotDependOnTheChunkBufferSize) {
  oetk::TestImage t;
  VmContext* c = t.context;
  Swapper w(c, 4096);
  ObjectRef words = oetk::makeClass(c, "RtWideWords", OeClassNamed(c, "Object"), "", Indexable | FormatWords32);
  std::vector<ObjectRef> parts;
  // The five kinds take turns, and the remainders give body sizes from empty to well past the 36
  // usable bytes.
  for (int i = 0; i < 400; ++i) {
    switch (i % 5) {
      case 0: parts.push_back(oetk::makeString(c, std::string(size_t(i % 97), char('a' + i % 26)))); break;
      case 1: parts.push_back(oetk::makeWords16(c, ry::knownClass(c, KnownString), std::vector<uint16_t>(size_t(i % 31), uint16_t(i * 257)))); break;
      case 2: parts.push_back(oetk::makeWords32(c, words, std::vector<uint32_t>(size_t(i % 23), uint32_t(i * 0x01020304u)))); break;
      case 3: parts.push_back(oetk::makeFloat(c, i / 3.0)); break;
      default: {
        std::vector<ObjectRef> slots(size_t(i % 19), si(i * 40000));
        // Every second slot refers to an earlier part, latest first; the check against
        // parts.size() keeps the index from going below zero.
        for (size_t k = 0; k < slots.size() && k < parts.size(); k += 2) slots[k] = parts[parts.size() - 1 - k];
        parts.push_back(oetk::makeArray(c, std::span<const ObjectRef>(slots)));
      }
    }
  }
  ObjectRef root = bigArray(c, parts, OeSpaceNew);
  Outcome large = w.toFile(root);
  ASSERT_EQ(large.code, 0);
  // Only the buffer changes. The swapper, the root and its hashes are the same, so the two streams
  // can be compared byte for byte.
  w.set(kChunkBuffer, oetk::makeByteArray(c, std::vector<uint8_t>(40), OeSpaceFixed));
  Outcome small = w.toFile(root);
  ASSERT_EQ(small.code, 0);
  EXPECT_EQ(hex(small.stream), hex(large.stream));
  ParsedStream p = parseStream(small.stream);
  ASSERT_TRUE(p.ok);
  ASSERT_GT(p.chunks.size(), 2u);
  // The checksum is computed again over the parsed data, since equal streams alone would not show
  // that both checksums are right.
  for (auto& ch : p.chunks) EXPECT_EQ(ch.checksum, objpickleChecksum(ch.data));
}

// A list 40000 deep: the walk, the writer, the unmarking and the reader
// keep their own stacks.
TEST(RoundTripDepth, ALongChainDoesNotExhaustTheStack) {
  oetk::TestImage t;
  VmContext* c = t.context;
  Swapper w(c, 65520);
  ObjectRef next = RY_NIL;
  for (int i = 0; i < 40000; ++i) {
    // The cells and the integers in them are old or immediate, so the slots can be written
    // directly. Both are filled before the next allocation, so no cell is left with unset slots.
    ObjectRef cell = OeAllocateRaw(c, ry::knownClass(c, KnownArray), Indexable, 8, OeSpaceOld);
    ry::slots(cell)[0] = si(i);
    ry::slots(cell)[1] = next;
    next = cell;
  }
  // At 20 bytes a cell the chain needs 800000 bytes, so it also runs across more than a dozen
  // chunks.
  Outcome o = w.toFile(next);
  ASSERT_EQ(o.code, 0);
  ObjectRef back = 0;
  ASSERT_EQ(w.swapIn(o.stream, &back), 0);
  std::string why;
  EXPECT_TRUE(sameGraph(c, next, back, &why)) << why;
}

}  // namespace
