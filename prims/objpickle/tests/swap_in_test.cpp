// Swap-in of the current format from hand-made inputs: the checks of the
// swapper's inputs, refused formats, the validation of a stream that may
// come from a file (every bad index, offset, class code and length answers
// an error and converts nothing), and descriptors, collectors and inherited
// bits.
#include <functional>

#include <gtest/gtest.h>

#include "common/bytes.h"
#include "swap_fixture.h"

using namespace swaptest;

namespace {

// Two records: an Array of one slot referring to the String 'ab' after it.
const char* kPair = "0005 0000 1111 0001 00000004 00010011   0001 0010 2222 0003 00000002 61620000";

ObjectRef fixedArray(VmContext* c, std::initializer_list<ObjectRef> e) { return oetk::makeArray(c, e, OeSpaceFixed); }

TEST(SwapIn, ReadsRecordsInPlace) {
  oetk::TestImage t;
  VmContext* c = t.context;
  Swapper w(c);
  // The chunk is placed in old space so that the test can see its Old bit pass to the converted
  // objects.
  w.setInputs(8096, {fromHex(kPair)}, OeSpaceOld);
  ObjectRef chunk = ry::slotAt(w.get(kChunkObjects), 0);
  ObjectRef root = 0;
  ASSERT_EQ(w.runSwapIn(&root), 0);
  // A record has a head of 12 bytes and then its body, and its head becomes the object header
  // where it lies. The root is thus the chunk's reference plus 12.
  EXPECT_EQ(root, chunk + 12);
  EXPECT_EQ(ry::classOf(root), ry::knownClass(c, KnownArray));
  EXPECT_EQ(ry::flagsOf(root), 0x11110000u | Old | Indexable) << "hash bits kept, Old inherited";
  ObjectRef s = ry::slotAt(root, 0);
  // The slot held 00010011: the upper half 0001 selects chunk 0, and the lower half 0x11 is offset
  // 16 with bit 0 set. The Array takes 12 + 4 = 16 bytes, so the String's record starts there.
  EXPECT_EQ(s, chunk + 12 + 16);
  EXPECT_EQ(oetk::stringOf(s), "ab");
  EXPECT_EQ(ry::flagsOf(s) >> 16, 0x2222u);
  // The chunk gives up its whole body to the two objects, and verifyHeap below checks that the
  // heap is still consistent.
  EXPECT_EQ(ry::byteSizeOf(chunk), 0u);
  EXPECT_EQ(w.get(kOffending), RY_NIL);
  EXPECT_EQ(w.lastError(), 0);
  EXPECT_TRUE(oetk::verifyHeap(c).empty());
}

TEST(SwapIn, SingleReferences) {
  oetk::TestImage t;
  VmContext* c = t.context;
  Swapper w(c);
  ObjectRef listed = oetk::makeString(c, "listed", OeSpaceFixed);
  // The lower half of a reference is often a shifted index: 7FF50003 is element 1 of the object
  // list, and 7FF50009 is element 4, which a list of two does not have. Characters differ by
  // format: 0x41 is 65 directly, while 0x82 is 130 and must be halved. The bytes 07 00 01 80 are
  // read as the word 0x80010007.
  struct Case {
    uint16_t format;
    const char* data;
    ObjectRef expected;
  } cases[] = {
      {8096, "7FE17FE1", RY_NIL},
      {8096, "7FE37FE3", RY_TRUE},
      {8096, "FFFFFFFF", si(-1)},
      {8096, "7FE70041", ry::makeCharacter(65)},
      {20, "7FE70082", ry::makeCharacter(65)},
      {286, "07 00 01 80", si(7)},       // little-endian, sign and magnitude
      {22350, "07 00 00 80", si(-7)},
      {8096, "7FF50003", listed},         // element 1 of the object list
      {8096, "7FF50009", RY_NIL},         // beyond the list: nil
      // One 4-byte chunk is a single reference before any format is
      // refused: refused and unknown formats decode it big-endian, with
      // two's-complement integers and Character codes lo >> 1.
      {19206, "7FE17FE1", RY_NIL},
      {18437, "7FE57FE5", RY_FALSE},
      {18985, "FFFFFFFF", si(-1)},
      {13215, "7FE70082", ry::makeCharacter(65)},
      {11472, "80000005", si(5)},
      {1234, "7FE37FE3", RY_TRUE},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.format) + " " + k.data);
    // Sets kOffending to nil as well, so the nil expected below means that this run named no
    // culprit.
    w.setInputs(k.format, {fromHex(k.data)});
    w.set(kObjectList, fixedArray(c, {RY_NIL, listed}));
    ObjectRef root = 0;
    ASSERT_EQ(w.runSwapIn(&root), 0);
    EXPECT_EQ(root, k.expected);
    EXPECT_EQ(w.get(kOffending), RY_NIL);
  }
  // A bad record reference in a refused format's single chunk is a bad
  // stream, not a refused one.
  w.setInputs(19206, {fromHex("00010004")});
  ObjectRef root = 0;
  // In 00010004 bit 0 of the lower half is clear, which no valid record reference has. The culprit
  // is the offset, 4.
  EXPECT_EQ(w.runSwapIn(&root), 15);
  EXPECT_EQ(w.get(kOffending), si(4));
}

