// btrcalls: the record manager's single call entry (a stand-in kept over
// SQLite), with the operation and status codes it speaks and the layout of
// the Stat and Create buffers.
//
// Callers pass every operation through BTRCALL. The position block is the
// caller's 128 bytes; it only ever holds a handle (magic, slot, generation),
// so a stale or garbage block answers StatusNotOpen instead of crashing.
// Record positions are 32-bit, never reused, and stay stable across updates,
// deletes of other records, close and reopen, and compaction.
#pragma once
#include <stdint.h>

namespace btr {

enum Operation : uint16_t {
  OpOpen = 0,
  OpClose = 1,
  OpInsert = 2,
  OpUpdate = 3,
  OpDelete = 4,
  OpGetEqual = 5,
  OpGetNext = 6,
  OpGetPrevious = 7,
  OpGetGreater = 8,
  OpGetGreaterOrEqual = 9,
  OpGetLess = 10,
  OpGetLessOrEqual = 11,
  OpGetFirst = 12,
  OpGetLast = 13,
  OpCreate = 14,
  OpStat = 15,
  OpBeginTransaction = 19,
  OpEndTransaction = 20,
  OpAbortTransaction = 21,
  OpGetPosition = 22,
  OpGetDirect = 23,
  OpStepNext = 24,
  OpStepFirst = 33,
  OpStepLast = 34,
  OpStepPrevious = 35,
  // Get operations 5 to 13 plus this bias read keys only: the data buffer
  // and the data length are left alone.
  KeyOnlyBias = 50,
};

enum Status : uint16_t {
  StatusOk = 0,
  StatusInvalidOperation = 1,
  StatusIoError = 2,
  StatusNotOpen = 3,
  StatusKeyNotFound = 4,
  StatusDuplicateKey = 5,
  StatusInvalidKeyNumber = 6,
  StatusInvalidPositioning = 8,
  StatusEndOfFile = 9,
  StatusInvalidFileName = 11,
  StatusFileNotFound = 12,
  StatusDiskFull = 18,
  StatusKeyBufferTooShort = 21,
  StatusDataBufferLength = 22,
  StatusInvalidKeyCount = 26,
  StatusInvalidKeyPosition = 27,
  StatusInvalidRecordLength = 28,
  StatusInvalidKeyLength = 29,
  StatusNotARecordFile = 30,
  StatusTransactionActive = 37,
  StatusNoTransaction = 39,
  StatusInvalidRecordAddress = 43,
  StatusReadOnly = 46,
  StatusFileExists = 59,
  StatusFileLocked = 85,
};

// Open modes (the key number of Open).
constexpr int8_t ModeNormal = 0;
constexpr int8_t ModeReadOnly = -2;
// Create with this key number refuses to replace an existing file.
constexpr int8_t CreateNoReplace = -1;

constexpr int MaxKeys = 8;
constexpr int MaxRecordLength = 65535;
constexpr int MaxKeyLength = 255;
constexpr int PositionBlockSize = 128;

// Stat and Create buffers: a 16-byte file layout followed by one 16-byte key
// layout per key (all integers little-endian).
//   file layout: [0-1] record length, [2-3] page size, [4-5] number of keys,
//              [6-9] number of records (Stat only)
//   key layout:  [0-1] position (1-based), [2-3] length, [4-5] flags,
//              [10] key type, [14] key number (Stat only)
constexpr int SpecSize = 16;
constexpr int StatBufferSize = SpecSize + MaxKeys * SpecSize;  // 144

constexpr uint16_t KeyFlagDuplicates = 0x0001;
constexpr uint8_t KeyTypeString = 0;   // bytes compared unsigned, in order
constexpr uint8_t KeyTypeInteger = 1;  // signed little-endian, 1, 2, 4 or 8 bytes

}  // namespace btr

#define BTR_API __attribute__((visibility("default")))

extern "C" {

// The call entry. dataLength is read as the data buffer's length and written
// back with the length produced; keyLength is the key buffer's length.
BTR_API uint16_t BTRCALL(uint16_t operation, void* positionBlock, void* dataBuffer, uint32_t* dataLength,
                 void* keyBuffer, uint16_t keyLength, int8_t keyNumber);

// Test hooks.
// After `skip` further calls of `operation`, the next one answers `status`
// without doing anything. Each injection fires once.
BTR_API void BtrInjectStatus(uint16_t operation, uint32_t skip, uint16_t status);
BTR_API void BtrClearInjections(void);
// Files opened after this call may grow by at most `pages` pages (0: no
// limit); growing beyond answers StatusDiskFull.
BTR_API void BtrSetGrowthLimit(uint32_t pages);
// Rebuilds a closed file compactly; positions are kept. Answers a status.
BTR_API uint16_t BtrCompact(const char* path);
}
