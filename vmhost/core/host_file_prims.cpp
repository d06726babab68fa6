// The host file primitives OSRead, OSWrite, OSOpen, OSClose, OSLSeek,
// OSSize and OSUnlink over the VM's file calls.
//
// Arguments are checked in a fixed order before any call is made, so a
// failure never touches the file: integers are SmallIntegers or one-element
// large integers (else code 1 naming the argument), buffers are byte
// objects, and a count is compared with the buffer's size as unsigned
// numbers (a negative count fails with 11). Paths are byte objects copied
// into a 1024-byte buffer with a NUL; an immediate or non-byte path fails
// with 1, a path of 1024 bytes or more with 11. A negative file result is
// minus the system error number: code 18 with that number as the culprit.
// Results of 2^30 and more are answered as large integers.
#include <cstring>

#include "host_core.h"
#include "vmprim.h"

namespace {

constexpr uint32_t kPathBuffer = 1024;

int32_t failOs(VmContext* c, int32_t result) {
  return ry::primFail(c, VmErrorSystem, -result);
}

// Answers a file result of 0 or more.
int32_t answerCount(VmContext* c, int32_t receiverIndex, int32_t value) {
  ObjectRef out;
  if (ry::makeInteger(c, value, &out) != 0) return ry::primFail(c, VmErrorNoMemory, -1);
  return ry::primAnswer(c, receiverIndex, out);
}

// Copies the path argument k into buffer. 0 when done, else the code.
int32_t pathArgument(VmContext* c, int32_t receiverIndex, int32_t k, char* buffer) {
  ObjectRef p = ry::argumentOf(c, receiverIndex, k);
  if (!ry::isObject(p) || !ry::isByteObject(p)) return VmErrorInvalidClass;
  uint32_t n = ry::elementCount(p);
  if (n >= kPathBuffer) return VmErrorObjectSize;
  memcpy(buffer, ry::body(p), n);
  buffer[n] = '\0';
  return 0;
}

// OSRead and OSWrite: descriptor, buffer, count.
int32_t transfer(VmContext* c, int32_t receiverIndex, bool write) {
  int32_t fd, count;
  if (!ry::integerArgument(c, ry::argumentOf(c, receiverIndex, 1), &fd))
    return ry::primFail(c, VmErrorInvalidClass, 1);
  if (!ry::integerArgument(c, ry::argumentOf(c, receiverIndex, 3), &count))
    return ry::primFail(c, VmErrorInvalidClass, 3);
  ObjectRef buffer = ry::argumentOf(c, receiverIndex, 2);
  if (!ry::isObject(buffer) || !ry::isByteObject(buffer))
    return ry::primFail(c, VmErrorInvalidClass, 2);
  if (uint32_t(count) > ry::byteSizeOf(buffer)) return ry::primFail(c, VmErrorObjectSize, 2);
  int32_t r = write ? RyFileWrite(fd, ry::body(buffer), count)
                    : RyFileRead(fd, ry::body(buffer), count);
  if (r < 0) return failOs(c, r);
  return answerCount(c, receiverIndex, r);
}

}  // namespace

extern "C" {

int32_t OSRead(VmContext* c, int32_t, int32_t receiverIndex) {
  return transfer(c, receiverIndex, false);
}

int32_t OSWrite(VmContext* c, int32_t, int32_t receiverIndex) {
  return transfer(c, receiverIndex, true);
}

int32_t OSOpen(VmContext* c, int32_t, int32_t receiverIndex) {
  int32_t flags;
  if (!ry::integerArgument(c, ry::argumentOf(c, receiverIndex, 2), &flags))
    return ry::primFail(c, VmErrorInvalidClass, 2);
  char path[kPathBuffer];
  if (int32_t code = pathArgument(c, receiverIndex, 1, path)) return ry::primFail(c, code, 1);
  int32_t r = RyFileOpen(path, flags, 438);
  if (r < 0) return failOs(c, r);
  return answerCount(c, receiverIndex, r);
}

int32_t OSClose(VmContext* c, int32_t, int32_t receiverIndex) {
  int32_t fd;
  if (!ry::integerArgument(c, ry::argumentOf(c, receiverIndex, 1), &fd))
    return ry::primFail(c, VmErrorInvalidClass, 1);
  int32_t r = RyFileClose(fd);
  if (r < 0) return failOs(c, r);
  return answerCount(c, receiverIndex, r);
}

int32_t OSLSeek(VmContext* c, int32_t, int32_t receiverIndex) {
  int32_t fd, offset, origin;
  if (!ry::integerArgument(c, ry::argumentOf(c, receiverIndex, 1), &fd))
    return ry::primFail(c, VmErrorInvalidClass, 1);
  if (!ry::integerArgument(c, ry::argumentOf(c, receiverIndex, 3), &origin))
    return ry::primFail(c, VmErrorInvalidClass, 3);
  if (!ry::integerArgument(c, ry::argumentOf(c, receiverIndex, 2), &offset))
    return ry::primFail(c, VmErrorInvalidClass, 2);
  int32_t r = RyFileSeek(fd, offset, origin);
  if (r < 0) return failOs(c, r);
  return answerCount(c, receiverIndex, r);
}

int32_t OSSize(VmContext* c, int32_t, int32_t receiverIndex) {
  int32_t fd;
  if (!ry::integerArgument(c, ry::argumentOf(c, receiverIndex, 1), &fd))
    return ry::primFail(c, VmErrorInvalidClass, 1);
  int32_t position = RyFileSeek(fd, 0, 1);
  if (position < 0) return failOs(c, position);
  int32_t size = RyFileSeek(fd, 0, 2);
  if (size < 0) return failOs(c, size);
  int32_t back = RyFileSeek(fd, position, 0);
  if (back < 0) return failOs(c, back);
  return answerCount(c, receiverIndex, size);
}

int32_t OSUnlink(VmContext* c, int32_t, int32_t receiverIndex) {
  char path[kPathBuffer];
  if (int32_t code = pathArgument(c, receiverIndex, 1, path)) return ry::primFail(c, code, 1);
  int32_t r = RyFileUnlink(path);
  if (r < 0) return failOs(c, r);
  return answerCount(c, receiverIndex, r);
}

}  // extern "C"