TEST(SwapIn, RefusedAndUnknownFormatsAnswer50) {
  oetk::TestImage t;
  Swapper w(t.context);
  for (uint16_t format : {19206, 18437, 18985, 13215, 11472, 1234}) {
    SCOPED_TRACE(format);
    // This chunk has 32 bytes, so it is not taken for a single reference and the format decides.
    w.setInputs(format, {fromHex(kPair)});
    Bytes before = fromHex(kPair);
    ObjectRef root = 0;
    EXPECT_EQ(w.runSwapIn(&root), 50);
    EXPECT_EQ(w.get(kOffending), si(0));
    EXPECT_EQ(w.lastError(), 50);
    ObjectRef chunk = ry::slotAt(w.get(kChunkObjects), 0);
    // The unchanged bytes and length show that the format is refused before any record is
    // converted.
    EXPECT_EQ(Bytes(ry::body(chunk), ry::body(chunk) + ry::byteSizeOf(chunk)), before);
  }
}

TEST(SwapIn, InputsAreCheckedWithTheirCodes) {
  struct Case {
    const char* name;
    uint32_t slot;
    // A function, because the value needs the context and swapper that the loop creates for its
    // case, and some values are built from the chunk already loaded.
    std::function<ObjectRef(VmContext*, Swapper&)> value;
    int32_t code;
    bool culpritIsChunkArray = false;
    bool culpritIsCollectors = false;
  };
  std::vector<Case> cases = {
      {"wellKnownNil", kWellKnown, [](VmContext*, Swapper&) { return RY_NIL; }, 10},
      {"objectListNotArray", kObjectList, [](VmContext*, Swapper&) { return RY_TRUE; }, 9},
      {"chunkObjectsString", kChunkObjects, [](VmContext* c, Swapper&) { return oetk::makeString(c, "x", OeSpaceFixed); }, 11},
      {"chunkNotBytes", kChunkObjects, [](VmContext* c, Swapper&) { return fixedArray(c, {fixedArray(c, {})}); }, 11},
      {"chunkTwice", kChunkObjects, [](VmContext* c, Swapper& w) {
         // Records are converted inside their chunk, so one byte object must not be listed twice.
         ObjectRef ch = ry::slotAt(w.get(kChunkObjects), 0);
         return fixedArray(c, {ch, ch});
       }, 11},
      {"descriptorsString", kDescriptors, [](VmContext* c, Swapper&) { return oetk::makeString(c, "x", OeSpaceFixed); }, 12},
      {"referencedClassesString", kReferencedClasses, [](VmContext* c, Swapper&) { return oetk::makeString(c, "x", OeSpaceFixed); }, 13},
      {"symbolsString", kSymbols, [](VmContext* c, Swapper&) { return oetk::makeString(c, "x", OeSpaceFixed); }, 14},
      {"arenaPointers", kArena, [](VmContext* c, Swapper&) { return fixedArray(c, {}); }, 33},
      {"arenaIsAChunk", kArena, [](VmContext*, Swapper& w) { return ry::slotAt(w.get(kChunkObjects), 0); }, 33},
      {"reservedNotInteger", kReserved22, [](VmContext*, Swapper&) { return RY_NIL; }, 51},
      {"collectorsString", kCollectors, [](VmContext* c, Swapper&) { return oetk::makeString(c, "x", OeSpaceFixed); }, 45},
      {"collectorTooLarge", kCollectors, [](VmContext* c, Swapper&) {
         // 16384 slots make 65536 bytes. The expected culprit is the outer Array in kCollectors,
         // not the large collector within it.
         return fixedArray(c, {bigArray(c, std::vector<ObjectRef>(16384, RY_NIL))});
       }, 45, false, true},
      {"atomsString", kAtoms, [](VmContext* c, Swapper&) { return oetk::makeString(c, "x", OeSpaceFixed); }, 55},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    oetk::TestImage t;
    Swapper w(t.context);
    w.setInputs(8096, {fromHex(kPair)});
    // Has to follow setInputs: chunkTwice and arenaIsAChunk read the chunk it stored, and it would
    // clear most of the slots set here.
    ObjectRef value = k.value(t.context, w);
    w.set(k.slot, value);
    ObjectRef root = 0;
    EXPECT_EQ(w.runSwapIn(&root), k.code);
    // The culprit is the content of the tested slot, even where the fault is in one of its
    // elements, as in chunkNotBytes.
    EXPECT_EQ(w.get(kOffending), value);
  }
}

