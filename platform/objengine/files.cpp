// files.cpp: the VM's file calls over POSIX. Flags are the VM's own
// constants (objengine.h), mapped here, never passed through as O_* bits:
// flags 1 is read-only, so the existence probe RyFileOpen(path, 1, 0)
// works on read-only files. Results below 0 are minus errno.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "objengine.h"

extern "C" {

int32_t RyFileOpen(const char* path, int32_t flags, int32_t mode) {
  if (!path) return -EFAULT;
  int o = 0;
  switch (flags & 3) {
    case RyOpenRead: o = O_RDONLY; break;
    case RyOpenWrite: o = O_WRONLY; break;
    case RyOpenReadWrite: o = O_RDWR; break;
    default: return -EINVAL;
  }
  if (flags & RyOpenCreate) o |= O_CREAT;
  if (flags & RyOpenTruncate) o |= O_TRUNC;
  if (flags & RyOpenAppend) o |= O_APPEND;
  if (flags & RyOpenExclusive) o |= O_EXCL;
  o |= O_CLOEXEC;
  int fd = open(path, o, mode_t(mode ? mode : 0666));
  if (fd < 0) return -errno;
  return fd;
}

int32_t RyFileRead(int32_t descriptor, void* buffer, int32_t count) {
  if (count < 0) return -EINVAL;
  if (count > 0 && !buffer) return -EFAULT;
  ssize_t n;
  do n = read(descriptor, buffer, size_t(count)); while (n < 0 && errno == EINTR);
  return n < 0 ? -errno : int32_t(n);
}

int32_t RyFileWrite(int32_t descriptor, const void* buffer, int32_t count) {
  if (count < 0) return -EINVAL;
  if (count > 0 && !buffer) return -EFAULT;
  ssize_t n;
  do n = write(descriptor, buffer, size_t(count)); while (n < 0 && errno == EINTR);
  return n < 0 ? -errno : int32_t(n);
}

int32_t RyFileSeek(int32_t descriptor, int32_t offset, int32_t origin) {
  int whence;
  switch (origin) {
    case 0: whence = SEEK_SET; break;
    case 1: whence = SEEK_CUR; break;
    case 2: whence = SEEK_END; break;
    default: return -EINVAL;
  }
  off_t p = lseek(descriptor, off_t(offset), whence);
  if (p < 0) return -errno;
  if (p > INT32_MAX) return -EOVERFLOW;
  return int32_t(p);
}

int32_t RyFileClose(int32_t descriptor) {
  return close(descriptor) < 0 ? -errno : 0;
}

int32_t RyFileUnlink(const char* path) {
  if (!path) return -EFAULT;
  return unlink(path) < 0 ? -errno : 0;
}

}  // extern "C"
