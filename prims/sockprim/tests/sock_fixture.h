// sock_fixture.h: loopback fixtures for the wrapper tests: a TCP listener
// on 127.0.0.1 with a port the kernel picks, a connected client/server pair
// made through the wrappers, and descriptors closed by the fixture.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "sockprim.h"

namespace socktest {

// Written by no successful call; tests check it survives.
constexpr int32_t Untouched = 0x5A5A5A5A;

inline sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A connected TCP pair over loopback: listener, client and accepted server.
struct TcpPair {
  int listener = -1, client = -1, server = -1;
  uint16_t port = 0;

  TcpPair() {
    int32_t err = Untouched;
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    EXPECT_EQ(SciBind(listener, &a, sizeof a, &err), 0);
    EXPECT_EQ(SciListen(listener, 4, &err), 0);
    int32_t len = sizeof a;
    EXPECT_EQ(SciGetSockName(listener, &a, &len, &err), 0);
    port = ntohs(a.sin_port);
    client = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(SciConnect(client, &a, sizeof a, &err), 0);
    sockaddr_in peer{};
    len = sizeof peer;
    server = SciAccept(listener, &peer, &len, &err);
    EXPECT_GE(server, 0);
    EXPECT_EQ(err, Untouched);
  }
  ~TcpPair() {
    for (int fd : {listener, client, server})
      if (fd >= 0) close(fd);
  }
  TcpPair(const TcpPair&) = delete;
  TcpPair& operator=(const TcpPair&) = delete;
};

// A UDP socket bound to a kernel-picked loopback port.
struct UdpSocket {
  int fd = -1;
  sockaddr_in address{};
  UdpSocket() {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    address = loopback(0);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t len = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len);
  }
  ~UdpSocket() {
    if (fd >= 0) close(fd);
  }
};

// A descriptor number that is certainly not open.
// Searched above the low numbers, which the tests' own sockets reuse.
inline int closedDescriptor() {
  int fd = 900;
  while (fcntl(fd, F_GETFD) != -1) ++fd;
  return fd;
}

}  // namespace socktest
