// messages_test.cpp: the verifier's findings on a small synthetic heap,
// each damaged on purpose, compared as exact text; the repairs it makes to
// the remembered set; the words of the stack it checks, fills and skips;
// and that it ends on heaps damaged at random.
#include <gtest/gtest.h>

#include <random>

#include "heapcheck.h"
#include "mini_heap.h"
#include "vmprim.h"

namespace {

using namespace minih;

constexpr ObjectRef kNowhere = 0x1000;  // pointer-tagged, in no segment

// Stack slot i of a context.
uint32_t* stackSlot(VmContext* c, uint32_t i) { return slotsOf(c->stackObject) + i; }

// Puts the stack top at slot `top` and chains frame links at the given slots
// (lowest first); the last link holds nil.
void setFrames(VmContext* c, uint32_t top, std::vector<uint32_t> frames) {
  c->stackPointer = stackSlot(c, top);
  // With frames {48, 56} the chain starts at the address of slot 48, slot 48 holds the address of
  // slot 56, and slot 56 holds nil.
  c->frameChain = frames.empty() ? RY_NIL : addr(stackSlot(c, frames[0]));
  for (size_t i = 0; i < frames.size(); ++i)
    *stackSlot(c, frames[i]) = i + 1 < frames.size() ? addr(stackSlot(c, frames[i + 1])) : RY_NIL;
}

// A sound heap with something of every kind the verifier looks at.
struct Sound {
  // The objects of one populated heap, kept so that a test can damage a chosen one and name its
  // address in the expected text.
  ObjectRef newA, newB, oldA, oldB, bytesOld, fixedA, romA, lastOld;
};

// Objects are made before those that refer to them. lastOld must stay the last object of old
// space: the damages that run past alloc or cut the segment short rely on its place.
Sound populate(MiniHeap& h) {
  Sound s{};
  s.newB = h.array(New, {ry::makeSmallInteger(7)});
  s.newA = h.array(New, {s.newB, ry::makeCharacter('q')});
  // Immediates of every kind pass the reference check.
  s.oldB = h.array(OldS, {ry::makeSmallInteger(-3), ry::makeCharacter('x'), RY_NIL, RY_TRUE,
                          RY_FALSE, ry::makeSmallInteger(ry::SmallIntegerMax)});
  // The two free chunks lie between live objects, so a walk that failed to skip them would misread
  // what follows.
  h.freeChunk(OldS, 16);
  // A byte body is not read as references.
  s.bytesOld = h.add(OldS, h.cls, FormatBytes | Indexable, 7);
  slotsOf(s.bytesOld)[0] = kNowhere;
  s.oldA = h.array(OldS, {s.oldB, s.newA, s.bytesOld});
  // oldA refers to newA, and fixedA below to newB, so both must be in the remembered set or the
  // sound heap would already give findings.
  h.remember(s.oldA);
  h.freeChunk(OldS, 8);
  s.fixedA = h.array(FixedS, {s.oldA, s.newB});
  h.remember(s.fixedA);
  s.romA = h.array(RomS, {s.oldB, RY_NIL});
  h.add(New, h.cls, FormatWords32 | Indexable, 8);
  s.lastOld = h.array(OldS, {s.fixedA, s.romA});
  VmContext* c = h.context;
  c->rootSlots[4] = s.oldA;
  c->rootSlots[0] = ry::makeSmallInteger(1);
  c->rootSlots[37] = s.newA;
  c->rootSlots[3] = kNowhere;  // not a root word
  // Frames at 48 and 56 above a top at 40; the words a frame keeps no
  // references in hold garbage.
  setFrames(c, 40, {48, 56});
  // Odd slots get a reference to an old object and even slots an immediate, so the live words
  // cover both kinds; the two link words are left alone.
  for (uint32_t i = 40; i < kStackSlots; ++i)
    if (i != 48 && i != 56) *stackSlot(c, i) = i % 2 ? s.romA : ry::makeSmallInteger(int32_t(i));
  // For the frame at 48 these are F-5, F-4 and F-1 (43, 44, 47), and for the frame at 56 they are
  // 51, 52 and 55.
  for (uint32_t i : {43u, 44u, 47u, 51u, 52u, 55u}) *stackSlot(c, i) = kNowhere;
  return s;
}

std::string verify(MiniHeap& h) {
  return captureOutput([&] { EXPECT_EQ(RyVerifyImage(h.context), 0); });
}

TEST(VerifierSoundHeap, PrintsOnlyTheBracesAndChangesNothingButScanAndTheFreeStack) {
  MiniHeap h;
  populate(h);
  // A walk leaves scan at alloc, so clearing it first shows that the run set it.
  for (MemorySegment* m : h.seg) m->scan = 0;
  uint32_t fillBefore = h.seg[Rs]->rememberedFill;
  EXPECT_EQ(verify(h), "{VI:}");
  for (MemorySegment* m : h.seg) EXPECT_EQ(m->scan, m->alloc);
  EXPECT_EQ(h.seg[Rs]->rememberedFill, fillBefore);
  EXPECT_EQ(h.image->heapFlags, 0u);
}

TEST(VerifierSoundHeap, EachPrimitivePrintsNothingAndAnswersNil) {
  MiniHeap h;
  populate(h);
  using Prim = int32_t (*)(VmContext*, int32_t, int32_t);
  for (Prim p : {VMprRyVerifyImage, VMprRyVerifyMemorySpaces, VMprRyVerifyVMSlots}) {
    VmContext* c = h.context;
    // Keeps the stack top from before the push, so that each primitive starts from the same stack.
    ObjectRef* top = c->stackPointer;
    h.push(c, ry::makeSmallInteger(5));
    ObjectRef* sp = c->stackPointer;
    std::string out = captureOutput([&] { EXPECT_EQ(p(c, 0, 0), 1); });
    EXPECT_EQ(c->stackPointer, sp);
    // The primitive answers by overwriting the pushed receiver with nil and leaves the stack
    // pointer where it was; its return value of 1 is checked above.
    EXPECT_EQ(*sp, RY_NIL);
    EXPECT_EQ(out, p == VMprRyVerifyImage ? "{VI:}" : "");
    c->stackPointer = top;
  }
}

// One damage and the text the verifier prints for it between the braces.
struct Damage {
  const char* name;
  // Damages the heap and returns the expected text in one step, since the text holds addresses
  // known only once this heap exists.
  std::function<std::string(MiniHeap&, Sound&)> apply;
};

std::string invalid(const char* label, const void* word, uint32_t target) {
  return fmt("\n%s: Invalid space for object from: %x -> %x", label, addr(word), target);
}
// The same two lines come from two places: the reference check, when a referenced object runs past
// alloc, and the segment walk, when it meets such an object itself.
std::string bounds(const char* space, ObjectRef obj, uint32_t size, const MemorySegment* m) {
  return fmt("\n%s: Object %x, size %d(%x) not in space %x", space, obj, int(size), size,
             addr(m)) +
         fmt("\n%s: Memory Space base %x alloc %x", space, m->base, m->alloc);
}
// The four walk labels end in a colon and the message adds its own, so the printed text reads "Old
// space:: Invalid space".
constexpr const char* kOld = "Verify Memory Segment: Old space:";
constexpr const char* kNew = "Verify Memory Segment: New space:";
constexpr const char* kFixed = "Verify Memory Segment: Fixed space:";
constexpr const char* kRom = "Verify Memory Segment: ROM space:";
constexpr const char* kVmc = "Verify Stack/VMC";

// The expected texts follow the order of the whole check: roots first, then the remembered set,
// then the walks of old, new, fixed and ROM segments.
const Damage kDamages[] = {
    {"root word pointing nowhere",
     [](MiniHeap& h, Sound&) {
       h.context->rootSlots[13] = kNowhere;
       return invalid(kVmc, &h.context->rootSlots[13], kNowhere);
     }},
    {"root words are checked in their order",
     [](MiniHeap& h, Sound&) {
       VmContext* c = h.context;
       // Word 7 comes ahead of word 2 in the list of root words, so its finding is printed first
       // although its index is higher.
       c->rootSlots[2] = kNowhere;
       c->rootSlots[7] = kNowhere + 4;
       return invalid(kVmc, &c->rootSlots[7], kNowhere + 4) +
              invalid(kVmc, &c->rootSlots[2], kNowhere);
     }},
    {"a root into old space above alloc",
     [](MiniHeap& h, Sound&) {
       // A lookup is bounded by alloc, not by the end of the segment's memory, so this address
       // belongs to no segment and gives the invalid-space text rather than the bounds text.
       uint32_t above = h.seg[OldS]->alloc + 16;
       h.context->rootSlots[23] = above;
       return invalid(kVmc, &h.context->rootSlots[23], above);
     }},
    {"live stack word pointing nowhere",
     [](MiniHeap& h, Sound&) {
       *stackSlot(h.context, 60) = kNowhere;
       // Slot 60 lies above the last frame, at 56, so this finding comes from the loop that runs
       // after the frame walk.
       return invalid(kVmc, stackSlot(h.context, 60), kNowhere);
     }},
    {"old slot pointing nowhere",
     [](MiniHeap& h, Sound& s) {
       (void)h;
       // Slot 5 is the last of six, so the walk has to reach the very end of the body to find it.
       slotsOf(s.oldB)[5] = kNowhere;
       return invalid(kOld, &slotsOf(s.oldB)[5], kNowhere);
     }},
    {"a fixed object is walked as old and as fixed",
     [](MiniHeap& h, Sound& s) {
       (void)h;
       slotsOf(s.fixedA)[0] = kNowhere;
       return invalid(kOld, &slotsOf(s.fixedA)[0], kNowhere) +
              invalid(kFixed, &slotsOf(s.fixedA)[0], kNowhere);
     }},
    {"a ROM object is walked as old and as ROM",
     [](MiniHeap& h, Sound& s) {
       (void)h;
       slotsOf(s.romA)[1] = kNowhere;
       return invalid(kOld, &slotsOf(s.romA)[1], kNowhere) +
              invalid(kRom, &slotsOf(s.romA)[1], kNowhere);
     }},
    {"new class word pointing nowhere",
     [](MiniHeap& h, Sound& s) {
       (void)h;
       // The class word is checked apart from the slots. New space takes no part in the
       // remembered-set check, so one line is expected.
       headerOf(s.newA)->classPointer = kNowhere;
       return invalid(kNew, &headerOf(s.newA)->classPointer, kNowhere);
     }},
    {"an object running past alloc, and a reference to it",
     [](MiniHeap& h, Sound& s) {
       (void)h;
       // The body grows from 8 to 16 bytes with no memory added, so the object ends 8 bytes past
       // alloc. The first text comes from the root that refers to it, the second from the old
       // walk.
       headerOf(s.lastOld)->byteSize += 8;
       h.context->rootSlots[1] = s.lastOld;
       // footprint of 16 bytes of body: 28
       return bounds("Old space", s.lastOld, 28, h.seg[OldS]) +
              bounds("Old space", s.lastOld, 28, h.seg[OldS]);
     }},
    {"of overlapping segments the last one holding a reference counts",
     [](MiniHeap& h, Sound& s) {
       // A second old segment over the first part of old space, ending
       // inside the last old object.
       MemorySegment* part = h.addSegment(SegmentOld, 0);
       part->base = h.seg[OldS]->base;
       // The object takes 12 bytes of header and 8 of body, so an end at lastOld + 16 cuts off its
       // last 4 bytes. In the original old segment the same object still fits, so that walk stays
       // silent.
       part->alloc = part->limit = s.lastOld + 16;
       // The second segment covers the same free chunks and needs the same list, or its walk would
       // take them for objects.
       part->freeChunks = h.seg[OldS]->freeChunks;
       h.context->rootSlots[1] = s.lastOld;
       return bounds("Old space", s.lastOld, 20, part) + bounds("Old space", s.lastOld, 20, part);
     }},
    {"a body size near 2^32 ends the walk of its segment",
     [](MiniHeap& h, Sound& s) {
       (void)h;
       // oldA refers to this object, but it lies after it in old space and is not reached either,
       // so the bounds text appears once.
       headerOf(s.bytesOld)->byteSize = 0xFFFFFFF8u;
       slotsOf(s.lastOld)[0] = kNowhere;  // lies after it: not reached
       // 0xFFFFFFF8 + 15 with the low bits cleared is 2^32 + 4: printed as 4.
       return bounds("Old space", s.bytesOld, 4, h.seg[OldS]);
     }},
    {"old object without Old",
     [](MiniHeap& h, Sound& s) {
       (void)h;
       // oldA refers to oldB, which now counts as new, but oldA already carries Remembered and so
       // adds no finding.
       headerOf(s.oldB)->flags &= ~Old;
       return fmt("\nVerifyImage: Object in OLD space missing OLD flags %x", s.oldB);
     }},
    {"new object with Old",
     [](MiniHeap& h, Sound& s) {
       (void)h;
       headerOf(s.newB)->flags |= Old;
       return fmt("\nVerifyImage: Object in NEW space missing NEW flags %x", s.newB);
     }},
    {"fixed object without Fixed",
     [](MiniHeap& h, Sound& s) {
       (void)h;
       // Old stays set, so the old walk of the same object passes and the fixed walk alone
       // complains.
       headerOf(s.fixedA)->flags &= ~Fixed;
       return fmt("\nVerifyImage: Object in Fixed space missing Fixed flags %x", s.fixedA);
     }},
    {"ROM object missing one ROM bit",
     [](MiniHeap& h, Sound& s) {
       (void)h;
       // The ROM walk wants the full set of Rom bits, unlike the old and fixed walks, which test
       // for a nonzero result; one cleared bit is enough to fail it.
       headerOf(s.romA)->flags &= ~0x08u;
       return fmt("\nVerifyImage: Object in ROM space missing ROM flags %x", s.romA);
     }},
    {"a free-chunk link that points back is ignored",
     [](MiniHeap& h, Sound&) {
       uint32_t first = h.seg[OldS]->freeChunks;
       // A free chunk keeps the link to the next one in its first slot.
       uint32_t second = slotsOf(first)[0];
       slotsOf(first)[0] = first;  // back to itself
       // The second chunk is then walked as an object: its class word is
       // garbage; its garbage flags happen to carry Old.
       return invalid(kOld, &headerOf(second)->classPointer, 0x10);
     }},
    {"frame words that hold no references are skipped, the others are not",
     [](MiniHeap& h, Sound&) {
       *stackSlot(h.context, 45) = kNowhere;  // F - 3 of the frame at 48
       return invalid(kVmc, stackSlot(h.context, 45), kNowhere);
     }},
    {"second context of the ring",
     [](MiniHeap& h, Sound&) {
       VmContext* other = h.addContext();
       other->rootSlots[14] = kNowhere;
       return invalid(kVmc, &other->rootSlots[14], kNowhere);
     }},
};

TEST(VerifierMessages, EachDamageGivesItsExactText) {
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.name);
    // A fresh heap for each entry keeps one damage, or a repair made by the run, from showing up
    // in the next text.
    MiniHeap h;
    Sound s = populate(h);
    std::string expected = d.apply(h, s);
    EXPECT_EQ(verify(h), "{VI:" + expected + "}");
  }
}

