// swap_in_legacy.cpp: the readers of the older stream formats: format 20
// (14-byte big-endian record heads) and the little-endian formats 286,
// 20557 and 22350 of 16-bit writers (12-byte heads).
//
// Their records are not laid out as heap objects, so each chunk is rebuilt
// where it lies: records are given final places packed downwards from the
// end of the chunk body (every final place is at or above the record's own
// place, so moving the records from last to first never overwrites one not
// yet moved), references are decoded with the target's relocation, bodies
// move and get object headers, and large integers are converted into
// objects carved downwards from the top of the arena byte object; the
// records they came from become forwarders and then fillers. The chunk and
// the arena finally shrink so that the rebuilt objects follow them in the
// heap. As in the current format, a validation pass over everything (record
// extents, class codes, references, descriptor and collector room, arena
// room) runs first, and a failure converts nothing.
#include <algorithm>
#include <cstring>

#include "common/bytes.h"
#include "swap_in_state.h"

namespace objpickle {

namespace {

enum class Kind { Float, Array, String, Bytes, Class12, Class27, LargePositive, LargeNegative, Descriptor, Bad };

struct LegacyRecord {
  uint16_t code = 0;
  uint32_t length = 0;    // in the stream, head included
  uint32_t head = 0;      // head length: 14 or 12
  uint32_t byteSize = 0;  // of the object it becomes
  bool pointer = false;
  bool indexable = false;
};

bool is16(const SwapInState& s) { return s.dialect == RefDialect::Legacy16; }
uint32_t roundUp4(uint64_t v) { return uint32_t((v + 3) & ~uint64_t(3)); }

// The record at `offset`, or false at the end of the chunk's records
// (class code 0 or no room for a code). *bad is set for a malformed head.
bool parseRecord(const SwapInState& s, const uint8_t* data, uint32_t size, uint32_t offset, LegacyRecord* r,
                 bool* bad) {
  *bad = false;
  if (uint64_t(offset) + 2 > size) return false;
  if (!is16(s)) {
    r->code = kov::readBe16(data + offset);
    if (r->code == 0) return false;
    if (uint64_t(offset) + 14 > size) return *bad = true, false;
    const uint8_t* h = data + offset;
    r->head = 14;
    r->length = (uint32_t(kov::readBe16(h + 4)) << 16) | kov::readBe16(h + 6);
    uint16_t flags = kov::readBe16(h + 12);
    r->pointer = flags & 0x10;
    r->indexable = flags & 0x08;
    if (r->length < 14 || (r->length & 1u)) return *bad = true, false;
    r->byteSize = r->length - 14;
    if (flags & 0x20) {
      if (r->byteSize == 0 || r->pointer) return *bad = true, false;
      --r->byteSize;
    }
    if (r->pointer && (r->byteSize & 3u)) return *bad = true, false;
  } else {
    r->code = kov::readLe16(data + offset);
    if (r->code == 0) return false;
    if (uint64_t(offset) + 12 > size) return *bad = true, false;
    const uint8_t* h = data + offset;
    r->head = 12;
    uint32_t units = uint32_t(h[8]) | (uint32_t(h[9]) << 8) | (uint32_t(h[10]) << 16);
    r->pointer = h[11] & 0x10;
    r->indexable = h[11] & 0x08;
    if (r->pointer) {
      r->byteSize = units * 4;
      r->length = r->byteSize + 12;
    } else {
      r->byteSize = units;
      r->length = ((units + 1u) & ~1u) + 12;
    }
  }
  if (uint64_t(offset) + r->length > size) return *bad = true, false;
  return true;
}

Kind classify(const SwapInState& s, uint16_t code, uint32_t* descriptor) {
  if (!is16(s)) {
    switch (code) {
      case 1: return Kind::Float;
      case 2: return Kind::Array;
      case 4: return Kind::String;
      case 6: case 7: case 9: return Kind::Bytes;
      case 12: return Kind::Class12;
      case 13: return Kind::Class27;
      case 14: return Kind::LargePositive;
      case 15: return Kind::LargeNegative;
      default: break;
    }
    if (code >= 16) {
      *descriptor = code - 16u;
      return Kind::Descriptor;
    }
    return Kind::Bad;
  }
  bool f20557 = s.format == FormatLegacy20557;
  if (code == (f20557 ? 64 : 32)) return Kind::Float;
  uint32_t first = f20557 ? 176 : 88;
  if (code >= first) {
    *descriptor = code - first;
    return Kind::Descriptor;
  }
  if (f20557) code = uint16_t(code / 2);
  switch (code) {
    case 16: return Kind::String;
    case 24: return Kind::Class12;
    case 40: return Kind::LargePositive;
    case 56: return Kind::LargeNegative;
    case 48: case 64: return Kind::Bytes;
    case 72: return Kind::Class27;
    case 80: return Kind::Array;
    default: return Kind::Bad;
  }
}

// Reads the reference at p (big-endian halves, or one little-endian word).
void referenceAt(const SwapInState& s, const uint8_t* p, uint16_t* hi, uint16_t* lo) {
  if (is16(s)) {
    uint32_t v = kov::readLe32(p);
    *hi = uint16_t(v >> 16);
    *lo = uint16_t(v);
  } else {
    *hi = kov::readBe16(p);
    *lo = kov::readBe16(p + 2);
  }
}

// Negates a little-endian two's-complement word string in place.
void negate(std::vector<uint32_t>& w) {
  uint64_t carry = 1;
  for (auto& x : w) {
    uint64_t v = uint64_t(uint32_t(~x)) + carry;
    x = uint32_t(v);
    carry = v >> 32;
  }
}

// Drops redundant sign words, keeping at least one.
void trim(std::vector<uint32_t>& w) {
  while (w.size() > 1) {
    uint32_t top = w.back(), next = w[w.size() - 2];
    if ((top == 0 && !(next & 0x80000000u)) || (top == 0xFFFFFFFFu && (next & 0x80000000u))) w.pop_back();
    else break;
  }
}

// The value of a large-integer record: a SmallInteger (*small set) or the
// words of a new large integer. False when the record cannot be one.
bool legacyInteger(SwapInState& s, const uint8_t* body, const LegacyRecord& r, bool negative, ObjectRef* small,
                   std::vector<uint32_t>* words) {
  words->clear();
  *small = 0;
  if (!is16(s)) {
    // 15-bit digits in SmallInteger slots, least significant first.
    if (!r.pointer) return false;
    uint32_t digits = r.byteSize / 4;
    words->assign((15ull * digits + 31) / 32 + 1, 0);
    for (uint32_t k = 0; k < digits; ++k) {
      uint16_t hi, lo;
      referenceAt(s, body + 4 * k, &hi, &lo);
      DecodedRef d = decodeReference(hi, lo, s.dialect);
      if (d.kind != RefKind::SmallInteger) return false;
      uint64_t digit = uint32_t(d.value) & 0x7FFFu;
      uint64_t bit = 15ull * k;
      (*words)[bit / 32] |= uint32_t(digit << (bit % 32));
      if (bit % 32 > 17) (*words)[bit / 32 + 1] |= uint32_t(digit >> (32 - bit % 32));
    }
  } else {
    if (r.pointer) return false;
    uint32_t n = r.byteSize;
    if (n == 2 || n == 4) {
      uint32_t m = n == 2 ? kov::readLe16(body) : kov::readLe32(body);
      if (n == 2 || m < (1u << 30) || (negative && m == (1u << 30))) {
        int64_t v = negative ? -int64_t(m) : int64_t(m);
        *small = ry::makeSmallInteger(int32_t(v));
        return true;
      }
    }
    words->assign((n + 3) / 4 + 1, 0);
    for (uint32_t k = 0; k < n; ++k) (*words)[k / 4] |= uint32_t(body[k]) << (8 * (k % 4));
  }
  if (negative) negate(*words);
  trim(*words);
  return true;
}

struct Chunked {
  uint32_t chunk;
  uint32_t record;  // index into the state's vectors
};

}  // namespace

static int32_t readLegacy(SwapInState& s, ObjectRef* root) {
  std::vector<LegacyRecord> records;
  s.chunkFirst.assign(1, 0);
  s.chunkLowest.clear();
  uint64_t arenaNeed = 0;
  std::vector<uint32_t> words;
  // Converted large integers by record index: a SmallInteger, or 0 and
  // the words of the object to carve.
  std::unordered_map<uint32_t, std::pair<ObjectRef, std::vector<uint32_t>>> integers;
  // Validation 1: record extents, class codes, final places.
  for (uint32_t k = 0; k < s.chunkCount; ++k) {
    ObjectRef chunk = chunkAt(s, k);
    uint32_t size = ry::byteSizeOf(chunk);
    const uint8_t* data = ry::body(chunk);
    if (size > 65535) return inFail(s, SwapBadStream, positionCulprit(k, 0));
    uint32_t offset = 0;
    size_t first = records.size();
    for (;;) {
      LegacyRecord r;
      bool bad = false;
      if (!parseRecord(s, data, size, offset, &r, &bad)) {
        if (bad) return inFail(s, SwapBadStream, positionCulprit(k, offset));
        break;
      }
      uint32_t descriptor = 0;
      Kind kind = classify(s, r.code, &descriptor);
      if (kind == Kind::Bad) return inFail(s, SwapBadStream, ry::makeSmallInteger(r.code));
      if (kind == Kind::Descriptor) {
        DescriptorUse use;
        int32_t rc = descriptorFor(s, descriptor, &use);
        if (rc == SwapBadStream) return inFail(s, SwapBadStream, ry::makeSmallInteger(r.code));
        if (rc) return rc;
        if (use.counted != RY_NIL && !r.pointer) return inFail(s, SwapBadStream, positionCulprit(k, offset));
      }
      if (kind == Kind::LargePositive || kind == Kind::LargeNegative) {
        ObjectRef small = 0;
        if (!legacyInteger(s, data + offset + r.head, r, kind == Kind::LargeNegative, &small, &words))
          return inFail(s, SwapBadStream, positionCulprit(k, offset));
        if (!small) arenaNeed += 12 + 4ull * words.size();
        integers[uint32_t(records.size())] = {small, words};
      }
      if (kind == Kind::Float && r.pointer) return inFail(s, SwapBadStream, positionCulprit(k, offset));
      s.recordOffsets.push_back(offset);
      s.recordLengths.push_back(r.length);
      records.push_back(r);
      offset += r.length;
    }
    // Final places, packed downwards from the end of the body.
    uint64_t place = roundUp4(size);
    s.finalOffsets.resize(records.size());
    for (size_t i = records.size(); i-- > first;) {
      uint32_t footprint = roundUp4(12 + uint64_t(records[i].byteSize));
      if (place < footprint || place - footprint < s.recordOffsets[i])
        return inFail(s, SwapBadStream, positionCulprit(k, s.recordOffsets[i]));
      place -= footprint;
      s.finalOffsets[i] = uint32_t(place);
    }
    s.chunkLowest.push_back(uint32_t(place));
    markRecordStarts(s, k, size + 1);
    s.chunkFirst.push_back(uint32_t(records.size()));
  }
  if (s.chunkFirst[1] == 0) return inFail(s, SwapBadStream, positionCulprit(0, 0));
  if (arenaNeed) {
    if (s.arena == RY_NIL || arenaNeed > roundUp4(ry::byteSizeOf(s.arena))) return inFail(s, SwapBadArena, s.arena);
  }
  // Validation 2: every reference of every pointer record.
  for (uint32_t k = 0; k < s.chunkCount; ++k) {
    const uint8_t* data = ry::body(chunkAt(s, k));
    for (uint32_t i = s.chunkFirst[k]; i < s.chunkFirst[k + 1]; ++i) {
      const LegacyRecord& r = records[i];
      if (!r.pointer) continue;
      for (uint32_t j = 0; j < r.byteSize / 4; ++j) {
        uint16_t hi, lo;
        referenceAt(s, data + s.recordOffsets[i] + r.head + 4 * j, &hi, &lo);
        ObjectRef ignored;
        if (int32_t rc = resolveReference(s, hi, lo, &ignored)) return rc;
      }
    }
  }
  if (int32_t rc = checkDescriptorRoom(s)) return rc;

  // Conversion 1: decode every slot in place (native words where the
  // references were).
  for (uint32_t k = 0; k < s.chunkCount; ++k) {
    uint8_t* data = ry::body(chunkAt(s, k));
    for (uint32_t i = s.chunkFirst[k]; i < s.chunkFirst[k + 1]; ++i) {
      const LegacyRecord& r = records[i];
      if (!r.pointer) continue;
      for (uint32_t j = 0; j < r.byteSize / 4; ++j) {
        uint8_t* p = data + s.recordOffsets[i] + r.head + 4 * j;
        uint16_t hi, lo;
        referenceAt(s, p, &hi, &lo);
        ObjectRef v = RY_NIL;
        resolveReference(s, hi, lo, &v);
        std::memcpy(p, &v, 4);
      }
    }
  }
  // Conversion 2: move bodies, build headers, convert large integers.
  uint8_t* arenaTop = s.arena != RY_NIL ? ry::body(s.arena) + roundUp4(ry::byteSizeOf(s.arena)) : nullptr;
  uint32_t arenaInherited = s.arena != RY_NIL ? ry::flagsOf(s.arena) & (Old | Fixed) : 0;
  for (uint32_t k = 0; k < s.chunkCount; ++k) {
    ObjectRef chunk = chunkAt(s, k);
    uint32_t inherited = ry::flagsOf(chunk) & (Old | Fixed);
    uint8_t* data = ry::body(chunk);
    for (uint32_t i = s.chunkFirst[k + 1]; i-- > s.chunkFirst[k];) {
      const LegacyRecord& r = records[i];
      uint8_t* target = data + s.finalOffsets[i];
      ObjectRef object = ry::refOf(target);
      uint32_t descriptor = 0;
      Kind kind = classify(s, r.code, &descriptor);
      ObjectRef small = 0;
      if (kind == Kind::LargePositive || kind == Kind::LargeNegative) {
        small = integers[i].first;
        words = integers[i].second;
      }
      std::memmove(target + 12, data + s.recordOffsets[i] + r.head, r.byteSize);
      uint32_t footprint = roundUp4(12 + uint64_t(r.byteSize));
      std::memset(target + 12 + r.byteSize, 0, footprint - 12 - r.byteSize);
      uint32_t flags = inherited | ((object & 0x7FFFu) << 16);
      if (!r.pointer) flags |= Indexable | FormatBytes;
      else if (r.indexable) flags |= Indexable;
      ObjectRef cls = RY_NIL;
      switch (kind) {
        case Kind::Float:
          cls = s.floatClass;
          if (!is16(s)) std::reverse(target + 12, target + 12 + r.byteSize);
          break;
        case Kind::Array: cls = s.arrayClass; break;
        case Kind::String: cls = s.stringClass; break;
        case Kind::Bytes:
          cls = s.byteClass;
          flags = (flags & ~uint32_t(7)) | Indexable | FormatBytes;
          break;
        case Kind::Class12: cls = s.class12; break;
        case Kind::Class27: cls = s.class27; break;
        case Kind::Descriptor: {
          DescriptorUse use;
          descriptorFor(s, descriptor, &use);
          bool madeArray = false;
          cls = placeInstance(s, use, object, &madeArray);
          if (madeArray) flags = (flags & 0xFFFF0000u) | inherited | Indexable;
          break;
        }
        default: break;
      }
      ObjectHeader* h = ry::header(object);
      h->byteSize = r.byteSize;
      if (kind == Kind::LargePositive || kind == Kind::LargeNegative) {
        ObjectRef forward = small;
        if (!small) {
          uint32_t bytes = 4 * uint32_t(words.size());
          arenaTop -= 12 + bytes;
          ObjectRef li = ry::refOf(arenaTop);
          ObjectHeader* lh = ry::header(li);
          lh->classPointer = s.largeIntegerClass;
          lh->flags = arenaInherited | Indexable | FormatWords32 | ((li & 0x7FFFu) << 16);
          lh->byteSize = bytes;
          std::memcpy(ry::body(li), words.data(), bytes);
          RyRememberObjectStore(s.context, li, s.largeIntegerClass);
          forward = li;
        }
        h->classPointer = (forward & 0xFFFF0000u) | 1u;
        h->flags = (flags & 0xFFFFu) | (forward << 16);
        continue;
      }
      h->classPointer = cls;
      h->flags = flags;
    }
  }
  auto forwarded = [](ObjectRef r) { return ry::isObject(r) && (ry::classOf(r) & 0xFFFFu) == 1u; };
  auto target = [](ObjectRef r) { return (ry::classOf(r) & 0xFFFF0000u) | (ry::flagsOf(r) >> 16); };
  // Conversion 3: slots that refer to forwarded records take the target.
  for (uint32_t k = 0; k < s.chunkCount; ++k) {
    uint8_t* data = ry::body(chunkAt(s, k));
    for (uint32_t i = s.chunkFirst[k]; i < s.chunkFirst[k + 1]; ++i) {
      ObjectRef object = ry::refOf(data + s.finalOffsets[i]);
      if (forwarded(object) || !ry::isPointerObject(object)) continue;
      for (uint32_t j = 0; j < slotCount(object); ++j)
        if (forwarded(ry::slotAt(object, j))) ry::slots(object)[j] = target(ry::slotAt(object, j));
    }
  }
  ObjectRef first = ry::refOf(ry::body(chunkAt(s, 0)) + s.chunkLowest[0]);
  *root = forwarded(first) ? target(first) : first;
  // Conversion 4: forwarders become fillers; stores are reported; the
  // chunks and the arena shrink to their rebuilt objects.
  for (uint32_t k = 0; k < s.chunkCount; ++k) {
    ObjectRef chunk = chunkAt(s, k);
    uint32_t inherited = ry::flagsOf(chunk) & (Old | Fixed);
    uint8_t* data = ry::body(chunk);
    for (uint32_t i = s.chunkFirst[k]; i < s.chunkFirst[k + 1]; ++i) {
      ObjectRef object = ry::refOf(data + s.finalOffsets[i]);
      ObjectHeader* h = ry::header(object);
      if (forwarded(object)) {
        h->classPointer = s.byteClass;
        h->flags = inherited | Indexable | FormatBytes;
        RyRememberObjectStore(s.context, object, s.byteClass);
        continue;
      }
      RyRememberObjectStore(s.context, object, h->classPointer);
      if (ry::isPointerObject(object))
        for (uint32_t j = 0; j < slotCount(object); ++j) RyRememberObjectStore(s.context, object, ry::slotAt(object, j));
    }
    ry::header(chunk)->byteSize = s.chunkLowest[k];
  }
  if (s.arena != RY_NIL && arenaTop) ry::header(s.arena)->byteSize = uint32_t(arenaTop - ry::body(s.arena));
  return 0;
}

int32_t readLegacy20(SwapInState& s, ObjectRef* root) { return readLegacy(s, root); }
int32_t readLegacy16(SwapInState& s, ObjectRef* root) { return readLegacy(s, root); }

}  // namespace objpickle
