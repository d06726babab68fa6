// The socket core (see sockcore.h). Sends use MSG_NOSIGNAL so that no
// process dies of SIGPIPE on a peer that went away.
#include "vault/sockcore.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vault::sock {
namespace {

uint32_t pieceOf(uint32_t remaining, const TransferRule& rule) {
  return rule.piece != 0 && remaining > rule.piece ? rule.piece : remaining;
}

int32_t failure(const TransferRule& rule) { return rule.failWithErrno ? -errno : -1; }

}  // namespace

int32_t sendWhole(int socket, const uint8_t* buffer, uint32_t length, const TransferRule& rule) {
  uint32_t done = 0;
  while (done < length) {
    ssize_t n = send(socket, buffer + done, pieceOf(length - done, rule), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure(rule);
    if (n == 0 && rule.stopOnZeroSend) break;
    done += uint32_t(n);
  }
  return int32_t(done);
}

int32_t recvWhole(int socket, uint8_t* buffer, uint32_t length, const TransferRule& rule) {
  uint32_t done = 0;
  while (done < length) {
    ssize_t n = recv(socket, buffer + done, pieceOf(length - done, rule), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure(rule);
    if (n == 0) break;
    done += uint32_t(n);
  }
  return int32_t(done);
}

int32_t recvSome(int socket, uint8_t* buffer, uint32_t length, const TransferRule& rule) {
  for (;;) {
    ssize_t n = recv(socket, buffer, pieceOf(length, rule), 0);
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? failure(rule) : int32_t(n);
  }
}

uint32_t ReceiveAhead::take(uint8_t* to, uint32_t length) {
  uint32_t n = end - start < length ? end - start : length;
  memcpy(to, bytes + start, n);
  start += n;
  return n;
}

int setIntOption(int socket, int level, int option, int value) {
  return setsockopt(socket, level, option, &value, sizeof value) == 0 ? 0 : -1;
}

int setNoDelay(int socket) { return setIntOption(socket, IPPROTO_TCP, TCP_NODELAY, 1); }
int setReuse(int socket) { return setIntOption(socket, SOL_SOCKET, SO_REUSEADDR, 1); }
int setKeepAlive(int socket) { return setIntOption(socket, SOL_SOCKET, SO_KEEPALIVE, 1); }

int setLingerOff(int socket) {
  linger l{0, 0};
  return setsockopt(socket, SOL_SOCKET, SO_LINGER, &l, sizeof l) == 0 ? 0 : -1;
}

// Linux reports twice the size a program asked for (the other half is its
// own bookkeeping) and grows a buffer nobody set as the traffic needs; a
// buffer once set stays at that size. So a buffer is set only when it holds
// less than `size` now, and then to `size`, which is more than it had: a
// buffer is never made smaller than the kernel's own choice, and the
// kernel's growing is kept wherever its buffer is already large enough.
static int raiseBuffer(int socket, int option, int size) {
  int current = 0;
  socklen_t len = sizeof current;
  if (getsockopt(socket, SOL_SOCKET, option, &current, &len) != 0) return -1;
  if (size <= 0 || current / 2 >= size) return 0;
  return setIntOption(socket, SOL_SOCKET, option, size);
}

int setBufferSize(int socket, int size) {
  if (raiseBuffer(socket, SO_SNDBUF, size) != 0) return -1;
  return raiseBuffer(socket, SO_RCVBUF, size);
}

int toggleBlocking(int socket, int nonBlocking) {
  int flag = nonBlocking;
  return ioctl(socket, FIONBIO, &flag) == 0 ? 0 : -1;
}

int setCork(int socket, int on) { return setIntOption(socket, IPPROTO_TCP, TCP_CORK, on ? 1 : 0); }

int peek(int socket) {
  uint8_t b;
  ssize_t n = recv(socket, &b, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return 1;
  if (n == 0) return 0;
  return (errno == EAGAIN || errno == EWOULDBLOCK) ? 1 : -1;
}

int getPeer(int socket, uint8_t address[16]) {
  sockaddr_in a;
  socklen_t len = sizeof a;
  memset(address, 0, 16);
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&a), &len) != 0) return -1;
  uint16_t family = uint16_t(a.sin_family);
  memcpy(address, &family, 2);
  memcpy(address + 2, &a.sin_port, 2);
  memcpy(address + 4, &a.sin_addr.s_addr, 4);
  return 0;
}

int bindInet(int socket, uint16_t port, uint32_t address) {
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(address);
  return bind(socket, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : -1;
}

int openStream() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return s < 0 ? -1 : s;
}

int listenOn(int socket, int backlog) { return listen(socket, backlog) == 0 ? 0 : -1; }

int acceptOn(int socket) {
  int s = accept4(socket, nullptr, nullptr, SOCK_CLOEXEC);
  return s < 0 ? -1 : s;
}

int closeSocket(int socket) { return close(socket) == 0 ? 0 : -1; }
int shutdownBoth(int socket) { return shutdown(socket, SHUT_RDWR) == 0 ? 0 : -1; }

}  // namespace vault::sock
