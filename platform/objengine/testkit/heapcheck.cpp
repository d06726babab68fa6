// heapcheck.cpp: the testkit's heap walk (every reference lands on an
// object, every object carries its segment's space flags) and the heap
// snapshot and compare used to show that an operation left the heap exactly
// as it was.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "../layout.h"
#include "objengine_testkit.h"

namespace oetk {
namespace {

// Walks the object segments header by header to check the heap, and copies raw segment bytes to
// compare two states of it. verifyHeap goes over the segments twice, first collecting where
// objects start, then testing references against that set. compareHeap takes a fresh snapshot and
// sets it against the earlier one. Both answer a list of at most 20 problems, empty when none was
// found, and both need the heap to stay still while they run.
bool holdsObjects(const MemorySegment* s) {
  return (s->segmentFlags & (SegmentOld | SegmentNew)) != 0 && s->alloc > s->base;
}

// Steps from header to header in address order and tells fn whether each chunk is free; fn answers
// false to stop. The free list is followed in step with the walk, which relies on its being sorted
// by rising address.
template <class F>
void walk(const MemorySegment* s, F&& fn) {
  HeapAddr p = s->base, free = s->freeChunks;
  while (p < s->alloc) {
    const ObjectHeader* h = oe::header(p);
    HeapAddr next = p + oe::footprint(h->byteSize);
    bool isFree = p == free;
    // The first body word of a free chunk links to the next free one.
    if (isFree) free = oe::units32(p)[0];
    if (!fn(p, isFree, next)) return;
    // A corrupt size can wrap the 32-bit address, and without this test the walk could loop
    // forever.
    if (next <= p) return;
    p = next;
  }
}

const char* spaceName(uint32_t f) {
  if (f & SegmentNew) return "new";
  // The whole mask is compared, so a segment that shares only some of its bits is not given this
  // name.
  if ((f & SegmentRememberedSet) == SegmentRememberedSet) return "remembered-set";
  if (f & SegmentFixed) return "fixed";
  if (f & SegmentRom) return "ROM";
  return "old";
}

std::string hex(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "0x%x", v);
  return b;
}

}  // namespace

std::vector<std::string> verifyHeap(VmContext* c) {
  std::vector<std::string> out;
  std::unordered_set<uint32_t> starts;
  auto note = [&](std::string s) {
    // One bad object can spoil many references, so the list is capped while the walk goes on.
    if (out.size() < 20) out.push_back(std::move(s));
  };
  // This pass must cover every segment before references are checked, because a slot may point to
  // a later object or into another segment.
  for (MemorySegment* s = c->imageRecord->segmentDirectory->firstSegment; s; s = s->next) {
    if (!holdsObjects(s)) continue;
    walk(s, [&](HeapAddr p, bool isFree, HeapAddr next) {
      // With a size this wrong the next header cannot be found, so the rest of the segment is
      // given up.
      if (next > s->alloc) {
        note(std::string(spaceName(s->segmentFlags)) + " object " + hex(p) + " runs past alloc");
        return false;
      }
      // Free chunks stay out of starts, so a reference to one is reported later.
      if (isFree) return true;
      starts.insert(p);
      uint32_t f = oe::header(p)->flags;
      uint32_t sf = s->segmentFlags;
      // The first matching segment kind decides. An object in a fixed segment needs both Old and
      // Fixed, while a new-space object fails as soon as it has a bit of Old.
      bool good = (sf & SegmentNew) ? (f & Old) == 0
                  : (sf & SegmentRom) ? (f & Rom) == Rom
                  : (sf & SegmentFixed) ? (f & (Old | Fixed)) == (Old | Fixed)
                                        : (f & Old) != 0;
      if (!good) note(std::string(spaceName(sf)) + " object " + hex(p) + " has flags " + hex(f));
      return true;
    });
  }
  // Words that are not object references pass, except zero: a slot left at zero counts as a
  // problem.
  auto validRef = [&](ObjectRef r) { return !oe::isObject(r) ? r != 0 : starts.count(r) != 0; };
  for (MemorySegment* s = c->imageRecord->segmentDirectory->firstSegment; s; s = s->next) {
    if (!holdsObjects(s)) continue;
    walk(s, [&](HeapAddr p, bool isFree, HeapAddr next) {
      if (next > s->alloc) return false;
      if (isFree) return true;
      const ObjectHeader* h = oe::header(p);
      // Stricter than validRef: a class word must be an object, so a small integer is refused
      // here.
      if (!oe::isObject(h->classPointer) || !starts.count(h->classPointer))
        note("object " + hex(p) + " has class word " + hex(h->classPointer));
      // The other formats hold plain data that could look like references, so only their class
      // word is checked.
      if ((h->flags & Format) != FormatPointers) return true;
      ObjectRef* w = oe::slots(p);
      bool stack = p == c->stackObject;
      for (uint32_t i = 0; i < h->byteSize / 4; ++i) {
        // The operand stack grows towards lower addresses. With stackPointer at slot 100, slots 0
        // to 99 are skipped and the check starts at 100.
        if (stack && w + i < c->stackPointer) continue;  // dead words below the stack top
        if (!validRef(w[i]))
          note("object " + hex(p) + " slot " + std::to_string(i) + " holds " + hex(w[i]));
      }
      return true;
    });
  }
  for (int i = 0; i < RY_CONTEXT_ROOT_WORDS; ++i)
    if (!validRef(c->rootSlots[i])) note("context root word " + std::to_string(i) + " holds " + hex(c->rootSlots[i]));
  if (!validRef(c->knownObjects)) note("knownObjects holds " + hex(c->knownObjects));
  return out;
}

