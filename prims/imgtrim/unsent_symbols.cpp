// unsent_symbols.cpp: RyUnsentSymbolLiterals, the literals of a compiled
// method that its code never sends.
//
// A compiled method keeps its bytecode array in slot 0 and its literals in
// its indexed slots (literal k is indexed slot k - 1). The answer is a new
// Array of the literals in which each literal used as a send selector is
// nil: the operand of 77-79, 86-88, 92-94 and 98-103, the second operand of
// 157-165, and literals 1 to 4 for 135-138 and 139-142.
//
// The Array is allocated before anything else is read, and the receiver is
// read again from the stack after it (the allocation may move objects). A
// selector operand that names no literal of this method (beyond the literal
// count, or not of the form 4k + 24) is ignored: it must never index past
// the new Array.
#include "bytecode.h"
#include "imgtrim.h"
#include "vmprim.h"

using namespace imgtrim;

namespace {

// The literal (from 1) an instruction sends, or 0 when it sends none.
int64_t sentLiteral(const uint8_t* p, uint8_t op) {
  if (op >= 98 && op <= 103) return literalIndexOf(p[1]);
  if (op >= 135 && op <= 138) return op - 134;
  if (op >= 139 && op <= 142) return op - 138;
  if (op >= 157 && op <= 165) return literalIndexOf(readSecondOperand(p, (op - 157) % 3));
  static const uint8_t kSendFamilies[] = {77, 86, 92};
  for (uint8_t first : kSendFamilies) {
    int32_t f = formIn(op, first);
    if (f >= 0) return literalIndexOf(readOperand(p, uint32_t(f)));
  }
  return 0;
}

// A receiver this primitive can read: a pointer object whose slot 0 is a
// byte object (its bytecodes).
bool isCompiledMethodShape(ObjectRef r) {
  if (!ry::isObject(r) || !ry::isPointerObject(r) || ry::elementCount(r) < 1) return false;
  ObjectRef bytecodes = ry::slotAt(r, 0);
  return ry::isObject(bytecodes) && ry::isByteObject(bytecodes);
}

}  // namespace

extern "C" int32_t RyUnsentSymbolLiterals(VmContext* context, int32_t, int32_t receiverIndex) {
  ObjectRef method = ry::receiverOf(context, receiverIndex);
  if (!isCompiledMethodShape(method)) return ry::primFail(context, VmErrorInvalidClass, 0);
  uint32_t literalCount = RyBasicSize(method);
  ObjectRef literals =
      RyAllocateObject(context, ry::knownClass(context, KnownArray), literalCount, 0, 0);
  if (!literals) return ry::primFail(context, VmErrorNoMemory, -1);
  method = ry::receiverOf(context, receiverIndex);

  // The indexed slots follow the named ones: the first literal is the
  // slot after the last named slot.
  const uint32_t firstLiteral = ry::elementCount(method) - literalCount;
  for (uint32_t i = 0; i < literalCount; ++i)
    ry::storeSlot(context, literals, i, ry::slotAt(method, firstLiteral + i));

  ObjectRef bytecodes = ry::slotAt(method, 0);
  forEachInstruction(ry::body(bytecodes), ry::byteSizeOf(bytecodes), [&](uint8_t* p, uint8_t op) {
    int64_t k = sentLiteral(p, op);
    if (k >= 1 && k <= literalCount) ry::storeSlot(context, literals, uint32_t(k - 1), RY_NIL);
  });
  return ry::primAnswer(context, receiverIndex, literals);
}
