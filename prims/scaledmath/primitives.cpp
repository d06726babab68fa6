// primitives.cpp: the eight scaled-decimal primitives: reading the
// operands from the stack, the failure codes and culprits, and the answer.
//
// Operands are read in place before anything is allocated, so the only
// allocation of an operation is its answer, made last: no reference has to
// survive it, and a failed allocation leaves the stack and the heap as they
// were. A SmallInteger argument is converted to a local record at scale 0,
// as ClassFromInt would build it.
#include "scaledmath.h"

#include <string.h>

#include "decimal_ops.h"
#include "digit_word.h"
#include "vmprim.h"

using namespace scaledmath;

namespace {

constexpr uint32_t BodySize = sizeof(PackedDecimal);
constexpr uint32_t LineaSize = 24;  // 12 16-bit words

// A scaled-decimal object: a byte body holding at least a packedDecimal.
bool isNumberObject(ObjectRef r) {
  return ry::isObject(r) && ry::isByteObject(r) && ry::byteSizeOf(r) >= BodySize;
}

// The body of a number object, read in place (the operations read their
// operands before anything is allocated).
const PackedDecimal& numberOf(ObjectRef r) {
  return *reinterpret_cast<const PackedDecimal*>(ry::body(r));
}

// A new instance of cls for an answer, in *result; false after recording
// the failure.
bool newNumber(VmContext* c, ObjectRef cls, ObjectRef* result) {
  *result = RyAllocateObject(c, cls, BodySize, 0, 0);
  if (*result == 0) return ry::primFail(c, VmErrorNoMemory, -1), false;
  // A receiver that is not a byte class would get 18 reference slots here;
  // writing digits into them would corrupt the heap. (What the allocation
  // answers, when not 0, is an object: its tag needs no test.)
  if (!ry::isByteObject(*result) || ry::byteSizeOf(*result) < BodySize)
    return ry::primFail(c, VmErrorInvalidClass, 0), false;
  return true;
}

// A new instance of cls holding value, answered in the receiver's slot.
int32_t answerNew(VmContext* c, int32_t receiverIndex, ObjectRef cls, const PackedDecimal& value) {
  ObjectRef result;
  if (!newNumber(c, cls, &result)) return 0;
  copyNumber(ry::body(result), value);
  return ry::primAnswer(c, receiverIndex, result);
}

// Common steps of the instance side: argument count, receiver, argument
// (converted into `converted` when a SmallInteger). Answers null after
// recording a failure, else the receiver's body with *y the argument's.
const PackedDecimal* readOperands(VmContext* c, int32_t argumentCount, int32_t receiverIndex,
                                  const PackedDecimal** y, PackedDecimal& converted) {
  if (argumentCount != 1) return ry::primFail(c, VmErrorArgumentCount, 1), nullptr;
  ObjectRef receiver = ry::receiverOf(c, receiverIndex);
  if (!isNumberObject(receiver)) return ry::primFail(c, VmErrorInvalidClass, 0), nullptr;
  ObjectRef argument = ry::argumentOf(c, receiverIndex, 1);
  if (ry::isSmallInteger(argument)) {
    decimalFromInteger(ry::smallIntegerValue(argument), converted);
    *y = &converted;
    return &numberOf(receiver);
  }
  if (!ry::isObject(argument) || ry::classOf(argument) != ry::classOf(receiver) ||
      !isNumberObject(argument))
    return ry::primFail(c, VmErrorInvalidClass, 1), nullptr;
  *y = &numberOf(argument);
  return &numberOf(receiver);
}

int32_t failFor(VmContext* c, DecimalStatus status) {
  if (status == DecimalDivideByZero) return ry::primFail(c, VmErrorDivideByZero, 1);
  return ry::primFail(c, VmErrorUnlisted, -1);
}

enum class Arithmetic { Plus, Minus, Multiply, Divide };

// One body per operation (inlined into each export).
template <Arithmetic op>
inline int32_t arithmetic(VmContext* c, int32_t argumentCount, int32_t receiverIndex) {
  PackedDecimal converted, z;
  const PackedDecimal* y;
  const PackedDecimal* x = readOperands(c, argumentCount, receiverIndex, &y, converted);
  if (!x) return 0;
  DecimalStatus status;
  switch (op) {
    case Arithmetic::Plus: status = decimalAdd(*x, *y, false, z); break;
    case Arithmetic::Minus: status = decimalAdd(*x, *y, true, z); break;
    case Arithmetic::Multiply: status = decimalMultiply(*x, *y, z); break;
    default: status = decimalDivide(*x, *y, z); break;
  }
  if (status != DecimalDone) return failFor(c, status);
  return answerNew(c, receiverIndex, ry::classOf(ry::receiverOf(c, receiverIndex)), z);
}

inline int32_t comparison(VmContext* c, int32_t argumentCount, int32_t receiverIndex, int wanted) {
  PackedDecimal converted;
  const PackedDecimal* y;
  const PackedDecimal* x = readOperands(c, argumentCount, receiverIndex, &y, converted);
  if (!x) return 0;
  int order = 0;
  DecimalStatus status = decimalCompare(*x, *y, order);
  if (status != DecimalDone) return failFor(c, status);
  return ry::primAnswer(c, receiverIndex, ry::makeBoolean(order == wanted));
}

// The answer of ClassFromInt: the argument (a SmallInteger, which nothing
// moves, read again after the allocation) at scale 0, written straight into
// the new number `result` (bytes 0..7 stay 0 as allocated; scale and
// precision go in one 16-bit store, so that a 16-bit read of the pair soon
// after is served by it). Made after the allocation, its work needs no
// registers saved across the call.
inline int32_t answerSmallInteger(VmContext* c, int32_t receiverIndex, ObjectRef result) {
  // (The receiver's slot is found once: the argument lies next to it.)
  ObjectRef* slot = &c->stackPointer[receiverIndex];
  SmallDecimal value = smallDecimal(ry::smallIntegerValue(slot[-1]));
  uint8_t* body = ry::body(result);
  memcpy(body + 8, &value.low, 8);
  memcpy(body + 16, &value.tail, 2);
  *slot = result;
  return 1;
}

// The class side's receiver must at least be a pointer object (a class);
// whether it makes byte instances is checked on the instance it makes.
bool isClassObject(ObjectRef r) { return ry::isObject(r) && ry::isPointerObject(r); }

}  // namespace

