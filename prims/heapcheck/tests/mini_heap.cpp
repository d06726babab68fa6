// mini_heap.cpp: the synthetic heap of the verifier's tests.
#include "mini_heap.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lowmem.h"
#include "vmprim.h"

namespace minih {
namespace {

// Builds a small heap in low memory whose object layout tests know word for word. The constructor
// allocates five segments in Space order, links them into the directory, then makes the class
// object and the first context, which both depend on those segments. Objects are bump-allocated
// through add, on which array and freeChunk build, while remember fills the remembered-set segment
// from its top down. Each raw allocation is recorded in blocks, which the destructor frees. The
// flags below are indexed by Space.
const uint32_t kSegmentFlags[5] = {SegmentNew, SegmentOld | SegmentChecked,
                                   SegmentOld | SegmentChecked | SegmentFixed,
                                   SegmentOld | SegmentRom, SegmentRememberedSet};

}  // namespace

uint32_t MiniHeap::spaceFlags(int space) const {
  switch (space) {
    case OldS: return Old;
    case FixedS: return Old | Fixed;
    case RomS: return Rom;
    default: return 0;
  }
}

MiniHeap::MiniHeap() {
  auto block = [&](size_t n) {
    void* p = lowAlloc(n);
    if (!p) abort();
    blocks.push_back(p);
    return p;
  };
  image = static_cast<ImageRecord*>(block(sizeof(ImageRecord)));
  directory = static_cast<SegmentDirectory*>(block(sizeof(SegmentDirectory)));
  image->segmentDirectory = directory;
  MemorySegment* prev = nullptr;
  for (int s = 0; s < 5; ++s) {
    auto* m = static_cast<MemorySegment*>(block(sizeof(MemorySegment)));
    uint32_t bytes = s == Rs ? 4 * kRsEntries : kSpaceBytes;
    uint32_t b = addr(block(bytes));
    m->segmentFlags = kSegmentFlags[s];
    m->base = m->alloc = m->scan = b;
    m->end = b + bytes;
    // With limit equal to base, add aborts for the remembered-set segment. Its 64 bytes hold 16
    // entries, filled downwards from rememberedTop.
    m->limit = s == Rs ? b : m->end;
    m->rememberedTop = s == Rs ? m->end : 0;
    m->rememberedFill = m->rememberedTop;
    seg[s] = m;
    if (prev) prev->next = m; else directory->firstSegment = m;
    prev = m;
  }
  directory->segmentCount = 5;
  // A class-shaped object (14 slots) that is its own class.
  cls = add(OldS, 0, FormatPointers, 4 * ClassSlotCount);
  // The class can only point to itself once add has returned its address.
  headerOf(cls)->classPointer = cls;
  context = addContext();
}

MiniHeap::~MiniHeap() {
  for (void* p : blocks) lowFree(p);
}

VmContext* MiniHeap::addContext() {
  auto* c = static_cast<VmContext*>(lowAlloc(sizeof(VmContext)));
  blocks.push_back(c);
  void* stackMem = lowAlloc(12 + 4 * kStackSlots);
  blocks.push_back(stackMem);
  ObjectRef stack = addr(stackMem);
  headerOf(stack)->classPointer = cls;
  headerOf(stack)->flags = FormatPointers | Indexable | Old | Fixed;
  headerOf(stack)->byteSize = 4 * kStackSlots;
  for (uint32_t i = 0; i < kStackSlots; ++i) slotsOf(stack)[i] = RY_NIL;
  for (ObjectRef& w : c->rootSlots) w = RY_NIL;
  c->stackObject = stack;
  // An empty stack points one past its last slot, because push decrements before it stores. A
  // context therefore takes at most kStackSlots pushes.
  c->stackPointer = slotsOf(stack) + kStackSlots;
  c->frameChain = RY_NIL;
  c->knownObjects = RY_NIL;
  c->imageRecord = image;
  c->rememberedSetSegment = seg[Rs];
  if (contexts.empty()) {
    c->nextContext = c;
    image->vmContext = c;
  } else {
    // Closes the ring again: with A alone, adding B gives A -> B -> A.
    c->nextContext = contexts.front();
    contexts.back()->nextContext = c;
  }
  contexts.push_back(c);
  return c;
}

void MiniHeap::push(VmContext* c, uint32_t word) {
  --c->stackPointer;
  *c->stackPointer = word;
}

ObjectRef MiniHeap::add(int space, ObjectRef objectClass, uint32_t flags, uint32_t byteSize) {
  MemorySegment* m = seg[space];
  uint32_t size = ry::footprint(byteSize);
  if (m->alloc + size > m->limit) abort();
  ObjectRef r = m->alloc;
  m->alloc += size;
  // scan moves along with alloc, so the two stay equal after each append.
  m->scan = m->alloc;
  headerOf(r)->classPointer = objectClass;
  headerOf(r)->flags = flags | spaceFlags(space);
  headerOf(r)->byteSize = byteSize;
  if ((flags & Format) == FormatPointers)
    for (uint32_t i = 0; i < byteSize / 4; ++i) slotsOf(r)[i] = RY_NIL;
  return r;
}

ObjectRef MiniHeap::array(int space, std::vector<ObjectRef> slots) {
  ObjectRef r = add(space, cls, FormatPointers | Indexable, uint32_t(4 * slots.size()));
  for (size_t i = 0; i < slots.size(); ++i) slotsOf(r)[i] = slots[i];
  return r;
}

uint32_t MiniHeap::freeChunk(int space, uint32_t byteSize) {
  MemorySegment* m = seg[space];
  ObjectRef r = add(space, 0, 0, byteSize);
  // Garbage where a live object would have its class and flags.
  headerOf(r)->classPointer = 0x10;
  // byteSize stays valid, since a heap walk needs it to step over the chunk.
  headerOf(r)->flags = 0xFFFFFFFF;
  // The first body word is the link to the next chunk and zero ends the list, so byteSize must be
  // at least 4.
  slotsOf(r)[0] = 0;
  if (m->freeChunks == 0) {
    m->freeChunks = r;
  } else {
    // Chunks come from a rising alloc, so linking at the tail keeps addresses ascending.
    // ObjectCursor drops a link that does not point higher.
    uint32_t p = m->freeChunks;
    while (slotsOf(p)[0] != 0) p = slotsOf(p)[0];
    slotsOf(p)[0] = r;
  }
  return r;
}

void MiniHeap::remember(ObjectRef object) {
  headerOf(object)->flags |= Remembered;
  MemorySegment* rs = seg[Rs];
  // rememberedFill addresses the newest entry: the first one lands at rememberedTop - 4.
  rs->rememberedFill -= 4;
  *reinterpret_cast<uint32_t*>(uintptr_t(rs->rememberedFill)) = object;
}

MemorySegment* MiniHeap::addSegment(uint32_t flags, uint32_t bytes) {
  auto* m = static_cast<MemorySegment*>(lowAlloc(sizeof(MemorySegment)));
  blocks.push_back(m);
  void* area = lowAlloc(bytes ? bytes : 16);
  blocks.push_back(area);
  uint32_t b = addr(area);
  m->segmentFlags = flags;
  // limit equals base, so the segment holds no objects, and it is not entered in seg.
  m->base = m->alloc = m->scan = m->limit = b;
  m->end = m->rememberedTop = m->rememberedFill = b + bytes;
  MemorySegment* last = directory->firstSegment;
  while (last->next) last = last->next;
  last->next = m;
  ++directory->segmentCount;
  return m;
}

std::string captureOutput(const std::function<void()>& fn) {
  testing::internal::CaptureStdout();
  fn();
  return testing::internal::GetCapturedStdout();
}

std::string fmt(const char* format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  // Text beyond 511 characters is cut off.
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

}  // namespace minih
