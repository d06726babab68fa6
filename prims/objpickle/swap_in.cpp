// swap_in.cpp: swap-in: the checks of the swapper's inputs, the dispatch by
// stream format, reference decoding against the image's tables, and the
// in-place reader of the current format.
//
// The in-place reader turns every record of a chunk byte object into the
// heap object it describes, where it lies: record head and object header
// have the same size, and records tile the chunk body exactly, so once the
// chunk's byteSize is set to 0 its former body is a sequence of objects.
// Before anything is converted a validation pass checks every record
// extent, class code, reference and table index against the inputs, so a
// stream read from a file cannot make the reader touch memory outside the
// chunks and the image's Arrays.
#include <algorithm>
#include <unordered_set>

#include "common/bytes.h"
#include "swap_in_state.h"

namespace objpickle {

namespace {
SwapInState state;

// The body address of every chunk and whether it lies outside old space
// (chunk numbers stay below kChunkLimit).
ObjectRef chunkBody[kChunkLimit];
uint8_t chunkIsNew[kChunkLimit];

// A record of a counting descriptor's class that is not a pointer object
// (answered by checkRecordClass; never a result code).
constexpr int32_t SwapRecordMisfit = -1;

uint32_t roundUp4(uint64_t v) { return uint32_t((v + 3) & ~uint64_t(3)); }
}  // namespace

void markRecordStarts(SwapInState& s, uint32_t chunk, uint32_t area) {
  if (s.bitBase.empty()) s.bitBase.push_back(0);
  uint64_t base = s.bitBase.back();
  uint64_t end = base + area / 2 + 1;
  s.bitBase.push_back(end);
  s.recordBits.resize(size_t((end + 63) / 64), 0);
  for (uint32_t i = s.chunkFirst[chunk]; i < s.recordOffsets.size(); ++i) {
    uint64_t bit = base + s.recordOffsets[i] / 2;
    s.recordBits[size_t(bit / 64)] |= uint64_t(1) << (bit % 64);
  }
}

int64_t findRecord(SwapInState& s, uint32_t chunk, uint32_t offset) {
  if (chunk >= s.chunkCount || chunk + 1 >= s.bitBase.size()) return -1;
  uint64_t bit = s.bitBase[chunk] + offset / 2;
  if (bit >= s.bitBase[chunk + 1] || !(s.recordBits[size_t(bit / 64)] & (uint64_t(1) << (bit % 64)))) return -1;
  if (s.finalOffsets.empty()) return 0;
  auto first = s.recordOffsets.begin() + s.chunkFirst[chunk];
  auto last = s.recordOffsets.begin() + s.chunkFirst[chunk + 1];
  auto it = std::lower_bound(first, last, offset);
  if (it == last || *it != offset) return -1;
  return it - s.recordOffsets.begin();
}

static int32_t tableElement(SwapInState& s, ObjectRef table, uint32_t index, ObjectRef* out) {
  if (index >= sizeOfArray(table)) return inFail(s, SwapBadStream, ry::makeSmallInteger(int32_t(index)));
  *out = ry::slotAt(table, index);
  return 0;
}

int32_t resolveReference(SwapInState& s, uint16_t hi, uint16_t lo, ObjectRef* out) {
  DecodedRef d = decodeReference(hi, lo, s.dialect);
  switch (d.kind) {
    case RefKind::SmallInteger: *out = ry::makeSmallInteger(d.value); return 0;
    case RefKind::Nil: case RefKind::Placeholder: case RefKind::Skipped: *out = RY_NIL; return 0;
    case RefKind::True: *out = RY_TRUE; return 0;
    case RefKind::False: *out = RY_FALSE; return 0;
    case RefKind::Character: *out = ry::makeCharacter(uint32_t(d.value)); return 0;
    case RefKind::Symbol: return tableElement(s, s.symbols, d.index, out);
    case RefKind::Class: return tableElement(s, s.referencedClasses, d.index, out);
    case RefKind::Metaclass: {
      ObjectRef cls = 0;
      if (int32_t rc = tableElement(s, s.referencedClasses, d.index, &cls)) return rc;
      if (!ry::isObject(cls)) return inFail(s, SwapBadStream, ry::makeSmallInteger(int32_t(d.index)));
      *out = ry::classOf(cls);
      return 0;
    }
    case RefKind::Listed:
      *out = d.index < sizeOfArray(s.objectList) ? ry::slotAt(s.objectList, d.index) : RY_NIL;
      return 0;
    case RefKind::Atom: return tableElement(s, s.atoms, d.index, out);
    case RefKind::BadRecord: return inFail(s, SwapBadStream, positionCulprit(d.chunk, d.offset));
    case RefKind::Record: {
      int64_t k = findRecord(s, d.chunk, d.offset);
      if (k < 0) return inFail(s, SwapBadStream, positionCulprit(d.chunk, d.offset));
      uint32_t place = s.finalOffsets.empty() ? d.offset : s.finalOffsets[size_t(k)];
      *out = ry::refOf(ry::body(chunkAt(s, d.chunk)) + place);
      return 0;
    }
  }
  return inFail(s, SwapBadStream, RY_NIL);
}

// ---- descriptors and collectors -------------------------------------------

int32_t descriptorFor(SwapInState& s, uint32_t index, DescriptorUse* use) {
  // A descriptor that passed once is used from the cache: nothing the
  // checks read changes while the stream is validated.
  if (index < s.perDescriptor.size() && s.perDescriptor[index]) {
    *use = s.descriptorUses[index];
    ++s.perDescriptor[index];
    return 0;
  }
  if (index >= sizeOfArray(s.descriptors)) return SwapBadStream;
  ObjectRef d = ry::slotAt(s.descriptors, index);
  if (!isPointers(d) || !ry::isObject(elementAt(d, 0))) return inFail(s, SwapBadClassDescriptors, s.descriptors);
  use->cls = ry::slotAt(d, 0);
  use->counted = ry::isSmallInteger(elementAt(d, 2)) ? d : RY_NIL;
  use->collector = elementAt(s.collectors, index);
  if (use->counted != RY_NIL) {
    ObjectRef target = elementAt(d, 4);
    if (!isArray(s.context, target) || ry::smallIntegerValue(ry::slotAt(d, 2)) < 0)
      return inFail(s, SwapBadClassDescriptors, s.descriptors);
  }
  if (index >= s.perDescriptor.size()) {
    s.perDescriptor.resize(index + 1, 0);
    s.descriptorUses.resize(index + 1);
  }
  ++s.perDescriptor[index];
  s.descriptorUses[index] = *use;
  return 0;
}

int32_t checkDescriptorRoom(SwapInState& s) {
  std::unordered_map<ObjectRef, uint64_t> collectors, counters;
  for (uint32_t i = 0; i < s.perDescriptor.size(); ++i) {
    uint64_t n = s.perDescriptor[i];
    if (!n) continue;
    ObjectRef c = elementAt(s.collectors, i);
    if (c != RY_NIL) collectors[c] += n;
    ObjectRef d = ry::slotAt(s.descriptors, i);
    if (ry::isSmallInteger(elementAt(d, 2))) counters[d] += n;
  }
  for (auto& [c, n] : collectors)
    if (n > sizeOfArray(c)) return inFail(s, SwapBadCollectors, s.collectors);
  for (auto& [d, n] : counters) {
    uint64_t start = uint64_t(ry::smallIntegerValue(ry::slotAt(d, 2)));
    if (start + n > sizeOfArray(ry::slotAt(d, 4)) || start + n > uint64_t(ry::SmallIntegerMax))
      return inFail(s, SwapBadClassDescriptors, s.descriptors);
  }
  return 0;
}

ObjectRef placeInstance(SwapInState& s, const DescriptorUse& use, ObjectRef object, bool* madeArray) {
  *madeArray = false;
  if (use.collector != RY_NIL) {
    uint64_t& fill = s.collectorFill[use.collector];
    ry::storeSlot(s.context, use.collector, uint32_t(fill++), object);
  }
  if (use.counted != RY_NIL) {
    int32_t k = ry::smallIntegerValue(ry::slotAt(use.counted, 2));
    ry::storeSlot(s.context, ry::slotAt(use.counted, 4), uint32_t(k), object);
    ry::storeSlot(s.context, use.counted, 2, ry::makeSmallInteger(k + 1));
    *madeArray = true;
    return s.arrayClass;
  }
  return use.cls;
}

// ---- the in-place reader --------------------------------------------------

static ObjectRef builtinClass(SwapInState& s, uint16_t code) {
  switch (code) {
    case CodeArrayDefault: case CodeArray: return s.arrayClass;
    case CodeString: return s.stringClass;
    case CodeLargeInteger: return s.largeIntegerClass;
    case CodeClass27: return s.class27;
    case CodeFloat: return s.floatClass;
    default: return 0;
  }
}

// A reference word of the current format that names a record: its high
// half is below the special codes (and bit 31, SmallInteger, is clear).
static inline bool isRecordWord(uint32_t v) { return (v >> 16) < kFirstSpecialCode; }
// A SmallInteger word: bits 0 to 30 are the value, so the object is the
// word shifted left with the tag bit set.
static inline ObjectRef smallIntegerOfWord(uint32_t v) { return (v << 1) | 1u; }
// A special word that indexes a table (symbols, classes, metaclasses, the
// object list, atoms); the others (nil, true, false, Characters,
// placeholders, skipped slots) are sound whatever their low half.
static inline bool namesTableEntry(uint32_t v) {
  uint32_t hi = v >> 16;
  return hi >= RefSymbol && hi != RefPlaceholder && hi != RefSkipped;
}
// A value the object model must be told about when an old object comes to
// hold it: an object outside old space.
static inline bool isNewObject(ObjectRef v) { return ry::isObject(v) && !(ry::flagsOf(v) & Old); }

// Whether a record starts at `offset` of chunk `chunk` (below chunkCount).
static inline bool isRecordStart(const SwapInState& s, uint32_t chunk, uint32_t offset) {
  uint64_t bit = s.bitBase[chunk] + offset / 2;
  return bit < s.bitBase[chunk + 1] && (s.recordBits[size_t(bit / 64)] >> (bit % 64) & 1u);
}

// Bytes a validated record takes in its chunk (the head is still the
// stream's).
static inline uint32_t streamFootprint(const uint8_t* record) {
  return uint32_t(recordFootprint(record[7], kov::readBe32(record + 8)));
}

// The descriptor of class-table entry `index` for a record of `format`:
// answers 0, SwapBadStream (no such entry) or the descriptor's error.
static inline int32_t checkRecordClass(SwapInState& s, uint32_t index, uint32_t format) {
  DescriptorUse use;
  if (index < s.perDescriptor.size() && s.perDescriptor[index]) {
    ++s.perDescriptor[index];
    use.counted = s.descriptorUses[index].counted;
  } else if (int32_t rc = descriptorFor(s, index, &use)) {
    return rc;
  }
  return use.counted != RY_NIL && format != FormatPointers ? SwapRecordMisfit : 0;
}

// Checks every reference word of every pointer record, in stream order,
// and answers the first failure: a record reference must land on a record
// start; any other special word is resolved against its table.
static int32_t checkReferences(SwapInState& s) {
  for (uint32_t k = 0; k < s.chunkCount; ++k) {
    const uint8_t* data = ry::body(chunkAt(s, k));
    uint32_t area = roundUp4(ry::byteSizeOf(chunkAt(s, k)));
    for (uint32_t offset = 0; offset < area; offset += streamFootprint(data + offset)) {
      const uint8_t* record = data + offset;
      if ((record[7] & 6u) != FormatPointers) continue;
      const uint8_t* slot = record + kRecordHeadSize;
      for (uint32_t j = kov::readBe32(record + 8) / 4; j > 0; --j, slot += 4) {
        uint32_t v = kov::readBe32(slot);
        if (v & 0x80000000u) continue;
        if (isRecordWord(v)) {
          if ((v & 1u) && (v >> 17) < s.chunkCount && isRecordStart(s, v >> 17, v & 0xFFFEu)) continue;
        } else if (!namesTableEntry(v)) {
          continue;
        }
        ObjectRef ignored;
        if (int32_t rc = resolveReference(s, uint16_t(v >> 16), uint16_t(v), &ignored)) return rc;
      }
    }
  }
  return 0;
}

// One pass over the records checks every head and marks where records
// start; the same pass marks, in a second bitmap, every place a record
// reference names, and checks every table reference. Only when some
// reference is unsound is checkReferences run to find the first one, so
// the failure reported is the one a head-first, then reference-by-
// reference check finds.
static int32_t validateCurrent(SwapInState& s) {
  s.bitBase.assign(1, 0);
  for (uint32_t k = 0; k < s.chunkCount; ++k)
    s.bitBase.push_back(s.bitBase.back() + roundUp4(ry::byteSizeOf(chunkAt(s, k))) / 2 + 1);
  size_t words = size_t((s.bitBase.back() + 63) / 64);
  s.recordBits.assign(words, 0);
  s.namedBits.assign(words, 0);
  uint64_t* named = s.namedBits.data();
  const uint64_t* bitBase = s.bitBase.data();
  uint32_t chunkCount = s.chunkCount;
  bool unsound = false;
  for (uint32_t k = 0; k < s.chunkCount; ++k) {
    ObjectRef chunk = chunkAt(s, k);
    chunkBody[k] = chunk + 12;
    chunkIsNew[k] = (ry::flagsOf(chunk) & Old) == 0;
    uint32_t area = roundUp4(ry::byteSizeOf(chunk));
    uint32_t limit = (ry::byteSizeOf(chunk) + 1u) & ~1u;
    const uint8_t* data = ry::body(chunk);
    uint64_t base = bitBase[k];
    uint32_t offset = 0;
    while (offset < limit) {
      if (uint64_t(offset) + kRecordHeadSize > area) return inFail(s, SwapBadStream, positionCulprit(k, offset));
      RecordHead h = decodeRecordHead(data + offset);
      uint32_t format = h.lowFlags & 6u;
      uint64_t size = recordBodyLength(h.lowFlags, h.byteSize);
      uint64_t next = offset + ((kRecordHeadSize + size + 3) & ~uint64_t(3));
      if (next > area) return inFail(s, SwapBadStream, positionCulprit(k, offset));
      if ((format == FormatPointers && (h.byteSize & 3u)) || (format == FormatWords16 && (h.byteSize & 1u)) ||
          (format == FormatWords32 && (h.byteSize & 3u)))
        return inFail(s, SwapBadStream, positionCulprit(k, offset));
      if (h.classCode >= kFirstTableClassCode) {
        int32_t rc = checkRecordClass(s, h.classCode - kFirstTableClassCode, format);
        if (rc == SwapBadStream) return inFail(s, SwapBadStream, ry::makeSmallInteger(h.classCode));
        if (rc == SwapRecordMisfit) return inFail(s, SwapBadStream, positionCulprit(k, offset));
        if (rc) return rc;
      } else if (!ry::isObject(builtinClass(s, h.classCode))) {
        return inFail(s, SwapBadStream, ry::makeSmallInteger(h.classCode));
      }
      uint64_t bit = base + offset / 2;
      s.recordBits[size_t(bit / 64)] |= uint64_t(1) << (bit % 64);
      if (format == FormatPointers) {
        const uint8_t* slot = data + offset + kRecordHeadSize;
        for (uint32_t j = h.byteSize / 4; j > 0; --j, slot += 4) {
          uint32_t v = kov::readBe32(slot);
          // nil (unused capacity, leaves) and SmallIntegers need no check.
          if (v == constantReference(RefNil) || (v & 0x80000000u)) continue;
          if (isRecordWord(v)) {
            // A word without its low bit gets a chunk number past the
            // last, so one test finds both faults.
            uint32_t c = (v & 1u) ? v >> 17 : ~0u;
            if (c >= chunkCount) {
              unsound = true;
              continue;
            }
            uint64_t at = bitBase[c] + (v & 0xFFFEu) / 2;
            if (at >= bitBase[c + 1]) {
              unsound = true;
              continue;
            }
            named[at / 64] |= uint64_t(1) << (at % 64);
          } else if (namesTableEntry(v)) {
            ObjectRef ignored;
            if (resolveReference(s, uint16_t(v >> 16), uint16_t(v), &ignored)) unsound = true;
          }
        }
      }
      offset = uint32_t(next);
    }
    if (offset != area)
      return inFail(s, SwapBadStream, positionCulprit(k, offset));
  }
  // The first chunk must hold the root record.
  if (ry::byteSizeOf(chunkAt(s, 0)) == 0) return inFail(s, SwapBadStream, positionCulprit(0, 0));
  for (size_t i = 0; i < words && !unsound; ++i) unsound = (named[i] & ~s.recordBits[i]) != 0;
  if (unsound)
    if (int32_t rc = checkReferences(s)) return rc;
  return checkDescriptorRoom(s);
}

// The object of a reference word of a validated stream; *isNew is set when
// it is an object outside old space.
static inline ObjectRef convertedReference(SwapInState& s, uint32_t v, bool* isNew) {
  if (v & 0x80000000u) return smallIntegerOfWord(v);
  if (isRecordWord(v)) {
    *isNew = chunkIsNew[v >> 17];
    return chunkBody[v >> 17] + (v & 0xFFFEu);
  }
  if ((v >> 16) == RefNil) return RY_NIL;
  ObjectRef out = RY_NIL;
  resolveReference(s, uint16_t(v >> 16), uint16_t(v), &out);
  *isNew = isNewObject(out);
  return out;
}

// Pass 3 turns the records into objects. It reports each converted
// object's stores where the object model needs it: only an old object that
// comes to refer to a new one is remembered, and once remembered it stays
// so. A new chunk's objects need no call, an old one's one call for its
// first new class or slot value.
static void convertCurrent(SwapInState& s) {
  for (uint32_t k = 0; k < s.chunkCount; ++k) {
    ObjectRef chunk = chunkAt(s, k);
    uint32_t inherited = ry::flagsOf(chunk) & (Old | Fixed);
    bool old = !chunkIsNew[k];
    uint8_t* data = ry::body(chunk);
    uint32_t area = roundUp4(ry::byteSizeOf(chunk));
    for (uint32_t offset = 0; offset < area;) {
      uint8_t* record = data + offset;
      ObjectRef object = ry::refOf(record);
      // The head as three big-endian words: class code and previous
      // footprint, bits 16 to 31 and 0 to 2 of the flags, byteSize.
      uint32_t code = kov::readBe16(record);
      uint32_t flagWord = kov::readBe32(record + 4);
      uint32_t byteSize = kov::readBe32(record + 8);
      // 12 plus the body rounded up to 4, whatever the format.
      offset += (byteSize + 15u) & ~3u;
      uint32_t flags = (flagWord & 0xFFFF0000u) | (flagWord & 7u) | inherited;
      ObjectRef cls;
      if (code >= kFirstTableClassCode) {
        const DescriptorUse& use = s.descriptorUses[code - kFirstTableClassCode];
        cls = use.cls;
        if (use.collector != RY_NIL || use.counted != RY_NIL) {
          bool madeArray = false;
          cls = placeInstance(s, use, object, &madeArray);
          if (madeArray) flags = (flags & 0xFFFF0000u) | inherited | Indexable;
        }
      } else {
        cls = builtinClass(s, uint16_t(code));
      }
      ObjectHeader* oh = ry::header(object);
      oh->classPointer = cls;
      oh->flags = flags;
      oh->byteSize = byteSize;
      ObjectRef newValue = isNewObject(cls) ? cls : 0;
      uint8_t* body = record + kRecordHeadSize;
      uint32_t format = code == CodeFloat ? uint32_t(FormatBytes) : flags & Format;
      if (format == FormatPointers) {
        // Each reference word becomes its object in place.
        uint32_t* slot = reinterpret_cast<uint32_t*>(body);
        for (uint32_t j = byteSize / 4; j > 0; --j, ++slot) {
          uint32_t v = __builtin_bswap32(*slot);
          ObjectRef value;
          if (v == constantReference(RefNil)) {
            value = RY_NIL;
          } else if (v & 0x80000000u) {
            value = smallIntegerOfWord(v);
          } else if (isRecordWord(v)) {
            value = chunkBody[v >> 17] + (v & 0xFFFEu);
            if (chunkIsNew[v >> 17] && !newValue) newValue = value;
          } else {
            bool isNew = false;
            value = convertedReference(s, v, &isNew);
            if (isNew && !newValue) newValue = value;
          }
          *slot = value;
        }
      } else if (format == FormatWords16) {
        for (uint32_t j = 0; j < byteSize / 2; ++j) ry::units16(object)[j] = kov::readBe16(body + 2 * j);
      } else if (format == FormatWords32) {
        for (uint32_t j = 0; j < byteSize / 4; ++j) ry::units32(object)[j] = kov::readBe32(body + 4 * j);
      }
      if (code == CodeFloat) std::reverse(body, body + byteSize);
      if (old && newValue) RyRememberObjectStore(s.context, object, newValue);
    }
  }
  for (uint32_t k = 0; k < s.chunkCount; ++k) ry::header(chunkAt(s, k))->byteSize = 0;
}

// ---- inputs and dispatch --------------------------------------------------

// nil or any immediate means none; an object must be an Array.
static bool optionalArray(SwapInState& s, ObjectRef r) { return !ry::isObject(r) || isArray(s.context, r); }
static ObjectRef orNone(ObjectRef r) { return ry::isObject(r) ? r : RY_NIL; }

static int32_t checkInputs(SwapInState& s) {
  VmContext* c = s.context;
  ObjectRef w = s.swapper;
  s.wellKnown = swapperSlot(w, SlotWellKnownObjects);
  if (!isArray(c, s.wellKnown)) return inFail(s, SwapBadWellKnownObjects, s.wellKnown);
  s.objectList = swapperSlot(w, SlotObjectList);
  if (s.objectList != RY_NIL && !isArray(c, s.objectList)) return inFail(s, SwapBadObjectList, s.objectList);
  s.chunks = swapperSlot(w, SlotChunkObjects);
  if (!isArray(c, s.chunks)) return inFail(s, SwapBadChunkObjects, s.chunks);
  s.chunkCount = slotCount(s.chunks);
  {
    std::unordered_set<ObjectRef> seen;
    for (uint32_t k = 0; k < s.chunkCount; ++k) {
      ObjectRef chunk = chunkAt(s, k);
      // A chunk named twice would be converted twice.
      if (!isBytes(chunk) || !seen.insert(chunk).second) return inFail(s, SwapBadChunkObjects, s.chunks);
    }
    if (s.chunkCount > kChunkLimit) return inFail(s, SwapBadChunkObjects, s.chunks);
    s.arena = orNone(swapperSlot(w, SlotArena));
    if (s.arena != RY_NIL && (isPointers(s.arena) || seen.count(s.arena)))
      return inFail(s, SwapBadArena, s.arena);
  }
  s.descriptors = swapperSlot(w, SlotClassDescriptors);
  if (!optionalArray(s, s.descriptors)) return inFail(s, SwapBadClassDescriptors, s.descriptors);
  s.referencedClasses = swapperSlot(w, SlotReferencedClasses);
  if (!optionalArray(s, s.referencedClasses)) return inFail(s, SwapBadReferencedClasses, s.referencedClasses);
  s.symbols = swapperSlot(w, SlotSwapSymbols);
  if (!optionalArray(s, s.symbols)) return inFail(s, SwapBadSymbols, s.symbols);
  ObjectRef reserved = swapperSlot(w, SlotReserved22);
  if (!ry::isSmallInteger(reserved)) return inFail(s, SwapBadReserved22, reserved);
  s.collectors = swapperSlot(w, SlotInstanceCollectors);
  if (!optionalArray(s, s.collectors)) return inFail(s, SwapBadCollectors, s.collectors);
  for (uint32_t k = 0, n = sizeOfArray(s.collectors); k < n; ++k) {
    ObjectRef e = ry::slotAt(s.collectors, k);
    if (e == RY_NIL) continue;
    if (!isArray(c, e) || ry::byteSizeOf(e) >= 65536) return inFail(s, SwapBadCollectors, s.collectors);
  }
  s.atoms = swapperSlot(w, SlotSwapAtoms);
  if (!optionalArray(s, s.atoms)) return inFail(s, SwapBadAtoms, s.atoms);
  s.descriptors = orNone(s.descriptors);
  s.referencedClasses = orNone(s.referencedClasses);
  s.symbols = orNone(s.symbols);
  s.collectors = orNone(s.collectors);
  s.atoms = orNone(s.atoms);
  return 0;
}

int32_t swapIn(VmContext* context, ObjectRef swapper, ObjectRef* offending, ObjectRef* root) {
  state = SwapInState{};
  SwapInState& s = state;
  s.context = context;
  s.swapper = swapper;
  s.arrayClass = ry::knownClass(context, KnownArray);
  s.stringClass = ry::knownClass(context, KnownString);
  s.largeIntegerClass = ry::knownClass(context, KnownLargeInteger);
  s.floatClass = ry::knownClass(context, KnownFloat);
  s.class27 = ry::knownClass(context, KnownSwapper27);
  s.class12 = ry::knownClass(context, KnownSwapper12);
  s.byteClass = ry::knownClass(context, KnownByteObject);
  int32_t rc = checkInputs(s);
  if (rc == 0) {
    ObjectRef header = swapperSlot(swapper, SlotHeaderBytes);
    s.format = isNonPointer(header) && ry::byteSizeOf(header) >= 2 ? kov::readBe16(ry::body(header)) : 0;
    s.dialect = s.format == FormatCurrent ? RefDialect::Current
                : isLegacy16Format(s.format) ? RefDialect::Legacy16 : RefDialect::Legacy20;
    // A single reference is decoded whatever the format code: the check
    // of the format comes after it.
    if (s.chunkCount == 1 && ry::byteSizeOf(chunkAt(s, 0)) == 4) {
      const uint8_t* data = ry::body(chunkAt(s, 0));
      uint32_t v = s.dialect == RefDialect::Legacy16 ? kov::readLe32(data) : kov::readBe32(data);
      s.chunkFirst.assign(2, 0);
      rc = resolveReference(s, uint16_t(v >> 16), uint16_t(v), root);
    } else if (s.format != FormatCurrent && s.format != FormatLegacy20 && !isLegacy16Format(s.format)) {
      rc = inFail(s, SwapRefusedFormat, ry::makeSmallInteger(0));
    } else if (s.chunkCount == 0) {
      rc = inFail(s, SwapBadChunkObjects, s.chunks);
    } else if (s.format == FormatCurrent) {
      rc = validateCurrent(s);
      if (rc == 0) {
        convertCurrent(s);
        *root = ry::refOf(ry::body(chunkAt(s, 0)));
      }
    } else if (s.format == FormatLegacy20) {
      rc = readLegacy20(s, root);
    } else {
      rc = readLegacy16(s, root);
    }
  }
  *offending = rc == 0 ? RY_NIL : s.offending;
  s.recordOffsets = {};
  s.chunkFirst = {};
  s.recordBits = {};
  s.namedBits = {};
  s.bitBase = {};
  s.recordLengths = {};
  s.finalOffsets = {};
  s.descriptorUses = {};
  s.collectorFill = {};
  return rc;
}

}  // namespace objpickle
