// imgtrim.h: the exports of libimgtrim.so, the packaging rewrites of
// compiled methods. All six are primitives (VM convention: context, argument
// count, receiver index; the count is not checked).
//
//   RyByteCodeArrayEbcdicFix   receiver bytecode array -> receiver, Character
//                              operands of 65/66/67 converted to EBCDIC
//   RyMakeAssociationConstant  (k, bytecodes) -> whether the code stores into literal k
//   RyMakeAssociationGlobal    (k, bytecodes) -> whether an instruction was rewritten
//   RyMakeIvarIndirect         (k, bytecodes) -> whether an instruction was rewritten
//   RyRemoveInstanceVariable   (k, bytecodes) -> true
//   RyUnsentSymbolLiterals     receiver compiled method -> Array of its literals,
//                              those the code sends as selectors replaced by nil
#pragma once
#include <stdint.h>

#include "objengine.h"

#define IMGTRIM_EXPORT __attribute__((visibility("default")))

extern "C" {
IMGTRIM_EXPORT int32_t RyByteCodeArrayEbcdicFix(VmContext* context, int32_t argumentCount,
                                                int32_t receiverIndex);
IMGTRIM_EXPORT int32_t RyMakeAssociationConstant(VmContext* context, int32_t argumentCount,
                                                 int32_t receiverIndex);
IMGTRIM_EXPORT int32_t RyMakeAssociationGlobal(VmContext* context, int32_t argumentCount,
                                               int32_t receiverIndex);
IMGTRIM_EXPORT int32_t RyMakeIvarIndirect(VmContext* context, int32_t argumentCount,
                                          int32_t receiverIndex);
IMGTRIM_EXPORT int32_t RyRemoveInstanceVariable(VmContext* context, int32_t argumentCount,
                                                int32_t receiverIndex);
IMGTRIM_EXPORT int32_t RyUnsentSymbolLiterals(VmContext* context, int32_t argumentCount,
                                              int32_t receiverIndex);
}
