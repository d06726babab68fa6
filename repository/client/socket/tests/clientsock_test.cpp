// The client socket layers against a loopback peer: whole-buffer loops in
// pieces, a peer that closes early, connect results.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>

#include "vault/netsocket.h"
#include "vaulttest/loopback.h"

namespace {

// A listening socket on a free loopback port.
struct Listener {
  int fd = -1;
  uint16_t port = 0;
  Listener() { fd = vault::test::listenLoopback(4, &port); }
  ~Listener() { close(fd); }
};

TEST(NetSocket, WholeBuffersCrossInPieces) {
  Listener l;
  std::vector<uint8_t> out(100000), in(100000);
  for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(i * 7);
  std::thread peer([&] {
    int c = accept(l.fd, nullptr, nullptr);
    std::vector<uint8_t> buf(out.size());
    EXPECT_EQ(vault::net::socketRecvBuffer(c, buf.data(), uint32_t(buf.size())), 100000);
    EXPECT_EQ(vault::net::socketSendBuffer(c, buf.data(), uint32_t(buf.size())), 100000);
    close(c);
  });
  int s = vault::net::socketConnectToHost("127.0.0.1", l.port);
  ASSERT_GT(s, 0);
  EXPECT_EQ(vault::net::socketSendBuffer(s, out.data(), uint32_t(out.size())), 100000);
  EXPECT_EQ(vault::net::socketRecvBuffer(s, in.data(), uint32_t(in.size())), 100000);
  EXPECT_EQ(in, out);
  vault::net::socketClose(s);
  peer.join();
}

TEST(NetSocket, PeerClosingEarlyGivesTheBytesSoFar) {
  Listener l;
  std::thread peer([&] {
    int c = accept(l.fd, nullptr, nullptr);
    send(c, "12345", 5, 0);
    close(c);
  });
  int s = vault::net::socketConnectToHost("localhost", l.port);
  ASSERT_GT(s, 0);
  uint8_t buf[12];
  EXPECT_EQ(vault::net::socketRecvBuffer(s, buf, 12), 5);
  peer.join();
  close(s);
  int c = vault::ctl::connectToHost("127.0.0.1", l.port);
  ASSERT_GT(c, 0);
  std::thread peer2([&] {
    int a = accept(l.fd, nullptr, nullptr);
    send(a, "abcdefg", 7, 0);
    close(a);
  });
  EXPECT_EQ(vault::ctl::recvAll(c, buf, 12), 7);
  peer2.join();
  close(c);
}

// A failed socket call answers -1 in the client library's layer and the
// negated errno in the tool's layer, in both directions (a pipe is no socket).
TEST(NetSocket, FailedTransfersAnswerEachLayersCode) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  uint8_t buf[8] = {};
  struct Case {
    const char* name;
    int32_t got, want;
  } cases[] = {
      {"net send", vault::net::socketSendBuffer(p[1], buf, 8), -1},
      {"net recv", vault::net::socketRecvBuffer(p[0], buf, 8), -1},
      {"ctl send", vault::ctl::sendAll(p[1], buf, 8), -ENOTSOCK},
      {"ctl recv", vault::ctl::recvAll(p[0], buf, 8), -ENOTSOCK},
      {"net empty", vault::net::socketSendBuffer(p[1], buf, 0), 0},
      {"ctl empty", vault::ctl::recvAll(p[0], buf, 0), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  close(p[0]);
  close(p[1]);
}

int bufferOf(int fd, int option) {
  int v = 0;
  socklen_t len = sizeof v;
  getsockopt(fd, SOL_SOCKET, option, &v, &len);
  return v;
}

// Both layers' connections hold a whole request or reply in each buffer,
// and neither buffer is made smaller than the kernel's default (which
// Linux reports doubled, as it does a size that was set).
TEST(NetSocket, ConnectionBuffersHoldAWholeReplyAndNeverShrink) {
  Listener l;
  int fresh = socket(AF_INET, SOCK_STREAM, 0);
  int defaultSend = bufferOf(fresh, SO_SNDBUF), defaultReceive = bufferOf(fresh, SO_RCVBUF);
  close(fresh);
  struct Case {
    const char* name;
    int fd;
    int least;
  } cases[] = {
      {"vaultnet", vault::net::socketConnectToHost("127.0.0.1", l.port), vault::net::kSocketBuffer},
      {"vaultctl", vault::ctl::connectToHost("127.0.0.1", l.port), 12288},
  };
  for (const Case& c : cases) {
    ASSERT_GT(c.fd, 0) << c.name;
    EXPECT_GE(bufferOf(c.fd, SO_SNDBUF), std::max(defaultSend, 2 * c.least)) << c.name;
    EXPECT_GE(bufferOf(c.fd, SO_RCVBUF), std::max(defaultReceive, 2 * c.least)) << c.name;
    // Asking for less than a buffer holds leaves it; asking for more raises it.
    int before = bufferOf(c.fd, SO_RCVBUF);
    EXPECT_EQ(vault::net::socketSetBufferSize(c.fd, 1024), 0);
    EXPECT_EQ(bufferOf(c.fd, SO_RCVBUF), before) << c.name;
    EXPECT_EQ(vault::net::socketSetBufferSize(c.fd, before), 0);
    EXPECT_GT(bufferOf(c.fd, SO_RCVBUF), before) << c.name;
    close(c.fd);
  }
}

TEST(NetSocket, ConnectFailures) {
  uint16_t port;
  {
    Listener l;
    port = l.port;
  }  // nothing listens there now
  EXPECT_EQ(vault::net::socketConnectToHost("127.0.0.1", port), -ECONNREFUSED);
  EXPECT_EQ(vault::ctl::connectToHost("127.0.0.1", port), -2);
  EXPECT_EQ(vault::ctl::connectToHost("no-such-host.invalid", port), -4);
  EXPECT_EQ(vault::net::socketAsciiToInet("10.1.2.3"), htonl(0x0A010203));
  EXPECT_EQ(vault::net::socketAsciiToInet("not an address"), 0xFFFFFFFFu);
  char text[20];
  vault::net::socketInetToAscii(0x0A010203, text, sizeof text);
  EXPECT_STREQ(text, "10.1.2.3");
  EXPECT_EQ(vault::net::socketHtoNL(0x01020304), htonl(0x01020304));
}

}  // namespace
