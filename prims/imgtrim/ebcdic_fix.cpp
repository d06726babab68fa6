// ebcdic_fix.cpp: RyByteCodeArrayEbcdicFix, converting the Character
// literals of a bytecode array to EBCDIC for hosts that use it.
//
// A Character operand is n * 16 + 6. Opcode 65 holds one in a byte (codes
// 0 to 15); 66 and 67 in 16 bits at +1 and +2 (codes 0 to 255, so the
// value is below 4096). Each becomes E[n] * 16 + 6, E being charxlat's
// asciiToEbcdicTable; in the byte form only the low 8 bits survive (an
// EBCDIC value of 16 or more does not fit there). Operands that are not
// Characters are left alone.
//
// The receiver must be a byte object: rewriting the reference words of a
// pointer object as if they were opcodes would corrupt the heap.
#include "bytecode.h"
#include "charxlat.h"
#include "imgtrim.h"
#include "vmprim.h"

using namespace imgtrim;

extern "C" int32_t RyByteCodeArrayEbcdicFix(VmContext* context, int32_t, int32_t receiverIndex) {
  ObjectRef receiver = ry::receiverOf(context, receiverIndex);
  if (!ry::isObject(receiver) || !ry::isByteObject(receiver))
    return ry::primFail(context, VmErrorInvalidClass, 0);
  const uint8_t* e = asciiToEbcdicTable();
  forEachInstruction(ry::body(receiver), ry::byteSizeOf(receiver), [&](uint8_t* p, uint8_t op) {
    if (op == 65) {
      uint32_t v = p[1];
      if ((v & 0xF) == 6) p[1] = uint8_t(e[v >> 4] * 16 + 6);
    } else if (op == 66 || op == 67) {
      uint32_t form = op - 65u;
      uint32_t v = readOperand(p, form);
      if ((v & 0xF) == 6 && v < 4096) writeOperand(p, form, e[v >> 4] * 16u + 6);
    }
  });
  return ry::primAnswer(context, receiverIndex, receiver);
}
