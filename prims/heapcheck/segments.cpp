// segments.cpp: the segment table of one verifier run, finding the segment
// that holds a reference, walking a segment's objects, and the reference
// check that every part of the verifier applies to the words it inspects.
#include <algorithm>

#include "verifier.h"
#include "vmprim.h"

namespace heapcheck {

namespace {

// Segments that are neither old nor new, and empty ones, can't be the answer of a lookup, so an
// overlap with them does not count.
bool holdsObjects(const SegmentEntry& e) {
  return (e.flags & (SegmentOld | SegmentNew)) != 0 && e.alloc > e.base;
}

}  // namespace

SegmentTable segmentTable(VmContext* context) {
  SegmentTable t;
  const ImageRecord* image = context ? context->imageRecord : nullptr;
  if (!image || !image->segmentDirectory) return t;
  for (MemorySegment* s = image->segmentDirectory->firstSegment; s; s = s->next) {
    bool seen = std::any_of(t.entries.begin(), t.entries.end(),
                            [&](const SegmentEntry& e) { return e.segment == s; });
    // A list that links back to an earlier segment ends here, so a circular list can't hang the
    // run.
    if (seen) break;
    t.entries.push_back({s, s->segmentFlags, s->base, s->alloc});
  }
  for (size_t i = 0; i < t.entries.size(); ++i)
    for (size_t j = i + 1; j < t.entries.size(); ++j) {
      const SegmentEntry& a = t.entries[i];
      const SegmentEntry& b = t.entries[j];
      // The ranges are half-open: 0x100 to 0x200 and 0x200 to 0x300 do not overlap.
      if (holdsObjects(a) && holdsObjects(b) && a.base < b.alloc && b.base < a.alloc)
        t.disjoint = false;
    }
  return t;
}

// The scan can't stop at the first hit: the last match in table order wins among old segments and
// among new ones, and a new match beats an old one.
const SegmentEntry* segmentHoldingSlow(const SegmentTable& table, uint32_t target) {
  const SegmentEntry* old = nullptr;
  const SegmentEntry* young = nullptr;
  for (const SegmentEntry& e : table.entries) {
    if (target < e.base || target >= e.alloc) continue;
    if (e.flags & SegmentOld) old = &e;
    if (e.flags & SegmentNew) young = &e;
  }
  const SegmentEntry* found = young ? young : old;
  // With overlapping segments a kept hit could hold the target and yet differ from what the full
  // scan picks, so recent is filled only for a disjoint table.
  if (found && table.disjoint) {
    table.recent[1] = table.recent[0];
    table.recent[0] = found;
  }
  return found;
}

// The order decides for mixed flags: a segment that is both fixed and ROM is named Fixed space.
const char* spaceName(uint32_t flags) {
  if (flags & SegmentNew) return "New space";
  if (flags & SegmentFixed) return "Fixed space";
  if ((flags & (SegmentOld | SegmentRom)) == (SegmentOld | SegmentRom)) return "ROM space";
  return "Old space";
}

void reportReference(const SegmentEntry* s, const uint32_t* word, const char* label) {
  uint32_t target = *word;
  if (!s) {
    RyPrintf("\n%s: Invalid space for object from: %x -> %x", label, wordAddress(word), target);
    return;
  }
  uint64_t size = headerInside(*s, target) ? footprint64(ry::header(target)->byteSize) : 12;
  const char* name = spaceName(s->flags);
  // The footprint is printed as the 32-bit word the format expects.
  RyPrintf("\n%s: Object %x, size %d(%x) not in space %x", name, target, int(uint32_t(size)),
           uint32_t(size), recordAddress(s->segment));
  RyPrintf("\n%s: Memory Space base %x alloc %x", name, uint32_t(s->base), uint32_t(s->alloc));
}

// Stops at null or at the first context seen before, even when the link leads back to one other
// than the start.
std::vector<VmContext*> contextRing(VmContext* context) {
  std::vector<VmContext*> ring;
  for (VmContext* c = context; c; c = c->nextContext) {
    if (std::find(ring.begin(), ring.end(), c) != ring.end()) break;
    ring.push_back(c);
  }
  return ring;
}

}  // namespace heapcheck
