// The plain file exports of the single-user library: every call goes
// straight to the operating-system layer (mcode). There is no connection:
// connect, disconnect, lock and unlock succeed at once and take nothing.
#include <cstring>

#include "exports.h"
#include "mcode.h"

using namespace vault::local;

// An empty string is refused together with null, so basicCreate gets a path of at least one
// character.
int32_t operationFileCreate(const char* path) {
  if (!path || !*path) return kNullArgument;
  return basicCreate(path);
}

// The upper half of mode is dropped: 0xFFFF0042 opens as 0x42.
int32_t operationFileOpen(const char* path, uint32_t mode) { return basicOpen(path, mode & 0xFFFF); }

int32_t operationFileClose(int32_t handle) { return basicClose(handle); }

int32_t operationFileRead(int32_t handle, uint32_t offset, char* buffer, uint32_t count, uint32_t bufferOffset) {
  if (!buffer) return kNullArgument;
  return basicRead(handle, 0, offset, buffer, count, bufferOffset);
}

int32_t operationFileWrite(int32_t handle, uint32_t offset, const char* buffer, uint32_t count,
                           uint32_t bufferOffset) {
  if (!buffer) return kNullArgument;
  return basicWrite(handle, 0, offset, buffer, count, bufferOffset);
}

int32_t operation16GbFileRead(int32_t handle, uint32_t high, uint32_t low, char* buffer, uint32_t count,
                              uint32_t bufferOffset) {
  if (!buffer) return kNullArgument;
  return basicRead(handle, high, low, buffer, count, bufferOffset);
}

int32_t operation16GbFileWrite(int32_t handle, uint32_t high, uint32_t low, const char* buffer, uint32_t count,
                               uint32_t bufferOffset) {
  if (!buffer) return kNullArgument;
  return basicWrite(handle, high, low, buffer, count, bufferOffset);
}

// Both counts are cut to 16 bits before the plain read, so a count of 0x10004 reads 4 bytes.
int32_t operationFileLockNRead(int32_t handle, uint32_t offset, char* buffer, uint32_t count,
                               uint32_t bufferOffset) {
  return operationFileRead(handle, offset, buffer, count & 0xFFFF, bufferOffset & 0xFFFF);
}

// Unlike its 32-bit twin, this one passes count and bufferOffset on at full width.
int32_t operation16GbFileLockNRead(int32_t handle, uint32_t high, uint32_t low, char* buffer, uint32_t count,
                                   uint32_t bufferOffset) {
  return operation16GbFileRead(handle, high, low, buffer, count, bufferOffset);
}

// 0 when every byte was written; a short write of n bytes answers -n (and
// one of no byte at all -1, so that it never reads as success).
int32_t operationFileWriteNUnlock(int32_t handle, uint32_t offset, const char* buffer, uint32_t count,
                                  uint32_t bufferOffset) {
  if (!buffer) return kNullArgument;
  // The mask comes before the write so that the comparison below uses the same count: 70000
  // becomes 4464, and writing 4464 bytes answers 0.
  count &= 0xFFFF;
  int32_t n = basicWrite(handle, 0, offset, buffer, count, bufferOffset & 0xFFFF);
  // Errors must leave before the cast below, which would turn a negative code into a huge unsigned
  // count.
  if (n < 0) return n;
  if (uint32_t(n) == count) return 0;
  // A count of 0 has already answered 0 above, so n == 0 here means that bytes were asked for and
  // none went out. 44 bytes of 100 answer -44.
  return n == 0 ? -1 : -n;
}

int32_t operationFileLock(int32_t, uint32_t, uint32_t) { return 0; }
int32_t operationFileUnlock(int32_t, uint32_t, uint32_t) { return 0; }
int32_t operation16GbFileLock(int32_t, uint32_t, uint32_t, uint32_t) { return 0; }
int32_t operation16GbFileUnlock(int32_t, uint32_t, uint32_t, uint32_t) { return 0; }

int32_t operationFileGetEOF(int32_t handle, uint32_t* result) {
  if (!result) return kNullArgument;
  uint64_t length;
  if (int32_t rc = basicFileLength(handle, &length); rc < 0) return rc;
  *result = uint32_t(length);
  return 0;
}

// Rounds up to whole 16-byte units: 124 bytes give (124 + 15) / 16 = 8. On an error *result keeps
// the caller's value.
int32_t operation16GbFileGetEOF(int32_t handle, uint32_t* result) {
  if (!result) return kNullArgument;
  uint64_t length;
  if (int32_t rc = basic16GbFileLength(handle, &length); rc < 0) return rc;
  *result = uint32_t((length + 15) / 16);
  return 0;
}

// The returned handle replaces the one passed in. When the close fails, its error is answered and
// nothing is opened; when the reopening fails, the old handle is already closed.
int32_t operationFileFlush(int32_t handle, const char* path, uint32_t mode) {
  if (int32_t rc = basicClose(handle); rc < 0) return rc;
  return basicOpen(path, mode & 0xFFFF);
}

int32_t operationFileCompare(int32_t, const char* path1, const char* path2) {
  if (!path1 || !path2) return kNullArgument;
  return basicFileCompare(path1, path2);
}

// The message text is cut to fit this many bytes, NUL included; the
// runtime library's texts are far shorter.
static constexpr size_t kMessageRoom = 128;

// With no error recorded the answer is 0 and text is left untouched. Otherwise text must have room
// for up to kMessageRoom bytes, as its size is not passed in.
int32_t operationGetLastError(char* text) {
  if (!text) return kNullArgument;
  int32_t last = basicGetLastError();
  if (last == 0) return 0;
  // The text comes from the errno, not from the code returned: ENOSPC and EFBIG both become 112
  // but have different messages.
  const char* message = strerror(basicGetLastErrno());
  size_t n = strnlen(message, kMessageRoom - 1);
  memcpy(text, message, n);
  text[n] = '\0';
  return last;
}

int32_t operationQueryMaxLibrarySize() { return basicGetMaxLibSize(); }
int32_t operationGetMaxLibrarySize(int32_t, const char*) { return basicGetMaxLibSize(); }
int32_t operationQueryServerType() { return 0; }
int32_t operationQueryPasswordChecking() { return 0; }
int32_t operationFileMaxData() { return kMaxData; }
int32_t operationConnect(const char*) { return 0; }
int32_t operationDisconnect(int32_t, int32_t) { return 0; }
int32_t operationPrimitiveVersion() { return kVersion; }
int32_t operationDLLVersion() { return kVersion; }
int32_t operationFreeLibrary() { return 0; }
