// layout.h: the stand-in's own small helpers on the object model of
// objengine.h, for its sources, its testkit and its tests: tag tests,
// header and body access, the footprint rule, class slots and known classes,
// the operand stack, and a primitive's answer and failure. The VM keeps these
// to itself; the system's primitive libraries have helpers of their own.
#pragma once
#include <stdint.h>

#include "objengine.h"

namespace oe {

// ---- tags -----------------------------------------------------------------

inline bool isSmallInteger(ObjectRef r) { return (r & 1u) != 0; }
inline bool isCharacter(ObjectRef r) { return (r & 0xFu) == 6u; }
// A reference to a heap object (low two bits 0, not 0, not a constant).
inline bool isObject(ObjectRef r) { return (r & 3u) == 0 && r != 0; }

constexpr int32_t SmallIntegerMin = -(1 << 30);
constexpr int32_t SmallIntegerMax = (1 << 30) - 1;
inline bool fitsSmallInteger(int64_t v) { return v >= SmallIntegerMin && v <= SmallIntegerMax; }
inline int32_t smallIntegerValue(ObjectRef r) { return int32_t(r) >> 1; }
inline ObjectRef makeSmallInteger(int32_t v) { return ObjectRef((uint32_t(v) << 1) | 1u); }
inline uint32_t characterValue(ObjectRef r) { return r >> 4; }
inline ObjectRef makeCharacter(uint32_t code) { return ObjectRef(((code & 0xFFFFu) << 4) | 6u); }

// ---- headers and bodies ---------------------------------------------------

inline ObjectHeader* header(ObjectRef r) { return reinterpret_cast<ObjectHeader*>(uintptr_t(r)); }
inline ObjectRef refOf(const void* headerAddress) { return ObjectRef(uintptr_t(headerAddress)); }
inline uint8_t* body(ObjectRef r) { return reinterpret_cast<uint8_t*>(uintptr_t(r) + sizeof(ObjectHeader)); }
inline ObjectRef* slots(ObjectRef r) { return reinterpret_cast<ObjectRef*>(body(r)); }
inline uint32_t* units32(ObjectRef r) { return reinterpret_cast<uint32_t*>(body(r)); }
inline const char* bytesOf(ObjectRef r) { return reinterpret_cast<const char*>(body(r)); }

inline uint32_t flagsOf(ObjectRef r) { return header(r)->flags; }
inline uint32_t byteSizeOf(ObjectRef r) { return header(r)->byteSize; }
inline ObjectRef classOf(ObjectRef r) { return header(r)->classPointer; }
inline bool isPointerObject(ObjectRef r) { return (flagsOf(r) & Format) == FormatPointers; }
inline bool isByteObject(ObjectRef r) { return (flagsOf(r) & Format) == FormatBytes; }
inline uint32_t hashOf(ObjectRef r) { return (flagsOf(r) & UpperBits) >> RY_HASH_SHIFT; }

// Element count by format: bytes, 16-bit units, or words.
inline uint32_t elementCount(ObjectRef r) {
  switch (flagsOf(r) & Format) {
    case FormatBytes: return byteSizeOf(r);
    case FormatWords16: return byteSizeOf(r) / 2;
    default: return byteSizeOf(r) / 4;
  }
}
// Bytes an object with this body size occupies in its segment.
inline uint32_t footprint(uint32_t byteSize) { return (byteSize + 15u) & ~3u; }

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
inline uint32_t namedSlotCount(ObjectRef cls) {
  ObjectRef n = slotAt(cls, ClassNamedSlots);
  return isSmallInteger(n) ? uint32_t(smallIntegerValue(n)) : 0;
}

// ---- the operand stack and primitive answers ------------------------------

inline ObjectRef receiverOf(VmContext* context, int32_t receiverIndex) {
  return context->stackPointer[receiverIndex];
}
inline ObjectRef argumentOf(VmContext* context, int32_t receiverIndex, int32_t k) {
  return context->stackPointer[receiverIndex - k];
}
inline void pushRef(VmContext* context, ObjectRef r) { *--context->stackPointer = r; }
inline ObjectRef popRef(VmContext* context) { return *context->stackPointer++; }
inline int32_t primAnswer(VmContext* context, int32_t receiverIndex, ObjectRef answer) {
  context->stackPointer[receiverIndex] = answer;
  return 1;
}
inline int32_t primFail(VmContext* context, int32_t code, int32_t culprit) {
  context->primitiveError = code;
  context->primitiveErrorArgument = culprit;
  return 0;
}

}  // namespace oe
