// translate.cpp: kovTranslate and kovTranslateInPlace, translation of a
// Character, a byte string or a 16-bit string through a 256-entry table
// held in slot 0 of the receiver.
//
// Only bytes and 16-bit units are written (never references), so no store
// has to be reported. kovTranslate writes a ReadOnly argument into a fresh
// copy; the copy is the only allocation, and the receiver, the argument and
// the table are read from the stack again after it.
#include <string.h>

#include "miscprim.h"
#include "vmprim.h"

namespace {

constexpr uint32_t TableSize = 256;

// The table: not a byte or 16-bit body, at least 256 elements.
bool isTable(ObjectRef t) {
  if (!ry::isObject(t)) return false;
  uint32_t f = ry::formatOf(t);
  return f != FormatBytes && f != FormatWords16 && ry::elementCount(t) >= TableSize;
}

// The code a table element gives (elements that are no Characters give
// whatever their word holds above the tag bits).
inline uint32_t codeOf(ObjectRef element) { return ry::characterValue(element); }

void translateBody(ObjectRef table, ObjectRef source, ObjectRef target) {
  const ObjectRef* entries = ry::slots(table);
  if (ry::formatOf(source) == FormatBytes) {
    const uint8_t* in = ry::body(source);
    uint8_t* out = ry::body(target);
    for (uint32_t i = 0, n = ry::byteSizeOf(source); i < n; ++i)
      out[i] = uint8_t(codeOf(entries[in[i]]));
  } else {
    const uint16_t* in = ry::units16(source);
    uint16_t* out = ry::units16(target);
    for (uint32_t i = 0, n = ry::byteSizeOf(source) / 2; i < n; ++i)
      out[i] = in[i] < TableSize ? uint16_t(codeOf(entries[in[i]])) : in[i];
  }
}

enum class Mode { CopyReadOnly, InPlace };

int32_t translate(VmContext* c, int32_t argumentCount, int32_t receiverIndex, Mode mode) {
  if (argumentCount != 1) return ry::primFail(c, VmErrorArgumentCount, -1);
  ObjectRef argument = ry::argumentOf(c, receiverIndex, 1);
  if (argument == RY_NIL) return ry::primAnswer(c, receiverIndex, argument);
  // The table holder must have a slot 0 to read.
  ObjectRef holder = ry::receiverOf(c, receiverIndex);
  if (!ry::isObject(holder) || !ry::isPointerObject(holder) || ry::byteSizeOf(holder) < 4)
    return ry::primFail(c, VmErrorInvalidClass, 0);
  ObjectRef table = ry::slotAt(holder, 0);
  if (table == RY_NIL) return ry::primAnswer(c, receiverIndex, argument);
  if (!isTable(table)) return ry::primFail(c, VmErrorInvalidClass, 0);
  if (ry::isCharacter(argument))
    return ry::primAnswer(c, receiverIndex, ry::slotAt(table, ry::characterValue(argument) & 0xFF));
  if (!ry::isObject(argument)) return ry::primFail(c, VmErrorInvalidClass, 1);
  // The body kind is checked before anything is allocated for it.
  uint32_t format = ry::formatOf(argument);
  if (format != FormatBytes && format != FormatWords16)
    return ry::primFail(c, VmErrorInvalidClass, 1);
  ObjectRef target = argument;
  if (ry::isReadOnly(argument)) {
    // ReadOnly objects are never written in place (a ROM object may lie in
    // memory that cannot be written): translating in place refuses them.
    if (mode == Mode::InPlace) return ry::primFail(c, VmErrorInvalidClass, 1);
    target = RyAllocateObject(c, ry::classOf(argument), ry::elementCount(argument), 0, 0);
    if (target == 0) return ry::primFail(c, VmErrorNoMemory, -1);
    argument = ry::argumentOf(c, receiverIndex, 1);
    table = ry::slotAt(ry::receiverOf(c, receiverIndex), 0);
    // A class whose instances do not have the argument's shape would be
    // written past their end.
    if (ry::formatOf(target) != format || ry::byteSizeOf(target) < ry::byteSizeOf(argument))
      return ry::primFail(c, VmErrorInvalidClass, 1);
  }
  translateBody(table, argument, target);
  return ry::primAnswer(c, receiverIndex, target);
}

}  // namespace

extern "C" {

int32_t kovTranslate(VmContext* c, int32_t argumentCount, int32_t receiverIndex) {
  return translate(c, argumentCount, receiverIndex, Mode::CopyReadOnly);
}

int32_t kovTranslateInPlace(VmContext* c, int32_t argumentCount, int32_t receiverIndex) {
  return translate(c, argumentCount, receiverIndex, Mode::InPlace);
}

}  // extern "C"
