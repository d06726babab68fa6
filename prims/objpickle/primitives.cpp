// primitives.cpp: the seven exports of libobjpickle and the module state
// (the last result code). Every swap primitive succeeds and answers its
// result code as a SmallInteger in place of the receiver; the code is also
// kept as the last result and the culprit goes into the receiver's
// offendingObject. Nothing here lets an exception out.
#include <cstdint>

#include "common/bytes.h"
#include "swap_format.h"
#include "swapper.h"

namespace objpickle {

ObjectRef swapperSlot(ObjectRef swapper, uint32_t k) {
  return isPointers(swapper) && k < slotCount(swapper) ? ry::slotAt(swapper, k) : RY_NIL;
}

void setSwapperSlot(VmContext* context, ObjectRef swapper, uint32_t k, ObjectRef value) {
  if (isPointers(swapper) && k < slotCount(swapper)) ry::storeSlot(context, swapper, k, value);
}

bool isArray(VmContext* context, ObjectRef r) {
  return isPointers(r) && ry::classOf(r) == ry::knownClass(context, KnownArray);
}

ObjectRef elementAt(ObjectRef r, uint32_t k) {
  return isPointers(r) && k < slotCount(r) ? ry::slotAt(r, k) : RY_NIL;
}

namespace {

uint16_t lastResult = 0;

// Argument k, nil when fewer were given (the count is not checked, but what
// was not pushed is never read).
ObjectRef argument(VmContext* c, int32_t argumentCount, int32_t receiverIndex, int32_t k) {
  return k <= argumentCount ? ry::argumentOf(c, receiverIndex, k) : RY_NIL;
}

// The stream size, big-endian, into the first 4 bytes of a result object;
// only a byte or word object of at least 4 bytes receives it.
void storeSize(ObjectRef target, uint32_t size) {
  if (isNonPointer(target) && ry::byteSizeOf(target) >= 4) kov::writeBe32(ry::body(target), size);
}

int32_t finish(VmContext* c, int32_t receiverIndex, ObjectRef swapper, int32_t code, ObjectRef offending) {
  lastResult = uint16_t(code);
  setSwapperSlot(c, swapper, SlotOffendingObject, code == 0 ? RY_NIL : offending);
  return ry::primAnswer(c, receiverIndex, ry::makeSmallInteger(code));
}

int32_t runSwapOut(VmContext* c, int32_t argc, int32_t ri, SwapOutTarget target) {
  ObjectRef swapper = ry::receiverOf(c, ri);
  SwapOutRequest request{target, argument(c, argc, ri, 1), RY_NIL, RY_NIL, RY_NIL};
  if (target != SwapOutTarget::SizeOnly) {
    request.handle = argument(c, argc, ri, 2);
    request.position = argument(c, argc, ri, 3);
    request.limit = argument(c, argc, ri, 4);
  }
  ObjectRef offending = RY_NIL;
  uint32_t total = 0;
  int32_t code = swapOut(c, swapper, request, &offending, &total);
  if (code == 0)
    storeSize(swapperSlot(swapper, target == SwapOutTarget::SizeOnly ? SlotSizeResult : SlotSwapResult), total);
  return finish(c, ri, swapper, code, offending);
}

}  // namespace
}  // namespace objpickle

using namespace objpickle;

extern "C" {

__attribute__((visibility("default"))) extern const char objectSwapperVersionText[] =
    "Hux Object Swapper R3.60a";

__attribute__((visibility("default"))) int32_t RYWP_byteObjectChecksum(VmContext* c, int32_t argc,
                                                                        int32_t ri) {
  ObjectRef data = argc >= 1 ? ry::argumentOf(c, ri, 1) : RY_NIL;
  if (!isNonPointer(data)) return ry::primFail(c, VmErrorInvalidClass, 1);
  uint16_t sum = internetChecksum(ry::body(data), ry::byteSizeOf(data));
  lastResult = 0;
  setSwapperSlot(c, ry::receiverOf(c, ri), SlotOffendingObject, RY_NIL);
  return ry::primAnswer(c, ri, ry::makeSmallInteger(sum));
}

__attribute__((visibility("default"))) int32_t RYWP_objectSwapperVersion(VmContext* c, int32_t, int32_t ri) {
  return ry::primAnswer(c, ri, ry::makeSmallInteger(kSwapperVersion));
}

__attribute__((visibility("default"))) int32_t RYWP_swapOutToByteObjects(VmContext* c, int32_t argc,
                                                                          int32_t ri) {
  return runSwapOut(c, argc, ri, SwapOutTarget::ByteObjects);
}

__attribute__((visibility("default"))) int32_t RYWP_objectSwapIn(VmContext* c, int32_t, int32_t ri) {
  ObjectRef swapper = ry::receiverOf(c, ri);
  ObjectRef offending = RY_NIL, root = RY_NIL;
  int32_t code = swapIn(c, swapper, &offending, &root);
  if (code == 0) setSwapperSlot(c, swapper, SlotSwapResult, root);
  return finish(c, ri, swapper, code, offending);
}

__attribute__((visibility("default"))) int32_t RYWP_objectSwappedTotalSize(VmContext* c, int32_t argc,
                                                                            int32_t ri) {
  return runSwapOut(c, argc, ri, SwapOutTarget::SizeOnly);
}

__attribute__((visibility("default"))) int32_t RYWP_objectSwappedLastError(VmContext* c, int32_t, int32_t ri) {
  return ry::primAnswer(c, ri, ry::makeSmallInteger(lastResult));
}

__attribute__((visibility("default"))) int32_t RYWP_objectSwapOut(VmContext* c, int32_t argc, int32_t ri) {
  return runSwapOut(c, argc, ri, SwapOutTarget::File);
}

}  // extern "C"
