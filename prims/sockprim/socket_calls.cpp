// socket_calls.cpp: the connection, naming, option and control wrappers.
// Each passes its arguments to one socket call; the error word is written
// only when that call answers -1. Address lengths are the caller's 32-bit
// words, handed to the kernel as socklen_t (which refuses negative ones).
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sock_error.h"
#include "sockprim.h"

using sockprim::refuse;
using sockprim::socketResult;

namespace {

// Views the caller's word as the length the socket call both reads and updates, so the new length
// lands in that word with no copying back. This relies on socklen_t being 32 bits wide, as it is
// on Linux.
socklen_t* lengthWord(int32_t* length) { return reinterpret_cast<socklen_t*>(length); }

// The ioctl requests known to transfer one int through their data argument.
bool transfersInt(unsigned long request) {
  switch (request) {
    case FIONBIO:
    case FIONREAD:
    case FIOASYNC:
    case SIOCATMARK:
    // Linux gives TIOCOUTQ and SIOCOUTQ the same number, so this case also covers the request
    // under its socket name.
    case TIOCOUTQ:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" {

// The length word holds the buffer size on entry and the peer address's real size on return; a
// larger value than went in means the address was cut. The answer is a new descriptor that the
// caller has to close.
int32_t SciAccept(int32_t socket, void* address, int32_t* addressLength, int32_t* error) {
  return socketResult(accept(socket, static_cast<sockaddr*>(address), lengthWord(addressLength)),
                      error);
}

int32_t SciBind(int32_t socket, const void* address, int32_t addressLength, int32_t* error) {
  // Tested ahead of bind so that a negative length gives EINVAL even when the descriptor is bad
  // too; the kernel would look at the descriptor first and answer EBADF.
  if (addressLength < 0) return refuse(EINVAL, error);
  return socketResult(
      bind(socket, static_cast<const sockaddr*>(address), socklen_t(addressLength)), error);
}

int32_t SciConnect(int32_t socket, const void* address, int32_t addressLength, int32_t* error) {
  if (addressLength < 0) return refuse(EINVAL, error);
  // On a non-blocking socket -1 with EINPROGRESS means the connection is under way, and it reaches
  // the caller like any other error number.
  return socketResult(
      connect(socket, static_cast<const sockaddr*>(address), socklen_t(addressLength)), error);
}

int32_t SciListen(int32_t socket, int32_t backlog, int32_t* error) {
  return socketResult(listen(socket, backlog), error);
}

int32_t SciShutdown(int32_t socket, int32_t how, int32_t* error) {
  return socketResult(shutdown(socket, how), error);
}

int32_t SciSoClose(int32_t socket, int32_t* error) { return socketResult(close(socket), error); }

// Linux sockets need no initialisation.
int32_t SciSockInit(int32_t*) { return 0; }

int32_t SciGetHostName(char* buffer, int32_t bufferSize, int32_t* error) {
  // Converted to size_t, -1 would become the largest size there is, and gethostname would see no
  // limit to the buffer.
  if (bufferSize < 0) return refuse(EINVAL, error);
  return socketResult(gethostname(buffer, size_t(bufferSize)), error);
}

int32_t SciGetPeerName(int32_t socket, void* address, int32_t* addressLength, int32_t* error) {
  return socketResult(
      getpeername(socket, static_cast<sockaddr*>(address), lengthWord(addressLength)), error);
}

int32_t SciGetSockName(int32_t socket, void* address, int32_t* addressLength, int32_t* error) {
  return socketResult(
      getsockname(socket, static_cast<sockaddr*>(address), lengthWord(addressLength)), error);
}

int32_t SciGetSockOpt(int32_t socket, int32_t level, int32_t option, void* value,
                      int32_t* valueLength, int32_t* error) {
  return socketResult(getsockopt(socket, level, option, value, lengthWord(valueLength)), error);
}

int32_t SciSetSockOpt(int32_t socket, int32_t level, int32_t option, const void* value,
                      int32_t valueLength, int32_t* error) {
  if (valueLength < 0) return refuse(EINVAL, error);
  return socketResult(setsockopt(socket, level, option, value, socklen_t(valueLength)), error);
}

int32_t SciIoctl(int32_t socket, int32_t request, void* data, int32_t dataLength,
                 int32_t* error) {
  // Going through uint32_t keeps the upper half of r zero. A request with its top bit set arrives
  // as a negative int32_t and would otherwise be sign-extended.
  unsigned long r = uint32_t(request);
  // ioctl takes no length, so dataLength counts only here. For a listed request, 2 is refused and
  // 4 passes; other requests go on with length and pointer unchecked.
  if (transfersInt(r) && (dataLength < int32_t(sizeof(int)) || !data)) return refuse(EINVAL, error);
  return socketResult(ioctl(socket, r, data), error);
}

int32_t SciFdSetSize(void) { return 1024; }

int32_t SciVersion(void) { return 30; }

}  // extern "C"