// ---- the remembered set --------------------------------------------------

std::string notRemembered(const MemorySegment* m, ObjectRef obj, bool repaired) {
  return fmt("\nObject in segment %x  is not remembered %x", addr(m), obj) +
         (repaired ? " (Automatic remember performed)" : "");
}
std::string objects(ObjectRef from, ObjectRef to) { return fmt("\nObjects  %x -> %x (", from, to); }
// Entries are stored downwards, so the word at rememberedFill is the one entered last.
uint32_t lowestEntry(const MemorySegment* m) {
  return *reinterpret_cast<const uint32_t*>(uintptr_t(m->rememberedFill));
}

TEST(VerifierRememberedSet, UnrememberedOldObjectIsReportedPerSlotAndEntered) {
  MiniHeap h;
  Sound s = populate(h);
  // Slots 0 and 3 refer to new objects, while the integer and oldB do not, so two lines follow the
  // report.
  ObjectRef holder = h.array(OldS, {s.newA, ry::makeSmallInteger(1), s.oldB, s.newB});
  uint32_t fill = h.seg[Rs]->rememberedFill;
  EXPECT_EQ(verify(h), "{VI:" + notRemembered(h.seg[OldS], holder, true) +
                           objects(holder, s.newA) + objects(holder, s.newB) + "}");
  EXPECT_TRUE(headerOf(holder)->flags & Remembered);
  // One entry takes 4 bytes, however many new references the object holds.
  EXPECT_EQ(h.seg[Rs]->rememberedFill, fill - 4);
  EXPECT_EQ(lowestEntry(h.seg[Rs]), holder);
  // Repaired: a second run finds nothing.
  EXPECT_EQ(verify(h), "{VI:}");
}

