// heapcheck.cpp: the exports of the heap verifier. RyVerifyImage runs the
// whole check in its fixed order (stack fill, roots, remembered set,
// segment walks) between "{VI:" and "}"; the primitives run it, the walks
// alone, or the roots alone, and answer nil. They take no arguments and do
// not check the count. The heap must not change while they run: they
// allocate nothing and send nothing.
#include "heapcheck.h"

#include "verifier.h"
#include "vmprim.h"

using namespace heapcheck;

extern "C" {

int32_t RyVerifyImage(VmContext* context) {
  RyPrintf("{VI:");
  if (context && context->imageRecord) {
    SegmentTable table = segmentTable(context);
    fillUnusedStacks(context);
    verifyVMSlots(context, table);
    verifyRememberedSet(context, table);
    verifyMemorySpaces(table);
  }
  RyPrintf("}");
  return 0;
}

int32_t VMprRyVerifyImage(VmContext* context, int32_t, int32_t receiverIndex) {
  RyVerifyImage(context);
  return ry::primAnswer(context, receiverIndex, RY_NIL);
}

int32_t VMprRyVerifyMemorySpaces(VmContext* context, int32_t, int32_t receiverIndex) {
  verifyMemorySpaces(segmentTable(context));
  return ry::primAnswer(context, receiverIndex, RY_NIL);
}

int32_t VMprRyVerifyVMSlots(VmContext* context, int32_t, int32_t receiverIndex) {
  verifyVMSlots(context, segmentTable(context));
  return ry::primAnswer(context, receiverIndex, RY_NIL);
}

}  // extern "C"
