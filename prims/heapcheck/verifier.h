// verifier.h: what the parts of the heap verifier share: a table of the
// memory segments taken once per run, the object cursor that walks a
// segment, the reference check, and the message texts.
//
// Invariants that keep the verifier safe on a damaged heap:
//  - A header is read only when all of its 12 bytes lie below its
//    segment's alloc; a slot only when it lies below alloc too.
//  - Footprints are computed in 64 bits, so a byteSize near 2^32 cannot
//    wrap to a small step; a walk ends at the first object that does not
//    end below alloc, and free-chunk links that do not point higher are
//    ignored. Every walk therefore ends.
//  - A reference is followed (its header read) only after it was found
//    inside a segment's allocated range.
#pragma once
#include <stdint.h>

#include <vector>

#include "objengine.h"

namespace heapcheck {

// Label of the context and stack words.
inline constexpr const char* kStackLabel = "Verify Stack/VMC";

struct SegmentEntry {
  MemorySegment* segment;
  uint32_t flags;
  uint64_t base;
  uint64_t alloc;
};

// The segments of the directory in list order (a cycle in the list ends
// it). Bounds do not change while the verifier runs. When the allocated
// ranges of the old and new segments do not overlap, the segment that
// holds a reference is the only one whose range holds it, and the lookup
// tries the segments of the last two hits first (a walk meets mostly its
// own segment and the one its classes lie in).
struct SegmentTable {
  std::vector<SegmentEntry> entries;
  bool disjoint = true;
  mutable const SegmentEntry* recent[2] = {nullptr, nullptr};
};
SegmentTable segmentTable(VmContext* context);

// The segment holding a target: the last old one (flag 1) whose range
// from base to alloc holds it, overridden by the last new one (flag 2).
// Null when none does.
const SegmentEntry* segmentHoldingSlow(const SegmentTable& table, uint32_t target);
inline const SegmentEntry* segmentHolding(const SegmentTable& table, uint32_t target) {
  for (const SegmentEntry* r : table.recent)
    if (r && target >= r->base && target < r->alloc) return r;
  return segmentHoldingSlow(table, target);
}

// The name of a segment's space in the bounds messages.
const char* spaceName(uint32_t segmentFlags);

// (byteSize + 15) with the two low bits cleared, without wrapping.
inline uint64_t footprint64(uint32_t byteSize) { return (uint64_t(byteSize) + 15u) & ~uint64_t(3); }

inline bool isPointerTagged(uint32_t word) { return (word & 3u) == 0; }

// The address of a word as the messages print it (records and stacks lie
// in low memory, so it fits).
inline uint32_t wordAddress(const void* p) { return uint32_t(uintptr_t(p)); }
inline uint32_t recordAddress(const MemorySegment* s) { return uint32_t(uintptr_t(s)); }

// Walks the objects of one segment from base to alloc, free chunks
// skipped. `footprint` of an object whose header does not fit below alloc
// is 12 (a bare header), and the walk ends after it.
struct ObjectCursor {
  const SegmentEntry* seg;
  uint64_t position;
  uint64_t nextFree;
  explicit ObjectCursor(const SegmentEntry& s)
      : seg(&s), position(s.base), nextFree(s.segment->freeChunks) {}
  // False at the end; else the next object and its footprint.
  inline bool next(uint32_t* object, uint64_t* footprint);
};

inline bool headerInside(const SegmentEntry& s, uint32_t object) {
  return uint64_t(object) + 12 <= s.alloc;
}

inline bool ObjectCursor::next(uint32_t* object, uint64_t* footprint) {
  while (position < seg->alloc) {
    uint32_t p = uint32_t(position);
    const uint32_t* words = reinterpret_cast<const uint32_t*>(uintptr_t(p));
    uint64_t size = headerInside(*seg, p) ? footprint64(words[2]) : 12;
    if (nextFree != 0 && position == nextFree) {
      // A free chunk: its first body word links to the next one, which must
      // lie higher; any other link ends the free list for this walk.
      uint64_t link = position + 16 <= seg->alloc ? words[3] : 0;
      nextFree = link > position ? link : 0;
      position += size;
      continue;
    }
    *object = p;
    *footprint = size;
    position += size;
    return true;
  }
  return false;
}

// The reference check of one word: not pointer-tagged is fine; else the
// target must lie in an old or new segment and end below its alloc.
// Findings are printed by reportReference.
void reportReference(const SegmentEntry* holder, const uint32_t* word, const char* label);
inline void verifyReference(const SegmentTable& table, const uint32_t* word, const char* label) {
  uint32_t target = *word;
  if (!isPointerTagged(target)) return;
  const SegmentEntry* s = segmentHolding(table, target);
  if (s && headerInside(*s, target) &&
      target + footprint64(reinterpret_cast<const ObjectHeader*>(uintptr_t(target))->byteSize) <=
          s->alloc)
    return;
  reportReference(s, word, label);
}

// The parts of RyVerifyImage.
void fillUnusedStacks(VmContext* context);
void verifyVMSlots(VmContext* context, const SegmentTable& table);
void verifyRememberedSet(VmContext* context, const SegmentTable& table);
void verifyMemorySpaces(const SegmentTable& table);
MemorySegment* findRememberedSetSegment(const SegmentTable& table);

// The contexts of the ring from `context` on, each once.
std::vector<VmContext*> contextRing(VmContext* context);

}  // namespace heapcheck