TEST(VerifierRememberedSet, NewClassIsReportedAsTheFirstLine) {
  MiniHeap h;
  Sound s = populate(h);
  ObjectRef newClass = h.add(New, h.cls, FormatPointers, 4 * ClassSlotCount);
  // The fixed segment goes through the remembered-set check as an old one, so the report names it
  // and the object is entered like one of old space.
  ObjectRef holder = h.array(FixedS, {s.newB});
  headerOf(holder)->classPointer = newClass;
  EXPECT_EQ(verify(h), "{VI:" + notRemembered(h.seg[FixedS], holder, true) +
                           objects(holder, newClass) + objects(holder, s.newB) + "}");
  EXPECT_EQ(lowestEntry(h.seg[Rs]), holder);
}

TEST(VerifierRememberedSet, OnlyOldPointerObjectsAreRepaired) {
  MiniHeap h;
  Sound s = populate(h);
  ObjectRef newClass = h.add(New, h.cls, FormatPointers, 4 * ClassSlotCount);
  // This object needs Remembered through its class alone. Its format is not pointers, so it is
  // reported but not entered, and its body gives no lines.
  ObjectRef bytes = h.add(OldS, newClass, FormatBytes | Indexable, 4);
  ObjectRef notOld = h.array(OldS, {s.newA});
  // A pointer object without Old is not entered either. The walk reports the missing flag later,
  // after the findings about the set.
  headerOf(notOld)->flags &= ~Old;
  uint32_t fill = h.seg[Rs]->rememberedFill;
  EXPECT_EQ(verify(h), "{VI:" + notRemembered(h.seg[OldS], bytes, false) +
                           objects(bytes, newClass) + notRemembered(h.seg[OldS], notOld, false) +
                           objects(notOld, s.newA) +
                           fmt("\nVerifyImage: Object in OLD space missing OLD flags %x", notOld) +
                           "}");
  EXPECT_EQ(h.seg[Rs]->rememberedFill, fill);
  EXPECT_FALSE(headerOf(bytes)->flags & Remembered);
  EXPECT_FALSE(headerOf(notOld)->flags & Remembered);
}

