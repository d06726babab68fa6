// swap_out_state.h: the working state of one swap-out, shared by the walk
// (swap_out.cpp), the writer (swap_writer.cpp) and the output targets
// (swap_output.cpp).
//
// Invariants while a swap runs:
//  - Every object the walk visited (except classes, see below) carries
//    SwapMark, and its flags bits 16 to 31 hold its object-table index; the
//    bits it had are saved in that entry. Unmarking puts them back.
//  - Class-table membership, "written as a plain object" and "excluded" are
//    kept in a side map keyed by the class's address, never in the class's
//    own header words: a class in classesAsObjects is walked as an ordinary
//    object (with SwapMark and an object-table index) and may at the same
//    time be the class of records, so its header cannot hold both indices.
//  - The class table (SwapClassEntry) and the object table (SwapObjectEntry)
//    live in the caller's byte objects classTableBytes and objectTablePages.
#pragma once
#include <cstdint>

#include "swap_format.h"
#include "swapper.h"

namespace objpickle {

// One class-table entry, 16 bytes in classTableBytes.
struct SwapClassEntry {
  uint16_t addressHigh;    // class address, later its reference code
  uint16_t addressLow;
  uint16_t savedBits;      // the class's flags bits 16 to 31
  uint16_t recordCount;    // records of the class; its class code once written
  uint16_t placeholderCount;  // 0: not a placeholder class, else 1 + placeholders made
  uint16_t skippedCount;   // 0: not a skipped-slot class, else 1 + records written
  uint16_t referenceCount; // times reached as an object
  uint16_t listIndex;      // 2i+1 when element i of objectList, else 0
};
static_assert(sizeof(SwapClassEntry) == 16, "class-table entries are 16 bytes");

// One object-table entry, 6 bytes in a page of objectTablePages.
struct SwapObjectEntry {
  uint16_t savedBits;  // the object's flags bits 16 to 31
  uint16_t refHigh;    // bit 15: record written
  uint16_t refLow;
};
static_assert(sizeof(SwapObjectEntry) == 6, "object-table entries are 6 bytes");

constexpr uint32_t kPageEntries = 16384;
constexpr uint32_t kMaxPages = 4;
constexpr uint32_t kMaxObjectEntries = kPageEntries * kMaxPages;  // indices fit 16 bits
constexpr uint32_t kMaxClassEntries = 65536 - kFirstTableClassCode;  // codes fit 16 bits
constexpr uint16_t kWrittenBit = 0x8000;

// Side-map flags of a class (or any object named in a class list).
enum ClassMark : uint8_t {
  MarkVisited = 1,    // reached by the walk as a class, or listed in objectList
  MarkAsObject = 2,   // in classesAsObjects: walked as a plain object
  MarkExcluded = 4    // in excludedClasses
};

struct SideEntry {
  uint32_t key;         // address; 0 empty
  uint32_t generation;  // entry valid only for the current swap
  uint32_t classIndex;  // 1 + class-table index, 0 none
  uint32_t listIndex;   // 1 + objectList index, 0 none
  uint32_t skipPosition;  // 1 + position in skippedSlotClasses, 0 none
  uint32_t marks;
};

// A record in the order the walk placed it, with the skipped-slot numbers
// of its class (nil when none).
struct WalkRecord {
  ObjectRef object;
  ObjectRef skipList;
};

// What the walk and the writer need of a record's class, cached by class
// address for the swap: the class-table entry whose skipped count its
// records raise (null when it is not a skipped-slot class), its built-in
// class code (0 for a class of the class table) and the skipped-slot
// numbers of its instances (nil when none), and its class-table entry.
// Nothing cached changes once the class has passed its first record's
// checks.
struct RecordClass {
  ObjectRef cls;
  SwapClassEntry* skipCounted;
  SwapClassEntry* entry;  // null for a built-in class
  uint16_t builtinCode;
  ObjectRef skipList;
  bool mayBeClasses;  // its instances are metaclasses or classes (it is Metaclass or a metaclass)
};
constexpr uint32_t kRecordClassCacheBits = 6;
constexpr uint32_t kRecordSlack = 8;

struct SwapOutput {
  SwapOutTarget kind = SwapOutTarget::SizeOnly;
  int fd = -1;
  int64_t start = 0;
  int64_t filePosition = 0;    // File: absolute offset of the next write
  ObjectRef targets = RY_NIL;  // ByteObjects: the Array
  ObjectRef offsets = RY_NIL;  // ByteObjects: SmallInteger or Array
  uint32_t count = 0;
  uint32_t index = 0;
  uint32_t offset = 0;
  uint64_t virtualPosition = 0;  // SizeOnly
};

struct SwapOutState {
  VmContext* context = nullptr;
  ObjectRef swapper = RY_NIL;
  ObjectRef root = RY_NIL;
  ObjectRef offending = RY_NIL;
  SwapHeader header;
  uint64_t total = 0;
  uint64_t limit = 0x3FFFFFFF;

  // Parameters.
  ObjectRef metaclass = RY_NIL, atomClass = RY_NIL;
  ObjectRef objectList = RY_NIL, placeholderClasses = RY_NIL, skippedSlots = RY_NIL;
  ObjectRef skippedSlotClasses = RY_NIL, classValues = RY_NIL, excludedClasses = RY_NIL;
  ObjectRef classesAsObjects = RY_NIL, chunkBuffer = RY_NIL, objectTablePages = RY_NIL;
  ObjectRef classTableBytes = RY_NIL;
  bool writeNames = false;
  uint32_t chunkSize = 0;
  uint32_t bufferUsable = 0;

