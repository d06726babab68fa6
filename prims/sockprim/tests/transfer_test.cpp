// Send and receive wrappers over loopback TCP and UDP: the length clamp of
// send/recv and its absence in sendto/recvfrom, refused negative lengths,
// and sends that cannot raise SIGPIPE.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "sock_fixture.h"

using namespace socktest;

namespace {

// Loops because send may take only part of the data; the offset moves on by what was accepted. A
// failed ASSERT leaves just this helper, and the calling test carries on.
void sendAll(int fd, const std::vector<char>& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    off += size_t(n);
  }
}

// Bytes the peer can read now without blocking (drains them).
size_t drain(int fd) {
  size_t total = 0;
  char buf[65536];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    // Stops on an empty queue (-1 with EAGAIN), but equally on end of stream or another error, so
    // the total says nothing about which it was.
    if (n <= 0) return total;
    total += size_t(n);
  }
}

}  // namespace

// The cases sit on both sides of the clamp: 40000 is cut to 32767, 32767 stays as it is and 32766
// passes through. Each send is read back before the next one, so the stream holds nothing from an
// earlier case.
TEST(SockTransfer, SendCutsLongLengthsTo32767) {
  TcpPair pair;
  std::vector<char> data(40000, 'x');
  struct Case {
    int32_t length;
    int32_t expected;
  };
  const Case cases[] = {{40000, 32767}, {32767, 32767}, {32766, 32766}, {1, 1}, {0, 0}};
  for (const Case& c : cases) {
    int32_t err = Untouched;
    EXPECT_EQ(SciSend(pair.client, data.data(), c.length, 0, &err), c.expected) << c.length;
    EXPECT_EQ(err, Untouched);
    // The extra byte keeps the vector from being empty in the zero-length case.
    std::vector<char> got(size_t(c.expected) + 1);
    if (c.expected > 0) {
      EXPECT_EQ(recv(pair.server, got.data(), size_t(c.expected), MSG_WAITALL), c.expected);
    }
    EXPECT_EQ(SciSendSafe(pair.client, data.data(), c.length, 0), c.expected) << c.length;
    if (c.expected > 0) {
      EXPECT_EQ(recv(pair.server, got.data(), size_t(c.expected), MSG_WAITALL), c.expected);
    }
  }
}

TEST(SockTransfer, RecvCutsLongLengthsTo32767) {
  TcpPair pair;
  std::vector<char> data(40000);
  // The pattern repeats every 256 bytes, so data shifted by any other distance would fail the
  // comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7);
  // Sending and receiving share one thread, so the socket buffers have to take all 40000 bytes
  // before the first read.
  sendAll(pair.client, data);
  std::vector<char> got(40000);
  int32_t err = Untouched;
  // MSG_WAITALL waits for the whole length passed on, so the count shows it.
  ASSERT_EQ(SciRecv(pair.server, got.data(), 40000, MSG_WAITALL, &err), 32767);
  // The 7233 bytes left over are below the clamp and arrive in one call; together with the first
  // 32767 they make up the whole block.
  ASSERT_EQ(SciRecv(pair.server, got.data() + 32767, 40000 - 32767, MSG_WAITALL, &err),
            40000 - 32767);
  EXPECT_EQ(got, data);
  EXPECT_EQ(err, Untouched);

  sendAll(pair.client, data);
  ASSERT_EQ(SciRecvSafe(pair.server, got.data(), 40000, MSG_WAITALL), 32767);
  ASSERT_EQ(SciRecvSafe(pair.server, got.data() + 32767, 40000 - 32767, MSG_WAITALL),
            40000 - 32767);
  EXPECT_EQ(got, data);

  sendAll(pair.client, std::vector<char>(32766, 'y'));
  ASSERT_EQ(SciRecv(pair.server, got.data(), 32766, MSG_WAITALL, &err), 32766);
}

