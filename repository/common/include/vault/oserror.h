// The one place where operating-system errors become result codes.
// A Linux errno is first translated to the original platform's error number
// (kept in OS2_errno, so log lines and codes stay those of the service), and
// that number is mapped to a result code by OSMappedError. Unknown errno
// values become 31 (general failure), never the raw errno: -5, -22 and -33
// would otherwise collide with the service's own codes.
#pragma once
#include <cstdint>

namespace vault {

enum Os2Error : int32_t {
  os2FileNotFound = 2, os2PathNotFound = 3, os2AccessDenied = 5,
  os2InvalidHandle = 6, os2NotEnoughMemory = 8, os2InvalidDrive = 15,
  os2NotSameDevice = 17, os2WriteProtect = 19, os2GeneralFailure = 31,
  os2SharingViolation = 32, os2LockViolation = 33, os2NotSupported = 50,
  os2BadNetPath = 53, os2FileExists = 80, os2InvalidParameter = 87,
  os2Interrupt = 95, os2OpenFailed = 110, os2DiskFull = 112,
  os2InvalidName = 123, os2FilenameExceedRange = 206, os2Timeout = 640,
};

// Where an errno arose: a few calls give ENOENT or EEXIST their own meaning.
enum class ErrnoContext { General, Open, Create, Lock };

extern thread_local int32_t OS2_errno;

// errno -> original platform error number.
int32_t os2ErrorFromErrno(int err, ErrnoContext ctx = ErrnoContext::General);
// Maps OS2_errno to a result code (logs the interrupt case).
int32_t OSMappedError();
// Pure form of the table: OS/2 number -> result code (no logging).
int32_t mapOs2Error(int32_t os2);
// Convenience: set OS2_errno from errno in context and map it.
int32_t mapErrno(int err, ErrnoContext ctx = ErrnoContext::General);

}  // namespace vault
