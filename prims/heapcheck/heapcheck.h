// heapcheck.h: the exports of libheapcheck.so, the heap verifier.
//
// RyVerifyImage is a plain function taking the VM context; the three
// VMprRy... functions are primitives in the VM's convention (no arguments,
// the count is not checked, answer nil). Findings are written to the VM
// console through RyPrintf; nothing is kept between calls.
#pragma once
#include <stdint.h>

#include "objengine.h"

#define HEAPCHECK_EXPORT __attribute__((visibility("default")))

extern "C" {
// The whole check, framed by "{VI:" and "}": fills the unused stack words,
// checks the roots, the remembered set (repairing unremembered old
// objects) and every memory segment. Answers 0.
HEAPCHECK_EXPORT int32_t RyVerifyImage(VmContext* context);
// RyVerifyImage as a primitive.
HEAPCHECK_EXPORT int32_t VMprRyVerifyImage(VmContext* context, int32_t argumentCount,
                                           int32_t receiverIndex);
// Only the segment walks.
HEAPCHECK_EXPORT int32_t VMprRyVerifyMemorySpaces(VmContext* context, int32_t argumentCount,
                                                  int32_t receiverIndex);
// Only the context and stack roots.
HEAPCHECK_EXPORT int32_t VMprRyVerifyVMSlots(VmContext* context, int32_t argumentCount,
                                             int32_t receiverIndex);
}
