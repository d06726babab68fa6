// vmprim.h: helpers every primitive library uses on the object model of
// objengine.h: tag tests, header and slot access, element counts, the
// integer-argument rule, push and pop for the allocation rule, primitive
// success and failure.
//
// The calling convention: a primitive gets (context, argument count,
// receiver index); the receiver is stackPointer[receiverIndex] and argument
// k is stackPointer[receiverIndex - k]. Success stores the answer into the
// receiver's slot and answers 1 with stackPointer as it came; failure
// stores the code and the culprit and answers 0.
//
// Allocation rule: RyAllocateObject and RyMakeUnsignedInteger may move
// objects. Push what you need afterwards, make the call, pop in reverse
// order, and read the receiver and arguments from the stack again. Report
// every reference stored into an existing object (storeSlot does).
#pragma once
#include <stdint.h>
#include <string.h>

#include "objengine.h"

namespace ry {

// ---- tags -----------------------------------------------------------------

inline bool isSmallInteger(ObjectRef r) { return (r & 1u) != 0; }
inline bool isCharacter(ObjectRef r) { return (r & 0xFu) == 6u; }
inline bool isConstant(ObjectRef r) { return r == RY_NIL || r == RY_TRUE || r == RY_FALSE; }
// A reference to a heap object (low two bits 0, not 0, not a constant).
inline bool isObject(ObjectRef r) { return (r & 3u) == 0 && r != 0; }
inline bool isImmediate(ObjectRef r) { return !isObject(r); }

constexpr int32_t SmallIntegerMin = -(1 << 30);
constexpr int32_t SmallIntegerMax = (1 << 30) - 1;
inline bool fitsSmallInteger(int64_t v) { return v >= SmallIntegerMin && v <= SmallIntegerMax; }
inline int32_t smallIntegerValue(ObjectRef r) { return int32_t(r) >> 1; }
// v must fit (fitsSmallInteger).
inline ObjectRef makeSmallInteger(int32_t v) { return ObjectRef((uint32_t(v) << 1) | 1u); }
inline uint32_t characterValue(ObjectRef r) { return r >> 4; }
inline ObjectRef makeCharacter(uint32_t code) { return ObjectRef(((code & 0xFFFFu) << 4) | 6u); }
inline ObjectRef makeBoolean(bool b) { return b ? RY_TRUE : RY_FALSE; }

// ---- headers and bodies ---------------------------------------------------

inline ObjectHeader* header(ObjectRef r) {
  return reinterpret_cast<ObjectHeader*>(uintptr_t(r));
}
inline ObjectRef refOf(const void* headerAddress) {
  return ObjectRef(uintptr_t(headerAddress));
}
inline uint8_t* body(ObjectRef r) { return reinterpret_cast<uint8_t*>(uintptr_t(r) + 12); }
inline ObjectRef* slots(ObjectRef r) { return reinterpret_cast<ObjectRef*>(uintptr_t(r) + 12); }
inline uint16_t* units16(ObjectRef r) { return reinterpret_cast<uint16_t*>(uintptr_t(r) + 12); }
inline uint32_t* units32(ObjectRef r) { return reinterpret_cast<uint32_t*>(uintptr_t(r) + 12); }

inline uint32_t flagsOf(ObjectRef r) { return header(r)->flags; }
inline uint32_t formatOf(ObjectRef r) { return header(r)->flags & Format; }
inline uint32_t byteSizeOf(ObjectRef r) { return header(r)->byteSize; }
inline ObjectRef classOf(ObjectRef r) { return header(r)->classPointer; }
inline bool isIndexable(ObjectRef r) { return (header(r)->flags & Indexable) != 0; }
inline bool isPointerObject(ObjectRef r) { return formatOf(r) == FormatPointers; }
inline bool isByteObject(ObjectRef r) { return formatOf(r) == FormatBytes; }
inline bool isOld(ObjectRef r) { return (header(r)->flags & Old) != 0; }
inline bool isReadOnly(ObjectRef r) { return (header(r)->flags & ReadOnly) != 0; }
inline uint32_t hashOf(ObjectRef r) { return (header(r)->flags & UpperBits) >> RY_HASH_SHIFT; }

// Element count by format: bytes, 16-bit units, or words (slots and 32-bit).
inline uint32_t elementCountFor(uint32_t flags, uint32_t byteSize) {
  switch (flags & Format) {
    case FormatBytes: return byteSize;
    case FormatWords16: return byteSize / 2;
    default: return byteSize / 4;
  }
}
inline uint32_t elementCount(ObjectRef r) {
  return elementCountFor(header(r)->flags, header(r)->byteSize);
}
// Bytes an object with this body size occupies in its segment.
inline uint32_t footprint(uint32_t byteSize) { return (byteSize + 15u) & ~3u; }
inline ObjectRef nextObject(ObjectRef r) { return r + footprint(header(r)->byteSize); }

// Slot k (from 0) of a pointer object. No bound check.
inline ObjectRef slotAt(ObjectRef r, uint32_t k) { return slots(r)[k]; }

// Stores a reference into slot k of an existing object and reports it.
inline void storeSlot(VmContext* context, ObjectRef target, uint32_t k, ObjectRef value) {
  slots(target)[k] = value;
  RyRememberObjectStore(context, target, value);
}

// ---- classes and known objects --------------------------------------------

// The class held by the binding in known-object slot `slot`.
inline ObjectRef knownClass(VmContext* context, uint32_t slot) {
  ObjectRef binding = slotAt(context->knownObjects, slot);
  return isObject(binding) ? slotAt(binding, RY_BINDING_VALUE) : RY_NIL;
}
inline bool isInstanceOfKnown(VmContext* context, ObjectRef r, uint32_t slot) {
  return isObject(r) && classOf(r) == knownClass(context, slot);
}
// Named slots of an instance of cls (class slot 3).
inline uint32_t namedSlotCount(ObjectRef cls) {
  ObjectRef n = slotAt(cls, ClassNamedSlots);
  return isSmallInteger(n) ? uint32_t(smallIntegerValue(n)) : 0;
}
inline bool isMetaclass(VmContext* context, ObjectRef cls) {
  return isObject(cls) && classOf(cls) == knownClass(context, KnownMetaclass);
}

// ---- integers -------------------------------------------------------------

// The integer-argument rule: a SmallInteger, or a large integer (known slot
// 14) of exactly one element, read as its first body word.
inline bool integerArgument(VmContext* context, ObjectRef r, int32_t* out) {
  if (isSmallInteger(r)) {
    *out = smallIntegerValue(r);
    return true;
  }
  if (isInstanceOfKnown(context, r, KnownLargeInteger) && elementCount(r) == 1) {
    *out = int32_t(units32(r)[0]);
    return true;
  }
  return false;
}
inline bool integerArgument(VmContext* context, ObjectRef r, uint32_t* out) {
  int32_t v;
  if (!integerArgument(context, r, &v)) return false;
  *out = uint32_t(v);
  return true;
}

// ---- the operand stack ----------------------------------------------------

inline ObjectRef receiverOf(VmContext* context, int32_t receiverIndex) {
  return context->stackPointer[receiverIndex];
}
inline ObjectRef argumentOf(VmContext* context, int32_t receiverIndex, int32_t k) {
  return context->stackPointer[receiverIndex - k];
}
// Keeps a reference across an allocation (see the allocation rule).
inline void pushRef(VmContext* context, ObjectRef r) {
  --context->stackPointer;
  *context->stackPointer = r;
}
inline ObjectRef popRef(VmContext* context) {
  ObjectRef r = *context->stackPointer;
  ++context->stackPointer;
  return r;
}

// ---- success and failure --------------------------------------------------

// Stores the answer into the receiver's slot; answers 1.
inline int32_t primAnswer(VmContext* context, int32_t receiverIndex, ObjectRef answer) {
  context->stackPointer[receiverIndex] = answer;
  return 1;
}
// Records the failure (code, culprit: 0 receiver, k argument k, -1 none);
// answers 0.
inline int32_t primFail(VmContext* context, int32_t code, int32_t culprit) {
  context->primitiveError = code;
  context->primitiveErrorArgument = culprit;
  return 0;
}

// Answers v as a SmallInteger when it fits, else through
// RyMakeUnsignedInteger (which may move objects: read the stack again after).
// 0 on success, else the VM's code.
inline int32_t makeInteger(VmContext* context, int64_t v, ObjectRef* out) {
  if (fitsSmallInteger(v)) {
    *out = makeSmallInteger(int32_t(v));
    return 0;
  }
  if (v < 0 || v > 0xFFFFFFFFll) return VmErrorValueOutOfRange;
  return RyMakeUnsignedInteger(uint32_t(v), out, context);
}

// Body bytes of a byte object as text (not NUL-terminated).
inline const char* bytesOf(ObjectRef r) { return reinterpret_cast<const char*>(body(r)); }

}  // namespace ry
