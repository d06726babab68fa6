// swap_format.h: the swapped-object stream as bytes: the 84-byte header, the
// reference words with their special codes, the 12-byte record head, and the
// chunk checksum. Everything here is pure byte work with no heap access, so
// the writer, the readers, the tests and the fuzzers share one codec.
//
// Invariants: every multi-byte field of the stream is big-endian (the only
// little-endian field, the per-class value, is written by the writer itself);
// table indices travel as 2i+1 in the low half of a reference, so the low
// half of every table reference is odd; a record of a chunk has exactly the
// size and alignment of the heap object it becomes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/bytes.h"

namespace objpickle {

constexpr uint16_t kHeaderLength = 84;
constexpr uint16_t kSwapperVersion = 864;  // 0x0360
constexpr uint32_t kChunkHeadSize = 6;
constexpr uint32_t kRecordHeadSize = 12;

// Stream format codes.
enum StreamFormat : uint16_t {
  FormatCurrent = 8096,   // 0x1FA0: records become objects in place
  FormatLegacy20 = 20,    // 14-byte big-endian record heads
  FormatLegacy286 = 286,  // little-endian formats of 16-bit writers
  FormatLegacy20557 = 20557,
  FormatLegacy22350 = 22350
};
bool isRefusedFormat(uint16_t format);
bool isLegacy16Format(uint16_t format);

// Option bits of header byte 57.
enum HeaderOption : uint8_t { OptionClassValues = 1, OptionInstanceVariableNames = 2 };

struct SwapHeader {
  uint16_t headerLength = kHeaderLength;
  uint16_t format = FormatCurrent;
  uint16_t version = kSwapperVersion;
  uint32_t classTableSize = 0;
  uint16_t classEntries = 0;
  uint32_t symbolTableSize = 0;
  uint16_t symbolEntries = 0;
  uint32_t classReferenceTableSize = 0;
  uint16_t classReferenceEntries = 0;
  uint32_t placeholderTableSize = 0;
  uint16_t placeholderEntries = 0;
  uint32_t growthEstimate = 0;
  uint16_t chunkCount = 0;
  uint32_t skippedTableSize = 0;
  uint16_t skippedRecords = 0;
  uint16_t objectListLength = 0;
  uint8_t options = 0;
  uint32_t atomTableSize = 0;
  uint16_t atomEntries = 0;
};
void encodeSwapHeader(const SwapHeader& header, uint8_t out[kHeaderLength]);
// False when fewer than 84 bytes are given.
bool decodeSwapHeader(const uint8_t* bytes, size_t length, SwapHeader* header);

// High halves of the special reference codes. The second code of each pair
// adds 32768 to the index.
enum ReferenceCode : uint16_t {
  RefNil = 0x7FE1,
  RefTrue = 0x7FE3,
  RefFalse = 0x7FE5,
  RefCharacter = 0x7FE7,
  RefSymbol = 0x7FE9,
  RefSymbolHigh = 0x7FEB,
  RefClass = 0x7FED,
  RefClassHigh = 0x7FEF,
  RefMetaclass = 0x7FF1,
  RefMetaclassHigh = 0x7FF3,
  RefListed = 0x7FF5,
  RefListedHigh = 0x7FF7,
  RefPlaceholder = 0x7FF9,
  RefSkipped = 0x7FFB,
  RefAtom = 0x7FFD,
  RefAtomHigh = 0x7FFF
};
constexpr uint16_t kFirstSpecialCode = RefNil;
constexpr uint32_t kSkippedSlotReference = 0x7FFB0001u;
constexpr uint32_t kChunkLimit = 0x3FF0;  // chunk numbers run below this

inline uint32_t pairReference(uint16_t high, uint16_t low) { return (uint32_t(high) << 16) | low; }
// A table reference: code (the first of its pair) and index; indices of
// 32768 and more take the second code.
uint32_t tableReference(uint16_t code, uint32_t index);
inline uint32_t constantReference(uint16_t code) { return pairReference(code, code); }
// The SmallInteger of value v (31-bit two's complement in bits 0 to 30).
inline uint32_t smallIntegerReference(int32_t v) { return 0x80000000u | (uint32_t(v) & 0x7FFFFFFFu); }
inline uint32_t characterReference(uint32_t code) { return pairReference(RefCharacter, uint16_t(code)); }
inline uint32_t recordReference(uint32_t chunk, uint32_t offset) {
  return pairReference(uint16_t(2 * chunk + 1), uint16_t(offset | 1));
}

// What a reference word means, before any table or chunk is looked at.
enum class RefKind {
  SmallInteger, Nil, True, False, Character, Symbol, Class, Metaclass, Listed,
  Placeholder, Skipped, Atom, Record, BadRecord
};
// How a stream family writes SmallIntegers and Characters.
enum class RefDialect {
  Current,   // format 8096: two's complement, Character code = lo
  Legacy20,  // two's complement, Character code = lo >> 1
  Legacy16   // sign and magnitude (hi 0x8001 positive), Character code = lo >> 1
};
struct DecodedRef {
  RefKind kind;
  int32_t value = 0;    // SmallInteger value, Character code
  uint32_t index = 0;   // table index (both halves of a pair folded in)
  uint32_t chunk = 0;   // Record / BadRecord
  uint32_t offset = 0;  // Record / BadRecord: byte offset with bit 0 cleared
};
DecodedRef decodeReference(uint16_t hi, uint16_t lo, RefDialect dialect);

// The 12-byte record head.
struct RecordHead {
  uint16_t classCode = 0;
  uint16_t previousFootprint = 0;
  uint16_t upperFlags = 0;  // flags bits 16 to 31
  uint16_t lowFlags = 0;    // flags bits 0 to 2
  uint32_t byteSize = 0;
};
inline void encodeRecordHead(const RecordHead& h, uint8_t out[kRecordHeadSize]) {
  kov::writeBe16(out + 0, h.classCode);
  kov::writeBe16(out + 2, h.previousFootprint);
  kov::writeBe16(out + 4, h.upperFlags);
  kov::writeBe16(out + 6, h.lowFlags);
  kov::writeBe32(out + 8, h.byteSize);
}
inline RecordHead decodeRecordHead(const uint8_t* b) {
  RecordHead h;
  h.classCode = kov::readBe16(b + 0);
  h.previousFootprint = kov::readBe16(b + 2);
  h.upperFlags = kov::readBe16(b + 4);
  h.lowFlags = kov::readBe16(b + 6);
  h.byteSize = kov::readBe32(b + 8);
  return h;
}
// Body length in the stream: byteSize for a pointer body, else rounded up
// to even.
inline uint64_t recordBodyLength(uint32_t lowFlags, uint32_t byteSize) {
  return (lowFlags & 6u) == 0 ? byteSize : (uint64_t(byteSize) + 1u) & ~uint64_t(1);
}
// Bytes a record takes in its chunk: the head plus the body rounded up to 4.
inline uint64_t recordFootprint(uint32_t lowFlags, uint32_t byteSize) {
  return kRecordHeadSize + ((recordBodyLength(lowFlags, byteSize) + 3u) & ~uint64_t(3));
}

// Built-in class codes of the current format.
enum BuiltinClassCode : uint16_t {
  CodeArrayDefault = 0, CodeString = 1, CodeLargeInteger = 2, CodeClass27 = 3, CodeFloat = 4,
  CodeArray = 5, kFirstTableClassCode = 10
};

// Ones'-complement sum of bytes taken as big-endian 16-bit words, added to
// `sum` (not folded). An odd last byte counts as the high byte of a word.
uint64_t onesComplementSum(const uint8_t* bytes, size_t length, uint64_t sum = 0);
// The checksum field for a running sum: the complement of the folded sum.
uint16_t checksumOfSum(uint64_t sum);
inline uint16_t internetChecksum(const uint8_t* bytes, size_t length) {
  return checksumOfSum(onesComplementSum(bytes, length));
}

}  // namespace objpickle
