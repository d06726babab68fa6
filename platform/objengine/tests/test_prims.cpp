// A primitive library for the binder and image-file tests (module
// "oetestprims"): a few primitives in the VM's convention.
#include <string.h>

#include "objengine.h"
#include "vmprim.h"

extern "C" {

// Receiver ignored; answers the sum of its integer arguments.
int32_t oeSumArguments(VmContext* c, int32_t argc, int32_t rcvr) {
  int64_t sum = 0;
  for (int32_t k = 1; k <= argc; ++k) {
    int32_t v;
    if (!ry::integerArgument(c, ry::argumentOf(c, rcvr, k), &v)) return ry::primFail(c, 1, k);
    sum += v;
  }
  ObjectRef answer;
  if (int32_t rc = ry::makeInteger(c, sum, &answer)) return ry::primFail(c, rc, -1);
  return ry::primAnswer(c, rcvr, answer);
}

// Answers the number of bytes of a byte-object argument.
int32_t oeByteCount(VmContext* c, int32_t argc, int32_t rcvr) {
  if (argc != 1) return ry::primFail(c, 17, -1);
  ObjectRef a = ry::argumentOf(c, rcvr, 1);
  if (!ry::isObject(a) || !ry::isByteObject(a)) return ry::primFail(c, 1, 1);
  return ry::primAnswer(c, rcvr, ry::makeSmallInteger(int32_t(ry::byteSizeOf(a))));
}

}  // extern "C"

// Sample primitives for the test modes: each pair does the same thing, once
// by the allocation and store rules and once breaking them.
extern "C" {

// Answers a new Array {receiver, argument 1}. Correct: the receiver and the
// argument are read from the stack again after the allocation.
int32_t oePairCorrect(VmContext* c, int32_t argc, int32_t rcvr) {
  if (argc != 1) return ry::primFail(c, 17, -1);
  ObjectRef a = RyAllocateObject(c, ry::knownClass(c, KnownArray), 2, 0, 0);
  if (!a) return ry::primFail(c, 12, -1);
  ry::storeSlot(c, a, 0, ry::receiverOf(c, rcvr));
  ry::storeSlot(c, a, 1, ry::argumentOf(c, rcvr, 1));
  return ry::primAnswer(c, rcvr, a);
}

// Faulty: keeps the receiver in a local across the allocation.
int32_t oePairHeldAcross(VmContext* c, int32_t argc, int32_t rcvr) {
  if (argc != 1) return ry::primFail(c, 17, -1);
  ObjectRef self = ry::receiverOf(c, rcvr);
  ObjectRef a = RyAllocateObject(c, ry::knownClass(c, KnownArray), 2, 0, 0);
  if (!a) return ry::primFail(c, 12, -1);
  // Reading the old copy's header: this is where a stale reference shows.
  uint32_t size = ry::byteSizeOf(self);
  ry::storeSlot(c, a, 0, self);
  ry::storeSlot(c, a, 1, ry::makeSmallInteger(int32_t(size)));
  return ry::primAnswer(c, rcvr, a);
}

// Answers a new String of argument 1 bytes, receiver pushed across the
// allocation and popped again (the push/pop form of the rule).
int32_t oePushPop(VmContext* c, int32_t argc, int32_t rcvr) {
  int32_t n;
  if (argc != 1) return ry::primFail(c, 17, -1);
  if (!ry::integerArgument(c, ry::argumentOf(c, rcvr, 1), &n) || n < 0) return ry::primFail(c, 1, 1);
  ObjectRef self = ry::receiverOf(c, rcvr);
  ry::pushRef(c, self);
  ObjectRef s = RyAllocateObject(c, ry::knownClass(c, KnownString), uint32_t(n), 0, 0);
  self = ry::popRef(c);
  if (!s) return ry::primFail(c, 12, -1);
  if (ry::isObject(self) && ry::isByteObject(self) && ry::byteSizeOf(self) >= uint32_t(n))
    memcpy(ry::body(s), ry::body(self), size_t(n));
  return ry::primAnswer(c, rcvr, s);
}

// Stores argument 1 into slot 0 of the receiver, reported.
int32_t oeStoreRemembered(VmContext* c, int32_t, int32_t rcvr) {
  ObjectRef self = ry::receiverOf(c, rcvr);
  if (!ry::isObject(self) || !ry::isPointerObject(self) || ry::byteSizeOf(self) < 4)
    return ry::primFail(c, 1, 0);
  ry::storeSlot(c, self, 0, ry::argumentOf(c, rcvr, 1));
  return 1;
}

// Faulty: the same store without RyRememberObjectStore.
int32_t oeStoreUnreported(VmContext* c, int32_t, int32_t rcvr) {
  ObjectRef self = ry::receiverOf(c, rcvr);
  if (!ry::isObject(self) || !ry::isPointerObject(self) || ry::byteSizeOf(self) < 4)
    return ry::primFail(c, 1, 0);
  ry::slots(self)[0] = ry::argumentOf(c, rcvr, 1);
  return 1;
}

}  // extern "C"
