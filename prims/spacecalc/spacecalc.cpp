// spacecalc.cpp: instance counts and byte totals per class.
//
// The accumulators are slots 5 and 6 of the listed classes: nil at rest,
// plain 32-bit integers (count, bytes) during the walk, which is how the
// walk tells a listed class from the others: a byte total is a sum of
// footprints, a multiple of 4, so it never reads as nil. The walk itself
// allocates nothing, so no object moves between marking and reading.
//
// Invariants kept beyond the bare scheme:
//  - Only classes are written: every element of the receiver must be a
//    class or metaclass with slots 5 and 6, else the primitive fails
//    (1, culprit 1) before anything is allocated or written.
//  - A ReadOnly class is never written; it is answered with 0 and 0 (the
//    walk does not count instances of ReadOnly classes either).
//  - All results are read before any class is reset, so a class listed
//    twice answers the same count and total at both positions.
//  - Counts and totals of 2^30 or more answer SmallInteger maximum
//    (2^30 - 1).
#include "spacecalc.h"

#include "vmprim.h"

namespace {

constexpr uint32_t kCount = ClassScratch5;
constexpr uint32_t kBytes = ClassScratch6;
constexpr uint32_t kAccumulatorSlots = ClassScratch6 + 1;

bool hasAccumulators(ObjectRef cls) {
  return ry::isPointerObject(cls) && ry::byteSizeOf(cls) >= 4 * kAccumulatorSlots;
}

// A class (an instance of a metaclass) or a metaclass (an instance of
// Metaclass) with room for the accumulators.
bool isListableClass(VmContext* c, ObjectRef e) {
  if (!ry::isObject(e) || !hasAccumulators(e)) return false;
  ObjectRef meta = ry::knownClass(c, KnownMetaclass);
  ObjectRef cls = ry::classOf(e);
  if (!ry::isObject(cls)) return false;
  return cls == meta || ry::classOf(cls) == meta;
}

// The walk: one more instance and its footprint for a listed class.
void countInstance(ObjectRef object, void*) {
  ObjectRef cls = ry::classOf(object);
  if (!ry::isObject(cls) || ry::isReadOnly(cls) || !hasAccumulators(cls)) return;
  ObjectRef* s = ry::slots(cls);
  if (s[kBytes] == RY_NIL) return;
  s[kCount] += 1;
  s[kBytes] += ry::footprint(ry::byteSizeOf(object));
}

ObjectRef answerValue(uint32_t v) {
  return ry::makeSmallInteger(v > uint32_t(ry::SmallIntegerMax) ? ry::SmallIntegerMax : int32_t(v));
}

int32_t computeSizes(VmContext* c, int32_t receiverIndex, bool newOnly) {
  ObjectRef receiver = ry::receiverOf(c, receiverIndex);
  if (!ry::isObject(receiver) || !ry::isPointerObject(receiver)) return ry::primFail(c, 1, 0);
  uint32_t n = RyBasicSize(receiver);
  uint32_t named = ry::elementCount(receiver) - n;
  for (uint32_t j = 0; j < n; ++j)
    if (!isListableClass(c, ry::slotAt(receiver, named + j))) return ry::primFail(c, 1, 1);

  // The three Arrays; what must survive an allocation is on the stack.
  ObjectRef counts = RyAllocateObject(c, ry::knownClass(c, KnownArray), n, 0, 0);
  if (!counts) return ry::primFail(c, 1, 1);
  ry::pushRef(c, counts);
  ObjectRef bytes = RyAllocateObject(c, ry::knownClass(c, KnownArray), n, 0, 0);
  if (!bytes) {
    ry::popRef(c);
    return ry::primFail(c, 1, 1);
  }
  ry::pushRef(c, bytes);
  ObjectRef answer = RyAllocateObject(c, ry::knownClass(c, KnownArray), 2, 0, 0);
  bytes = ry::popRef(c);
  counts = ry::popRef(c);
  if (!answer) return ry::primFail(c, 1, 1);
  ry::storeSlot(c, answer, 0, counts);
  ry::storeSlot(c, answer, 1, bytes);
  receiver = ry::receiverOf(c, receiverIndex);
  ObjectRef* listed = ry::slots(receiver) + named;

  for (uint32_t j = 0; j < n; ++j) {
    ObjectRef cls = listed[j];
    if (ry::isReadOnly(cls)) continue;
    ry::slots(cls)[kCount] = 0;
    ry::slots(cls)[kBytes] = 0;
  }
  if (newOnly)
    RyNewObjectsDo(c, countInstance, nullptr);
  else
    RyAllObjectsDo(c, countInstance, nullptr);
  for (uint32_t j = 0; j < n; ++j) {
    ObjectRef cls = listed[j];
    bool readOnly = ry::isReadOnly(cls);
    ry::storeSlot(c, counts, j, answerValue(readOnly ? 0 : ry::slots(cls)[kCount]));
    ry::storeSlot(c, bytes, j, answerValue(readOnly ? 0 : ry::slots(cls)[kBytes]));
  }
  for (uint32_t j = 0; j < n; ++j) {
    ObjectRef cls = listed[j];
    if (ry::isReadOnly(cls)) continue;
    ry::storeSlot(c, cls, kCount, RY_NIL);
    ry::storeSlot(c, cls, kBytes, RY_NIL);
  }
  return ry::primAnswer(c, receiverIndex, answer);
}

}  // namespace

extern "C" {

int32_t VMprComputeMemorySizes(VmContext* context, int32_t, int32_t receiverIndex) {
  return computeSizes(context, receiverIndex, false);
}

int32_t VMprComputeNewMemorySizes(VmContext* context, int32_t, int32_t receiverIndex) {
  return computeSizes(context, receiverIndex, true);
}

}  // extern "C"