TEST(VerifierRememberedSet, OverflowStateSkipsTheCheckAndRepairsNothing) {
  MiniHeap h;
  Sound s = populate(h);
  ObjectRef holder = h.array(OldS, {s.newA});
  h.image->heapFlags |= RY_REMEMBERED_SET_OVERFLOW;
  uint32_t fill = h.seg[Rs]->rememberedFill;
  // This message has no leading newline, so it follows the opening brace directly.
  EXPECT_EQ(verify(h), "{VI:Verify: In RSO State}");
  EXPECT_FALSE(headerOf(holder)->flags & Remembered);
  EXPECT_EQ(h.seg[Rs]->rememberedFill, fill);
}

// Makes the context's set full with its limit at alloc + 4, so that it can
// neither take an entry nor lower its limit.
void exhaust(MemorySegment* rs) {
  rs->alloc = rs->base;
  rs->limit = rs->base + 4;
  // With alloc at B, limit is B + 4, short of the B + 8 that lowering asks for, and fill equal to
  // limit leaves 0 bytes of room.
  rs->rememberedFill = rs->limit;
}

TEST(VerifierRememberedSet, FullSetLowersItsLimitWhileAboveAlloc) {
  MiniHeap h;
  Sound s = populate(h);
  MemorySegment* rs = h.seg[Rs];
  rs->limit = rs->rememberedFill;  // full, with room below the limit
  uint32_t limit = rs->limit;
  ObjectRef holder = h.array(OldS, {s.newB});
  EXPECT_EQ(verify(h), "{VI:" + notRemembered(h.seg[OldS], holder, true) +
                           objects(holder, s.newB) + "}");
  EXPECT_EQ(rs->limit, limit - 4);
  // The limit drops by 4 and the entry takes exactly those 4 bytes, so the set is full again
  // afterwards.
  EXPECT_EQ(rs->rememberedFill, limit - 4);
  EXPECT_EQ(lowestEntry(rs), holder);
}

