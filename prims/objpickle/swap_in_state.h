// swap_in_state.h: the inputs and working state of one swap-in, shared by
// the dispatcher and in-place reader (swap_in.cpp) and the legacy readers
// (swap_in_legacy.cpp).
//
// Invariant: a reader first validates the whole stream (every record
// extent, class code, reference, descriptor and collector room, arena room)
// without writing to the heap, and converts only when all of it is sound,
// so a bad stream answers an error code and converts nothing.
#pragma once
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "swap_format.h"
#include "swapper.h"

namespace objpickle {

// What a class descriptor gives the instances of its class-table entry.
struct DescriptorUse {
  ObjectRef cls = RY_NIL;       // class to give the instance
  ObjectRef collector = RY_NIL; // nil or the collector Array
  ObjectRef counted = RY_NIL;   // the descriptor when its slot 2 counts, else nil
};
struct SwapInState {
  VmContext* context = nullptr;
  ObjectRef swapper = RY_NIL;
  ObjectRef offending = RY_NIL;
  uint16_t format = 0;
  RefDialect dialect = RefDialect::Current;

  ObjectRef chunks = RY_NIL;  // Array of byte objects
  uint32_t chunkCount = 0;
  ObjectRef descriptors = RY_NIL, referencedClasses = RY_NIL, symbols = RY_NIL, atoms = RY_NIL;
  ObjectRef objectList = RY_NIL, collectors = RY_NIL, arena = RY_NIL, wellKnown = RY_NIL;

  ObjectRef arrayClass = RY_NIL, stringClass = RY_NIL, largeIntegerClass = RY_NIL;
  ObjectRef floatClass = RY_NIL, class27 = RY_NIL, class12 = RY_NIL, byteClass = RY_NIL;

  // Record start offsets of every chunk: those of chunk k are
  // recordOffsets[chunkFirst[k] .. chunkFirst[k+1]).
  std::vector<uint32_t> recordOffsets;
  std::vector<uint32_t> chunkFirst;
  // One bit per 2 bytes of chunk data, set where a record starts: chunk k's
  // bits begin at bitBase[k] and number bitBase[k+1] - bitBase[k].
  std::vector<uint64_t> recordBits;
  std::vector<uint64_t> bitBase;
  // Current format: the same bits set where a record reference points.
  std::vector<uint64_t> namedBits;
  // Legacy: record lengths in the stream and final places (offsets from the
  // chunk body), parallel to recordOffsets.
  std::vector<uint32_t> recordLengths;
  std::vector<uint32_t> finalOffsets;
  std::vector<uint32_t> chunkLowest;  // legacy: lowest final place per chunk

  // Instances per class-table entry (validation) and fills (conversion).
  std::vector<uint64_t> perDescriptor;
  std::vector<DescriptorUse> descriptorUses;  // valid where perDescriptor is not 0
  std::unordered_map<ObjectRef, uint64_t> collectorFill;
};

inline int32_t inFail(SwapInState& s, int32_t code, ObjectRef culprit) {
  s.offending = culprit;
  return code;
}
// The culprit of a bad chunk position: SmallInteger chunk * 65536 + offset.
inline ObjectRef positionCulprit(uint32_t chunk, uint32_t offset) {
  uint64_t v = uint64_t(chunk) * 65536 + offset;
  return ry::makeSmallInteger(v <= uint64_t(ry::SmallIntegerMax) ? int32_t(v) : ry::SmallIntegerMax);
}
inline ObjectRef chunkAt(SwapInState& s, uint32_t k) { return ry::slotAt(s.chunks, k); }

// Index of the record starting at `offset` in chunk k, or -1 (in the
// current format any non-negative value: only legacy readers need it).
int64_t findRecord(SwapInState& s, uint32_t chunk, uint32_t offset);
// Marks the record starts of chunk k (offsets of recordOffsets from
// chunkFirst[k]); chunks are marked in order.
void markRecordStarts(SwapInState& s, uint32_t chunk, uint32_t area);
// Resolves a reference to an object. A record reference resolves to the
// record's final place (body of chunk + offset + relocation). Answers 0 or
// the error code (15) with the culprit set.
int32_t resolveReference(SwapInState& s, uint16_t hi, uint16_t lo, ObjectRef* out);
// Checks a record's class code against the descriptors and counts it.
// kind: the target class for codes of the class table, used by the readers.
int32_t descriptorFor(SwapInState& s, uint32_t index, DescriptorUse* use);
// After the counts of a validation pass: collectors and counting
// descriptors have room for every instance.
int32_t checkDescriptorRoom(SwapInState& s);
// Collector and counter stores for one converted instance; answers the
// class for it (Array for a counted one) and whether it became an Array.
ObjectRef placeInstance(SwapInState& s, const DescriptorUse& use, ObjectRef object, bool* madeArray);

int32_t readLegacy20(SwapInState& s, ObjectRef* root);
int32_t readLegacy16(SwapInState& s, ObjectRef* root);

}  // namespace objpickle