// ---- a stream that may come from a file -----------------------------------

struct BadStream {
  const char* name;
  std::vector<const char*> chunks;
  int32_t code;
  // For a bad record or record reference this is chunk index * 65536 plus the offset without bit
  // 0: 00030009 is chunk 1, offset 8, so 65544. For a bad table reference it comes from the index,
  // 7FED0005 giving 2, with 32768 added for atoms. For a bad class code it is the code.
  ObjectRef culprit;
  int descriptors = 0;  // descriptors of class Object to supply
};

// Codes from 10 up select a descriptor, so with one descriptor 10 is valid and 11 is not. In
// byteSizeWrapsAround, FFFFFFF4 plus the head's 12 bytes is 0 in 32 bits, so a plain sum would
// seem to fit. In trailingBytes the first record ends at 16 and the two bytes left cannot hold a
// head.
std::vector<BadStream> badStreams() {
  return {
      {"offsetWithBitZeroClear", {"0005 0000 0000 0001 00000004 00010010   0001 0010 0000 0003 00000002 61620000"},
       15, si(16)},
      {"chunkBeyondTheList", {"0005 0000 0000 0001 00000004 00030001"}, 15, si(65536)},
      {"offsetInsideARecord", {"0005 0000 0000 0001 00000004 00010015   0001 0010 0000 0003 00000002 61620000"},
       15, si(20)},
      {"offsetInSecondChunk", {"0005 0000 0000 0001 00000004 00030009", "0001 0000 0000 0003 00000002 61620000"},
       15, si(65536 + 8)},
      {"symbolBeyondTheTable", {"0005 0000 0000 0001 00000004 7FE90001"}, 15, si(0)},
      {"classBeyondTheTable", {"0005 0000 0000 0001 00000004 7FED0005"}, 15, si(2)},
      {"atomBeyondTheTable", {"0005 0000 0000 0001 00000004 7FFF0001"}, 15, si(32768)},
      {"classCodeBeyondDescriptors", {"000B 0000 0000 0000 00000000"}, 15, si(11), 1},
      {"classCodeUnused", {"0007 0000 0000 0000 00000000"}, 15, si(7)},
      {"byteSizeBeyondTheChunk", {"0001 0000 0000 0003 00000100 61620000"}, 15, si(0)},
      {"byteSizeWrapsAround", {"0001 0000 0000 0003 FFFFFFF4 61620000"}, 15, si(0)},
      {"trailingBytes", {"0001 0000 0000 0003 00000002 61620000 0000"}, 15, si(16)},
      {"pointerSizeNotWords", {"0005 0000 0000 0001 00000006 7FE17FE1 00000000"}, 15, si(0)},
      {"shortHead", {"0005 0000 0000 0001 00000004 7FE17FE1  0001 0000"}, 15, si(16)},
  };
}

// The parameter is an index into badStreams(), which lets the suite below take both the number of
// cases and their names from that list.
class SwapInValidation : public ::testing::TestWithParam<size_t> {};

