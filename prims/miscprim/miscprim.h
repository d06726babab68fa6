// miscprim.h: the exports of libmiscprim.so. Primitives (VM convention):
// kovTranslate, kovTranslateInPlace, bytesHash32, intHash32, kovVersion.
// Plain call-out functions (arguments by value, 32-bit result, no VM
// context): kovSleep, kovWinCpTranslateString. Data: Copyright.
#pragma once
#include <stdint.h>

#include "objengine.h"

#define MISCPRIM_EXPORT __attribute__((visibility("default")))

extern "C" {
MISCPRIM_EXPORT int32_t kovTranslate(VmContext* context, int32_t argumentCount,
                                     int32_t receiverIndex);
MISCPRIM_EXPORT int32_t kovTranslateInPlace(VmContext* context, int32_t argumentCount,
                                            int32_t receiverIndex);
MISCPRIM_EXPORT int32_t bytesHash32(VmContext* context, int32_t argumentCount,
                                    int32_t receiverIndex);
MISCPRIM_EXPORT int32_t intHash32(VmContext* context, int32_t argumentCount,
                                  int32_t receiverIndex);
MISCPRIM_EXPORT int32_t kovVersion(VmContext* context, int32_t argumentCount,
                                   int32_t receiverIndex);

// Sleeps the calling thread for `milliseconds` (0 yields) and answers it.
MISCPRIM_EXPORT uint32_t kovSleep(uint32_t milliseconds);
// Translates the NUL-terminated source from one code page to another into
// target (at most targetSize bytes, terminator included); answers 1 when the
// whole text was translated, else 0.
MISCPRIM_EXPORT uint32_t kovWinCpTranslateString(uint32_t anchorBlock, uint32_t sourceCodePage,
                                                 const char* source, uint32_t targetCodePage,
                                                 uint32_t targetSize, char* target);

// The product notice, zero-terminated.
MISCPRIM_EXPORT extern const char Copyright[];
}