TEST(VerifierRememberedSet, FullSetFallsBackToTheRoomiestOtherSegment) {
  MiniHeap h;
  Sound s = populate(h);
  exhaust(h.seg[Rs]);
  // Of the candidates, 12 bytes qualify but lose to 20, the fixed segment is passed over despite
  // its 64, and the second segment of 20 loses because a later one must have strictly more room.
  MemorySegment* small = h.addSegment(SegmentRememberedSet, 12);
  MemorySegment* fixedOne = h.addSegment(SegmentRememberedSet | SegmentFixed, 64);
  MemorySegment* roomy = h.addSegment(SegmentRememberedSet, 20);
  MemorySegment* equal = h.addSegment(SegmentRememberedSet, 20);
  ObjectRef holder = h.array(OldS, {s.newB});
  EXPECT_EQ(verify(h), "{VI:" + notRemembered(h.seg[OldS], holder, true) +
                           objects(holder, s.newB) + "}");
  EXPECT_EQ(roomy->rememberedFill, roomy->rememberedTop - 4);
  EXPECT_EQ(lowestEntry(roomy), holder);
  for (MemorySegment* m : {small, fixedOne, equal}) EXPECT_EQ(m->rememberedFill, m->rememberedTop);
  EXPECT_EQ(h.image->heapFlags, 0u);
}

