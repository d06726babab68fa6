// sock_error.h: the two things the wrappers add to the socket library: the
// error number stored through the caller's error word on failure only, and
// the clamp of send and receive lengths.
#pragma once
#include <errno.h>
#include <stdint.h>

namespace sockprim {

// Largest length passed to send and recv; longer requests are cut to it.
constexpr int32_t TransferClamp = 32767;

inline int32_t clampTransfer(int32_t length) {
  return length > TransferClamp - 1 ? TransferClamp : length;
}

// Stores errno through `error` when `result` is -1; answers result.
inline int32_t socketResult(long result, int32_t* error) {
  if (result == -1 && error) *error = errno;
  return int32_t(result);
}

// Fails a call before it reaches the socket library.
inline int32_t refuse(int32_t errorNumber, int32_t* error) {
  if (error) *error = errorNumber;
  return -1;
}

}  // namespace sockprim