TEST_P(SwapInValidation, AnswersTheErrorAndConvertsNothing) {
  BadStream b = badStreams()[GetParam()];
  oetk::TestImage t;
  VmContext* c = t.context;
  Swapper w(c);
  std::vector<Bytes> chunks;
  for (const char* h : b.chunks) chunks.push_back(fromHex(h));
  w.setInputs(8096, chunks);
  // Stored after setInputs, which sets kDescriptors to nil.
  if (b.descriptors) {
    std::vector<ObjectRef> d;
    for (int i = 0; i < b.descriptors; ++i)
      d.push_back(fixedArray(c, {OeClassNamed(c, "Object"), RY_NIL, RY_NIL, RY_NIL, RY_NIL}));
    w.set(kDescriptors, bigArray(c, d));
  }
  ObjectRef root = 0;
  EXPECT_EQ(w.runSwapIn(&root), b.code);
  EXPECT_EQ(w.get(kOffending), b.culprit);
  // Checks all chunks, not just the faulty one: in offsetInSecondChunk the second chunk is well
  // formed and must still be left alone. A converted chunk would show here by its size of 0.
  for (size_t k = 0; k < chunks.size(); ++k) {
    ObjectRef chunk = ry::slotAt(w.get(kChunkObjects), uint32_t(k));
    EXPECT_EQ(Bytes(ry::body(chunk), ry::body(chunk) + ry::byteSizeOf(chunk)), chunks[k]) << "chunk " << k;
  }
}

// GoogleTest builds test names from these strings, so each entry needs its own name of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Streams, SwapInValidation, ::testing::Range(size_t(0), badStreams().size()),
                         [](const auto& info) { return std::string(badStreams()[info.param].name); });

// ---- descriptors and collectors -------------------------------------------

// Three records of class code 10 (two named slots each) in an Array.
const char* kThree =
    "0005 0000 0000 0001 0000000C 00010019 0001002D 00010041"
    "  000A 0018 0001 0000 00000008 80000001 80000002"
    "  000A 0014 0002 0000 00000008 80000003 80000004"
    "  000A 0014 0003 0000 00000008 80000005 80000006";

TEST(SwapInDescriptors, CollectorsReceiveInstancesInStreamOrder) {
  oetk::TestImage t;
  VmContext* c = t.context;
  Swapper w(c);
  ObjectRef pt = oetk::makeClass(c, "Pt", OeClassNamed(c, "Object"), "x y");
  w.setInputs(8096, {fromHex(kThree)});
  // Class code 10 selects the first descriptor. The Array's record takes 12 + 12 = 24 bytes and
  // the others 12 + 8 = 20 each, so they start at 24, 44 and 64, written in the Array as 0x19,
  // 0x2D and 0x41.
  w.set(kDescriptors, fixedArray(c, {fixedArray(c, {pt, RY_NIL, RY_NIL, RY_NIL, RY_NIL})}));
  // One slot more than there are instances, to show that the rest is left nil.
  ObjectRef collector = fixedArray(c, {RY_NIL, RY_NIL, RY_NIL, RY_NIL});
  w.set(kCollectors, fixedArray(c, {collector}));
  ObjectRef root = 0;
  ASSERT_EQ(w.runSwapIn(&root), 0);
  for (uint32_t k = 0; k < 3; ++k) {
    ObjectRef p = ry::slotAt(root, k);
    EXPECT_EQ(ry::slotAt(collector, k), p);
    EXPECT_EQ(ry::classOf(p), pt);
    EXPECT_EQ(ry::slotAt(p, 0), si(int32_t(2 * k + 1)));
  }
  EXPECT_EQ(ry::slotAt(collector, 3), RY_NIL);
  EXPECT_EQ(ry::byteSizeOf(collector), 16u) << "the fill count is not left in the collector";

  // A collector with room for two: error 45, nothing converted.
  Swapper w2(c);
  w2.setInputs(8096, {fromHex(kThree)});
  w2.set(kDescriptors, fixedArray(c, {fixedArray(c, {pt, RY_NIL, RY_NIL, RY_NIL, RY_NIL})}));
  ObjectRef small = fixedArray(c, {RY_NIL, RY_NIL});
  ObjectRef collectors = fixedArray(c, {small});
  w2.set(kCollectors, collectors);
  EXPECT_EQ(w2.runSwapIn(&root), 45);
  EXPECT_EQ(w2.get(kOffending), collectors);
  // Two of the three instances would have fitted, yet none is stored: the room is checked before
  // anything is converted.
  EXPECT_EQ(ry::slotAt(small, 0), RY_NIL);
  EXPECT_EQ(ry::byteSizeOf(ry::slotAt(w2.get(kChunkObjects), 0)), uint32_t(fromHex(kThree).size()));
}