  // Known classes.
  ObjectRef arrayClass = RY_NIL, stringClass = RY_NIL, symbolClass = RY_NIL;
  ObjectRef largeIntegerClass = RY_NIL, floatClass = RY_NIL, class27 = RY_NIL;

  // Class table.
  SwapClassEntry* classes = nullptr;
  uint32_t classCount = 0;

  // Object table. The walk and the writer work on a flat copy indexed by
  // entry index (entries[]); copyObjectTable puts it into the caller's
  // pages when the swap ends.
  SwapObjectEntry* entries = nullptr;
  SwapObjectEntry* pages[kMaxPages] = {};
  uint32_t pageCapacity[kMaxPages] = {};
  uint32_t pagesInUse = 0;
  uint32_t nextEntry = 0;  // index of the next free entry (page * 16384 + position)

  // The records in walk order (the writer's order) and every other object
  // that took an object-table entry, in marking order: together the
  // unmarking's lists. markedRecords is the records still to unmark. The
  // record list has kRecordSlack readable entries past its end, so that
  // the writer may ask for records ahead without a bounds test.
  WalkRecord* records = nullptr;
  uint32_t recordCount = 0;
  uint32_t markedRecords = 0;
  ObjectRef* marked = nullptr;
  uint32_t markedCount = 0;

  RecordClass recordClasses[1u << kRecordClassCacheBits] = {};

  // Walk placement.
  uint32_t chunk = 0;
  uint32_t chunkBytes = 0;
  bool rootIsRecord = false;

  // Writer chunk state.
  uint32_t writeChunk = 0;
  uint32_t writeChunkBytes = 0;
  uint32_t writeChunkRecords = 0;
  uint32_t previousFootprint = 0;
  uint64_t chunkSum = 0;
  uint64_t chunkHeadPosition = 0;
  uint32_t bufferFill = 0;

  ObjectRef atomTable = 0;  // found on the first atom that needs it

  SwapOutput out;
};

// ---- side map -------------------------------------------------------------
SideEntry* sideFind(SwapOutState& s, ObjectRef key);
SideEntry* sideInsert(SwapOutState& s, ObjectRef key);  // null when full
void sideReset();

// ---- tables (swap_out.cpp) ------------------------------------------------
inline SwapObjectEntry* objectEntry(SwapOutState& s, uint32_t index) {
  return &s.entries[index];
}
// Puts the flat object table into the pages of objectTablePages.
void copyObjectTable(SwapOutState& s);
inline uint32_t entryIndexOf(ObjectRef r) { return ry::flagsOf(r) >> 16; }
bool isSwapClass(SwapOutState& s, ObjectRef r);
// False for an object that cannot be a class: neither it nor its class is
// an instance of Metaclass. The common case of isSwapClass, inline.
inline bool mayBeSwapClass(const SwapOutState& s, ObjectRef r) {
  if (!ry::isObject(r)) return false;
  ObjectRef cls = ry::classOf(r);
  return ry::isObject(cls) && (cls == s.metaclass || ry::classOf(cls) == s.metaclass);
}
// The name object of a class (of a metaclass: its instance class's name).
ObjectRef classNameObject(SwapOutState& s, ObjectRef cls);
// Class code of a record's object (built-in or class-table code).
uint16_t classCodeOf(SwapOutState& s, ObjectRef r);
// The cached facts of a record class that the walk has checked, or null.
inline RecordClass* cachedRecordClass(SwapOutState& s, ObjectRef cls) {
  RecordClass* c = &s.recordClasses[(cls * 2654435761u) >> (32 - kRecordClassCacheBits)];
  return c->cls == cls ? c : nullptr;
}
// classCodeOf for a record, from the cache when its class is there.
inline uint16_t recordClassCode(SwapOutState& s, ObjectRef r) {
  if (RecordClass* c = cachedRecordClass(s, ry::classOf(r))) return c->entry ? c->entry->recordCount : c->builtinCode;
  return classCodeOf(s, r);
}
SwapClassEntry* classEntryOf(SwapOutState& s, ObjectRef cls);
// The reference of an object and whether it is not to be written as a
// record at this point.
uint32_t encodeSwapReference(SwapOutState& s, ObjectRef r, bool* notRecord);
// Body length of an object as written (pointer: byteSize, else even).
inline uint64_t bodyLengthOf(ObjectRef r) {
  return recordBodyLength(ry::flagsOf(r) & 7u, ry::byteSizeOf(r));
}
// The skipped-slot numbers (1-based) of records of r's class, or nil.
ObjectRef skipListOf(SwapOutState& s, ObjectRef r);
// Slot j (0-based) is named in such a list.
bool inSkipList(ObjectRef list, uint32_t j);
// Restores the bits of every marked object and clears SwapMark.
void unmarkSwapObjects(SwapOutState& s);
// Start offset (rounded up to even) of output byte object k.
uint32_t byteObjectStartOffset(SwapOutState& s, uint32_t k);
int32_t fail(SwapOutState& s, int32_t code, ObjectRef culprit);

// ---- writer (swap_writer.cpp) ---------------------------------------------
int32_t writeSwapStream(SwapOutState& s);

// ---- output (swap_output.cpp) ---------------------------------------------
int32_t outputBegin(SwapOutState& s);
int32_t outputWrite(SwapOutState& s, const void* bytes, uint64_t length);
uint64_t outputPosition(SwapOutState& s);
int32_t outputSeek(SwapOutState& s, uint64_t position);
// The culprit of a short write.
ObjectRef outputCulprit(SwapOutState& s);

}  // namespace objpickle