TEST(SockTransfer, SendToAndRecvFromPassLengthsUnchanged) {
  UdpSocket a, b;
  std::vector<char> data(40000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 13);
  int32_t err = Untouched;
  // A datagram goes out whole or not at all, and 40000 bytes fit in one over UDP. A clamp here
  // would show up as 32767.
  ASSERT_EQ(SciSendTo(a.fd, data.data(), 40000, 0, &b.address, sizeof b.address, &err), 40000);
  std::vector<char> got(65536);
  sockaddr_in from{};
  int32_t fromLength = sizeof from;
  // The buffer is larger than the datagram, since recvfrom would silently drop whatever did not
  // fit.
  ASSERT_EQ(SciRecvFrom(b.fd, got.data(), 65536, 0, &from, &fromLength, &err), 40000);
  got.resize(40000);
  EXPECT_EQ(got, data);
  EXPECT_EQ(from.sin_port, a.address.sin_port);
  EXPECT_EQ(fromLength, int32_t(sizeof from));
  EXPECT_EQ(err, Untouched);
}

// A negative length would reach the kernel as a huge size: recv would write
// past the buffer, send would read past it. Nothing may move.
TEST(SockTransfer, NegativeLengthsAreRefusedBeforeTheCall) {
  TcpPair pair;
  UdpSocket u;
  char buf[16];
  memset(buf, 'k', sizeof buf);
  ASSERT_EQ(send(pair.client, "data", 4, 0), 4);
  sockaddr_in from{};
  int32_t fromLength = sizeof from;

  struct Case {
    const char* name;
    int32_t result;
    int32_t err;
  };
  // Makes the call at once and records its outcome, so the wrappers have already run when the loop
  // below looks at the results. Each call gets a fresh error word.
  auto run = [](auto f) {
    int32_t err = Untouched;
    int32_t r = f(&err);
    return Case{"", r, err};
  };
  // The two Safe wrappers have no error word, so their rows carry EINVAL themselves and the loop
  // really tests just their result.
  Case got[] = {
      run([&](int32_t* e) { return SciSend(pair.client, buf, -1, 0, e); }),
      run([&](int32_t* e) { return SciRecv(pair.server, buf, -1, 0, e); }),
      run([&](int32_t* e) { return SciSendTo(u.fd, buf, -5, 0, &u.address, sizeof u.address, e); }),
      run([&](int32_t* e) { return SciRecvFrom(u.fd, buf, INT32_MIN, 0, &from, &fromLength, e); }),
      {"SendSafe", SciSendSafe(pair.client, buf, -1, 0), EINVAL},
      {"RecvSafe", SciRecvSafe(pair.server, buf, -2, 0), EINVAL},
  };
  for (const Case& c : got) {
    EXPECT_EQ(c.result, -1);
    EXPECT_EQ(c.err, EINVAL);
  }
  for (char ch : buf) EXPECT_EQ(ch, 'k');
  // The 4 bytes sent first are still waiting; nothing else arrived.
  usleep(10000);
  EXPECT_EQ(drain(pair.server), 4u);
}

TEST(SockTransfer, SendAfterShutdownFailsWithEpipeAndNoSignal) {
  TcpPair pair;
  // Closing the sending direction makes the next send fail at once, with no need to wait for the
  // peer to close.
  ASSERT_EQ(shutdown(pair.client, SHUT_WR), 0);
  int32_t err = Untouched;
  // Without MSG_NOSIGNAL the process would die of SIGPIPE here.
  EXPECT_EQ(SciSend(pair.client, "x", 1, 0, &err), -1);
  EXPECT_EQ(err, EPIPE);
  EXPECT_EQ(SciSendSafe(pair.client, "x", 1, 0), -1);
  err = Untouched;
  // On a connected TCP socket, sendto with a null address and length 0 acts as send, so it meets
  // the same broken pipe.
  EXPECT_EQ(SciSendTo(pair.client, "x", 1, 0, nullptr, 0, &err), -1);
  EXPECT_EQ(err, EPIPE);
}

TEST(SockTransfer, ReceiveFailuresStoreTheErrorNumber) {
  int bad = closedDescriptor();
  char buf[4];
  int32_t err = Untouched;
  EXPECT_EQ(SciRecv(bad, buf, 4, 0, &err), -1);
  EXPECT_EQ(err, EBADF);
  err = Untouched;
  // Null for both address and length tells recvfrom that the sender is not wanted, which leaves
  // the closed descriptor as the cause of the failure.
  EXPECT_EQ(SciRecvFrom(bad, buf, 4, 0, nullptr, nullptr, &err), -1);
  EXPECT_EQ(err, EBADF);
  EXPECT_EQ(SciRecvSafe(bad, buf, 4, 0), -1);
}
