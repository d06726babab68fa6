// Record inserts and the two-step record read of the single-user library,
// on the repository file layout shared with the server: a 256-byte file
// header whose end-of-data word (byte 252, least significant byte first)
// holds a byte position in the 1 GB form and a count of 16-byte units in
// the 16 GB form, and records that start with a 24-byte header.
//
// Invariants kept here, which the server relies on as well: no insert ever
// writes below byte 256; the end-of-data word changes only after the whole
// record was written; a failure is always a negative code, never a count
// that could be taken for a record position.
//
// The pending record read is one position for the whole process (both words
// 0: nothing pending), as the interface has no handle for it.
#include <cstdint>

#include "exports.h"
#include "mcode.h"
#include "vault/repofile.h"
#include "vault/results.h"

using namespace vault;
using namespace vault::local;

namespace {

uint32_t PendingHigh = 0, PendingLow = 0;

void abandonRecordRead() { PendingHigh = PendingLow = 0; }

// The end-of-data word; 0 or a negative code.
int32_t readEndOfData(int32_t handle, uint32_t* word) {
  uint8_t bytes[kEodLength];
  int32_t n = basicRead(handle, 0, kEodOffset, bytes, kEodLength, 0);
  if (n < 0) return n;
  if (n != int32_t(kEodLength)) return kPastEnd;  // no complete file header
  *word = le32(bytes);
  return 0;
}

int32_t writeEndOfData(int32_t handle, uint32_t word) {
  uint8_t bytes[kEodLength];
  putLe32(bytes, word);
  int32_t n = basicWrite(handle, 0, kEodOffset, bytes, kEodLength, 0);
  if (n < 0) return n;
  return n == int32_t(kEodLength) ? 0 : kFailed;
}

// Writes all of size bytes; 0, the write's error, or -1 for a short write.
int32_t writeAll(int32_t handle, uint32_t low, const void* buffer, uint32_t size, uint32_t bufferOffset) {
  int32_t n = basicWrite(handle, 0, low, buffer, size, bufferOffset);
  if (n < 0) return n;
  return uint32_t(n) == size ? 0 : kFailed;
}

int32_t readRecordSize(int32_t handle, uint32_t high, uint32_t low, uint8_t* header) {
  if (PendingHigh != 0 || PendingLow != 0) {
    abandonRecordRead();
    return kPastEnd;
  }
  uint64_t length;
  if (int32_t rc = basicFileLength(handle, &length); rc < 0) return rc;
  // File positions are 32-bit: a nonzero high word is past any end.
  if (high != 0 || low > length) return kPastEnd;
  PendingHigh = high;
  PendingLow = low;
  int32_t n = basicRead(handle, high, low, header, kRecordHeaderSize, 0);
  if (n < 0) {
    abandonRecordRead();
    return n;
  }
  if (n != int32_t(kRecordHeaderSize)) {  // a header cut short by the end of the file
    abandonRecordRead();
    return kPastEnd;
  }
  uint32_t used = le32(header + 16);
  if (used > uint32_t(INT32_MAX)) {  // would read as an error code
    abandonRecordRead();
    return kInvalidRecord;
  }
  return used < kRecordHeaderSize ? int32_t(kRecordHeaderSize) : int32_t(used);
}

}  // namespace

int32_t operationFileInsert(int32_t handle, uint32_t position, const char* buffer, uint32_t size,
                            uint32_t bufferOffset) {
  if (position == 0) {
    if (int32_t rc = readEndOfData(handle, &position); rc < 0) return rc;
  }
  if (passes1GbLimit(position, size)) return kTooLarge;
  if (position < kFileHeaderSize) return kInsideHeader;
  if (int32_t rc = writeAll(handle, position, buffer, size, bufferOffset); rc < 0) return rc;
  uint64_t length;
  if (int32_t rc = basicFileLength(handle, &length); rc < 0) return rc;
  if (int32_t rc = writeEndOfData(handle, uint32_t(length)); rc < 0) return rc;
  return int32_t(position);
}

int32_t operation16GbFileInsert(int32_t handle, uint32_t high, uint32_t low, const char* buffer, uint32_t size,
                                uint32_t bufferOffset) {
  uint64_t position = low;
  if (high == 0 && low == 0) {
    uint32_t units;
    if (int32_t rc = readEndOfData(handle, &units); rc < 0) return rc;
    position = uint64_t(units) * 16;
    high = uint32_t(position >> 32);
    low = uint32_t(position);
  }
  if ((position + size) / 1024 + 1 > kMaxRepositoryKb16) return kTooLarge;
  if (position < kFileHeaderSize) return kInsideHeader;
  if (int32_t rc = writeAll(handle, low, buffer, size, bufferOffset); rc < 0) return rc;
  uint64_t end = position + size;
  uint64_t units = unitsOf(end);
  if (uint32_t gap = uint32_t(units * 16 - end); gap != 0) {
    static const uint8_t kFiller[16] = {};  // zero bytes, as the server pads
    if (int32_t rc = writeAll(handle, uint32_t(end), kFiller, gap, 0); rc < 0) return rc;
  }
  if (int32_t rc = writeEndOfData(handle, uint32_t(units)); rc < 0) return rc;
  return int32_t((high << 28) | (low >> 4));
}

int32_t operationFileReadRecordSize(int32_t handle, uint32_t offset, uint32_t, uint8_t* header) {
  return readRecordSize(handle, 0, offset, header);
}

int32_t operation16GbFileReadRecordSize(int32_t handle, uint32_t high, uint32_t low, uint32_t, uint8_t* header) {
  return readRecordSize(handle, high, low, header);
}

// Reads count bytes of the pending record's body (behind its header). A
// failed read keeps the record pending where it was, so that a retry reads
// the same bytes; on success nothing is pending and the answer is the bytes
// read (fewer than count when the file ends inside the record).
int32_t operationFileReadRecordData(int32_t handle, char* buffer, uint32_t count, uint32_t bufferOffset) {
  if (PendingHigh == 0 && PendingLow == 0) return kPastEnd;
  uint64_t body = ((uint64_t(PendingHigh) << 32) | PendingLow) + kRecordHeaderSize;
  int32_t n = basicRead(handle, uint32_t(body >> 32), uint32_t(body), buffer, count, bufferOffset);
  if (n < 0) return n;
  abandonRecordRead();
  return n;
}
