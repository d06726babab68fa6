// remembered.cpp: the remembered-set check. Every object of an old segment
// under the check (segment flags 9) that refers to a new object (its class,
// or for a pointer object a slot, is a reference to an object without Old)
// must carry Remembered; one that does not is reported and, when it is an
// Old pointer object, entered into the remembered set.
//
// The set: entries are object addresses stored downwards from the top of
// the context's remembered-set segment; `rememberedFill` is the lowest
// entry and `limit` the lowest address an entry may use. When it is full
// the segment's limit is lowered while it stays above the segment's alloc,
// else another remembered-set segment with room takes the entry, else the
// image is marked RememberedSetOverflow. "(Automatic remember performed)"
// is printed only when the entry was made.
#include "verifier.h"
#include "vmprim.h"

namespace heapcheck {
namespace {

constexpr uint32_t kCheckedOld = SegmentOld | SegmentChecked;

// A reference to an object, found inside a segment, that lacks Old.
bool refersToNew(const SegmentTable& table, uint32_t word) {
  if (!isPointerTagged(word)) return false;
  const SegmentEntry* s = segmentHolding(table, word);
  if (!s || !headerInside(*s, word)) return false;
  return (ry::header(word)->flags & Old) == 0;
}

uint64_t room(const MemorySegment* s) {
  return s->rememberedFill > s->limit ? uint64_t(s->rememberedFill - s->limit) : 0;
}

void storeEntry(MemorySegment* s, uint32_t object) {
  s->rememberedFill -= 4;
  *reinterpret_cast<uint32_t*>(uintptr_t(s->rememberedFill)) = object;
  ry::header(object)->flags |= Remembered;
}

// Enters object into the remembered set; false when there was no room.
bool remember(VmContext* context, const SegmentTable& table, uint32_t object) {
  MemorySegment* rs = context->rememberedSetSegment;
  ImageRecord* image = context->imageRecord;
  if (rs && room(rs) >= 4) {
    storeEntry(rs, object);
    return true;
  }
  if (image->heapFlags & RY_REMEMBERED_SET_OVERFLOW) return false;
  if (rs && uint64_t(rs->limit) >= uint64_t(rs->alloc) + 8 && rs->rememberedFill >= rs->limit) {
    rs->limit -= 4;
    storeEntry(rs, object);
    return true;
  }
  if (MemorySegment* other = findRememberedSetSegment(table)) {
    storeEntry(other, object);
    return true;
  }
  image->heapFlags |= RY_REMEMBERED_SET_OVERFLOW;
  return false;
}

void checkObject(VmContext* context, const SegmentTable& table, const SegmentEntry& seg,
                 uint32_t object, uint64_t footprint) {
  const ObjectHeader* h = ry::header(object);
  uint32_t flags = h->flags;
  bool pointers = (flags & Format) == FormatPointers;
  // Slots beyond alloc belong to no object of this segment.
  uint64_t end = object + footprint < seg.alloc ? object + footprint : seg.alloc;
  uint64_t slotEnd = object + 12 + (h->byteSize / 4) * 4ull;
  if (slotEnd > end) slotEnd = end & ~uint64_t(3);
  const uint32_t* first = ry::slots(object);
  const uint32_t* stop = reinterpret_cast<const uint32_t*>(uintptr_t(slotEnd));
  bool classNew = refersToNew(table, h->classPointer);
  bool needs = classNew;
  if (pointers)
    for (const uint32_t* w = first; !needs && w < stop; ++w) needs = refersToNew(table, *w);
  if (!needs || (flags & Remembered)) return;
  bool repaired = (flags & Old) && pointers && remember(context, table, object);
  if (repaired)
    RyPrintf("\nObject in segment %x  is not remembered %x (Automatic remember performed)",
             recordAddress(seg.segment), object);
  else
    RyPrintf("\nObject in segment %x  is not remembered %x", recordAddress(seg.segment), object);
  if (classNew) RyPrintf("\nObjects  %x -> %x (", object, h->classPointer);
  if (pointers)
    for (const uint32_t* w = first; w < stop; ++w)
      if (refersToNew(table, *w)) RyPrintf("\nObjects  %x -> %x (", object, *w);
}

}  // namespace

MemorySegment* findRememberedSetSegment(const SegmentTable& table) {
  MemorySegment* best = nullptr;
  uint64_t bestRoom = 8;  // more than 8 bytes, or none
  for (const SegmentEntry& e : table.entries) {
    if ((e.flags & SegmentRememberedSet) != SegmentRememberedSet || (e.flags & SegmentFixed)) continue;
    uint64_t r = room(e.segment);
    if (r > bestRoom) {
      best = e.segment;
      bestRoom = r;
    }
  }
  return best;
}

void verifyRememberedSet(VmContext* context, const SegmentTable& table) {
  if (context->imageRecord->heapFlags & RY_REMEMBERED_SET_OVERFLOW) {
    RyPrintf("Verify: In RSO State");
    return;
  }
  for (const SegmentEntry& seg : table.entries) {
    if ((seg.flags & kCheckedOld) != kCheckedOld) continue;
    ObjectCursor cursor(seg);
    uint32_t object;
    uint64_t footprint;
    while (cursor.next(&object, &footprint))
      if (headerInside(seg, object)) checkObject(context, table, seg, object, footprint);
  }
}

}  // namespace heapcheck