TEST(SwapInDescriptors, ACountingDescriptorTurnsInstancesIntoArrays) {
  oetk::TestImage t;
  VmContext* c = t.context;
  Swapper w(c);
  ObjectRef pt = oetk::makeClass(c, "Pt2", OeClassNamed(c, "Object"), "x y");
  ObjectRef target = fixedArray(c, {RY_NIL, RY_NIL, RY_NIL, RY_NIL});
  // Slot 2 is the index for the next instance and slot 4 the Array that receives them. Starting at
  // 1, the three instances go to indices 1, 2 and 3, and the count ends at 4.
  ObjectRef descriptor = fixedArray(c, {pt, RY_NIL, si(1), RY_NIL, target});
  w.setInputs(8096, {fromHex(kThree)});
  w.set(kDescriptors, fixedArray(c, {descriptor}));
  ObjectRef root = 0;
  ASSERT_EQ(w.runSwapIn(&root), 0);
  EXPECT_EQ(ry::slotAt(descriptor, 2), si(4));
  for (uint32_t k = 0; k < 3; ++k) {
    ObjectRef p = ry::slotAt(root, k);
    EXPECT_EQ(ry::slotAt(target, k + 1), p);
    EXPECT_EQ(ry::classOf(p), ry::knownClass(c, KnownArray));
    // The lower half must be exactly Indexable, as for a plain Array; the chunk is in new space
    // here, so no Old bit is inherited.
    EXPECT_EQ(ry::flagsOf(p) & 0xFFFFu, uint32_t(Indexable));
    EXPECT_EQ(ry::flagsOf(p) >> 16, k + 1) << "hash bits kept";
  }
  // Slot 2 at 0 puts the first instance at index 0 and leaves 1 there.
  Swapper w2(c);
  ObjectRef target2 = fixedArray(c, {RY_NIL});
  ObjectRef d2 = fixedArray(c, {pt, RY_NIL, si(0), RY_NIL, target2});
  // The only record is both the root and the counted instance, so target2 and root must name the
  // same object.
  w2.setInputs(8096, {fromHex("000A 0000 0007 0000 00000008 80000001 80000002")});
  w2.set(kDescriptors, fixedArray(c, {d2}));
  ASSERT_EQ(w2.runSwapIn(&root), 0);
  EXPECT_EQ(ry::slotAt(target2, 0), root);
  EXPECT_EQ(ry::slotAt(d2, 2), si(1));
  // No room left in slot 4: error 12, nothing converted.
  Swapper w3(c);
  w3.setInputs(8096, {fromHex(kThree)});
  // Starting at 2 in an Array of four leaves indices 2 and 3, one too few for three instances.
  ObjectRef classDescriptors = fixedArray(c, {fixedArray(c, {pt, RY_NIL, si(2), RY_NIL, fixedArray(c, {RY_NIL, RY_NIL, RY_NIL, RY_NIL})})});
  w3.set(kDescriptors, classDescriptors);
  EXPECT_EQ(w3.runSwapIn(&root), 12);
  EXPECT_EQ(w3.get(kOffending), classDescriptors);
  // A byte record under a counting descriptor would be read as references.
  Swapper w4(c);
  w4.setInputs(8096, {fromHex("000A 0000 0000 0003 00000004 41424344")});
  w4.set(kDescriptors, fixedArray(c, {fixedArray(c, {pt, RY_NIL, si(0), RY_NIL, fixedArray(c, {RY_NIL})})}));
  // The target has room for one instance, so the record's format is what gets refused. That is a
  // fault of the stream, hence 15 and not the 12 of a bad descriptor.
  EXPECT_EQ(w4.runSwapIn(&root), 15);
}

}  // namespace
