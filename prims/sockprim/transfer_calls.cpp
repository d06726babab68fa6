// transfer_calls.cpp: send and receive wrappers. send/recv lengths above
// 32766 go to the socket library as 32767 (the count answered tells the
// caller how much moved); sendto/recvfrom lengths are not cut. A negative
// length would become a huge size_t and let the kernel write past the
// caller's buffer (or send what lies past it), so it is refused with EINVAL.
// Every send carries MSG_NOSIGNAL: a closed peer gives EPIPE, never SIGPIPE.
#include <sys/socket.h>

#include "sock_error.h"
#include "sockprim.h"

using sockprim::clampTransfer;
using sockprim::refuse;
using sockprim::socketResult;

namespace {

ssize_t receive(int32_t socket, void* buffer, int32_t length, int32_t flags) {
  return recv(socket, buffer, size_t(clampTransfer(length)), flags);
}

ssize_t transmit(int32_t socket, const void* data, int32_t length, int32_t flags) {
  return send(socket, data, size_t(clampTransfer(length)), flags | MSG_NOSIGNAL);
}

}  // namespace

extern "C" {

int32_t SciRecv(int32_t socket, void* buffer, int32_t length, int32_t flags, int32_t* error) {
  if (length < 0) return refuse(EINVAL, error);
  return socketResult(receive(socket, buffer, length, flags), error);
}

int32_t SciSend(int32_t socket, const void* data, int32_t length, int32_t flags,
                int32_t* error) {
  if (length < 0) return refuse(EINVAL, error);
  return socketResult(transmit(socket, data, length, flags), error);
}

int32_t SciRecvFrom(int32_t socket, void* buffer, int32_t length, int32_t flags, void* address,
                    int32_t* addressLength, int32_t* error) {
  if (length < 0) return refuse(EINVAL, error);
  return socketResult(recvfrom(socket, buffer, size_t(length), flags,
                               static_cast<sockaddr*>(address),
                               reinterpret_cast<socklen_t*>(addressLength)),
                      error);
}

int32_t SciSendTo(int32_t socket, const void* data, int32_t length, int32_t flags,
                  const void* address, int32_t addressLength, int32_t* error) {
  if (length < 0 || addressLength < 0) return refuse(EINVAL, error);
  return socketResult(sendto(socket, data, size_t(length), flags | MSG_NOSIGNAL,
                             static_cast<const sockaddr*>(address), socklen_t(addressLength)),
                      error);
}

int32_t SciRecvSafe(int32_t socket, void* buffer, int32_t length, int32_t flags) {
  if (length < 0) return -1;
  return int32_t(receive(socket, buffer, length, flags));
}

int32_t SciSendSafe(int32_t socket, const void* data, int32_t length, int32_t flags) {
  if (length < 0) return -1;
  return int32_t(transmit(socket, data, length, flags));
}

}  // extern "C"
