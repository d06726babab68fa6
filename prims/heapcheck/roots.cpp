// roots.cpp: the roots of every context of the ring: its root words, the
// live words of its operand stack between and around the frames, and the
// fill of the unused stack words with 0xDEADBEEF.
//
// The stack grows towards the body start of `stackObject`; `stackPointer`
// is the top element. A frame link F (a word address in the stack) keeps
// references at F-2 and F-3 and below F-6 down to the region start;
// F-1, F-4, F-5 and F itself hold no references. The word at F links to
// the next frame, higher in the stack, and nil ends the chain. A link that
// does not lie in the stack above the region's start ends the frame walk,
// so a damaged chain cannot send the check outside the stack or round in
// a circle; the words above the region are then checked as after the last
// frame.
#include "verifier.h"
#include "vmprim.h"

namespace heapcheck {
namespace {

constexpr int kRootWords[] = {4, 0, 5, 7, 2, 1, 14, 13, 23, 37};
constexpr uint32_t kUnusedFill = 0xDEADBEEFu;

// The word addresses of the stack body: the first word and the last word
// of the stack object's footprint.
bool stackWords(const VmContext* c, uintptr_t* first, uintptr_t* last) {
  if (!ry::isObject(c->stackObject)) return false;
  uint64_t size = footprint64(ry::byteSizeOf(c->stackObject));
  if (size < 16) return false;
  *first = uintptr_t(c->stackObject) + 12;
  *last = uintptr_t(c->stackObject) + uintptr_t(size) - 4;
  return true;
}

inline const uint32_t* wordAt(uintptr_t address) {
  return reinterpret_cast<const uint32_t*>(address);
}

}  // namespace

void fillUnusedStacks(VmContext* context) {
  for (VmContext* c : contextRing(context)) {
    uintptr_t first, last;
    if (!stackWords(c, &first, &last)) continue;
    uintptr_t top = uintptr_t(c->stackPointer);
    for (uintptr_t w = first; w < top && w <= last; w += 4)
      *reinterpret_cast<uint32_t*>(w) = kUnusedFill;
  }
}

void verifyVMSlots(VmContext* context, const SegmentTable& table) {
  for (VmContext* c : contextRing(context)) {
    for (int k : kRootWords) verifyReference(table, &c->rootSlots[k], kStackLabel);
    uintptr_t first, last;
    if (!stackWords(c, &first, &last)) continue;
    uintptr_t region = uintptr_t(c->stackPointer);
    if (region < first) region = first;
    uint32_t link = c->frameChain;
    while (link != RY_NIL) {
      uintptr_t f = link;
      if ((f & 3) != 0 || f > last || f < region || f < first + 12) break;
      verifyReference(table, wordAt(f - 8), kStackLabel);
      verifyReference(table, wordAt(f - 12), kStackLabel);
      for (uintptr_t w = f - 24; w >= region && w + 24 <= f; w -= 4)
        verifyReference(table, wordAt(w), kStackLabel);
      region = f + 4;
      link = *wordAt(f);
    }
    for (uintptr_t w = last; w >= region && w <= last; w -= 4)
      verifyReference(table, wordAt(w), kStackLabel);
  }
}

}  // namespace heapcheck