TEST(VerifierRememberedSet, NoRoomAnywhereSetsOverflowAndStopsRepairing) {
  MiniHeap h;
  Sound s = populate(h);
  exhaust(h.seg[Rs]);
  MemorySegment* eight = h.addSegment(SegmentRememberedSet, 8);  // needs more than 8 bytes
  // The failed entry of the first object sets the overflow flag, and the second gives up on seeing
  // it. Both are still reported, because the check tests the flag for skipping only once, before
  // it starts.
  ObjectRef first = h.array(OldS, {s.newB});
  ObjectRef second = h.array(OldS, {s.newA});
  EXPECT_EQ(verify(h), "{VI:" + notRemembered(h.seg[OldS], first, false) + objects(first, s.newB) +
                           notRemembered(h.seg[OldS], second, false) + objects(second, s.newA) +
                           "}");
  EXPECT_EQ(h.image->heapFlags, RY_REMEMBERED_SET_OVERFLOW);
  EXPECT_EQ(eight->rememberedFill, eight->rememberedTop);
  EXPECT_FALSE(headerOf(first)->flags & Remembered);
  EXPECT_FALSE(headerOf(second)->flags & Remembered);
}

// ---- the stack --------------------------------------------------------------

TEST(VerifierStack, FrameWalkChecksExactlyTheWordsAFrameKeepsReferencesIn) {
  MiniHeap h;
  VmContext* c = h.context;
  setFrames(c, 40, {48, 56});
  for (uint32_t i = 40; i < kStackSlots; ++i)
    if (i != 48 && i != 56) *stackSlot(c, i) = kNowhere + 4 * i;
  // Region [40, 48): F-2, F-3, then F-6 down to the top; region [49, 56)
  // likewise; then the last word of the stack down to the word after the
  // last frame.
  const uint32_t order[] = {46, 45, 42, 41, 40, 54, 53, 50, 49, 63, 62, 61, 60, 59, 58, 57};
  std::string expected;
  // Each word holds its own target, 0x1000 plus 4 times its slot number, so a skipped, repeated or
  // misplaced check changes the text.
  for (uint32_t i : order) expected += invalid(kVmc, stackSlot(c, i), kNowhere + 4 * i);
  std::string out = captureOutput([&] {
    h.push(c, RY_NIL);
    ObjectRef* sp = c->stackPointer;
    EXPECT_EQ(VMprRyVerifyVMSlots(c, 0, 0), 1);
    EXPECT_EQ(c->stackPointer, sp);
    // Takes the pushed receiver off again, since the primitive leaves it in place.
    ++c->stackPointer;
  });
  // The receiver pushed at 39 is checked too (it is nil).
  EXPECT_EQ(out, expected);
}