extern "C" {

int32_t VMprScaledDecimalPlus(VmContext* c, int32_t argumentCount, int32_t receiverIndex) {
  return arithmetic<Arithmetic::Plus>(c, argumentCount, receiverIndex);
}

int32_t VMprScaledDecimalMinus(VmContext* c, int32_t argumentCount, int32_t receiverIndex) {
  return arithmetic<Arithmetic::Minus>(c, argumentCount, receiverIndex);
}

int32_t VMprScaledDecimalMultiply(VmContext* c, int32_t argumentCount, int32_t receiverIndex) {
  return arithmetic<Arithmetic::Multiply>(c, argumentCount, receiverIndex);
}

int32_t VMprScaledDecimalDivide(VmContext* c, int32_t argumentCount, int32_t receiverIndex) {
  return arithmetic<Arithmetic::Divide>(c, argumentCount, receiverIndex);
}

int32_t VMprScaledDecimalEquals(VmContext* c, int32_t argumentCount, int32_t receiverIndex) {
  return comparison(c, argumentCount, receiverIndex, 0);
}

int32_t VMprScaledDecimalLessThan(VmContext* c, int32_t argumentCount, int32_t receiverIndex) {
  return comparison(c, argumentCount, receiverIndex, 2);
}

int32_t VMprScaledDecimalClassFromInt(VmContext* c, int32_t argumentCount, int32_t receiverIndex) {
  // Any count of one or more is taken (the first argument is read); with
  // none there is no argument slot to read.
  if (argumentCount < 1) return ry::primFail(c, VmErrorArgumentCount, 1);
  ObjectRef argument = ry::argumentOf(c, receiverIndex, 1);
  if (!ry::isSmallInteger(argument)) return ry::primFail(c, VmErrorInvalidClass, 1);
  ObjectRef cls = ry::receiverOf(c, receiverIndex);
  if (!isClassObject(cls)) return ry::primFail(c, VmErrorInvalidClass, 0);
  // Only the context and the index live across the allocation.
  ObjectRef result;
  if (!newNumber(c, cls, &result)) return 0;
  return answerSmallInteger(c, receiverIndex, result);
}

int32_t VMprScaledDecimalConvertLineaToPacked(VmContext* c, int32_t argumentCount,
                                              int32_t receiverIndex) {
  if (argumentCount != 1) return ry::primFail(c, VmErrorArgumentCount, -1);
  ObjectRef cls = ry::receiverOf(c, receiverIndex);
  if (!isClassObject(cls)) return ry::primFail(c, VmErrorInvalidClass, 0);
  // The record is read as 12 machine-order words: any non-pointer body of
  // at least 24 bytes; anything else would be read out of bounds.
  ObjectRef argument = ry::argumentOf(c, receiverIndex, 1);
  if (!ry::isObject(argument) || ry::isPointerObject(argument) ||
      ry::byteSizeOf(argument) < LineaSize)
    return ry::primFail(c, VmErrorInvalidClass, 1);
  uint16_t words[12];
  memcpy(words, ry::body(argument), LineaSize);
  PackedDecimal value;
  lineaToPacked(words, value);
  return answerNew(c, receiverIndex, cls, value);
}

}  // extern "C"
