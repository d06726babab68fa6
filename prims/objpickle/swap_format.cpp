// swap_format.cpp: header, reference and record-head codecs and the chunk
// checksum (RFC 1071 over big-endian 16-bit words).
#include "swap_format.h"

#include "common/bytes.h"

namespace objpickle {

// Converts between the big-endian bytes of a swap stream and the values the swapper works with,
// and computes the stream's checksum. The two header functions share one set of fixed offsets, so
// a field moved in one must move in the other. tableReference builds the table references that
// decodeReference takes apart again. A checksum takes two steps: onesComplementSum gathers a
// running sum, which can be passed in again for further data, and checksumOfSum folds and inverts
// it. No state is kept between calls.
bool isRefusedFormat(uint16_t format) {
  switch (format) {
    case 19206: case 18437: case 18985: case 13215: case 11472: return true;
    default: return false;
  }
}

bool isLegacy16Format(uint16_t format) {
  return format == FormatLegacy286 || format == FormatLegacy20557 || format == FormatLegacy22350;
}

void encodeSwapHeader(const SwapHeader& h, uint8_t out[kHeaderLength]) {
  // Clears the gaps between fields, such as bytes 6, 7, 56, 58 and 59, so that equal headers give
  // equal bytes.
  for (int i = 0; i < kHeaderLength; ++i) out[i] = 0;
  kov::writeBe16(out + 0, h.headerLength);
  kov::writeBe16(out + 2, h.format);
  kov::writeBe16(out + 4, h.version);
  kov::writeBe32(out + 8, h.classTableSize);
  kov::writeBe16(out + 12, h.classEntries);
  kov::writeBe32(out + 16, h.symbolTableSize);
  kov::writeBe16(out + 20, h.symbolEntries);
  kov::writeBe32(out + 24, h.classReferenceTableSize);
  kov::writeBe16(out + 28, h.classReferenceEntries);
  kov::writeBe32(out + 32, h.placeholderTableSize);
  kov::writeBe16(out + 36, h.placeholderEntries);
  kov::writeBe32(out + 40, h.growthEstimate);
  kov::writeBe16(out + 44, h.chunkCount);
  kov::writeBe32(out + 48, h.skippedTableSize);
  kov::writeBe16(out + 52, h.skippedRecords);
  kov::writeBe16(out + 54, h.objectListLength);
  out[57] = h.options;
  kov::writeBe32(out + 60, h.atomTableSize);
  kov::writeBe16(out + 64, h.atomEntries);
}

// Returns false on fewer than kHeaderLength bytes and leaves h untouched. The field values are not
// judged here, so true means only that there were enough bytes.
bool decodeSwapHeader(const uint8_t* b, size_t length, SwapHeader* h) {
  if (length < kHeaderLength) return false;
  h->headerLength = kov::readBe16(b + 0);
  h->format = kov::readBe16(b + 2);
  h->version = kov::readBe16(b + 4);
  h->classTableSize = kov::readBe32(b + 8);
  h->classEntries = kov::readBe16(b + 12);
  h->symbolTableSize = kov::readBe32(b + 16);
  h->symbolEntries = kov::readBe16(b + 20);
  h->classReferenceTableSize = kov::readBe32(b + 24);
  h->classReferenceEntries = kov::readBe16(b + 28);
  h->placeholderTableSize = kov::readBe32(b + 32);
  h->placeholderEntries = kov::readBe16(b + 36);
  h->growthEstimate = kov::readBe32(b + 40);
  h->chunkCount = kov::readBe16(b + 44);
  h->skippedTableSize = kov::readBe32(b + 48);
  h->skippedRecords = kov::readBe16(b + 52);
  h->objectListLength = kov::readBe16(b + 54);
  h->options = b[57];
  h->atomTableSize = kov::readBe32(b + 60);
  h->atomEntries = kov::readBe16(b + 64);
  return true;
}

// The low half holds 2 * index + 1, which leaves 15 bits for the index. Larger ones move to code +
// 2: index 5 gives low half 11, and 32768 gives code + 2 with low half 1. The index must stay
// below 65536 or the low half wraps.
uint32_t tableReference(uint16_t code, uint32_t index) {
  if (index >= 32768) return pairReference(uint16_t(code + 2), uint16_t(2 * (index - 32768) + 1));
  return pairReference(code, uint16_t(2 * index + 1));
}

DecodedRef decodeReference(uint16_t hi, uint16_t lo, RefDialect dialect) {
  DecodedRef d{RefKind::Nil};
  if (hi & 0x8000u) {
    d.kind = RefKind::SmallInteger;
    if (dialect == RefDialect::Legacy16) {
      // Sign and magnitude: high half 0x8001 marks a positive number, any other here a negative
      // one, so low half 7 gives 7 or -7.
      d.value = hi == 0x8001 ? int32_t(lo) : -int32_t(lo);
    } else {
      uint32_t v = (uint32_t(hi) << 16) | lo;
      // Drops the tag bit and copies bit 30 into the sign: 0x80000005 gives 5 and 0xFFFFFFFF gives
      // -1.
      d.value = int32_t(v << 1) >> 1;
    }
    return d;
  }
  // Undoes the 2 * index + 1 of tableReference; the High codes below add back 32768.
  uint32_t half = uint32_t(lo >> 1);
  switch (hi) {
    case RefNil: d.kind = RefKind::Nil; return d;
    case RefTrue: d.kind = RefKind::True; return d;
    case RefFalse: d.kind = RefKind::False; return d;
    case RefCharacter:
      d.kind = RefKind::Character;
      // The current dialect stores the character code whole, the others shifted left by one bit.
      d.value = dialect == RefDialect::Current ? int32_t(lo) : int32_t(lo >> 1);
      return d;
    case RefSymbol: case RefSymbolHigh:
      d.kind = RefKind::Symbol;
      d.index = half + (hi == RefSymbolHigh ? 32768u : 0u);
      return d;
    case RefClass: case RefClassHigh:
      d.kind = RefKind::Class;
      d.index = half + (hi == RefClassHigh ? 32768u : 0u);
      return d;
    case RefMetaclass: case RefMetaclassHigh:
      d.kind = RefKind::Metaclass;
      d.index = half + (hi == RefMetaclassHigh ? 32768u : 0u);
      return d;
    case RefListed: case RefListedHigh:
      d.kind = RefKind::Listed;
      d.index = half + (hi == RefListedHigh ? 32768u : 0u);
      return d;
    case RefPlaceholder: d.kind = RefKind::Placeholder; return d;
    case RefSkipped: d.kind = RefKind::Skipped; return d;
    case RefAtom: case RefAtomHigh:
      d.kind = RefKind::Atom;
      d.index = half + (hi == RefAtomHigh ? 32768u : 0u);
      return d;
    default: break;
  }
  // A high half matching no code above addresses a record: its upper bits give the chunk and the
  // low half an even offset. The lowest bit must be set, so 0x0125 means offset 0x0124, while
  // 0x0124 gives BadRecord.
  d.chunk = hi >> 1;
  d.offset = lo & ~1u;
  d.kind = (lo & 1u) ? RefKind::Record : RefKind::BadRecord;
  return d;
}

// Pass 0 as sum to start, or an earlier result to continue. Only the last piece may have an odd
// length, because an odd final byte is taken as the high half of a word padded with zero.
uint64_t onesComplementSum(const uint8_t* b, size_t length, uint64_t sum) {
  // 32-bit big-endian words summed in 64 bits fold to the same 16-bit
  // ones'-complement sum as 16-bit words do, at a quarter of the additions.
  size_t i = 0;
  for (; i + 4 <= length; i += 4) sum += kov::readBe32(b + i);
  if (i + 2 <= length) {
    sum += kov::readBe16(b + i);
    i += 2;
  }
  if (i < length) sum += uint32_t(b[i]) << 8;
  return sum;
}

uint16_t checksumOfSum(uint64_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFFu) + (sum >> 16);
  // For the bytes FF FF 00 01 the sum 0xFFFF0001 folds to 0x10000, then to 1, and the answer is
  // 0xFFFE. A sum of 0 gives 0xFFFF.
  return uint16_t(~sum);
}

}  // namespace objpickle
