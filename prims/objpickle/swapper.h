// swapper.h: what the swapper's modules share: the slots of the swapper
// object (the receiver of every swap primitive), the result codes, the
// heap-reading helpers, and the entry points of swap-out and swap-in.
//
// The swapper object carries all parameters, the caller's working storage
// and the results; the primitives' arguments carry only the root and the
// output target. A slot the receiver lacks reads as nil and is never
// written, so a short receiver cannot make the library write past it.
#pragma once
#include <cstdint>

#include "objengine.h"
#include "vmprim.h"

namespace objpickle {

// Slots of the swapper object. Some slots mean one thing to swap-out and
// another to swap-in.
enum SwapperSlot : uint32_t {
  SlotWellKnownObjects = 1,
  SlotObjectList = 4,
  SlotPlaceholderClasses = 5,
  SlotSkippedSlots = 6,
  SlotSkippedSlotClasses = 7,
  SlotOffendingObject = 10,
  SlotClassValues = 11,
  SlotWriteInstanceVariableNames = 14,
  SlotChunkBuffer = 15,         // out
  SlotChunkObjects = 15,        // in
  SlotObjectTablePages = 16,    // out
  SlotClassDescriptors = 16,    // in
  SlotClassTableBytes = 17,     // out
  SlotReferencedClasses = 17,   // in
  SlotSizeResult = 18,          // size only
  SlotSwapSymbols = 18,         // in
  SlotSwapResult = 19,
  SlotExcludedClasses = 20,     // out
  SlotHeaderBytes = 20,         // in
  SlotArena = 21,               // in
  SlotReserved22 = 22,          // in: a SmallInteger, value unused
  SlotClassesAsObjects = 25,
  SlotChunkSize = 26,
  SlotInstanceCollectors = 32,
  SlotSwapAtoms = 36
};

// Elements of wellKnownObjects the swapper reads.
constexpr uint32_t kWellKnownMetaclass = 2;
constexpr uint32_t kWellKnownAtomClass = 4;

// Result codes of the swap primitives.
enum SwapResultCode : int32_t {
  SwapOk = 0,
  SwapObjectTableFull = 1,
  SwapBadFileHandle = 2,
  SwapBadFilePosition = 3,
  SwapBadChunkParameters = 4,
  SwapBadObjectTablePages = 5,
  SwapBadWriteNamesFlag = 6,
  SwapBadClassTableBytes = 8,
  SwapBadObjectList = 9,
  SwapBadWellKnownObjects = 10,
  SwapBadChunkObjects = 11,
  SwapBadClassDescriptors = 12,
  SwapBadReferencedClasses = 13,
  SwapBadSymbols = 14,
  SwapBadStream = 15,
  SwapObjectTooLarge = 16,
  SwapObjectExceedsChunk = 17,
  SwapTooManyChunks = 18,
  SwapShortWrite = 20,
  SwapBadSkippedClass = 24,
  SwapBadSizeLimit = 28,
  SwapSizeLimitExceeded = 29,
  SwapBadExcludedClasses = 30,
  SwapExcludedInstance = 31,
  SwapBadArena = 33,
  SwapBadTarget = 37,
  SwapBadStartOffsets = 38,
  SwapBadPlaceholderClasses = 39,
  SwapBadSkippedSlots = 40,
  SwapBadSkippedSlotClasses = 41,
  SwapBadClassesAsObjects = 44,
  SwapBadCollectors = 45,
  SwapBadClassValues = 46,
  SwapRomObject = 48,
  SwapRefusedFormat = 50,
  SwapBadReserved22 = 51,
  SwapClassTableFull = 52,
  SwapAtomNameMissing = 54,
  SwapBadAtoms = 55
};

// ---- heap reading ---------------------------------------------------------

// Slot k of the swapper, nil when the receiver has no such slot.
ObjectRef swapperSlot(ObjectRef swapper, uint32_t k);
// Stores into slot k of the swapper (reported) when it has that slot.
void setSwapperSlot(VmContext* context, ObjectRef swapper, uint32_t k, ObjectRef value);

inline bool isPointers(ObjectRef r) { return ry::isObject(r) && ry::formatOf(r) == FormatPointers; }
// A byte or word object: any body but references.
inline bool isNonPointer(ObjectRef r) { return ry::isObject(r) && ry::formatOf(r) != FormatPointers; }
inline bool isBytes(ObjectRef r) { return ry::isObject(r) && ry::formatOf(r) == FormatBytes; }
// Slots of a pointer object (its byteSize / 4).
inline uint32_t slotCount(ObjectRef r) { return ry::byteSizeOf(r) / 4; }
// An instance of Array (known-object slot 7).
bool isArray(VmContext* context, ObjectRef r);
// Element k of an Array, nil when out of range or r is not a pointer object.
ObjectRef elementAt(ObjectRef r, uint32_t k);
inline uint32_t sizeOfArray(ObjectRef r) { return isPointers(r) ? slotCount(r) : 0; }

// ---- the operations -------------------------------------------------------

enum class SwapOutTarget { File, ByteObjects, SizeOnly };

struct SwapOutRequest {
  SwapOutTarget target;
  ObjectRef root;
  ObjectRef handle;   // File: the descriptor; ByteObjects: the Array of byte objects
  ObjectRef position; // File: the start position; ByteObjects: start offset(s)
  ObjectRef limit;    // nil or a SmallInteger (ignored for SizeOnly)
};

// Runs one swap-out. Answers the result code; *offending receives the
// culprit (nil on success) and *totalSize the stream size on success. The
// heap is as it was, marks and saved bits restored, whatever the outcome.
int32_t swapOut(VmContext* context, ObjectRef swapper, const SwapOutRequest& request,
                ObjectRef* offending, uint32_t* totalSize);

// Runs one swap-in from the swapper's inputs. Answers the result code;
// *offending receives the culprit, *root the root on success. A failure
// converts nothing.
int32_t swapIn(VmContext* context, ObjectRef swapper, ObjectRef* offending, ObjectRef* root);

}  // namespace objpickle
