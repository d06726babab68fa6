// Test support: loopback sockets for test peers and raw whole-buffer
// transfers that give up at the first failed or empty call.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace vault::test {

// A TCP socket bound to a free loopback port (stored in *port).
inline int bindLoopback(uint16_t* port, int flags = 0) {
  int fd = socket(AF_INET, SOCK_STREAM | flags, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// A close-on-exec listening socket on a free loopback port.
inline int listenLoopback(int backlog, uint16_t* port) {
  int fd = bindLoopback(port, SOCK_CLOEXEC);
  listen(fd, backlog);
  return fd;
}

// A loopback port free at the time of the call.
inline uint16_t freePort() {
  uint16_t port = 0;
  close(bindLoopback(&port));
  return port;
}

// Receives up to n bytes, stopping at the first failed or empty receive:
// the bytes received.
inline size_t recvUpTo(int fd, void* p, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t k = recv(fd, static_cast<char*>(p) + got, n - got, 0);
    if (k <= 0) break;
    got += size_t(k);
  }
  return got;
}

// Sends all of bytes; false at the first failed or empty send.
inline bool sendAllBytes(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace vault::test
