// Repository files: open with share modes, create, read and write at 64-bit
// positions, lengths. Share modes (deny-all or shared) are emulated with
// flock(2) on the open file description, which does not interact with the
// byte-range locks. Reads and writes first probe for a byte-range lock of
// another connection, since Linux locks are advisory. A write either writes
// every byte or fails; a short write is never reported as success.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vault/confine.h"
#include "vault/locks.h"
#include "vault/logging.h"
#include "vault/oserror.h"
#include "vault/oslayer.h"
#include "vault/results.h"
#include "vault/shared.h"

namespace vault {
namespace {

uint32_t readRetryPauseMs = 100;

int32_t failOpen(int err) {
  OS2_errno = os2ErrorFromErrno(err, ErrnoContext::Open);
  return OSMappedError();
}

}  // namespace

void setReadRetryPause(uint32_t ms) { readRetryPauseMs = ms; }

int32_t basicOPEN(ConnectionEntry* entry, const char* relative) {
  bool exclusive = entry->openMode & kModeExclusive;
  bool readWrite = entry->openMode & kModeReadWrite;
  logDebugMessage("basicOPEN", exclusive ? "Opening file preventing shared access." : "Opening file allowing shared access.");
  logDebugMessage("basicOPEN", readWrite ? "Opening file read-write." : "Opening file read only.");
  int32_t rc = 0;
  // Read-only repositories are still opened for writing when the server may:
  // exclusive byte-range locks need a writable descriptor on Linux. Writes
  // through a read-only open are refused by the request handlers.
  int fd = openBeneath(relative, O_RDWR | O_NONBLOCK, 0);
  if (fd < 0 && !readWrite && (fd == -EACCES || fd == -EROFS)) fd = openBeneath(relative, O_RDONLY | O_NONBLOCK, 0);
  if (fd < 0) {
    rc = failOpen(-fd);
  } else {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      OS2_errno = os2AccessDenied;
      rc = OSMappedError();
    } else if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
      close(fd);
      OS2_errno = os2SharingViolation;
      rc = OSMappedError();
    } else {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      entry->fileHandle = fd;
      return fd;
    }
  }
  UpdateStatistic(entry, stOpenFailed);
  char safe[600];
  logInfoMessage("basicOPEN", "Failed to open repository '%s'.  rc is %d",
                 logSafe(entry->repositoryPath, safe, sizeof safe), int(rc));
  return rc;
}

int32_t basicCreate(const char* relative, bool allowTruncation) {
  int fd = openBeneath(relative, O_RDWR | O_CREAT | O_NONBLOCK | (allowTruncation ? 0 : O_EXCL), 0644);
  if (fd < 0) {
    int e = -fd;
    if (e == ENOENT || e == ENOTDIR || e == ENAMETOOLONG) {
      logDebugMessage("basicCreate", "DosOpen returned %d.\r\n", int(os2ErrorFromErrno(e)));
      return kFileNotFound;
    }
    return mapErrno(e, ErrnoContext::Create);
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return mapErrno(EACCES);
  }
  // Replacing a repository that a connection has open would destroy its
  // data under it: the original refused that as a sharing violation.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    OS2_errno = os2SharingViolation;
    return OSMappedError();
  }
  if (st.st_size != 0 && ftruncate(fd, 0) != 0) {
    int e = errno;
    close(fd);
    return mapErrno(e);
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

int32_t basicClose(ConnectionEntry* entry) {
  if (entry->fileHandle == -1) return 0;
  forgetHeldLocks(entry);
  if (close(entry->fileHandle) != 0) return mapErrno(errno);
  return 0;
}

int32_t basicRead(int handle, uint8_t* buffer, uint32_t count, uint64_t offset) {
  if (offset > uint64_t(INT64_MAX)) return kPastEnd;
  for (int attempt = 0;; ++attempt) {
    int err = 0;
    int locked = probeForeignLock(handle, offset, count, false);
    if (locked > 0) {
      err = EAGAIN;
    } else {
      ssize_t n = pread(handle, buffer, count, off_t(offset));
      if (n > 0) return int32_t(n);
      if (n == 0) return kPastEnd;
      err = errno;
    }
    if (attempt == 0) {
      usleep(readRetryPauseMs * 1000);
      continue;
    }
    int32_t os2 = err == EAGAIN ? int32_t(os2LockViolation) : os2ErrorFromErrno(err);
    OS2_errno = os2;
    logInfoMessage("basicRead", "Failed to read data from repository, rc = %lu.", (unsigned long)os2);
    return os2 == os2LockViolation ? kLocked : kAccessDenied;
  }
}

int32_t basicWrite(int handle, const uint8_t* buffer, uint32_t count, uint64_t offset) {
  if (offset > uint64_t(INT64_MAX) - count) return mapErrno(EFBIG);
  if (probeForeignLock(handle, offset, count, true) > 0) {
    OS2_errno = os2LockViolation;
    logErrorMessage("basicWrite", "Failed to write data to the repository, rc = %lu.", (unsigned long)OS2_errno);
    return OSMappedError();
  }
  uint32_t done = 0;
  while (done < count) {
    ssize_t n = pwrite(handle, buffer + done, count - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      OS2_errno = os2ErrorFromErrno(errno);
      logErrorMessage("basicWrite", "Failed to write data to the repository, rc = %lu.", (unsigned long)OS2_errno);
      return OSMappedError();
    }
    if (n == 0) {
      logErrorMessage("basicWrite", "Failed to write data, check free disk space");
      return kDiskFull;
    }
    done += uint32_t(n);
  }
  return int32_t(done);
}

int64_t basicFileLength(int handle) {
  struct stat st;
  if (fstat(handle, &st) != 0) return mapErrno(errno);
  return int64_t(st.st_size);
}

int basicCheckOffset(int handle, uint64_t offset) {
  int64_t len = basicFileLength(handle);
  if (len < 0) {
    logErrorMessage("basicCheckOffset", "Error getting EOF.");
    return int(len);
  }
  return offset >= uint64_t(len) ? 1 : 0;
}

int libraryThreshold16Gb(uint32_t, uint32_t offsetLow, uint32_t length) {
  return uint64_t(offsetLow) + length > (1ull << 31) ? -1 : 0;
}

}  // namespace vault