TEST(VerifierStack, DamagedFrameChainsEndTheFrameWalk) {
  struct Case {
    const char* name;
    std::function<uint32_t(VmContext*)> chain;  // the frameChain to set
  };
  // The first three links are refused before a frame is visited. The self-link is followed once:
  // the region then starts at slot 51, so the same link to slot 50 falls below it and ends the
  // walk.
  const Case cases[] = {
      {"link outside the stack", [](VmContext*) { return kNowhere; }},
      {"link not word-aligned", [](VmContext* c) { return addr(stackSlot(c, 50)) + 2; }},
      {"link below the stack top", [](VmContext* c) { return addr(stackSlot(c, 20)); }},
      {"link to itself",
       [](VmContext* c) {
         *stackSlot(c, 50) = addr(stackSlot(c, 50));
         return addr(stackSlot(c, 50));
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    MiniHeap h;
    VmContext* c = h.context;
    c->stackPointer = stackSlot(c, 44);
    // The chain is set before the nil words are replaced, so the self-link written into slot 50 is
    // not nil and survives the loop below.
    c->frameChain = k.chain(c);
    for (uint32_t i = 44; i < kStackSlots; ++i)
      if (*stackSlot(c, i) == RY_NIL) *stackSlot(c, i) = ry::makeSmallInteger(1);
    *stackSlot(c, 44) = kNowhere;  // the top (and F-6 of a frame at 50)
    std::string out = captureOutput([&] { RyVerifyImage(c); });
    // The bad word at slot 44 must appear exactly once, whether the frame walk reaches it or the
    // final loop does.
    EXPECT_EQ(out, "{VI:" + invalid(kVmc, stackSlot(c, 44), kNowhere) + "}");
  }
}

TEST(VerifierStack, WholeCheckFillsTheUnusedWordsOfEveryStack) {
  MiniHeap h;
  VmContext* second = h.addContext();
  for (VmContext* c : h.contexts) {
    c->stackPointer = stackSlot(c, 30);
    for (uint32_t i = 0; i < kStackSlots; ++i) *stackSlot(c, i) = kNowhere;  // garbage below
    // Overwrites the garbage from slot 30 up, which leaves it in slots 0 to 29 alone.
    for (uint32_t i = 30; i < kStackSlots; ++i) *stackSlot(c, i) = ry::makeSmallInteger(int32_t(i));
  }
  // The roots alone fill nothing and look only at the live words.
  EXPECT_EQ(captureOutput([&] {
              // The push makes slot 29 live with nil in it; the garbage in slots 0 to 28 stays
              // below the top and must not be reported.
              h.push(h.context, RY_NIL);
              VMprRyVerifyVMSlots(h.context, 0, 0);
              ++h.context->stackPointer;
            }),
            "");
  EXPECT_EQ(*stackSlot(second, 0), kNowhere);
  EXPECT_EQ(verify(h), "{VI:}");
  for (VmContext* c : h.contexts) {
    // Slot 29 is unused again after the pop, so the fill replaces its nil as well.
    for (uint32_t i = 0; i < 30; ++i) EXPECT_EQ(*stackSlot(c, i), 0xDEADBEEFu) << i;
    for (uint32_t i = 30; i < kStackSlots; ++i)
      EXPECT_EQ(*stackSlot(c, i), ry::makeSmallInteger(int32_t(i))) << i;
  }
}

TEST(VerifierPrimitives, WalksAloneAndRootsAlonePrintOnlyTheirFindings) {
  MiniHeap h;
  Sound s = populate(h);
  // One fault for each part of the check: a root word, an old slot and an unremembered object.
  // Each primitive must print just what its own part finds.
  h.context->rootSlots[5] = kNowhere;
  slotsOf(s.oldB)[0] = kNowhere;
  ObjectRef holder = h.array(OldS, {s.newA});
  auto run = [&](PrimitiveFunction p) {
    return captureOutput([&] {
      h.push(h.context, RY_NIL);
      EXPECT_EQ(p(h.context, 0, 0), 1);
      ++h.context->stackPointer;
    });
  };
  EXPECT_EQ(run(VMprRyVerifyMemorySpaces), invalid(kOld, &slotsOf(s.oldB)[0], kNowhere));
  EXPECT_EQ(run(VMprRyVerifyVMSlots), invalid(kVmc, &h.context->rootSlots[5], kNowhere));
  EXPECT_FALSE(headerOf(holder)->flags & Remembered);  // neither checks the set
  // The whole check has to run last, because it enters holder into the set and the test above
  // expects it untouched.
  EXPECT_EQ(run(VMprRyVerifyImage),
            "{VI:" + invalid(kVmc, &h.context->rootSlots[5], kNowhere) +
                notRemembered(h.seg[OldS], holder, true) + objects(holder, s.newA) +
                invalid(kOld, &slotsOf(s.oldB)[0], kNowhere) + "}");
}

// ---- robustness ------------------------------------------------------------

TEST(VerifierRobustness, EndsOnHeapsDamagedAtRandom) {
  // A fixed seed gives the same sequence of numbers on each run, so a failing round can be
  // repeated.
  std::mt19937 rng(20261221);
  for (int round = 0; round < 300; ++round) {
    MiniHeap h;
    populate(h);
    // Damage words of the objects (headers and bodies) of every space.
    for (int k = 0; k < 6; ++k) {
      MemorySegment* m = h.seg[rng() % 4];
      uint32_t words = (m->alloc - m->base) / 4;
      // An empty segment has no word to damage, and the remainder by zero below would be
      // undefined.
      if (words == 0) continue;
      uint32_t* w = reinterpret_cast<uint32_t*>(uintptr_t(m->base)) + rng() % words;
      // The cases are an arbitrary word, a value within 16 of 2^32 to strain size sums, an aligned
      // address in the first 256 bytes from a segment's base, and a single flipped bit.
      switch (rng() % 4) {
        case 0: *w = rng(); break;
        case 1: *w = 0xFFFFFFF0u + (rng() % 16); break;
        case 2: *w = h.seg[rng() % 4]->base + (rng() % 64) * 4; break;
        default: *w ^= 1u << (rng() % 32); break;
      }
    }
    std::string out = verify(h);
    // The findings can't be predicted here, so the test asks only that the run ends with its frame
    // intact. Five characters are the bare braces, and checking that first keeps back() off an
    // empty string.
    ASSERT_GE(out.size(), 5u);
    EXPECT_EQ(out.substr(0, 4), "{VI:");
    EXPECT_EQ(out.back(), '}');
  }
}

}  // namespace
