// The client library's socket layer (see netsocket.h).
#include "vault/netsocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vault::net {
namespace {

int setInt(int socket, int level, int option, int value) {
  return setsockopt(socket, level, option, &value, sizeof value) == 0 ? 0 : -1;
}

}  // namespace

// Resolution shared with the administration tool's layer: 0 and the
// address in network order, or -1 for an unknown host.
int resolveHost(const char* host, uint32_t* address) {
  in_addr a;
  if (inet_pton(AF_INET, host, &a) == 1) {
    *address = a.s_addr;
    return 0;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return -1;
  *address = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(res);
  return 0;
}

int socketInitialize() { return 0; }

int socketSocket() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return s < 0 ? -1 : s;
}

int socketConnect(int socket, const char* host, uint16_t port) {
  uint32_t address;
  if (resolveHost(host, &address) != 0) {
    errno = EHOSTUNREACH;
    return -1;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = address;
  int rc;
  do rc = connect(socket, reinterpret_cast<sockaddr*>(&a), sizeof a);
  while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : -1;
}

int socketConnectToHost(const char* host, uint16_t port) {
  int s = socketSocket();
  if (s < 0) return -1;
  if (socketKeepAlive(s) != 0 || socketNoDelay(s) != 0 || socketSetBufferSize(s, int(kPiece)) != 0 ||
      socketToggleBlocking(s, 0) != 0) {
    close(s);
    return -3;
  }
  if (socketConnect(s, host, port) == 0) return s;
  int e = errno;
  close(s);
  if (e == ETIMEDOUT) return 0;
  return -e;
}

int32_t socketSendBuffer(int socket, const uint8_t* buffer, uint32_t length) {
  uint32_t done = 0;
  while (done < length) {
    ssize_t n = send(socket, buffer + done, std::min(length - done, kPiece), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += uint32_t(n);
  }
  return int32_t(done);
}

int32_t socketRecvBuffer(int socket, uint8_t* buffer, uint32_t length) {
  uint32_t done = 0;
  while (done < length) {
    ssize_t n = recv(socket, buffer + done, std::min(length - done, kPiece), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += uint32_t(n);
  }
  return int32_t(done);
}

int socketClose(int socket) { return close(socket) == 0 ? 0 : -1; }
int socketKeepAlive(int socket) { return setInt(socket, SOL_SOCKET, SO_KEEPALIVE, 1); }
int socketNoDelay(int socket) { return setInt(socket, IPPROTO_TCP, TCP_NODELAY, 1); }

int socketSetBufferSize(int socket, int size) {
  if (setInt(socket, SOL_SOCKET, SO_SNDBUF, size) != 0) return -1;
  return setInt(socket, SOL_SOCKET, SO_RCVBUF, size);
}

int socketToggleBlocking(int socket, int nonBlocking) {
  int flag = nonBlocking;
  return ioctl(socket, FIONBIO, &flag) == 0 ? 0 : -1;
}

uint32_t socketAsciiToInet(const char* text) {
  in_addr a;
  return inet_pton(AF_INET, text, &a) == 1 ? a.s_addr : 0xFFFFFFFFu;
}

int socketBind(int socket, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  return bind(socket, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : -1;
}

int socketListen(int socket, int backlog) { return listen(socket, backlog) == 0 ? 0 : -1; }

int socketAccept(int socket) {
  int s = accept4(socket, nullptr, nullptr, SOCK_CLOEXEC);
  return s < 0 ? -1 : s;
}

int socketShutdown(int socket) { return shutdown(socket, SHUT_RDWR) == 0 ? 0 : -1; }

int socketPeek(int socket) {
  uint8_t b;
  ssize_t n = recv(socket, &b, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return 1;
  if (n == 0) return 0;
  return (errno == EAGAIN || errno == EWOULDBLOCK) ? 1 : -1;
}

int socketPeekIntoBuffer(int socket, uint8_t* buffer, uint32_t length) {
  for (int attempt = 0; attempt < 30; ++attempt) {
    ssize_t n = recv(socket, buffer, length, MSG_PEEK | MSG_DONTWAIT);
    if (n == ssize_t(length)) return int(n);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return -1;
    usleep(1000);
  }
  return -1;
}

int socketLinger(int socket) {
  linger l{0, 0};
  return setsockopt(socket, SOL_SOCKET, SO_LINGER, &l, sizeof l) == 0 ? 0 : -1;
}

int socketReuse(int socket) { return setInt(socket, SOL_SOCKET, SO_REUSEADDR, 1); }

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

int socketGetHostByAddr(uint32_t networkAddress, char* buffer, uint32_t size) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = networkAddress;
  if (size) buffer[0] = 0;
  if (getnameinfo(reinterpret_cast<sockaddr*>(&a), sizeof a, buffer, size, nullptr, 0, NI_NAMEREQD) != 0) {
    if (size) buffer[0] = 0;
    return -1;
  }
  return 0;
}

void socketInetToAscii(uint32_t v, char* text, uint32_t size) {
  snprintf(text, size, "%u.%u.%u.%u", (v >> 24) & 0xFF, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

uint32_t socketHtoNL(uint32_t v) { return htonl(v); }
uint32_t socketNtoHL(uint32_t v) { return ntohl(v); }
uint16_t socketHtoNS(uint16_t v) { return htons(v); }
uint16_t socketNtoHS(uint16_t v) { return ntohs(v); }

}  // namespace vault::net
