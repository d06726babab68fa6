// rewrites.cpp: the four primitives that rewrite literal and instance
// variable accesses of one bytecode array in place, for packaging.
//
// Every rewrite exchanges an opcode for one of the same length and layout
// (31 -> 37, 19 -> 146, 157 -> 183, 34 -> 149, ...), so the instruction
// stream keeps its shape and one walk sees every instruction once.
//
// Arguments (all four): argument 1 the index k, a SmallInteger (else 1/1);
// argument 2 the bytecode array, a byte object (else 1/2); for the three
// access rewrites k <= 0 fails 2/1. Checks run in that order.
#include "bytecode.h"
#include "imgtrim.h"
#include "vmprim.h"

using namespace imgtrim;

namespace {

struct RewriteArguments {
  int64_t index = 0;
  uint8_t* body = nullptr;
  uint32_t byteSize = 0;
};

bool readArguments(VmContext* context, int32_t receiverIndex, bool indexMustBePositive,
                   RewriteArguments* out) {
  ObjectRef index = ry::argumentOf(context, receiverIndex, 1);
  ObjectRef bytecodes = ry::argumentOf(context, receiverIndex, 2);
  if (!ry::isSmallInteger(index)) return ry::primFail(context, VmErrorInvalidClass, 1);
  if (!ry::isObject(bytecodes) || !ry::isByteObject(bytecodes))
    return ry::primFail(context, VmErrorInvalidClass, 2);
  out->index = ry::smallIntegerValue(index);
  if (indexMustBePositive && out->index <= 0)
    return ry::primFail(context, VmErrorIndexOutOfRange, 1);
  out->body = ry::body(bytecodes);
  out->byteSize = ry::byteSizeOf(bytecodes);
  return true;
}

// Exchanges the opcode of the instruction at p.
inline void rewriteOpcode(uint8_t* p, uint32_t opcode, bool* rewritten) {
  p[0] = uint8_t(opcode);
  *rewritten = true;
}

}  // namespace

extern "C" {

// Literal k becomes a constant: its pushes (31-33) become constant pushes
// (37-39). Answers whether the code also stores into it (19-21), in which
// case the literal was not constant after all and the caller undoes it.
int32_t RyMakeAssociationConstant(VmContext* context, int32_t, int32_t receiverIndex) {
  RewriteArguments a;
  if (!readArguments(context, receiverIndex, true, &a)) return 0;
  const int64_t target = literalOperand(a.index);
  bool stored = false;
  forEachInstruction(a.body, a.byteSize, [&](uint8_t* p, uint8_t op) {
    if (int32_t f = formIn(op, 31); f >= 0) {
      if (readOperand(p, f) == target) p[0] = uint8_t(37 + f);
    } else if (int32_t g = formIn(op, 19); g >= 0) {
      if (readOperand(p, g) == target) stored = true;
    }
  });
  return ry::primAnswer(context, receiverIndex, ry::makeBoolean(stored));
}

// Literal k becomes a direct global: pushes 31-33 -> 143-145, stores
// 19-21 -> 146-148, and the two-operand forms 157-165 -> 183-191 when
// either operand names it.
int32_t RyMakeAssociationGlobal(VmContext* context, int32_t, int32_t receiverIndex) {
  RewriteArguments a;
  if (!readArguments(context, receiverIndex, true, &a)) return 0;
  const int64_t target = literalOperand(a.index);
  bool rewritten = false;
  forEachInstruction(a.body, a.byteSize, [&](uint8_t* p, uint8_t op) {
    if (int32_t f = formIn(op, 31); f >= 0) {
      if (readOperand(p, f) == target) rewriteOpcode(p, 143 + f, &rewritten);
    } else if (int32_t g = formIn(op, 19); g >= 0) {
      if (readOperand(p, g) == target) rewriteOpcode(p, 146 + g, &rewritten);
    } else if (op >= 157 && op <= 165) {
      uint32_t form = (op - 157) % 3;
      if (readOperand(p, form) == target || readSecondOperand(p, form) == target) {
        rewriteOpcode(p, op + 26u, &rewritten);
      }
    }
  });
  return ry::primAnswer(context, receiverIndex, ry::makeBoolean(rewritten));
}

// Instance variable k becomes indirect: pushes 34-36 -> 149-151, stores
// 22-24 -> 152-154. When anything changed and header byte 2 holds 132 or
// 133 (a method that answers the variable directly), header byte 2 takes
// the value of header byte 3, so the method runs its code instead.
int32_t RyMakeIvarIndirect(VmContext* context, int32_t, int32_t receiverIndex) {
  RewriteArguments a;
  if (!readArguments(context, receiverIndex, true, &a)) return 0;
  const int64_t target = variableOperand(a.index);
  bool rewritten = false;
  forEachInstruction(a.body, a.byteSize, [&](uint8_t* p, uint8_t op) {
    if (int32_t f = formIn(op, 34); f >= 0) {
      if (readOperand(p, f) == target) rewriteOpcode(p, 149 + f, &rewritten);
    } else if (int32_t g = formIn(op, 22); g >= 0) {
      if (readOperand(p, g) == target) rewriteOpcode(p, 152 + g, &rewritten);
    }
  });
  // A rewrite implies a whole instruction after the header, so bytes 2 and 3 exist.
  if (rewritten && (a.body[2] == 132 || a.body[2] == 133)) a.body[2] = a.body[3];
  return ry::primAnswer(context, receiverIndex, ry::makeBoolean(rewritten));
}

// Instance variable k is gone: every variable operand above it (direct and
// indirect pushes and stores, 22-24, 34-36, 149-151, 152-154) moves down
// by one variable. k is not range-checked.
int32_t RyRemoveInstanceVariable(VmContext* context, int32_t, int32_t receiverIndex) {
  RewriteArguments a;
  if (!readArguments(context, receiverIndex, false, &a)) return 0;
  const int64_t limit = variableOperand(a.index);
  static const uint8_t kFamilies[] = {22, 34, 149, 152};
  forEachInstruction(a.body, a.byteSize, [&](uint8_t* p, uint8_t op) {
    for (uint8_t first : kFamilies) {
      int32_t f = formIn(op, first);
      if (f < 0) continue;
      uint32_t v = readOperand(p, f);
      if (v > limit) writeOperand(p, f, v - 4);
      return;
    }
  });
  return ry::primAnswer(context, receiverIndex, RY_TRUE);
}

}  // extern "C"
