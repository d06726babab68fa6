// The operating-system layer of the single-user library (see mcode.h).
//
// Share modes: deny-read-write opens and creates take an exclusive flock on
// their open file description, other opens a shared one, both without
// waiting; a conflict is the sharing violation 32. The repository server
// uses the same locks, so a file the server holds exclusively cannot be
// opened here and the other way round. Creating replaces the file only once
// the exclusive lock is held, so a file someone has open is never emptied.
// The no-inherit flag becomes close-on-exec.
#include "mcode.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

namespace vault::local {

int32_t MappingCode = 0;
namespace {
int32_t LastError = 0;
int LastErrno = 0;

void setLastError(int err) {
  LastErrno = err;
  LastError = os2FromErrno(err);
}

uintptr_t at(const void* buffer, uint64_t offset) { return reinterpret_cast<uintptr_t>(buffer) + offset; }

// Counts above the largest single answer are cut; no caller buffer is that big.
uint32_t clampCount(uint32_t count) { return count > uint32_t(INT32_MAX) ? uint32_t(INT32_MAX) : count; }
}  // namespace

int32_t os2FromErrno(int err) {
  switch (err) {
    case 0: return 0;
    case ENOENT: return os2FileNotFound;
    case ENOTDIR: return os2PathNotFound;
    case EMFILE: case ENFILE: return os2TooManyOpenFiles;
    case EACCES: case EPERM: case EISDIR: case ELOOP: return os2AccessDenied;
    case EBADF: return os2InvalidHandle;
    case ENOMEM: return os2NotEnoughMemory;
    case EROFS: return os2WriteProtect;
    case EWOULDBLOCK: case EBUSY: case ETXTBSY: return os2SharingViolation;
    case EEXIST: return os2FileExists;
    case EINVAL: case EOVERFLOW: case EFAULT: return os2InvalidParameter;
    case EINTR: return os2Interrupt;
    case ENOSPC: case EDQUOT: case EFBIG: return os2DiskFull;
    case ENAMETOOLONG: return os2FilenameExceedRange;
    default: return os2GeneralFailure;
  }
}

int32_t OSMappedError() {
  switch (MappingCode) {
    case os2FileNotFound: case os2PathNotFound: case os2OpenFailed: return -2;
    case os2AccessDenied: case os2WriteProtect: case os2SharingViolation: case os2LockViolation: return -5;
    case os2InvalidHandle: return -6;
    case os2DiskFull: return -22;
    default: return -MappingCode;
  }
}

static int32_t mapErrno(int err) {
  MappingCode = os2FromErrno(err);
  return OSMappedError();
}

int32_t basicOpen(const char* path, uint32_t mode) {
  mode = (mode & 0xFFFF) | kNoInherit;
  int access;
  switch (mode & 7) {
    case 0: access = O_RDONLY; break;
    case 1: access = O_WRONLY; break;
    case 2: access = O_RDWR; break;
    default: return mapErrno(EINVAL);
  }
  int fd = open(path, access | O_CLOEXEC);
  if (fd < 0) return mapErrno(errno);
  // A directory or device is no repository file: access denied, as before.
  struct stat st;
  int err = fstat(fd, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EACCES);
  if (err) {
    close(fd);
    return mapErrno(err);
  }
  if (flock(fd, ((mode & 0x70) == kDenyReadWrite ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    err = errno;
    close(fd);
    return mapErrno(err);
  }
  return fd;
}

int32_t basicCreate(const char* path) {
  int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    setLastError(errno);
    return -LastError;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ftruncate(fd, 0) != 0) {
    setLastError(errno);
    close(fd);
    return -LastError;
  }
  if (close(fd) != 0) {
    setLastError(errno);
    return -LastError;
  }
  setLastError(0);
  return 0;
}

int32_t basicClose(int32_t handle) {
  if (close(handle) != 0) {
    setLastError(errno);
    return -LastError;
  }
  setLastError(0);
  return 0;
}

int32_t basicRead(int32_t handle, uint32_t, uint32_t low, void* buffer, uint32_t count, uint32_t bufferOffset) {
  count = clampCount(count);
  uint32_t done = 0;
  while (done < count) {
    ssize_t n = pread(handle, reinterpret_cast<void*>(at(buffer, uint64_t(bufferOffset) + done)), count - done,
                      off_t(low) + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      setLastError(errno);
      // Bytes already moved are answered as a short count, as one call of
      // the system would; the reason stays in the last error.
      return done > 0 ? int32_t(done) : -LastError;
    }
    if (n == 0) break;  // end of file
    done += uint32_t(n);
  }
  setLastError(0);
  return int32_t(done);
}

int32_t basicWrite(int32_t handle, uint32_t, uint32_t low, const void* buffer, uint32_t count,
                   uint32_t bufferOffset) {
  count = clampCount(count);
  uint32_t done = 0;
  while (done < count) {
    ssize_t n = pwrite(handle, reinterpret_cast<const void*>(at(buffer, uint64_t(bufferOffset) + done)), count - done,
                       off_t(low) + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      setLastError(errno);
      // Bytes already moved are answered as a short count, as one call of
      // the system would; the reason stays in the last error.
      return done > 0 ? int32_t(done) : -LastError;
    }
    if (n == 0) break;
    done += uint32_t(n);
  }
  setLastError(0);
  return int32_t(done);
}

// The end of the file by seeking there: the same size the file information
// gives, at a fraction of fstat's cost right after an appending write (an
// insert asks for it every time). Every read and write here is positional,
// so the file pointer this moves is used by nothing.
int32_t basicFileLength(int32_t handle, uint64_t* length) {
  off_t end = lseek(handle, 0, SEEK_END);
  if (end < 0) return mapErrno(errno);
  *length = uint64_t(end);
  return 0;
}

int32_t basic16GbFileLength(int32_t handle, uint64_t* length) { return basicFileLength(handle, length); }

int32_t basicGetLastError() { return LastError; }
int basicGetLastErrno() { return LastErrno; }
int32_t basicGetMaxLibSize() { return int32_t(kMaxLibrarySize); }

namespace {
// The full path of a name, worked out from the text alone: the current
// directory in front of a relative name, "." and ".." folded. Links are not
// followed and the file need not exist. 0, or an errno.
int fullPath(const char* path, std::string& out) {
  std::string joined;
  if (path[0] != '/') {
    std::vector<char> cwd(PATH_MAX);
    if (!getcwd(cwd.data(), cwd.size())) return errno;
    joined = cwd.data();
    joined += '/';
  }
  joined += path;
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= joined.size()) {
    size_t j = joined.find('/', i);
    if (j == std::string::npos) j = joined.size();
    std::string part(joined, i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  out.clear();
  for (const auto& p : parts) {
    out.push_back('/');
    out.append(p);
  }
  if (out.empty()) out.push_back('/');
  return out.size() + 1 > kMaxFullPath ? ENAMETOOLONG : 0;
}
}  // namespace

int32_t basicFileCompare(const char* path1, const char* path2) {
  std::string full1, full2;
  if (int err = fullPath(path1, full1)) return mapErrno(err);
  if (int err = fullPath(path2, full2)) return mapErrno(err);
  return full1 == full2 ? 1 : 0;
}

}  // namespace vault::local
