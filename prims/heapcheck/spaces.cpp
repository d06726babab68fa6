// spaces.cpp: the segment walks. Every object from base to alloc (free
// chunks skipped) must end below alloc and carry the flags of the space
// being walked, and its class word and, for a pointer object of at least
// 4 bytes, every slot must pass the reference check. The walks run in the
// order old, new, fixed, ROM; a segment belongs to every walk whose bits
// it has (fixed and ROM segments are old segments too).
#include "verifier.h"
#include "vmprim.h"

namespace heapcheck {
namespace {

enum WalkKind { WalkOld, WalkNew, WalkFixed, WalkRom };

struct Walk {
  WalkKind kind;
  uint32_t segmentBits;  // all of these in segmentFlags
  const char* label;     // for the reference check of the objects' words
  const char* space;     // for the bounds messages
  const char* flagMessage;
};

const Walk kWalks[] = {
    {WalkOld, SegmentOld, "Verify Memory Segment: Old space:", "Old space",
     "\nVerifyImage: Object in OLD space missing OLD flags %x"},
    {WalkNew, SegmentNew, "Verify Memory Segment: New space:", "New space",
     "\nVerifyImage: Object in NEW space missing NEW flags %x"},
    {WalkFixed, SegmentFixed, "Verify Memory Segment: Fixed space:", "Fixed space",
     "\nVerifyImage: Object in Fixed space missing Fixed flags %x"},
    {WalkRom, SegmentOld | SegmentRom, "Verify Memory Segment: ROM space:", "ROM space",
     "\nVerifyImage: Object in ROM space missing ROM flags %x"},
};

inline bool flagsFit(WalkKind kind, uint32_t f) {
  switch (kind) {
    case WalkOld: return (f & Old) != 0;
    case WalkNew: return (f & Old) == 0;
    case WalkFixed: return (f & Fixed) != 0;
    default: return (f & Rom) == Rom;
  }
}

void walkSegment(const SegmentTable& table, const SegmentEntry& seg, const Walk& walk) {
  seg.segment->scan = seg.segment->base;
  ObjectCursor cursor(seg);
  uint32_t object;
  uint64_t footprint;
  while (cursor.next(&object, &footprint)) {
    if (object + footprint > seg.alloc) {
      RyPrintf("\n%s: Object %x, size %d(%x) not in space %x", walk.space, object,
               int(uint32_t(footprint)), uint32_t(footprint), recordAddress(seg.segment));
      RyPrintf("\n%s: Memory Space base %x alloc %x", walk.space, uint32_t(seg.base),
               uint32_t(seg.alloc));
    }
    if (!headerInside(seg, object)) break;
    const ObjectHeader* h = ry::header(object);
    if (!flagsFit(walk.kind, h->flags)) RyPrintf(walk.flagMessage, object);
    verifyReference(table, &h->classPointer, walk.label);
    if ((h->flags & Format) != FormatPointers || h->byteSize < 4) continue;
    // Only the slots that lie below alloc are read.
    uint64_t end = uint64_t(object) + 12 + (h->byteSize / 4) * 4ull;
    if (end > seg.alloc) end = seg.alloc & ~uint64_t(3);
    for (uint64_t w = uint64_t(object) + 12; w + 4 <= end; w += 4)
      verifyReference(table, reinterpret_cast<const uint32_t*>(uintptr_t(w)), walk.label);
  }
  seg.segment->scan = seg.segment->alloc;
}

}  // namespace

void verifyMemorySpaces(const SegmentTable& table) {
  for (const Walk& walk : kWalks)
    for (const SegmentEntry& seg : table.entries)
      if ((seg.flags & walk.segmentBits) == walk.segmentBits) walkSegment(table, seg, walk);
}

}  // namespace heapcheck
