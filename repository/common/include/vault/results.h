// Result codes of the repository service. Routines answer a signed 32-bit
// value: 0 or a positive count, word or handle for success; -1 to -255 for
// the service's own failures; any other negative value is an operating-system
// error number (the original platform's numbering, see oserror.h) negated.
#pragma once
#include <cstdint>

namespace vault {

enum Result : int32_t {
  kOk = 0,
  kPasswordMismatch = 1,    // verify: password differs from the start password
  kFailed = -1,             // generic failure
  kPathNotFound = -2,       // path not found, or open failed
  kAccessDenied = -5,       // access denied, write-protected, sharing violation
  kInvalidHandle = -6,      // no file open
  kDiskFull = -22,
  kLocked = -33,            // range locked by another connection, or lock timeout
  kNotSupported = -50,      // request not served by this build (OS/2 error 50 negated)
  kInvalidRecord = -224,
  kFileNotFound = -228,     // file not found or bad name
  kFileExists = -229,
  kTooLarge = -232,         // would pass the maximum repository size
  kInsideHeader = -233,     // insert inside the 256-byte repository header
  kNoPasswordFile = -236,
  kRemoteDrive = -238,
  kPastEnd = -253,          // offset at or past the end, or nothing read
  kBadParamLength = -255,   // paramlen above the opcode's maximum, or a bad count
  kEndConnection = -200,    // internal: end the connection without a reply
};

}  // namespace vault
