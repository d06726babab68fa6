// A primitive library for the binder and image-file tests (module
// "oetestprims"): a few primitives in the VM's convention.
#include <string.h>

#include "objengine.h"
#include "../layout.h"

extern "C" {

// Receiver ignored; answers the sum of its integer arguments.
int32_t oeSumArguments(VmContext* c, int32_t argc, int32_t rcvr) {
  int64_t sum = 0;
  for (int32_t k = 1; k <= argc; ++k) {
    int32_t v;
    if (RyGetI32(oe::argumentOf(c, rcvr, k), &v, c) != 0) return oe::primFail(c, 1, k);
    sum += v;
  }
  ObjectRef answer = oe::makeSmallInteger(int32_t(sum));
  if (!oe::fitsSmallInteger(sum)) {
    if (sum < 0 || sum > 0xFFFFFFFFll) return oe::primFail(c, VmErrorValueOutOfRange, -1);
    if (int32_t rc = RyMakeUnsignedInteger(uint32_t(sum), &answer, c)) return oe::primFail(c, rc, -1);
  }
  return oe::primAnswer(c, rcvr, answer);
}

// Answers the number of bytes of a byte-object argument.
int32_t oeByteCount(VmContext* c, int32_t argc, int32_t rcvr) {
  if (argc != 1) return oe::primFail(c, 17, -1);
  ObjectRef a = oe::argumentOf(c, rcvr, 1);
  if (!oe::isObject(a) || !oe::isByteObject(a)) return oe::primFail(c, 1, 1);
  return oe::primAnswer(c, rcvr, oe::makeSmallInteger(int32_t(oe::byteSizeOf(a))));
}

}  // extern "C"

// Sample primitives for the test modes: each pair does the same thing, once
// by the allocation and store rules and once breaking them.
extern "C" {

// Answers a new Array {receiver, argument 1}. Correct: the receiver and the
// argument are read from the stack again after the allocation.
int32_t oePairCorrect(VmContext* c, int32_t argc, int32_t rcvr) {
  if (argc != 1) return oe::primFail(c, 17, -1);
  ObjectRef a = RyAllocateObject(c, oe::knownClass(c, KnownArray), 2, 0, 0);
  if (!a) return oe::primFail(c, 12, -1);
  oe::storeSlot(c, a, 0, oe::receiverOf(c, rcvr));
  oe::storeSlot(c, a, 1, oe::argumentOf(c, rcvr, 1));
  return oe::primAnswer(c, rcvr, a);
}

// Faulty: keeps the receiver in a local across the allocation.
int32_t oePairHeldAcross(VmContext* c, int32_t argc, int32_t rcvr) {
  if (argc != 1) return oe::primFail(c, 17, -1);
  ObjectRef self = oe::receiverOf(c, rcvr);
  ObjectRef a = RyAllocateObject(c, oe::knownClass(c, KnownArray), 2, 0, 0);
  if (!a) return oe::primFail(c, 12, -1);
  // Reading the old copy's header: this is where a stale reference shows.
  uint32_t size = oe::byteSizeOf(self);
  oe::storeSlot(c, a, 0, self);
  oe::storeSlot(c, a, 1, oe::makeSmallInteger(int32_t(size)));
  return oe::primAnswer(c, rcvr, a);
}

// Answers a new String of argument 1 bytes, receiver pushed across the
// allocation and popped again (the push/pop form of the rule).
int32_t oePushPop(VmContext* c, int32_t argc, int32_t rcvr) {
  int32_t n;
  if (argc != 1) return oe::primFail(c, 17, -1);
  if (RyGetI32(oe::argumentOf(c, rcvr, 1), &n, c) != 0 || n < 0) return oe::primFail(c, 1, 1);
  ObjectRef self = oe::receiverOf(c, rcvr);
  oe::pushRef(c, self);
  ObjectRef s = RyAllocateObject(c, oe::knownClass(c, KnownString), uint32_t(n), 0, 0);
  self = oe::popRef(c);
  if (!s) return oe::primFail(c, 12, -1);
  if (oe::isObject(self) && oe::isByteObject(self) && oe::byteSizeOf(self) >= uint32_t(n))
    memcpy(oe::body(s), oe::body(self), size_t(n));
  return oe::primAnswer(c, rcvr, s);
}

// Stores argument 1 into slot 0 of the receiver, reported.
int32_t oeStoreRemembered(VmContext* c, int32_t, int32_t rcvr) {
  ObjectRef self = oe::receiverOf(c, rcvr);
  if (!oe::isObject(self) || !oe::isPointerObject(self) || oe::byteSizeOf(self) < 4)
    return oe::primFail(c, 1, 0);
  oe::storeSlot(c, self, 0, oe::argumentOf(c, rcvr, 1));
  return 1;
}

// Faulty: the same store without RyRememberObjectStore.
int32_t oeStoreUnreported(VmContext* c, int32_t, int32_t rcvr) {
  ObjectRef self = oe::receiverOf(c, rcvr);
  if (!oe::isObject(self) || !oe::isPointerObject(self) || oe::byteSizeOf(self) < 4)
    return oe::primFail(c, 1, 0);
  oe::slots(self)[0] = oe::argumentOf(c, rcvr, 1);
  return 1;
}

}  // extern "C"
