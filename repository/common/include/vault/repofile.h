// Repository file layout: a 256-byte file header ("4321", the form byte, the
// end-of-data word at byte 252, least significant byte first) followed by
// records, each starting with a 24-byte record header. The 1 GB form counts
// the end of data in bytes, the 16 GB form in 16-byte units. Shared by the
// server, the single-user library and the administration tool.
#pragma once
#include <cstdint>
#include <cstring>

namespace vault {

constexpr uint32_t kFileHeaderSize = 256;
constexpr uint32_t kEodOffset = 252;      // end-of-data word
constexpr uint32_t kEodLength = 4;
constexpr uint32_t kRecordHeaderSize = 24;
constexpr uint8_t kForm1Gb = 5;
constexpr uint8_t kForm16Gb = 6;
constexpr char kCheckPattern[4] = {'4', '3', '2', '1'};
constexpr uint32_t kMaxRepositoryKb = 1048576;     // 1 GB form limit in KB
constexpr uint32_t kMaxRepositoryKb16 = 2097152;   // reported limit in KB
constexpr uint64_t kLimit16Gb = 2147483648ull;     // 16 GB writes end at or below this byte

inline uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void putLe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}

struct RecordHeader {
  uint32_t recordSize;
  uint32_t usedLength;
  bool patternOk;
};

inline RecordHeader decodeRecordHeader(const uint8_t* p) {
  return {le32(p + 12), le32(p + 16), std::memcmp(p + 8, kCheckPattern, 4) == 0};
}

enum class RecordCheck { Valid, BadPattern, BadSize };

// A header is valid when its pattern is "4321", its used length is at least
// 24 and its record size at least its used length.
inline RecordCheck checkRecordHeader(const RecordHeader& h) {
  if (!h.patternOk) return RecordCheck::BadPattern;
  if (h.usedLength < kRecordHeaderSize || h.recordSize < h.usedLength) return RecordCheck::BadSize;
  return RecordCheck::Valid;
}

// The 1 GB size rule of writes and inserts, in floating point as the server
// always computed it: (a / 1024) + (b / 1024) + 1 >= 1048576 is too large.
inline bool passes1GbLimit(uint64_t position, uint64_t length) {
  return double(position) / 1024.0 + double(length) / 1024.0 + 1.0 >= double(kMaxRepositoryKb);
}
// The 16 GB rule: the low word plus the length must not pass 2^31.
inline bool passes16GbLimit(uint32_t low, uint64_t length) {
  return uint64_t(low) + length > kLimit16Gb;
}
// 16-byte units of a byte position, rounded up.
inline uint64_t unitsOf(uint64_t bytes) { return (bytes + 15) / 16; }

}  // namespace vault
