// errno -> original platform error number -> result code. See oserror.h.
#include "vault/oserror.h"

#include <cerrno>
#include <cstdio>

#include "vault/logging.h"
#include "vault/results.h"

namespace vault {

// Kept per thread, so a failure in one thread cannot replace the number another has stored but not
// yet mapped. Store here first, then call OSMappedError, which takes no argument.
thread_local int32_t OS2_errno = 0;

// Only translates and leaves OS2_errno alone, so a caller may use it just to log a number.
int32_t os2ErrorFromErrno(int err, ErrnoContext ctx) {
  switch (err) {
    case 0: return 0;
    case ENOENT:
      // An open of a missing file is the original's "open failed" (-2); a
      // create whose directory is missing is "path not found" (-2) as well.
      if (ctx == ErrnoContext::Open || ctx == ErrnoContext::Create) return os2OpenFailed;
      return os2FileNotFound;
    case ENOTDIR: return os2PathNotFound;
    case EACCES: case EPERM: case EISDIR: case ELOOP: case EXDEV: case ENOTEMPTY:
      return os2AccessDenied;
    case EROFS: return os2WriteProtect;
    // EWOULDBLOCK equals EAGAIN on Linux, so a refused lock counts as a lock violation only when
    // the caller passes the Lock context.
    case EBUSY: case ETXTBSY: case EWOULDBLOCK:
      return ctx == ErrnoContext::Lock ? os2LockViolation : os2SharingViolation;
    case EBADF: return os2InvalidHandle;
    // An exclusive create that finds the name taken therefore ends as kPathNotFound, not
    // kFileExists.
    case EEXIST: return ctx == ErrnoContext::Create ? os2OpenFailed : os2FileExists;
    case EINTR: return os2Interrupt;
    case ENOSPC: case EDQUOT: case EFBIG: return os2DiskFull;
    case ENAMETOOLONG: return os2FilenameExceedRange;
    case ENOMEM: return os2NotEnoughMemory;
    case EINVAL: case EOVERFLOW: return os2InvalidParameter;
    case ETIMEDOUT: return os2Timeout;
    case EOPNOTSUPP: return os2NotSupported;
    default: return os2GeneralFailure;
  }
}

int32_t mapOs2Error(int32_t os2) {
  switch (os2) {
    case 0: return kOk;
    case os2FileNotFound: case os2InvalidDrive: return kFileNotFound;
    case os2PathNotFound: case os2OpenFailed: return kPathNotFound;
    case os2AccessDenied: case os2WriteProtect: case os2SharingViolation: return kAccessDenied;
    case os2InvalidHandle: return kInvalidHandle;
    case os2LockViolation: return kLocked;
    case os2FileExists: return kFileExists;
    case os2Interrupt: return kLocked;
    case os2DiskFull: return kDiskFull;
    // Numbers without a result code of their own are passed on negated: 18 from a search with no
    // match becomes -18.
    default: return -os2;
  }
}

int32_t OSMappedError() {
  int32_t os2 = OS2_errno;
  switch (os2) {
    case os2Interrupt:
      logErrorMessage("OSMappedError", "Interrupted by signal whilst obtaining lock on repository.  rc is %lu.",
                      (unsigned long)os2);
      break;
    // Mirrors the cases of mapOs2Error; a number added only there would still map but also be
    // logged as unexpected.
    case 0: case os2FileNotFound: case os2InvalidDrive: case os2PathNotFound: case os2OpenFailed:
    case os2AccessDenied: case os2WriteProtect: case os2SharingViolation: case os2InvalidHandle:
    case os2LockViolation: case os2FileExists: case os2DiskFull:
      break;
    default:
      logConsoleMessage("Unexpected OS2 error %d.\n", os2);
      break;
  }
  return mapOs2Error(os2);
}

// Takes a positive errno: EFBIG becomes os2DiskFull, then kDiskFull. Save errno before a close,
// which may change it.
int32_t mapErrno(int err, ErrnoContext ctx) {
  OS2_errno = os2ErrorFromErrno(err, ctx);
  return OSMappedError();
}

}  // namespace vault
