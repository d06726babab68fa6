// heap.cpp: the spaces of an image, allocation, the remembered set, heap
// walks and the plain object calls of the VM interface.
//
// Layout: every space is one low mapping (addresses below 2 GiB, so an
// ObjectRef is the header's address). New space is a window inside a larger
// reserved ring; move mode (move.cpp) shifts it to a fresh window. Old,
// fixed and ROM space never move. The remembered-set segment holds no
// objects: its entries fill downward from its top, `limit` is the lowest
// address they may use.
//
// Invariants: objects lie one after the other from base to alloc; a free
// chunk is object-shaped (class 0, flags 0) and its first body word links
// to the next free chunk at a higher address; new objects have nil slots
// or zero bodies and a hash from a counter, never from their address.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine.h"
#include "lowmem.h"

namespace oe {
namespace {

constexpr size_t kRingSize = 96u << 20;       // where new space moves
constexpr size_t kNewWindow = 4u << 20;       // new space without move mode
constexpr size_t kOldSize = 32u << 20;
constexpr size_t kFixedSize = 8u << 20;
constexpr size_t kRomSize = 1u << 20;
constexpr size_t kRememberedSize = 256u << 10;
constexpr uint64_t kMaxObjectBytes = 64u << 20;

const uint32_t kSegmentFlags[kSpaceCount + 1] = {
    SegmentNew, SegmentOld | SegmentChecked, SegmentOld | SegmentChecked | SegmentFixed,
    SegmentOld | SegmentRom, SegmentRememberedSet};

const uint32_t kSpaceFlags[kSpaceCount] = {0, Old, Old | Fixed, Rom};

HeapAddr addr(const void* p) { return lowAddress(p); }

}  // namespace

bool createHeap(Engine* e) {
  clearShapeMemo(&e->shape);
  e->directory = static_cast<SegmentDirectory*>(lowAlloc(sizeof(SegmentDirectory)));
  if (!e->directory) return false;
  e->ring = static_cast<char*>(lowReservePages(kRingSize));
  if (!e->ring) return false;
  e->ringSize = kRingSize;
  e->windowStart = 0;
  e->windowSize = kNewWindow;
  if (mprotect(e->ring, kNewWindow, PROT_READ | PROT_WRITE) != 0) return false;
  const size_t sizes[kSpaceCount + 1] = {0, kOldSize, kFixedSize, kRomSize, kRememberedSize};
  for (int s = 1; s <= kSpaceCount; ++s) {
    e->spaceBase[s] = static_cast<char*>(lowMapPages(sizes[s]));
    if (!e->spaceBase[s]) return false;
    e->spaceSize[s] = sizes[s];
  }
  e->spaceBase[0] = e->ring;
  e->spaceSize[0] = kNewWindow;
  MemorySegment* prev = nullptr;
  for (int s = 0; s <= kSpaceCount; ++s) {
    auto* m = static_cast<MemorySegment*>(lowAlloc(sizeof(MemorySegment)));
    if (!m) return false;
    HeapAddr b = addr(e->spaceBase[s]);
    m->segmentFlags = kSegmentFlags[s];
    m->base = m->alloc = m->scan = b;
    m->end = b + uint32_t(e->spaceSize[s]);
    m->limit = s == kSpaceCount ? b : m->end;
    m->freeChunks = 0;
    m->rememberedTop = s == kSpaceCount ? m->end : 0;
    m->rememberedFill = m->rememberedTop;
    e->segments[s] = m;
    if (prev) prev->next = m; else e->directory->firstSegment = m;
    prev = m;
  }
  e->directory->segmentCount = kSpaceCount + 1;
  return true;
}

void destroyHeap(Engine* e) {
  forgetWindows(e);
  if (e->stackObject) lowFree(oe::header(e->stackObject));
  e->stackObject = 0;
  if (e->ring) lowUnmapPages(e->ring, e->ringSize);
  for (int s = 1; s <= kSpaceCount; ++s)
    if (e->spaceBase[s]) lowUnmapPages(e->spaceBase[s], e->spaceSize[s]);
  for (int s = 0; s <= kSpaceCount; ++s) lowFree(e->segments[s]);
  lowFree(e->directory);
}

namespace {

// Fills n bytes (a multiple of 4, at most 64) with the word of v (four
// times the same), in overlapping 16-byte stores (a memset call costs more
// than the stores).
inline void fillSmall(uint8_t* p, uint32_t n, FillWords v) {
  if (n >= 16) {
    memcpy(p, &v, 16);
    memcpy(p + n - 16, &v, 16);
    if (n > 32) {
      memcpy(p + 16, &v, 16);
      memcpy(p + n - 32, &v, 16);
    }
  } else if (n >= 8) {
    memcpy(p, &v, 8);
    memcpy(p + n - 8, &v, 8);
  } else if (n == 4) {
    memcpy(p, &v, 4);
  }
}

// The bump allocation, in two steps kept inline for RyAllocateObject's
// fast path: room() finds the place of an object of `size` bytes (false
// when the segment has none) and changes nothing; place() claims it and
// writes the header. The body is left to the caller.
// (Heap addresses lie below 2 GiB and sizes below 64 MiB: the sum is exact
// in 32 bits.) `headerFlags` is the header's flags word less the hash.
inline bool room(const MemorySegment* m, uint32_t size, ObjectRef* r) {
  *r = m->alloc;
  return *r + size <= m->limit;
}

inline void place(Engine* e, int32_t space, ObjectRef r, uint32_t size, ObjectRef cls,
                  uint32_t headerFlags, uint32_t byteSize) {
  MemorySegment* m = e->segments[space];
  HeapAddr next = r + size;
  m->alloc = next;
  // Two plain stores: merged into one vector store, the next allocation's
  // load of alloc would wait for it.
  __asm__("" : : "r"(next) : "memory");
  m->scan = next;
  // The hash comes from the allocation count (one counter, one store).
  uint64_t count = e->allocations + 1;
  e->allocations = count;
  uint32_t hash = uint32_t(count) & 0x7FFF;
  ObjectHeader* h = oe::header(r);
  h->classPointer = cls;
  h->flags = headerFlags | (hash << RY_HASH_SHIFT);
  h->byteSize = byteSize;
}

// The header's flags word of a new object in `space`, less the hash.
inline uint32_t headerFlagsOf(uint32_t flags, int32_t space) {
  return (flags & ~(UpperBits | Old | Fixed | Remembered)) | kSpaceFlags[space];
}

// The body is whole words up to the footprint: nil words for the slots of
// a pointer body, zero for the rest.
inline void clearBody(ObjectRef r, uint32_t flags, uint32_t byteSize) {
  uint8_t* b = oe::body(r);
  uint32_t bodyBytes = oe::footprint(byteSize) - 12;
  bool pointers = (flags & Format) == FormatPointers;
  if (bodyBytes <= 64 && (!pointers || byteSize == bodyBytes)) {
    uint32_t fill = pointers ? RY_NIL : 0;
    fillSmall(b, bodyBytes, FillWords{fill, fill, fill, fill});
    return;
  }
  uint32_t nils = pointers ? byteSize / 4 : 0;
  uint32_t* w = reinterpret_cast<uint32_t*>(b);
  for (uint32_t i = 0; i < nils; ++i) w[i] = RY_NIL;
  memset(w + nils, 0, bodyBytes - 4 * nils);
}

}  // namespace

ObjectRef allocateRaw(Engine* e, int32_t space, ObjectRef cls, uint32_t flags, uint32_t byteSize) {
  if (space < 0 || space >= kSpaceCount || byteSize > kMaxObjectBytes) return 0;
  uint32_t size = oe::footprint(byteSize);
  ObjectRef r;
  if (!room(e->segments[space], size, &r)) return 0;
  place(e, space, r, size, cls, headerFlagsOf(flags, space), byteSize);
  clearBody(r, flags, byteSize);
  return r;
}

int32_t spaceOf(Engine* e, ObjectRef r) {
  for (int s = 0; s < kSpaceCount; ++s) {
    MemorySegment* m = e->segments[s];
    if (r >= m->base && r < m->alloc) return s;
  }
  return -1;
}

bool inNewSpace(Engine* e, ObjectRef r) {
  MemorySegment* m = e->segments[0];
  return r >= m->base && r < m->alloc;
}

// The flags and body size of an instance of a class whose instance-format
// and named-slot words are these, with `indexed` elements; false when the
// size is absurd.
static bool shapeFromWords(ObjectRef format, ObjectRef named, uint32_t indexed, uint32_t* flags,
                           uint32_t* bytes) {
  uint32_t f = oe::isSmallInteger(format) ? uint32_t(oe::smallIntegerValue(format)) & (Indexable | Format) : 0;
  uint64_t n = 0;
  // A pointer class without Indexable has its named slots only; a body of
  // bytes or units is always sized by the count.
  if ((f & Indexable) == 0 && (f & Format) == FormatPointers) indexed = 0;
  switch (f & Format) {
    case FormatPointers:
      n = 4ull * ((oe::isSmallInteger(named) ? uint32_t(oe::smallIntegerValue(named)) : 0) +
                  uint64_t(indexed));
      break;
    case FormatBytes: n = indexed; break;
    case FormatWords16: n = 2ull * indexed; break;
    default: n = 4ull * indexed; break;
  }
  if (n > kMaxObjectBytes) return false;
  *flags = f;
  *bytes = uint32_t(n);
  return true;
}

// A class object with the slots every class has.
static bool hasClassSlots(ObjectRef cls) {
  return oe::isObject(cls) && oe::byteSizeOf(cls) >= 4 * ClassSlotCount;
}

// The flags and body size of an instance of cls with `indexed` elements;
// false when the class has no usable shape or the size is absurd.
static bool instanceShape(ObjectRef cls, uint32_t indexed, uint32_t* flags, uint32_t* bytes) {
  return hasClassSlots(cls) && shapeFromWords(oe::slotAt(cls, ClassInstanceSpec),
                                              oe::slotAt(cls, ClassNamedSlots), indexed, flags,
                                              bytes);
}

// The two class words the shape depends on, as one 8-byte value (the
// instance-format word its low half).
static_assert(ClassNamedSlots == ClassInstanceSpec + 1, "the shape words are adjacent");
inline uint64_t shapeWords(ObjectRef cls) {
  uint64_t words;
  memcpy(&words, oe::slots(cls) + ClassInstanceSpec, 8);
  return words;
}

// Fills the memo with the shape of these words and count, when it is one
// of the fast path (a body of at most 52 bytes); false when it is not.
static bool learnShape(ShapeMemo* s, uint64_t words, uint32_t indexed) {
  uint32_t flags, bytes;
  if (!shapeFromWords(ObjectRef(words), ObjectRef(words >> 32), indexed, &flags, &bytes) ||
      bytes > 52)
    return false;
  s->words = words;
  s->indexedSize = indexed;
  s->byteSize = bytes;
  s->footprint = oe::footprint(bytes);
  s->headerFlags = headerFlagsOf(flags, OeSpaceNew);
  uint32_t fill = (flags & Format) == FormatPointers ? RY_NIL : 0;
  s->fill = FillWords{fill, fill, fill, fill};
  return true;
}

void clearShapeMemo(ShapeMemo* s) {
  // The shape of words 0 (no SmallIntegers: a pointer body of no slots).
  learnShape(s, 0, 0);
}

// The full path of an allocation of a known shape: the move and fail-N-th
// test modes, then the space asked for; a full new space moves (move mode)
// or gives way to old space.
static ObjectRef allocateShaped(Engine* e, ObjectRef cls, uint32_t flags, uint32_t bytes,
                                int32_t space) {
  if (space == OeSpaceNew) allocationEvent(e, oe::footprint(bytes));
  if (allocationShouldFail()) return 0;
  ObjectRef r = allocateRaw(e, space, cls, flags, bytes);
  if (!r && space == OeSpaceNew) {
    if (modes().moveEvery > 0) {
      moveNewSpace(e, oe::footprint(bytes));
      r = allocateRaw(e, OeSpaceNew, cls, flags, bytes);
    }
    // New space is full and nothing collects it: the object is born old.
    if (!r) r = allocateRaw(e, OeSpaceOld, cls, flags, bytes);
  }
  return r;
}

static ObjectRef allocateInstance(Engine* e, ObjectRef cls, uint32_t indexed, int32_t space) {
  uint32_t flags, bytes;
  if (!instanceShape(cls, indexed, &flags, &bytes)) return 0;
  return allocateShaped(e, cls, flags, bytes, space);
}

}  // namespace oe

