// The server's socket layer over BSD sockets. Whole-buffer transfers pass
// at most 30720 bytes to each socket call; sends use MSG_NOSIGNAL so that
// no server process dies of SIGPIPE.
#include "vault/lusocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vault {

int socketInitialize() { return 0; }

int socketSocket() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return s < 0 ? -1 : s;
}

int socketBind(int socket, uint16_t port, uint32_t address) {
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(address);
  return bind(socket, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : -1;
}

int socketListen(int socket, int backlog) { return listen(socket, backlog) == 0 ? 0 : -1; }

int socketAccept(int socket) {
  int s = accept4(socket, nullptr, nullptr, SOCK_CLOEXEC);
  return s < 0 ? -1 : s;
}

static int setInt(int socket, int level, int option, int value) {
  return setsockopt(socket, level, option, &value, sizeof value) == 0 ? 0 : -1;
}

int socketNoDelay(int socket) { return setInt(socket, IPPROTO_TCP, TCP_NODELAY, 1); }
int socketReuse(int socket) { return setInt(socket, SOL_SOCKET, SO_REUSEADDR, 1); }
int socketKeepAlive(int socket) { return setInt(socket, SOL_SOCKET, SO_KEEPALIVE, 1); }

int socketLinger(int socket) {
  linger l{0, 0};
  return setsockopt(socket, SOL_SOCKET, SO_LINGER, &l, sizeof l) == 0 ? 0 : -1;
}

int socketSetBufferSize(int socket, int size) {
  if (setInt(socket, SOL_SOCKET, SO_SNDBUF, size) != 0) return -1;
  return setInt(socket, SOL_SOCKET, SO_RCVBUF, size);
}

int socketToggleBlocking(int socket, int nonBlocking) {
  int flag = nonBlocking;
  return ioctl(socket, FIONBIO, &flag) == 0 ? 0 : -1;
}

int32_t socketSendBuffer(int socket, const uint8_t* buffer, uint32_t length) {
  uint32_t done = 0;
  while (done < length) {
    ssize_t n = send(socket, buffer + done, std::min(length - done, kSocketPiece), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    done += uint32_t(n);  // a piece accepted with 0 bytes is offered again
  }
  return int32_t(done);
}

int32_t socketRecvBuffer(int socket, uint8_t* buffer, uint32_t length) {
  uint32_t done = 0;
  while (done < length) {
    ssize_t n = recv(socket, buffer + done, std::min(length - done, kSocketPiece), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += uint32_t(n);
  }
  return int32_t(done);
}

int socketPeek(int socket) {
  uint8_t b;
  ssize_t n = recv(socket, &b, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return 1;
  if (n == 0) return 0;
  return (errno == EAGAIN || errno == EWOULDBLOCK) ? 1 : -1;
}

int socketClose(int socket) { return close(socket) == 0 ? 0 : -1; }
int socketShutdown(int socket) { return shutdown(socket, SHUT_RDWR) == 0 ? 0 : -1; }

int socketGetPeer(int socket, uint8_t address[16]) {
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

void socketInetToAscii(uint32_t networkAddress, char text[20]) {
  memset(text, 0, 20);
  in_addr a;
  a.s_addr = networkAddress;
  inet_ntop(AF_INET, &a, text, 20);
}

uint32_t socketHtoNL(uint32_t v) { return htonl(v); }
uint32_t socketNtoHL(uint32_t v) { return ntohl(v); }
uint16_t socketHtoNS(uint16_t v) { return htons(v); }
uint16_t socketNtoHS(uint16_t v) { return ntohs(v); }
int SocketErrorNumber() { return errno; }

int socketLocalPort(int socket) {
  sockaddr_in a;
  socklen_t len = sizeof a;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&a), &len) != 0) return -1;
  return ntohs(a.sin_port);
}

}  // namespace vault
