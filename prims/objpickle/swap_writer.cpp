// swap_writer.cpp: writes the stream after the walk: the header, the six
// name tables, then the object records chunk by chunk, and the header again
// with its final counts.
//
// Records are written from the walk's list, in the order the walk placed
// them, so each lands at the chunk and offset the walk gave it. Chunk data
// is assembled in the caller's chunkBuffer (a record that fits is written
// straight into it) and flushed when the buffer is full; the checksum is
// summed as bytes enter the buffer, and every record starts at an offset of
// its chunk that is a multiple of 4, so the running ones'-complement sum is
// the sum of the chunk. The size limit is tested after the header
// and after every table entry, so a stream that cannot fit fails before any
// record is written.
#include <cstring>
#include <utility>

#include "common/bytes.h"
#include "swap_out_state.h"

namespace objpickle {

namespace {

uint32_t classReferenceIndex[kMaxClassEntries + 1];  // 1 + index in the class-reference table

ObjectRef classSlotOf(ObjectRef cls, uint32_t k) {
  return isPointers(cls) && k < slotCount(cls) ? ry::slotAt(cls, k) : RY_NIL;
}
uint32_t namedSlotsOf(ObjectRef cls) {
  ObjectRef n = classSlotOf(cls, ClassNamedSlots);
  return ry::isSmallInteger(n) ? uint32_t(ry::smallIntegerValue(n)) : 0;
}
// Bytes of a name object: a byte or word body, else none.
uint32_t nameLength(ObjectRef name) { return isNonPointer(name) ? ry::byteSizeOf(name) : 0; }
uint32_t padded(uint32_t n) { return n + (n & 1u); }
// A metaclass: an instance of the Metaclass of wellKnownObjects.
bool isMetaclassObject(SwapOutState& s, ObjectRef cls) { return ry::isObject(cls) && ry::classOf(cls) == s.metaclass; }
ObjectRef classAddress(const SwapClassEntry& e) { return (uint32_t(e.addressHigh) << 16) | e.addressLow; }

}  // namespace

static int32_t limitCheck(SwapOutState& s) {
  return s.total > s.limit ? fail(s, SwapSizeLimitExceeded, s.root) : 0;
}

static int32_t put(SwapOutState& s, const void* bytes, uint64_t length) {
  if (outputWrite(s, bytes, length) != 0) return fail(s, SwapShortWrite, outputCulprit(s));
  return 0;
}

static int32_t putName(SwapOutState& s, ObjectRef name) {
  uint32_t n = nameLength(name);
  if (n && put(s, ry::body(name), n)) return SwapShortWrite;
  static const uint8_t pad = 0;
  if ((n & 1u) && put(s, &pad, 1)) return SwapShortWrite;
  return 0;
}

// The hash bits of a name object as they were before the swap.
static uint16_t nameUpperBits(SwapOutState& s, ObjectRef name) {
  if (!ry::isObject(name)) return 0;
  if (ry::flagsOf(name) & SwapMark) return objectEntry(s, entryIndexOf(name))->savedBits;
  return uint16_t(ry::flagsOf(name) >> 16);
}

// ---- tables ---------------------------------------------------------------

// Instance-variable names from the class's last to its first, then up the
// superclass chain, until the named-slot count is used up. With out null
// only the length is computed.
static uint32_t instanceVariableNames(SwapOutState& s, ObjectRef cls, bool write, int32_t* rc) {
  uint32_t remaining = namedSlotsOf(cls), length = 0;
  static const uint8_t space = ' ';
  uint32_t guard = 0;
  for (ObjectRef c = cls; remaining > 0 && ry::isObject(c) && guard < 65536;
       c = classSlotOf(c, ClassSuperclass), ++guard) {
    ObjectRef names = classSlotOf(c, ClassInstVarNames);
    for (uint32_t k = sizeOfArray(names); k > 0 && remaining > 0; --k, --remaining) {
      ObjectRef name = ry::slotAt(names, k - 1);
      uint32_t n = nameLength(name);
      length += n + 1;
      if (write && ((n && put(s, ry::body(name), n)) || put(s, &space, 1))) {
        *rc = SwapShortWrite;
        return length;
      }
    }
  }
  return length;
}

static int32_t writeClassTable(SwapOutState& s) {
  bool values = sizeOfArray(s.classValues) > 0;
  if (s.writeNames) s.header.options |= OptionInstanceVariableNames;
  if (values) s.header.options |= OptionClassValues;
  uint32_t written = 0;
  for (uint32_t i = 0; i < s.classCount; ++i) {
    SwapClassEntry& e = s.classes[i];
    if (e.recordCount == 0) continue;
    ObjectRef cls = classAddress(e);
    ObjectRef name = classNameObject(s, cls);
    uint32_t n = nameLength(name);
    uint8_t head[12];
    kov::writeBe16(head, e.recordCount);
    kov::writeBe16(head + 2, uint16_t(namedSlotsOf(cls)));
    kov::writeBe32(head + 4, isMetaclassObject(s, cls) ? 0xFFFFFFFFu : 0u);
    kov::writeBe32(head + 8, n);
    if (put(s, head, 12) || putName(s, name)) return SwapShortWrite;
    uint64_t size = 12 + padded(n);
    if (s.writeNames) {
      int32_t rc = 0;
      uint32_t length = instanceVariableNames(s, cls, false, &rc);
      uint8_t word[4];
      kov::writeBe32(word, length);
      if (put(s, word, 4)) return SwapShortWrite;
      instanceVariableNames(s, cls, true, &rc);
      if (rc) return rc;
      static const uint8_t pad = 0;
      if ((length & 1u) && put(s, &pad, 1)) return SwapShortWrite;
      size += 4 + padded(length);
    }
    if (values) {
      ObjectRef v = elementAt(s.classValues, i);
      uint8_t word[4];
      kov::writeLe32(word, ry::isSmallInteger(v) ? uint32_t(ry::smallIntegerValue(v)) : 0u);
      if (put(s, word, 4)) return SwapShortWrite;
      size += 4;
    }
    e.recordCount = uint16_t(kFirstTableClassCode + written++);
    s.header.classTableSize += uint32_t(size);
    s.total += size;
    if (int32_t rc = limitCheck(s)) return rc;
  }
  s.header.classEntries = uint16_t(written);
  return 0;
}

// Symbols (atoms == false) or atoms, in object-table order: writes the name
// entry of every entry that still holds an object's address and gives it
// its table reference.
static int32_t atomName(SwapOutState& s, ObjectRef atom, ObjectRef* name);

static int32_t writeNameEntries(SwapOutState& s, bool atoms) {
  uint32_t index = 0;
  // The walk counted the symbols and atoms whose entries hold addresses:
  // with none, no entry needs looking at.
  uint32_t expected = atoms ? s.header.atomEntries : s.header.symbolEntries;
  for (uint32_t k = 0; k < s.nextEntry && expected > 0; ++k) {
    uint32_t page = k / kPageEntries;
    if (k % kPageEntries >= s.pageCapacity[page]) continue;
    SwapObjectEntry* e = objectEntry(s, k);
    if (e->refLow & 1u) continue;
    ObjectRef r = pairReference(e->refHigh, e->refLow);
    if (!ry::isObject(r)) continue;
    bool isSymbol = ry::classOf(r) == s.symbolClass;
    if (isSymbol == atoms) continue;
    ObjectRef name = r;
    if (atoms && !isNonPointer(r))
      if (int32_t rc = atomName(s, r, &name)) return rc;
    uint32_t n = nameLength(name);
    uint8_t head[12];
    kov::writeBe32(head, 0);
    kov::writeBe32(head + 4, ry::isObject(name) ? (ry::flagsOf(name) & 0xFFFFu) : 0u);
    kov::writeBe32(head + 8, n);
    if (put(s, head, 12) || putName(s, name)) return SwapShortWrite;
    uint32_t ref = tableReference(atoms ? RefAtom : RefSymbol, index++);
    e->refHigh = uint16_t(ref >> 16);
    e->refLow = uint16_t(ref);
    uint64_t size = 12 + padded(n);
    if (atoms) s.header.atomTableSize += uint32_t(size);
    else s.header.symbolTableSize += uint32_t(size);
    s.total += size;
    if (int32_t rc = limitCheck(s)) return rc;
  }
  if (atoms) s.header.atomEntries = uint16_t(index);
  else s.header.symbolEntries = uint16_t(index);
  return 0;
}

// The global AtomTable: the value of the first association of the Atom
// class's pool whose key begins with "AtomTable". Found once per swap.
static int32_t findAtomTable(SwapOutState& s, ObjectRef* table) {
  if (s.atomTable) {
    *table = s.atomTable;
    return 0;
  }
  ObjectRef pool = classSlotOf(s.atomClass, ClassPool);
  if (!ry::isObject(pool)) return fail(s, SwapAtomNameMissing, RY_NIL);
  ObjectRef count = classSlotOf(pool, 0);
  ObjectRef associations = classSlotOf(pool, 1);
  uint32_t n = sizeOfArray(associations);
  if (ry::isSmallInteger(count) && uint32_t(ry::smallIntegerValue(count)) < n)
    n = uint32_t(ry::smallIntegerValue(count));
  for (uint32_t k = 0; k < n; ++k) {
    ObjectRef association = ry::slotAt(associations, k);
    ObjectRef key = classSlotOf(association, 0);
    if (!isNonPointer(key) || ry::byteSizeOf(key) < 9 || std::memcmp(ry::body(key), "AtomTable", 9) != 0)
      continue;
    ObjectRef value = classSlotOf(association, 1);
    if (!ry::isObject(value)) return fail(s, SwapAtomNameMissing, value);
    *table = s.atomTable = value;
    return 0;
  }
  return fail(s, SwapAtomNameMissing, s.root);
}

static int32_t atomName(SwapOutState& s, ObjectRef atom, ObjectRef* name) {
  ObjectRef table = 0;
  if (int32_t rc = findAtomTable(s, &table)) return rc;
  ObjectRef keys = classSlotOf(table, 1), values = classSlotOf(table, 2);
  uint32_t n = sizeOfArray(values);
  for (uint32_t k = 0; k < n; ++k) {
    if (ry::slotAt(values, k) != atom) continue;
    ObjectRef key = elementAt(keys, k);
    if (!isNonPointer(key)) break;
    *name = key;
    return 0;
  }
  return fail(s, SwapAtomNameMissing, atom);
}

static int32_t writeClassReferences(SwapOutState& s) {
  uint32_t index = 0;
  for (uint32_t i = 0; i < s.classCount; ++i) {
    classReferenceIndex[i] = 0;
    SwapClassEntry& e = s.classes[i];
    ObjectRef name = classNameObject(s, classAddress(e));
    if (e.referenceCount == 0 || name == RY_NIL) continue;
    uint32_t n = nameLength(name);
    uint8_t head[12] = {};
    kov::writeBe32(head + 8, n);
    if (put(s, head, 12) || putName(s, name)) return SwapShortWrite;
    classReferenceIndex[i] = ++index;
    uint64_t size = 12 + padded(n);
    s.header.classReferenceTableSize += uint32_t(size);
    s.total += size;
    if (int32_t rc = limitCheck(s)) return rc;
  }
  s.header.classReferenceEntries = uint16_t(index);
  return 0;
}

// The common head of placeholder and skipped-slot entries.
static int32_t putClassHead(SwapOutState& s, const SwapClassEntry& e, ObjectRef cls, ObjectRef name) {
  uint8_t head[12];
  kov::writeBe16(head, e.recordCount);
  kov::writeBe16(head + 2, uint16_t(namedSlotsOf(cls)));
  kov::writeBe16(head + 4, 0);
  kov::writeBe16(head + 6, nameUpperBits(s, name));
  kov::writeBe32(head + 8, nameLength(name));
  if (put(s, head, 12) || putName(s, name)) return SwapShortWrite;
  return 0;
}

static int32_t writePlaceholders(SwapOutState& s) {
  uint32_t written = 0;
  for (uint32_t i = 0; i < s.classCount; ++i) {
    SwapClassEntry& e = s.classes[i];
    ObjectRef cls = classAddress(e);
    ObjectRef name = classNameObject(s, cls);
    if (e.placeholderCount <= 1 || !ry::isObject(name)) continue;
    if (putClassHead(s, e, cls, name)) return SwapShortWrite;
    ++written;
    uint64_t size = 12 + padded(nameLength(name));
    s.header.placeholderTableSize += uint32_t(size);
    s.total += size;
    if (int32_t rc = limitCheck(s)) return rc;
  }
  s.header.placeholderEntries = uint16_t(written);
  return 0;
}

static int32_t writeSkippedSlots(SwapOutState& s) {
  for (uint32_t p = 0, n = sizeOfArray(s.skippedSlotClasses); p < n; ++p) {
    ObjectRef cls = ry::slotAt(s.skippedSlotClasses, p);
    if (!ry::isObject(cls)) return fail(s, SwapBadSkippedClass, cls);
    SideEntry* side = sideFind(s, cls);
    if (!side || side->skipPosition != p + 1) continue;  // a repeated class is written once
    SwapClassEntry& e = s.classes[side->classIndex - 1];
    if (e.skippedCount <= 1) continue;
    ObjectRef name = classNameObject(s, cls);
    if (putClassHead(s, e, cls, name)) return SwapShortWrite;
    ObjectRef list = elementAt(s.skippedSlots, p);
    uint32_t m = sizeOfArray(list);
    uint8_t word[2];
    kov::writeBe16(word, uint16_t(m));
    if (put(s, word, 2)) return SwapShortWrite;
    for (uint32_t k = 0; k < m; ++k) {
      kov::writeBe16(word, uint16_t(ry::smallIntegerValue(ry::slotAt(list, k))));
      if (put(s, word, 2)) return SwapShortWrite;
    }
    uint64_t size = 12 + padded(nameLength(name)) + 2 + 2ull * m;
    s.header.skippedTableSize += uint32_t(size);
    s.total += size;
    if (int32_t rc = limitCheck(s)) return rc;
  }
  return 0;
}

static void setClassReferenceCodes(SwapOutState& s) {
  for (uint32_t i = 0; i < s.classCount; ++i) {
    if (!classReferenceIndex[i]) continue;
    SwapClassEntry& e = s.classes[i];
    bool meta = isMetaclassObject(s, classAddress(e));
    uint32_t ref = tableReference(meta ? RefMetaclass : RefClass, classReferenceIndex[i] - 1);
    e.addressHigh = uint16_t(ref >> 16);
    e.addressLow = uint16_t(ref);
  }
}

// ---- chunks and records ---------------------------------------------------

// The chunk's checksum is summed as bytes enter the buffer (every piece
// starts at an even offset of its chunk), so a flush only writes.
static int32_t flushBuffer(SwapOutState& s) {
  if (s.bufferFill == 0) return 0;
  int32_t rc = put(s, ry::body(s.chunkBuffer), s.bufferFill);
  s.bufferFill = 0;
  return rc;
}

static int32_t append(SwapOutState& s, const uint8_t* bytes, uint32_t length) {
  uint8_t* buffer = ry::body(s.chunkBuffer);
  s.chunkSum = onesComplementSum(bytes, length, s.chunkSum);
  while (length > 0) {
    uint32_t room = s.bufferUsable - s.bufferFill;
    uint32_t n = length < room ? length : room;
    std::memcpy(buffer + s.bufferFill, bytes, n);
    s.bufferFill += n;
    bytes += n;
    length -= n;
    if (s.bufferFill == s.bufferUsable)
      if (int32_t rc = flushBuffer(s)) return rc;
  }
  return 0;
}

static int32_t beginChunk(SwapOutState& s) {
  static const uint8_t blank[kChunkHeadSize] = {};
  s.chunkHeadPosition = outputPosition(s);
  s.writeChunkBytes = 0;
  s.writeChunkRecords = 0;
  s.previousFootprint = 0;
  s.chunkSum = 0;
  return put(s, blank, kChunkHeadSize);
}

// Flushes the chunk's data and writes its head where the placeholder is.
static int32_t endChunk(SwapOutState& s) {
  if (int32_t rc = flushBuffer(s)) return rc;
  uint8_t head[kChunkHeadSize];
  kov::writeBe16(head, uint16_t(s.writeChunkRecords));
  kov::writeBe16(head + 2, checksumOfSum(s.chunkSum));
  kov::writeBe16(head + 4, uint16_t(s.writeChunkBytes));
  uint64_t end = outputPosition(s);
  if (outputSeek(s, s.chunkHeadPosition) || put(s, head, kChunkHeadSize) || outputSeek(s, end))
    return fail(s, SwapShortWrite, outputCulprit(s));
  return 0;
}

static void growForInteger(SwapOutState& s, ObjectRef r) {
  if (!ry::isSmallInteger(r)) return;
  int32_t v = ry::smallIntegerValue(r);
  if (v >= 32768 || v <= -32768) s.header.growthEstimate += 16;
}

// The reference of a slot's value, with the nil, SmallInteger and
// marked-object cases inline.
static inline uint32_t slotReference(SwapOutState& s, ObjectRef slot) {
  if (slot == RY_NIL) return constantReference(RefNil);
  if (ry::isSmallInteger(slot)) {
    growForInteger(s, slot);
    return 0x80000000u | (slot >> 1);
  }
  if (ry::isObject(slot) && (ry::flagsOf(slot) & SwapMark)) {
    const SwapObjectEntry* e = objectEntry(s, entryIndexOf(slot));
    return pairReference(uint16_t(e->refHigh & 0x7FFFu), e->refLow);
  }
  bool notRecord;
  return encodeSwapReference(s, slot, &notRecord);
}

// Writes a record that fits behind the buffer's fill straight into the
// buffer at out, summing it for the checksum as it goes; answers the sum
// with it. The head comes as its three words (class code and previous
// footprint, upper and low flags, byte size), all 32-bit so that none is
// spilled and reloaded at another width, which stalls the load.
static inline __attribute__((always_inline)) uint64_t putRecordAt(SwapOutState& s, uint8_t* out, ObjectRef r,
                                                                ObjectRef skipList, uint32_t classCode,
                                                                uint32_t head0, uint32_t head1, uint32_t byteSize,
                                                                uint32_t footprint, uint64_t sum) {
  // The head is three big-endian words, summed as they are.
  kov::writeBe32(out, head0);
  kov::writeBe32(out + 4, head1);
  kov::writeBe32(out + 8, byteSize);
  sum += uint64_t(head0) + head1 + byteSize;
  uint8_t* body = out + kRecordHeadSize;
  uint32_t format = head1 & Format;
  uint32_t padLength = footprint - kRecordHeadSize;
  const uint8_t* src = ry::body(r);
  if (format == FormatPointers) {
    const ObjectRef* slots = ry::slots(r);
    uint32_t n = byteSize / 4;
    if (skipList == RY_NIL) {
      for (uint32_t j = 0; j < n; ++j) {
        uint32_t ref = slotReference(s, slots[j]);
        kov::writeBe32(body + 4 * j, ref);
        sum += ref;
      }
    } else {
      for (uint32_t j = 0; j < n; ++j) {
        uint32_t ref = inSkipList(skipList, j) ? kSkippedSlotReference : slotReference(s, slots[j]);
        kov::writeBe32(body + 4 * j, ref);
        sum += ref;
      }
    }
  } else if (format == FormatBytes && classCode != CodeFloat) {
    // Bytes go over a word at a time, summed as the big-endian words they
    // form; the heap body is padded to 4 as the record is, and the pad
    // bytes past byteSize are written as 0.
    if (padLength > 0) {
      const uint8_t* last = src + padLength - 4;
      uint32_t w;
      for (; src != last; src += 4, body += 4) {
        std::memcpy(&w, src, 4);
        std::memcpy(body, &w, 4);
        sum += __builtin_bswap32(w);
      }
      std::memcpy(&w, src, 4);
      if (byteSize & 3u) w &= (uint32_t(1) << (8 * (byteSize & 3u))) - 1;
      std::memcpy(body, &w, 4);
      sum += __builtin_bswap32(w);
    }
  } else {
    if (classCode == CodeFloat) {
      for (uint32_t i = 0; i < byteSize; ++i) body[i] = src[byteSize - 1 - i];
    } else {
      std::memcpy(body, src, byteSize);
    }
    std::memset(body + byteSize, 0, padLength - byteSize);
    if (classCode != CodeFloat && format == FormatWords16)
      for (uint32_t k = 0; k + 1 < padLength; k += 2) std::swap(body[k], body[k + 1]);
    if (classCode != CodeFloat && format == FormatWords32)
      for (uint32_t k = 0; k + 3 < padLength; k += 4) kov::writeBe32(body + k, kov::readLe32(body + k));
    sum = onesComplementSum(body, padLength, sum);
  }
  return sum;
}

// The growth estimate's share of a record of class code.
static inline void growForRecord(SwapOutState& s, uint32_t code, const ObjectHeader* h) {
  if (code - CodeLargeInteger > CodeFloat - CodeLargeInteger) return;  // one test for most records
  if (code == CodeFloat) s.header.growthEstimate += 22;
  if (code == CodeLargeInteger) s.header.growthEstimate += 14 + 4 * uint32_t((8ull * h->byteSize + 14) / 15);
}

// The first two head words of r's record, and r's entry marked written.
static inline void recordHead(const ObjectHeader* h, SwapObjectEntry* e, uint32_t code, uint32_t previousFootprint,
                              uint32_t* head0, uint32_t* head1) {
  *head0 = code << 16 | (previousFootprint & 0xFFFFu);
  *head1 = uint32_t(e->savedBits) << 16 | (h->flags & 7u);
  e->refHigh |= kWrittenBit;
}

static int32_t writeRecordInPieces(SwapOutState& s, ObjectRef r, ObjectRef skipList, const RecordHead& head,
                                   uint32_t bodyLength);

// Writes the record of r (not yet written) into the current chunk, with
// the chunk's state in the state: for the records that end a chunk or do
// not fit behind the buffer's fill.
static __attribute__((noinline)) int32_t writeRecord(SwapOutState& s, ObjectRef r, ObjectRef skipList) {
  ObjectHeader* h = ry::header(r);
  uint32_t bodyLength = uint32_t(bodyLengthOf(r));  // below 65540: the walk checked it
  uint32_t footprint = kRecordHeadSize + ((bodyLength + 3u) & ~3u);
  uint32_t code = recordClassCode(s, r);
  growForRecord(s, code, h);
  if (s.chunkSize < uint64_t(s.writeChunkBytes) + kRecordHeadSize + bodyLength) {
    if (int32_t rc = endChunk(s)) return rc;
    ++s.writeChunk;
    if (int32_t rc = beginChunk(s)) return rc;
  }
  uint32_t head0, head1;
  recordHead(h, objectEntry(s, entryIndexOf(r)), code, s.previousFootprint, &head0, &head1);
  uint32_t byteSize = h->byteSize;
  ++s.writeChunkRecords;
  s.previousFootprint = footprint;
  s.writeChunkBytes += footprint;
  if (footprint <= s.bufferUsable - s.bufferFill) {
    s.chunkSum = putRecordAt(s, ry::body(s.chunkBuffer) + s.bufferFill, r, skipList, code, head0, head1, byteSize,
                             footprint, s.chunkSum);
    s.bufferFill += footprint;
    return s.bufferFill == s.bufferUsable ? flushBuffer(s) : 0;
  }
  RecordHead head;
  head.classCode = uint16_t(code);
  head.previousFootprint = uint16_t(head0);
  head.upperFlags = uint16_t(head1 >> 16);
  head.lowFlags = uint16_t(head1);
  head.byteSize = byteSize;
  return writeRecordInPieces(s, r, skipList, head, bodyLength);
}

// A record that does not fit behind the buffer's fill: head and body go
// through append in pieces of at most 256 bytes. Kept out of writeRecord so
// that the common path has a small frame.
static __attribute__((noinline)) int32_t writeRecordInPieces(SwapOutState& s, ObjectRef r, ObjectRef skipList,
                                                             const RecordHead& head, uint32_t bodyLength) {
  ObjectHeader* h = ry::header(r);
  uint16_t code = head.classCode;
  uint32_t format = h->flags & Format;
  uint8_t piece[256];
  encodeRecordHead(head, piece);
  if (int32_t rc = append(s, piece, kRecordHeadSize)) return rc;
  const uint8_t* src = ry::body(r);
  uint32_t padLength = (bodyLength + 3u) & ~3u;
  if (format == FormatPointers) {
    uint32_t n = h->byteSize / 4, fill = 0;
    for (uint32_t j = 0; j < n; ++j) {
      ObjectRef slot = ry::slotAt(r, j);
      uint32_t ref;
      if (skipList != RY_NIL && inSkipList(skipList, j)) {
        ref = kSkippedSlotReference;
      } else {
        bool notRecord;
        ref = encodeSwapReference(s, slot, &notRecord);
        growForInteger(s, slot);
      }
      kov::writeBe32(piece + fill, ref);
      fill += 4;
      if (fill == sizeof piece) {
        if (int32_t rc = append(s, piece, fill)) return rc;
        fill = 0;
      }
    }
    if (fill)
      if (int32_t rc = append(s, piece, fill)) return rc;
  } else {
    // Conversions in pieces of 256 bytes; bytes past byteSize are written as 0.
    for (uint32_t at = 0; at < padLength; at += sizeof piece) {
      uint32_t n = padLength - at < sizeof piece ? padLength - at : uint32_t(sizeof piece);
      for (uint32_t k = 0; k < n; ++k) {
        uint32_t i = at + k;
        uint8_t v = 0;
        if (i < h->byteSize) v = code == CodeFloat ? src[h->byteSize - 1 - i] : src[i];
        piece[k] = v;
      }
      if (code != CodeFloat && format == FormatWords16)
        for (uint32_t k = 0; k + 1 < n; k += 2) std::swap(piece[k], piece[k + 1]);
      if (code != CodeFloat && format == FormatWords32)
        for (uint32_t k = 0; k + 3 < n; k += 4) {
          std::swap(piece[k], piece[k + 3]);
          std::swap(piece[k + 1], piece[k + 2]);
        }
      if (int32_t rc = append(s, piece, n)) return rc;
    }
  }
  return 0;
}

// The records in the order the walk placed them: depth-first from the root.
static int32_t writeObjectRecords(SwapOutState& s) {
  // The records lie all over the heap: each one's head is asked for a few
  // records ahead, so that its cache miss overlaps the work on the ones
  // before it (the walk order makes each record's referents its nearest
  // followers, so those come in too).
  //
  // A record that fits in its chunk and behind the buffer's fill is
  // written here with the chunk's state in locals: the buffer's byte
  // stores would make every field of the state a reload. The others go
  // to writeRecord with the state brought up to date.
  constexpr uint32_t kAhead = 8;
  const WalkRecord* record = s.records;
  const WalkRecord* end = record + s.recordCount;
  // The buffer's fill as a pointer (out) into it; between flushes the
  // chunk's bytes are chunkBase, its bytes before the buffer, plus the
  // fill. A record fits in the chunk while out leaves it room before
  // chunkLimit, where the chunk size would be reached; that is held to the
  // buffer's end, which changes no outcome: a record that passes the
  // chunk's end there fails the buffer test as well.
  uint8_t* const buffer = ry::body(s.chunkBuffer);
  uint8_t* const bufferEnd = buffer + s.bufferUsable;
  uint8_t* out = buffer;
  uint8_t* chunkLimit = buffer;
  uint32_t chunkBase = 0;
  uint32_t previous = 0;
  uint64_t sum = 0;
  const WalkRecord* chunkStart = record;  // the chunk's first record
  auto load = [&](const WalkRecord* next) {
    out = buffer + s.bufferFill;
    chunkBase = s.writeChunkBytes - s.bufferFill;
    uint32_t room = s.chunkSize - s.writeChunkBytes;
    chunkLimit = room < uint32_t(bufferEnd - out) ? out + room : bufferEnd;
    previous = s.previousFootprint;
    sum = s.chunkSum;
    chunkStart = next - s.writeChunkRecords;
  };
  auto store = [&](const WalkRecord* next) {
    s.bufferFill = uint32_t(out - buffer);
    s.writeChunkBytes = chunkBase + uint32_t(out - buffer);
    s.previousFootprint = previous;
    s.chunkSum = sum;
    s.writeChunkRecords = uint32_t(next - chunkStart);
  };
  load(record);
  for (; record != end; ++record) {
    static_assert(kAhead <= kRecordSlack, "the records asked for ahead lie in the list");
    __builtin_prefetch(ry::header(record[kAhead].object));
    ObjectRef r = record->object;
    ObjectHeader* h = ry::header(r);
    uint32_t bodyLength = uint32_t(bodyLengthOf(r));  // below 65540: the walk checked it
    uint32_t footprint = kRecordHeadSize + ((bodyLength + 3u) & ~3u);
    if (uint32_t(chunkLimit - out) < kRecordHeadSize + bodyLength || footprint > uint32_t(bufferEnd - out)) {
      store(record);
      if (int32_t rc = writeRecord(s, r, record->skipList)) return rc;
      load(record + 1);
      continue;
    }
    uint32_t code = recordClassCode(s, r);
    growForRecord(s, code, h);
    uint32_t head0, head1;
    recordHead(h, objectEntry(s, entryIndexOf(r)), code, previous, &head0, &head1);
    previous = footprint;
    sum = putRecordAt(s, out, r, record->skipList, code, head0, head1, h->byteSize, footprint, sum);
    out += footprint;
    if (out == bufferEnd) {
      store(record + 1);
      if (int32_t rc = flushBuffer(s)) return rc;
      load(record + 1);
    }
  }
  store(record);
  return endChunk(s);
}

static int32_t writeHeader(SwapOutState& s) {
  uint8_t bytes[kHeaderLength];
  encodeSwapHeader(s.header, bytes);
  return put(s, bytes, kHeaderLength);
}

int32_t writeSwapStream(SwapOutState& s) {
  if (int32_t rc = outputBegin(s)) return rc;
  uint64_t start = outputPosition(s);
  if (int32_t rc = writeHeader(s)) return rc;
  if (int32_t rc = limitCheck(s)) return rc;
  if (int32_t rc = writeClassTable(s)) return rc;
  if (int32_t rc = writeNameEntries(s, false)) return rc;
  if (int32_t rc = writeClassReferences(s)) return rc;
  if (int32_t rc = writePlaceholders(s)) return rc;
  if (int32_t rc = writeSkippedSlots(s)) return rc;
  if (int32_t rc = writeNameEntries(s, true)) return rc;
  setClassReferenceCodes(s);

  if (int32_t rc = beginChunk(s)) return rc;
  bool notRecord = true;
  uint32_t rootRef = encodeSwapReference(s, s.root, &notRecord);
  if (notRecord) {
    growForInteger(s, s.root);
    uint8_t data[4];
    kov::writeBe32(data, rootRef);
    s.chunkSum = onesComplementSum(data, 4);
    if (int32_t rc = put(s, data, 4)) return rc;
    s.writeChunkBytes = 4;
    if (int32_t rc = endChunk(s)) return rc;
  } else {
    if (int32_t rc = writeObjectRecords(s)) return rc;
  }

  unmarkSwapObjects(s);
  s.header.chunkCount = uint16_t(s.writeChunk + 1);
  uint64_t end = outputPosition(s);
  if (outputSeek(s, start)) return fail(s, SwapShortWrite, outputCulprit(s));
  if (int32_t rc = writeHeader(s)) return rc;
  if (outputSeek(s, end)) return fail(s, SwapShortWrite, outputCulprit(s));
  return limitCheck(s);
}

}  // namespace objpickle