using namespace oe;

extern "C" {

// The full path of RyAllocateObject, out of line so that the fast path
// stays a leaf.
__attribute__((noinline)) static ObjectRef allocateNewSlowly(VmContext* context, ObjectRef cls,
                                                             uint32_t indexedSize) {
  if (!context) return 0;
  return allocateInstance(engineOf(context), cls, indexedSize, OeSpaceNew);
}

ObjectRef RyAllocateObject(VmContext* context, ObjectRef cls, uint32_t indexedSize, uint32_t,
                           uint32_t) {
  // Fast path: no allocation test mode, a small body and room in new
  // space. Anything else (a mode on, new space full, a class without a
  // shape, a large body) takes the full path.
  // (Pointer bodies of a shape are whole slots, so every word is nil.)
  // The shape comes from the memo of the last one (a hit gives what
  // instanceShape would). Nothing is written before the room is found, so
  // that the full path is a plain tail call with the arguments as they
  // came.
  if (context && gAllocationPlain && hasClassSlots(cls)) {
    Engine* e = engineOf(context);
    ShapeMemo* s = &e->shape;
    uint64_t words = shapeWords(cls);
    if (__builtin_expect(words == s->words && indexedSize == s->indexedSize, 1) ||
        learnShape(s, words, indexedSize)) {
      ObjectRef r;
      if (room(e->segments[OeSpaceNew], s->footprint, &r)) {
        place(e, OeSpaceNew, r, s->footprint, cls, s->headerFlags, s->byteSize);
        fillSmall(oe::body(r), s->footprint - 12, s->fill);
        return r;
      }
    }
  }
  return allocateNewSlowly(context, cls, indexedSize);
}

ObjectRef OeAllocateIn(VmContext* context, ObjectRef cls, uint32_t indexedSize, int32_t space) {
  if (!context) return 0;
  return allocateInstance(engineOf(context), cls, indexedSize, space);
}

ObjectRef OeAllocateRaw(VmContext* context, ObjectRef cls, uint32_t flags, uint32_t byteSize,
                        int32_t space) {
  if (!context) return 0;
  return allocateShaped(engineOf(context), cls, flags, byteSize, space);
}

void RyRememberObjectStore(VmContext* context, ObjectRef target, ObjectRef value) {
  if (!context || !oe::isObject(target) || !oe::isObject(value)) return;
  Engine* e = engineOf(context);
  if (!inNewSpace(e, value)) return;
  ObjectHeader* h = oe::header(target);
  if ((h->flags & Old) == 0 || (h->flags & Remembered) != 0) return;
  h->flags |= Remembered;
  MemorySegment* rs = context->rememberedSetSegment;
  if (rs && rs->rememberedFill >= rs->limit + 4) {
    rs->rememberedFill -= 4;
    *reinterpret_cast<uint32_t*>(uintptr_t(rs->rememberedFill)) = target;
  } else {
    context->imageRecord->heapFlags |= RY_REMEMBERED_SET_OVERFLOW;
  }
}

void RyAllObjectsDo(VmContext* context, ObjectFunction function, void* data) {
  if (!context || !function) return;
  Engine* e = engineOf(context);
  for (int s = 0; s < kSpaceCount; ++s)
    walkSegment(e->segments[s], [&](ObjectRef r) { function(r, data); });
}

void RyNewObjectsDo(VmContext* context, ObjectFunction function, void* data) {
  if (!context || !function) return;
  walkSegment(engineOf(context)->segments[0], [&](ObjectRef r) { function(r, data); });
}

uint32_t RyBasicSize(ObjectRef object) {
  if (!oe::isObject(object)) return 0;
  uint32_t n = oe::elementCount(object);
  if (oe::isPointerObject(object)) {
    ObjectRef cls = oe::classOf(object);
    uint32_t named = oe::isObject(cls) && oe::byteSizeOf(cls) >= 4 * ClassSlotCount
                         ? oe::namedSlotCount(cls) : 0;
    n = n > named ? n - named : 0;
  }
  return n;
}

ObjectRef RyGetClass(ObjectRef object, VmContext* context) {
  if (!context) return RY_NIL;
  Engine* e = engineOf(context);
  if (oe::isSmallInteger(object)) return classNamed(e, "SmallInteger");
  if (oe::isCharacter(object)) return classNamed(e, "Character");
  if (object == RY_NIL) return classNamed(e, "UndefinedObject");
  if (object == RY_TRUE) return classNamed(e, "True");
  if (object == RY_FALSE) return classNamed(e, "False");
  if (!oe::isObject(object)) return RY_NIL;
  return oe::classOf(object);
}

int32_t OeSpaceOf(VmContext* context, ObjectRef object) {
  return context ? spaceOf(engineOf(context), object) : -1;
}

MemorySegment* OeSegmentOf(VmContext* context, int32_t space) {
  if (!context || space < 0 || space > kSpaceCount) return nullptr;
  return engineOf(context)->segments[space];
}

HeapAddr OeMakeFreeChunk(VmContext* context, int32_t space, uint32_t byteSize) {
  if (!context || byteSize < 4 || (byteSize & 3) != 0) return 0;
  Engine* e = engineOf(context);
  ObjectRef r = allocateRaw(e, space, 0, FormatWords32 | Indexable, byteSize);
  if (!r) return 0;
  ObjectHeader* h = oe::header(r);
  h->classPointer = 0;
  h->flags = 0;
  oe::units32(r)[0] = 0;
  MemorySegment* m = e->segments[space];
  if (m->freeChunks == 0) {
    m->freeChunks = r;
  } else {
    HeapAddr p = m->freeChunks;
    for (;;) {
      HeapAddr n = oe::units32(p)[0];
      if (n == 0) break;
      p = n;
    }
    oe::units32(p)[0] = r;
  }
  return r;
}

void OeSetRememberedSetCapacity(VmContext* context, uint32_t entries) {
  if (!context) return;
  MemorySegment* rs = engineOf(context)->segments[kSpaceCount];
  uint64_t room = uint64_t(entries) * 4;
  uint64_t low = rs->rememberedTop >= room ? rs->rememberedTop - room : 0;
  if (low < rs->alloc) low = rs->alloc;
  if (low > rs->rememberedFill) low = rs->rememberedFill;
  rs->limit = HeapAddr(low);
}

uint64_t OeAllocationCount(VmContext* context) {
  return context ? engineOf(context)->allocations : 0;
}

}  // extern "C"
