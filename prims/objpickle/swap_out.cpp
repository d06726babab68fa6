// swap_out.cpp: swap-out setup, the depth-first walk that decides every
// object's reference and record place, and the unmarking that restores the
// heap. The writer (swap_writer.cpp) runs between walk and unmarking.
//
// The walk is iterative over one fixed stack: every frame is a pointer
// object that took an object-table entry, so the depth is bounded by the
// 65536 entries the table can address and a deep graph (a long list) cannot
// overflow the thread's stack. The walk lists the records in the order it
// places them, which is the order the writer writes them, and every other
// object it marks; the two lists are what the unmarking restores, so
// neither has to walk the graph again. Nothing here allocates an
// object; failures return their code after recording the culprit, and the
// caller always unmarks.
#include <cstring>
#include <initializer_list>

#include "swap_out_state.h"

namespace objpickle {

namespace {

struct WalkFrame {
  ObjectRef object;
  uint32_t next;
  ObjectRef skipList;  // the skipped-slot numbers of this record's class, or nil
};
WalkFrame walkStack[kMaxObjectEntries + 8];
WalkRecord recordOrder[kMaxObjectEntries + kRecordSlack];
ObjectRef markedObjects[kMaxObjectEntries];
SwapObjectEntry flatEntries[kMaxObjectEntries];

constexpr uint32_t kSideBits = 17;
constexpr uint32_t kSideSize = 1u << kSideBits;
SideEntry sideTable[kSideSize];
uint32_t sideGeneration = 0;
uint32_t sideUsed = 0;

uint32_t sideSlot(ObjectRef key) { return (key * 2654435761u) >> (32 - kSideBits); }

ObjectRef classSlot(ObjectRef cls, uint32_t k) {
  return isPointers(cls) && k < slotCount(cls) ? ry::slotAt(cls, k) : RY_NIL;
}

}  // namespace

void sideReset() {
  if (++sideGeneration == 0) {
    std::memset(sideTable, 0, sizeof sideTable);
    sideGeneration = 1;
  }
  sideUsed = 0;
}

SideEntry* sideFind(SwapOutState&, ObjectRef key) {
  for (uint32_t i = sideSlot(key);; i = (i + 1) & (kSideSize - 1)) {
    SideEntry& e = sideTable[i];
    if (e.generation != sideGeneration) return nullptr;
    if (e.key == key) return &e;
  }
}

SideEntry* sideInsert(SwapOutState& s, ObjectRef key) {
  if (SideEntry* e = sideFind(s, key)) return e;
  if (sideUsed >= kSideSize / 2) return nullptr;
  for (uint32_t i = sideSlot(key);; i = (i + 1) & (kSideSize - 1)) {
    SideEntry& e = sideTable[i];
    if (e.generation != sideGeneration) {
      e = SideEntry{key, sideGeneration, 0, 0, 0, 0};
      ++sideUsed;
      return &e;
    }
  }
}

int32_t fail(SwapOutState& s, int32_t code, ObjectRef culprit) {
  s.offending = culprit;
  return code;
}

// ---- classes --------------------------------------------------------------

bool isSwapClass(SwapOutState& s, ObjectRef r) {
  if (!mayBeSwapClass(s, r)) return false;
  ObjectRef cls = ry::classOf(r);
  if (!ry::isObject(cls)) return false;
  if (cls != s.metaclass && !(ry::isObject(ry::classOf(cls)) && ry::classOf(cls) == s.metaclass))
    return false;
  SideEntry* e = sideFind(s, r);
  return !(e && (e->marks & MarkAsObject));
}

ObjectRef classNameObject(SwapOutState& s, ObjectRef cls) {
  if (ry::isObject(cls) && ry::classOf(cls) == s.metaclass)
    return classSlot(classSlot(cls, ClassName), ClassName);
  return classSlot(cls, ClassName);
}

SwapClassEntry* classEntryOf(SwapOutState& s, ObjectRef cls) {
  SideEntry* e = sideFind(s, cls);
  return e && e->classIndex ? &s.classes[e->classIndex - 1] : nullptr;
}

// A new class-table entry for cls; the side entry records its index.
static int32_t addClassEntry(SwapOutState& s, ObjectRef cls, SideEntry* side, SwapClassEntry** out) {
  uint64_t needed = uint64_t(s.classCount + 1) * sizeof(SwapClassEntry);
  if (needed >= ry::byteSizeOf(s.classTableBytes) || s.classCount >= kMaxClassEntries)
    return fail(s, SwapClassTableFull, s.classTableBytes);
  SwapClassEntry& e = s.classes[s.classCount];
  e = SwapClassEntry{};
  e.addressHigh = uint16_t(cls >> 16);
  e.addressLow = uint16_t(cls);
  e.savedBits = uint16_t(ry::flagsOf(cls) >> 16);
  side->classIndex = ++s.classCount;
  *out = &e;
  return 0;
}

static int32_t ensureClassEntry(SwapOutState& s, ObjectRef cls, SwapClassEntry** out) {
  SideEntry* side = sideInsert(s, cls);
  if (!side) return fail(s, SwapClassTableFull, s.classTableBytes);
  if (side->classIndex) {
    *out = &s.classes[side->classIndex - 1];
    return 0;
  }
  return addClassEntry(s, cls, side, out);
}

// The built-in class code of cls, 0 for any other class.
static uint16_t builtinCodeOf(SwapOutState& s, ObjectRef cls) {
  if (cls == s.stringClass) return CodeString;
  if (cls == s.largeIntegerClass) return CodeLargeInteger;
  if (cls == s.class27) return CodeClass27;
  if (cls == s.floatClass) return CodeFloat;
  if (cls == s.arrayClass) return CodeArray;
  return 0;
}

uint16_t classCodeOf(SwapOutState& s, ObjectRef r) {
  ObjectRef cls = ry::classOf(r);
  if (uint16_t code = builtinCodeOf(s, cls)) return code;
  SwapClassEntry* e = classEntryOf(s, cls);
  return e ? e->recordCount : 0;
}

// The first record of a class: an excluded class fails, any other but
// the built-in ones gets its class-table entry. The facts go into the cache.
static int32_t checkRecordClass(SwapOutState& s, ObjectRef cls, ObjectRef r, RecordClass** out) {
  SideEntry* side = sideFind(s, cls);
  if (side && (side->marks & MarkExcluded)) return fail(s, SwapExcludedInstance, r);
  uint16_t builtin = builtinCodeOf(s, cls);
  SwapClassEntry* entry = nullptr;
  if (!builtin) {
    if (int32_t rc = ensureClassEntry(s, cls, &entry)) return rc;
    side = sideFind(s, cls);
  }
  RecordClass* c = &s.recordClasses[(cls * 2654435761u) >> (32 - kRecordClassCacheBits)];
  ObjectRef skipList = side && side->skipPosition ? elementAt(s.skippedSlots, side->skipPosition - 1) : RY_NIL;
  bool mayBeClasses = ry::isObject(cls) && (cls == s.metaclass || ry::classOf(cls) == s.metaclass);
  SwapClassEntry* skipCounted = side && side->skipPosition ? &s.classes[side->classIndex - 1] : nullptr;
  *c = RecordClass{cls, skipCounted, entry, builtin, skipList, mayBeClasses};
  *out = c;
  return 0;
}

// ---- object table ---------------------------------------------------------

static inline int32_t takeObjectEntry(SwapOutState& s, uint32_t* index) {
  uint32_t page = s.nextEntry / kPageEntries;
  if (page < s.pagesInUse && s.nextEntry % kPageEntries < s.pageCapacity[page]) {
    *index = s.nextEntry++;
    return 0;
  }
  for (;;) {
    uint32_t page = s.nextEntry / kPageEntries;
    if (page >= kMaxPages) return fail(s, SwapObjectTableFull, s.root);
    if (page >= s.pagesInUse) {
      ObjectRef p = elementAt(s.objectTablePages, page);
      if (page >= sizeOfArray(s.objectTablePages)) return fail(s, SwapObjectTableFull, s.root);
      if (!isNonPointer(p)) return fail(s, SwapBadObjectTablePages, p);
      uint32_t capacity = ry::byteSizeOf(p) / sizeof(SwapObjectEntry);
      s.pages[page] = reinterpret_cast<SwapObjectEntry*>(ry::body(p));
      s.pageCapacity[page] = capacity < kPageEntries ? capacity : kPageEntries;
      s.pagesInUse = page + 1;
    }
    if (s.nextEntry % kPageEntries < s.pageCapacity[page]) {
      *index = s.nextEntry++;
      return 0;
    }
    s.nextEntry = (page + 1) * kPageEntries;
  }
}

void copyObjectTable(SwapOutState& s) {
  for (uint32_t page = 0; page < s.pagesInUse; ++page) {
    uint32_t first = page * kPageEntries;
    if (s.nextEntry <= first) break;
    uint32_t used = s.nextEntry - first < s.pageCapacity[page] ? s.nextEntry - first : s.pageCapacity[page];
    std::memcpy(s.pages[page], s.entries + first, used * sizeof(SwapObjectEntry));
  }
}

// Takes an entry for r, saves its bits 16 to 31 there and marks r.
static inline int32_t markObject(SwapOutState& s, ObjectRef r, SwapObjectEntry** out) {
  uint32_t index = 0;
  if (int32_t rc = takeObjectEntry(s, &index)) return rc;
  SwapObjectEntry* e = objectEntry(s, index);
  ObjectHeader* h = ry::header(r);
  e->savedBits = uint16_t(h->flags >> 16);
  e->refHigh = 0;
  e->refLow = 0;
  h->flags = (h->flags & 0xFFFFu) | SwapMark | (index << 16);
  s.marked[s.markedCount++] = r;
  *out = e;
  return 0;
}

static void setEntryReference(SwapObjectEntry* e, uint32_t ref) {
  e->refHigh = uint16_t(ref >> 16);
  e->refLow = uint16_t(ref);
}

// ---- references -----------------------------------------------------------

uint32_t encodeSwapReference(SwapOutState& s, ObjectRef r, bool* notRecord) {
  *notRecord = true;
  if (ry::isSmallInteger(r)) return smallIntegerReference(ry::smallIntegerValue(r));
  if (r == RY_TRUE) return constantReference(RefTrue);
  if (r == RY_FALSE) return constantReference(RefFalse);
  if (ry::isCharacter(r)) return characterReference(ry::characterValue(r));
  if (!ry::isObject(r)) return constantReference(RefNil);
  if (ry::flagsOf(r) & SwapMark) {
    SwapObjectEntry* e = objectEntry(s, entryIndexOf(r));
    uint16_t hi = e->refHigh & 0x7FFFu;
    uint32_t ref = pairReference(hi, e->refLow);
    if (!(e->refHigh & kWrittenBit) && hi < kFirstSpecialCode && (e->refLow & 1u)) *notRecord = false;
    return ref;
  }
  SideEntry* side = sideFind(s, r);
  if (side && side->listIndex) return tableReference(RefListed, side->listIndex - 1);
  if (side && side->classIndex && (side->marks & MarkVisited)) {
    SwapClassEntry& e = s.classes[side->classIndex - 1];
    return pairReference(e.addressHigh, e.addressLow);
  }
  return constantReference(RefNil);
}

ObjectRef skipListOf(SwapOutState& s, ObjectRef r) {
  SideEntry* side = sideFind(s, ry::classOf(r));
  if (!side || !side->skipPosition) return RY_NIL;
  return elementAt(s.skippedSlots, side->skipPosition - 1);
}

bool inSkipList(ObjectRef list, uint32_t j) {
  uint32_t n = sizeOfArray(list);
  for (uint32_t k = 0; k < n; ++k) {
    ObjectRef v = ry::slotAt(list, k);
    if (ry::isSmallInteger(v) && uint32_t(ry::smallIntegerValue(v)) == j + 1) return true;
  }
  return false;
}

// ---- setup ----------------------------------------------------------------

static bool nonNegativeSmallInteger(ObjectRef r) {
  return ry::isSmallInteger(r) && ry::smallIntegerValue(r) >= 0;
}

static uint32_t startOffsetOf(ObjectRef offsets, uint32_t k) {
  ObjectRef v = ry::isSmallInteger(offsets) ? offsets : elementAt(offsets, k);
  return (uint32_t(ry::smallIntegerValue(v)) + 1u) & ~1u;
}

static int32_t setupTarget(SwapOutState& s, const SwapOutRequest& rq) {
  VmContext* c = s.context;
  s.out.kind = rq.target;
  if (rq.target == SwapOutTarget::File) {
    if (!nonNegativeSmallInteger(rq.handle)) return fail(s, SwapBadFileHandle, rq.handle);
    if (!nonNegativeSmallInteger(rq.position)) return fail(s, SwapBadFilePosition, rq.position);
    s.out.fd = ry::smallIntegerValue(rq.handle);
    s.out.start = ry::smallIntegerValue(rq.position);
    return 0;
  }
  if (rq.target != SwapOutTarget::ByteObjects) return 0;
  ObjectRef targets = rq.handle, offsets = rq.position;
  if (!isArray(c, targets) || sizeOfArray(targets) == 0) return fail(s, SwapBadTarget, targets);
  uint32_t n = sizeOfArray(targets);
  if (!nonNegativeSmallInteger(offsets)) {
    if (!isArray(c, offsets) || sizeOfArray(offsets) != n) return fail(s, SwapBadStartOffsets, offsets);
    for (uint32_t k = 0; k < n; ++k)
      if (!nonNegativeSmallInteger(elementAt(offsets, k))) return fail(s, SwapBadStartOffsets, offsets);
  }
  for (uint32_t k = 0; k < n; ++k) {
    ObjectRef t = elementAt(targets, k);
    if (!isBytes(t)) return fail(s, SwapBadTarget, targets);
    uint32_t size = ry::byteSizeOf(t);
    if (size < 2 || size > 65520 || (size & 1u)) return fail(s, SwapBadTarget, targets);
    if (uint64_t(startOffsetOf(offsets, k)) + 2 > size) return fail(s, SwapBadStartOffsets, offsets);
  }
  s.out.targets = targets;
  s.out.offsets = offsets;
  s.out.count = n;
  return 0;
}

uint32_t byteObjectStartOffset(SwapOutState& s, uint32_t k) { return startOffsetOf(s.out.offsets, k); }

static int32_t setup(SwapOutState& s, const SwapOutRequest& rq) {
  VmContext* c = s.context;
  ObjectRef w = s.swapper;
  s.arrayClass = ry::knownClass(c, KnownArray);
  s.stringClass = ry::knownClass(c, KnownString);
  s.symbolClass = ry::knownClass(c, KnownSymbol);
  s.largeIntegerClass = ry::knownClass(c, KnownLargeInteger);
  s.floatClass = ry::knownClass(c, KnownFloat);
  s.class27 = ry::knownClass(c, KnownSwapper27);
  s.total = kHeaderLength;

  if (int32_t rc = setupTarget(s, rq)) return rc;

  if (rq.target == SwapOutTarget::SizeOnly) {
    s.limit = ~uint64_t(0);
  } else if (rq.limit == RY_NIL) {
    s.limit = 0x3FFFFFFF;
  } else if (nonNegativeSmallInteger(rq.limit)) {
    s.limit = uint32_t(ry::smallIntegerValue(rq.limit));
  } else {
    return fail(s, SwapBadSizeLimit, ry::isSmallInteger(rq.limit) ? s.root : rq.limit);
  }

  s.chunkBuffer = swapperSlot(w, SlotChunkBuffer);
  if (!isNonPointer(s.chunkBuffer) || ry::byteSizeOf(s.chunkBuffer) < 20)
    return fail(s, SwapBadChunkParameters, s.chunkBuffer);
  s.bufferUsable = (ry::byteSizeOf(s.chunkBuffer) - 4) & ~3u;
  ObjectRef chunkSize = swapperSlot(w, SlotChunkSize);
  if (!ry::isSmallInteger(chunkSize) || ry::smallIntegerValue(chunkSize) < 4096 ||
      ry::smallIntegerValue(chunkSize) > 65520)
    return fail(s, SwapBadChunkParameters, chunkSize);
  s.chunkSize = uint32_t(ry::smallIntegerValue(chunkSize));

  s.objectTablePages = swapperSlot(w, SlotObjectTablePages);
  if (!isArray(c, s.objectTablePages)) return fail(s, SwapBadObjectTablePages, s.objectTablePages);

  ObjectRef wellKnown = swapperSlot(w, SlotWellKnownObjects);
  if (!isArray(c, wellKnown)) return fail(s, SwapBadWellKnownObjects, wellKnown);
  s.metaclass = elementAt(wellKnown, kWellKnownMetaclass);
  s.atomClass = elementAt(wellKnown, kWellKnownAtomClass);
  if (!ry::isObject(s.atomClass)) s.atomClass = 0;  // matches no object's class

  s.excludedClasses = swapperSlot(w, SlotExcludedClasses);
  if (!isArray(c, s.excludedClasses)) return fail(s, SwapBadExcludedClasses, s.excludedClasses);
  for (uint32_t k = 0, n = sizeOfArray(s.excludedClasses); k < n; ++k) {
    ObjectRef cls = elementAt(s.excludedClasses, k);
    if (!ry::isObject(cls)) continue;
    SideEntry* side = sideInsert(s, cls);
    if (!side) return fail(s, SwapClassTableFull, s.classTableBytes);
    side->marks |= MarkExcluded;
  }

  s.classTableBytes = swapperSlot(w, SlotClassTableBytes);
  if (!isNonPointer(s.classTableBytes)) return fail(s, SwapBadClassTableBytes, s.classTableBytes);
  std::memset(ry::body(s.classTableBytes), 0, ry::byteSizeOf(s.classTableBytes));
  s.classes = reinterpret_cast<SwapClassEntry*>(ry::body(s.classTableBytes));

  s.classesAsObjects = swapperSlot(w, SlotClassesAsObjects);
  if (s.classesAsObjects != RY_NIL && !isArray(c, s.classesAsObjects))
    return fail(s, SwapBadClassesAsObjects, s.classesAsObjects);
  for (uint32_t k = 0, n = sizeOfArray(s.classesAsObjects); k < n; ++k) {
    ObjectRef cls = elementAt(s.classesAsObjects, k);
    if (!ry::isObject(cls)) continue;
    SideEntry* side = sideInsert(s, cls);
    if (!side) return fail(s, SwapClassTableFull, s.classTableBytes);
    side->marks |= MarkAsObject;
  }

  s.objectList = swapperSlot(w, SlotObjectList);
  if (s.objectList != RY_NIL && !isArray(c, s.objectList)) return fail(s, SwapBadObjectList, s.objectList);
  uint32_t listLength = sizeOfArray(s.objectList);
  if (listLength > 65535) return fail(s, SwapBadObjectList, s.objectList);
  s.header.objectListLength = uint16_t(listLength);
  for (uint32_t i = 0; i < listLength; ++i) {
    ObjectRef e = elementAt(s.objectList, i);
    if (!ry::isObject(e)) continue;
    if (isSwapClass(s, e)) {
      SwapClassEntry* entry = nullptr;
      if (int32_t rc = ensureClassEntry(s, e, &entry)) return rc;
      SideEntry* side = sideFind(s, e);
      if (side->marks & MarkVisited) continue;
      side->marks |= MarkVisited;
      side->listIndex = i + 1;
      entry->listIndex = uint16_t(2 * i + 1);
      continue;
    }
    if (ry::flagsOf(e) & SwapMark) continue;
    SwapObjectEntry* entry = nullptr;
    if (int32_t rc = markObject(s, e, &entry)) return rc;
    setEntryReference(entry, tableReference(RefListed, i));
  }

  s.classValues = swapperSlot(w, SlotClassValues);
  if (s.classValues != RY_NIL && !isArray(c, s.classValues)) return fail(s, SwapBadClassValues, s.classValues);

  ObjectRef names = swapperSlot(w, SlotWriteInstanceVariableNames);
  if (names != RY_TRUE && names != RY_FALSE) return fail(s, SwapBadWriteNamesFlag, names);
  s.writeNames = names == RY_TRUE;

  s.placeholderClasses = swapperSlot(w, SlotPlaceholderClasses);
  if (s.placeholderClasses != RY_NIL && !isArray(c, s.placeholderClasses))
    return fail(s, SwapBadPlaceholderClasses, s.placeholderClasses);
  for (uint32_t k = 0, n = sizeOfArray(s.placeholderClasses); k < n; ++k) {
    ObjectRef cls = elementAt(s.placeholderClasses, k);
    if (!ry::isObject(cls)) continue;
    SwapClassEntry* entry = nullptr;
    if (int32_t rc = ensureClassEntry(s, cls, &entry)) return rc;
    if (entry->placeholderCount == 0) entry->placeholderCount = 1;
  }

  s.skippedSlotClasses = swapperSlot(w, SlotSkippedSlotClasses);
  if (s.skippedSlotClasses != RY_NIL && !isArray(c, s.skippedSlotClasses))
    return fail(s, SwapBadSkippedSlotClasses, s.skippedSlotClasses);
  for (uint32_t k = 0, n = sizeOfArray(s.skippedSlotClasses); k < n; ++k) {
    ObjectRef cls = elementAt(s.skippedSlotClasses, k);
    if (!ry::isObject(cls)) continue;
    SwapClassEntry* entry = nullptr;
    if (int32_t rc = ensureClassEntry(s, cls, &entry)) return rc;
    if (entry->skippedCount == 0) entry->skippedCount = 1;
    SideEntry* side = sideFind(s, cls);
    if (!side->skipPosition) side->skipPosition = k + 1;
  }
  s.skippedSlots = swapperSlot(w, SlotSkippedSlots);
  if (s.skippedSlots != RY_NIL) {
    if (!isArray(c, s.skippedSlots) || sizeOfArray(s.skippedSlots) != sizeOfArray(s.skippedSlotClasses))
      return fail(s, SwapBadSkippedSlots, s.skippedSlots);
    for (uint32_t k = 0, n = sizeOfArray(s.skippedSlots); k < n; ++k) {
      ObjectRef list = elementAt(s.skippedSlots, k);
      if (list == RY_NIL) continue;
      if (!isArray(c, list)) return fail(s, SwapBadSkippedSlots, s.skippedSlots);
      for (uint32_t j = 0, m = sizeOfArray(list); j < m; ++j)
        if (!nonNegativeSmallInteger(elementAt(list, j))) return fail(s, SwapBadSkippedSlots, s.skippedSlots);
    }
  }
  return 0;
}

// ---- the walk -------------------------------------------------------------

// The walk's counters, kept in registers while it runs: the heap stores
// between them (headers, entries, lists) would otherwise make every one a
// reload from the state. Written back when the walk ends or leaves its
// common path for the state's own steps.
struct WalkCursor {
  uint32_t nextEntry;   // s.nextEntry
  uint32_t entryLimit;  // below this nextEntry lies in the current page
  uint32_t records;     // s.recordCount
  uint32_t chunk, chunkBytes;
};

static uint32_t entryLimitOf(const SwapOutState& s) {
  uint32_t page = s.nextEntry / kPageEntries;
  if (page >= s.pagesInUse || s.nextEntry % kPageEntries >= s.pageCapacity[page]) return 0;
  return page * kPageEntries + s.pageCapacity[page];
}

static WalkCursor loadCursor(const SwapOutState& s) {
  return WalkCursor{s.nextEntry, entryLimitOf(s), s.recordCount, s.chunk, s.chunkBytes};
}

static void storeCursor(SwapOutState& s, const WalkCursor& c) {
  s.nextEntry = c.nextEntry;
  s.recordCount = c.records;
  s.markedRecords = c.records;
  s.chunk = c.chunk;
  s.chunkBytes = c.chunkBytes;
}

// Marks r with object-table entry index, saving its bits 16 to 31 there.
static inline __attribute__((always_inline)) SwapObjectEntry* markWithEntry(ObjectRef r, uint32_t index) {
  SwapObjectEntry* e = &flatEntries[index];
  ObjectHeader* h = ry::header(r);
  uint32_t flags = h->flags;
  e->savedBits = uint16_t(flags >> 16);
  e->refHigh = 0;
  e->refLow = 0;
  h->flags = (flags & 0xFFFFu) | SwapMark | (index << 16);
  return e;
}

// markObject with the cursor: the entry comes from the current page, or
// from takeObjectEntry when the page is used up.
static inline __attribute__((always_inline)) int32_t markWalked(SwapOutState& s, WalkCursor& c, ObjectRef r,
                                                              SwapObjectEntry** out) {
  uint32_t index;
  if (c.nextEntry < c.entryLimit) {
    index = c.nextEntry++;
  } else {
    s.nextEntry = c.nextEntry;
    if (int32_t rc = takeObjectEntry(s, &index)) return rc;
    c.nextEntry = s.nextEntry;
    c.entryLimit = entryLimitOf(s);
  }
  *out = markWithEntry(r, index);
  return 0;
}

// An object marked by markWalked that does not become a record goes on
// the marking list, which the unmarking reads besides the record list.
static inline void listMarked(SwapOutState& s, ObjectRef r) { s.marked[s.markedCount++] = r; }

// A failure after r was marked but before it was listed as a record.
static int32_t failMarked(SwapOutState& s, ObjectRef r, int32_t code, ObjectRef culprit) {
  listMarked(s, r);
  return fail(s, code, culprit);
}

// The record steps of r, marked with entry e, whose class's facts are
// rcls: its place in the chunks, its class's counts, its place in the
// record list. *descend is set when its slots are to be visited next.
static inline __attribute__((always_inline)) int32_t placeRecord(SwapOutState& s, WalkCursor& c, ObjectRef r,
                                                               SwapObjectEntry* e, RecordClass* rcls,
                                                               bool* descend) {
  if (rcls->entry && rcls->entry->recordCount++ == 0) ++s.header.classEntries;
  uint64_t bodyLength = bodyLengthOf(r);
  uint64_t footprint = kRecordHeadSize + ((bodyLength + 3) & ~uint64_t(3));
  // The chunk size is at most 65520, so one test finds both failures.
  if (footprint > s.chunkSize)
    return failMarked(s, r, footprint > 65551 ? SwapObjectTooLarge : SwapObjectExceedsChunk, r);
  if (s.chunkSize < c.chunkBytes + kRecordHeadSize + bodyLength) {
    s.total += c.chunkBytes + kChunkHeadSize;
    if (++c.chunk >= kChunkLimit) return failMarked(s, r, SwapTooManyChunks, s.root);
    c.chunkBytes = 0;
  }
  setEntryReference(e, recordReference(c.chunk, c.chunkBytes));
  c.chunkBytes += uint32_t(footprint);
  if (rcls->skipCounted) {
    ++s.header.skippedRecords;
    ++rcls->skipCounted->skippedCount;
  }
  bool pointers = ry::formatOf(r) == FormatPointers;
  recordOrder[c.records++] = WalkRecord{r, pointers ? rcls->skipList : RY_NIL};
  *descend = pointers;
  return 0;
}

// Steps of one object; *descend is set when r became a pointer record whose
// slots the walk visits next.
static inline __attribute__((always_inline)) int32_t visit(SwapOutState& s, WalkCursor& c, ObjectRef r,
                                                         bool* descend) {
  *descend = false;
  if (!ry::isObject(r)) return 0;
  uint32_t flags = ry::flagsOf(r);
  if (flags & SwapMark) return 0;
  ObjectRef cls = ry::classOf(r);
  // An instance of a class whose records were met before, when that class
  // makes no classes, is a record: it is neither a class, a symbol, an atom
  // nor a placeholder (those classes never reach the cache).
  RecordClass* rcls = cachedRecordClass(s, cls);
  SwapObjectEntry* e = nullptr;
  if (rcls && !rcls->mayBeClasses) {
    if ((flags & Rom) == Rom) return fail(s, SwapRomObject, r);
    if (int32_t rc = markWalked(s, c, r, &e)) return rc;
  } else {
    bool asClass = mayBeSwapClass(s, r) && isSwapClass(s, r) && classNameObject(s, r) != RY_NIL;
    if (asClass) {
      SideEntry* side = sideFind(s, r);
      if (side && (side->marks & MarkVisited)) return 0;
    }
    if ((flags & Rom) == Rom) return fail(s, SwapRomObject, r);
    if (asClass) {
      SwapClassEntry* entry = nullptr;
      if (int32_t rc = ensureClassEntry(s, r, &entry)) return rc;
      sideFind(s, r)->marks |= MarkVisited;
      ++entry->referenceCount;
      ++s.header.classReferenceEntries;
      return 0;
    }
    if (int32_t rc = markWalked(s, c, r, &e)) return rc;
    if (cls == s.symbolClass || cls == s.atomClass) {
      listMarked(s, r);
      setEntryReference(e, r);
      if (cls == s.symbolClass) ++s.header.symbolEntries;
      else ++s.header.atomEntries;
      return 0;
    }
    if (s.placeholderClasses != RY_NIL) {
      SwapClassEntry* ce = classEntryOf(s, cls);
      if (ce && ce->placeholderCount) {
        listMarked(s, r);
        ++ce->placeholderCount;
        setEntryReference(e, pairReference(RefPlaceholder, uint16_t(2 * ce->placeholderCount + 1)));
        return 0;
      }
    }
    // A record.
    if (!rcls)
      if (int32_t rc = checkRecordClass(s, cls, r, &rcls)) return failMarked(s, r, rc, s.offending);
  }
  return placeRecord(s, c, r, e, rcls, descend);
}

// visit with the counters in the state, for the walk's uncommon objects:
// out of line, so that nothing the walk keeps in registers has to live
// across its calls.
static __attribute__((noinline)) int32_t visitInState(SwapOutState& s, ObjectRef r) {
  WalkCursor c = loadCursor(s);
  bool descend;
  int32_t rc = visit(s, c, r, &descend);
  storeCursor(s, c);
  return rc;
}

// The walk from the root; the root is a record when it took the first
// record place.
static inline __attribute__((always_inline)) int32_t walkFrom(SwapOutState& s, WalkCursor& c) {
  bool descend = false;
  if (int32_t rc = visit(s, c, s.root, &descend)) return rc;
  s.rootIsRecord = c.records > 0;
  if (!descend) return 0;
  // The frame being walked lives in locals; the stack holds the ones
  // below it.
  WalkFrame* top = walkStack;
  ObjectRef object = s.root, skipList = recordOrder[c.records - 1].skipList;
  uint32_t next = 0, n = slotCount(object);
  for (;;) {
    if (next >= n) {
      if (top == walkStack) break;
      const WalkFrame& f = *--top;
      object = f.object;
      next = f.next;
      skipList = f.skipList;
      n = slotCount(object);
      continue;
    }
    if (skipList != RY_NIL && inSkipList(skipList, next)) {
      ++next;
      continue;
    }
    ObjectRef slot = ry::slotAt(object, next++);
    // Immediates and objects met before are most slots: no visit needed.
    if (!ry::isObject(slot)) continue;
    uint32_t flags = ry::flagsOf(slot);
    if (flags & SwapMark) continue;
    // Most of the rest are records of a class met before (not one that
    // makes classes) with an entry left in the page: those take the
    // common path, the others visitInState.
    RecordClass* rcls = cachedRecordClass(s, ry::classOf(slot));
    int32_t rc;
    ObjectRef slotSkipList;
    if (rcls && !rcls->mayBeClasses && (flags & Rom) != Rom && c.nextEntry < c.entryLimit) {
      rc = placeRecord(s, c, slot, markWithEntry(slot, c.nextEntry++), rcls, &descend);
      slotSkipList = rcls->skipList;
    } else {
      // The slot descends when it became a pointer record.
      uint32_t records = c.records;
      storeCursor(s, c);
      rc = visitInState(s, slot);
      c = loadCursor(s);
      descend = c.records != records && ry::formatOf(slot) == FormatPointers;
      slotSkipList = descend ? recordOrder[c.records - 1].skipList : RY_NIL;
    }
    if (rc) return rc;
    if (!descend) continue;
    *top++ = WalkFrame{object, next, skipList};
    object = slot;
    skipList = slotSkipList;
    next = 0;
    n = slotCount(object);
  }
  return 0;
}

static int32_t traverseForSwapOut(SwapOutState& s) {
  WalkCursor c = loadCursor(s);
  int32_t rc = walkFrom(s, c);
  storeCursor(s, c);
  if (rc) return rc;
  s.total += s.rootIsRecord ? s.chunkBytes + kChunkHeadSize : kChunkHeadSize + 4;
  return 0;
}

// ---- unmarking ------------------------------------------------------------

// Every object that took an entry gets its bits 16 to 31 back and loses
// SwapMark. Classes carry nothing in their headers (the side map holds
// their state), so the record list and the marking list are all there is
// to undo; each is emptied for unmarking, which may run twice.
static void unmarkObject(SwapOutState& s, ObjectRef r) {
  ObjectHeader* h = ry::header(r);
  SwapObjectEntry* e = objectEntry(s, h->flags >> 16);
  h->flags = (h->flags & 0xFFFFu & ~uint32_t(SwapMark)) | (uint32_t(e->savedBits) << 16);
}

void unmarkSwapObjects(SwapOutState& s) {
  for (uint32_t i = 0; i < s.markedRecords; ++i) unmarkObject(s, s.records[i].object);
  for (uint32_t i = 0; i < s.markedCount; ++i) unmarkObject(s, s.marked[i]);
  s.markedRecords = 0;
  s.markedCount = 0;
}

// ---- the operation --------------------------------------------------------

namespace {
SwapOutState state;
}

int32_t swapOut(VmContext* context, ObjectRef swapper, const SwapOutRequest& request,
                ObjectRef* offending, uint32_t* totalSize) {
  state = SwapOutState{};
  SwapOutState& s = state;
  s.context = context;
  s.swapper = swapper;
  s.root = request.root;
  s.records = recordOrder;
  s.marked = markedObjects;
  s.entries = flatEntries;
  sideReset();
  int32_t rc = setup(s, request);
  if (rc == 0) rc = traverseForSwapOut(s);
  if (rc == 0) rc = writeSwapStream(s);
  unmarkSwapObjects(s);
  copyObjectTable(s);
  *offending = rc == 0 ? RY_NIL : s.offending;
  *totalSize = uint32_t(s.total);
  return rc;
}

}  // namespace objpickle