HeapSnapshot snapshotHeap(VmContext* c) {
  HeapSnapshot snap;
  snap.heapFlags = c->imageRecord->heapFlags;
  for (MemorySegment* s = c->imageRecord->segmentDirectory->firstSegment; s; s = s->next) {
    HeapSnapshot::Segment g;
    g.flags = s->segmentFlags;
    g.base = s->base;
    g.limit = s->limit;
    g.alloc = s->alloc;
    g.scan = s->scan;
    g.freeChunks = s->freeChunks;
    g.rememberedFill = s->rememberedFill;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(uintptr_t(s->base));
    // Only the part up to alloc is kept, so changes to unused space beyond it go unseen.
    g.bytes.assign(b, b + (s->alloc - s->base));
    // Remembered-set entries lie from rememberedFill up to rememberedTop; when the two are equal
    // there are none.
    if (s->rememberedTop > s->rememberedFill) {
      const uint8_t* r = reinterpret_cast<const uint8_t*>(uintptr_t(s->rememberedFill));
      g.remembered.assign(r, r + (s->rememberedTop - s->rememberedFill));
    }
    snap.segments.push_back(std::move(g));
  }
  return snap;
}

std::vector<std::string> compareHeap(VmContext* c, const HeapSnapshot& before) {
  std::vector<std::string> out;
  auto note = [&](std::string s) {
    if (out.size() < 20) out.push_back(std::move(s));
  };
  HeapSnapshot now = snapshotHeap(c);
  if (now.heapFlags != before.heapFlags)
    note("heapFlags " + hex(before.heapFlags) + " -> " + hex(now.heapFlags));
  if (now.segments.size() != before.segments.size()) {
    // Segments are paired by position, which means nothing once their number differs.
    note("segment count changed");
    return out;
  }
  for (size_t i = 0; i < now.segments.size(); ++i) {
    const auto& a = before.segments[i];
    const auto& b = now.segments[i];
    std::string name = std::string(spaceName(a.flags)) + " segment";
    // A change in limit, flags or freeChunks alone is also reported here, though the pairs printed
    // are then equal.
    if (a.base != b.base || a.alloc != b.alloc || a.limit != b.limit || a.freeChunks != b.freeChunks ||
        a.rememberedFill != b.rememberedFill || a.flags != b.flags)
      note(name + " bounds changed (base " + hex(a.base) + "->" + hex(b.base) + ", alloc " + hex(a.alloc) +
           "->" + hex(b.alloc) + ", fill " + hex(a.rememberedFill) + "->" + hex(b.rememberedFill) + ")");
    if (a.remembered != b.remembered) note(name + " remembered-set entries changed");
    // Only the common length is compared word by word; growth or shrinkage already shows as a
    // change of alloc.
    size_t n = std::min(a.bytes.size(), b.bytes.size());
    // Report each differing word with the object that holds it.
    HeapAddr obj = a.base, objNext = a.base;
    for (size_t off = 0; off + 4 <= n; off += 4) {
      uint32_t wa, wb;
      memcpy(&wa, &a.bytes[off], 4);
      memcpy(&wb, &b.bytes[off], 4);
      HeapAddr at = a.base + HeapAddr(off);
      // Moves obj on to the object that holds this word, using sizes from the earlier snapshot. If
      // the first footprint is 24, the words at +0 to +20 belong to the first object and +24
      // starts the next. The 12 bytes required are the header, whose size word is at +8.
      while (objNext <= at && objNext - a.base + 12 <= a.bytes.size()) {
        obj = objNext;
        uint32_t size;
        memcpy(&size, &a.bytes[obj - a.base + 8], 4);
        HeapAddr next = obj + oe::footprint(size);
        // A size that wraps stops the stepping, and later differences are then counted from this
        // object.
        if (next <= obj) break;
        objNext = next;
      }
      if (wa != wb)
        note(name + ": object " + hex(obj) + " word at +" + std::to_string(at - obj) + ": " + hex(wa) +
             " -> " + hex(wb));
    }
  }
  return out;
}

}  // namespace oetk
