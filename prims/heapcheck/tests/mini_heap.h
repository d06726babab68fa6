// mini_heap.h: a small synthetic heap for the verifier's tests, laid out by
// hand so that every word is known: a context (with its operand stack), an
// image record, and segments for new, old, fixed and ROM space plus a
// remembered-set segment, in the directory order of the VM. Objects are
// appended with the flags of their space; tests then damage what they
// want and compare the verifier's exact output.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "objengine.h"

namespace minih {

enum Space { New = 0, OldS = 1, FixedS = 2, RomS = 3, Rs = 4 };

constexpr uint32_t kSpaceBytes = 4096;
constexpr uint32_t kStackSlots = 64;
constexpr uint32_t kRsEntries = 16;

struct MiniHeap {
  ImageRecord* image = nullptr;
  SegmentDirectory* directory = nullptr;
  MemorySegment* seg[5] = {};
  std::vector<void*> blocks;  // lowAlloc'ed, freed at the end
  std::vector<VmContext*> contexts;
  VmContext* context = nullptr;  // the first one
  ObjectRef cls = 0;             // a class-shaped object in old space (its own class)

  MiniHeap();
  ~MiniHeap();
  MiniHeap(const MiniHeap&) = delete;
  MiniHeap& operator=(const MiniHeap&) = delete;

  // An object appended to a space: flags are the format bits and more,
  // the space's own flags are added. Pointer bodies are nil.
  ObjectRef add(int space, ObjectRef cls, uint32_t flags, uint32_t byteSize);
  // A pointer object (format 0) with these slots.
  ObjectRef array(int space, std::vector<ObjectRef> slots);
  // A free chunk of byteSize bytes appended to a space and linked at the
  // end of its free list; its header words are garbage on purpose.
  uint32_t freeChunk(int space, uint32_t byteSize);
  // A remembered entry made as the VM would: Remembered set, entry stored.
  void remember(ObjectRef object);
  // A further segment appended to the directory, with `bytes` of room at
  // its top for remembered entries.
  MemorySegment* addSegment(uint32_t flags, uint32_t bytes);
  // A second (third...) context in the ring, with its own stack.
  VmContext* addContext();
  // Pushes a word on a context's stack.
  void push(VmContext* c, uint32_t word);

  uint32_t spaceFlags(int space) const;
};

// Runs fn with stdout captured and answers what it printed.
std::string captureOutput(const std::function<void()>& fn);
// printf into a std::string (for the expected texts).
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The address of a record's word as the verifier prints it.
inline uint32_t addr(const void* p) { return uint32_t(uintptr_t(p)); }
inline ObjectRef* slotsOf(ObjectRef r) { return reinterpret_cast<ObjectRef*>(uintptr_t(r) + 12); }
inline ObjectHeader* headerOf(ObjectRef r) { return reinterpret_cast<ObjectHeader*>(uintptr_t(r)); }

}  // namespace minih
