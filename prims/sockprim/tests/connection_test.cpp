// The connection, naming, option and control wrappers against real loopback
// sockets: a whole server/client life cycle with the error word untouched
// by every successful call, and a table of failures with the error number
// each one must store.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "sock_fixture.h"

using namespace socktest;

// One error word serves every wrapper call on this thread and is compared once at the end, so a
// stray write by any of them shows up there.
TEST(SockConnection, ServerAndClientLifeCycleLeavesErrorWordAlone) {
  int32_t err = Untouched;
  ASSERT_EQ(SciSockInit(&err), 0);

  int listener = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  // Set before bind, because bind is where SO_REUSEADDR takes effect. Reading it back then checks
  // both option wrappers against each other.
  ASSERT_EQ(SciSetSockOpt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one, &err), 0);
  int value = 0;
  int32_t valueLength = sizeof value;
  ASSERT_EQ(SciGetSockOpt(listener, SOL_SOCKET, SO_REUSEADDR, &value, &valueLength, &err), 0);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(valueLength, int32_t(sizeof value));

  // Port 0 asks the kernel for a free port. SciGetSockName below writes the chosen one back into
  // the same variable, which the client then connects to.
  sockaddr_in a = loopback(0);
  ASSERT_EQ(SciBind(listener, &a, sizeof a, &err), 0);
  ASSERT_EQ(SciListen(listener, 2, &err), 0);
  int32_t len = sizeof a;
  ASSERT_EQ(SciGetSockName(listener, &a, &len, &err), 0);
  ASSERT_NE(a.sin_port, 0);

  // The client runs on its own thread, as a separate peer would.
  std::string echoed;
  // The thread reads the listener's address by reference, so it may start only after the port is
  // filled in. It keeps its own error word because the main thread is using the other one.
  std::thread client([&] {
    int32_t cerr = Untouched;
    int c = socket(AF_INET, SOCK_STREAM, 0);
    if (SciConnect(c, &a, sizeof a, &cerr) != 0) return;
    SciSend(c, "ping", 4, 0, &cerr);
    char buf[16];
    // MSG_WAITALL holds out for the full 16 bytes, which is why the server's reply below is
    // exactly 16 long; with a shorter one the client would wait on while the server waits in join.
    int32_t n = SciRecv(c, buf, sizeof buf, MSG_WAITALL, &cerr);
    if (n > 0) echoed.assign(buf, size_t(n));
    SciSoClose(c, &cerr);
  });

  sockaddr_in peer{};
  len = sizeof peer;
  int server = SciAccept(listener, &peer, &len, &err);
  ASSERT_GE(server, 0);
  EXPECT_EQ(len, int32_t(sizeof peer));
  EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

  sockaddr_in seen{};
  len = sizeof seen;
  ASSERT_EQ(SciGetPeerName(server, &seen, &len, &err), 0);
  // The address accept filled in and the one getpeername reports must name the same client port;
  // both are in network byte order, so no conversion is needed.
  EXPECT_EQ(seen.sin_port, peer.sin_port);

  char buf[4];
  ASSERT_EQ(SciRecv(server, buf, 4, MSG_WAITALL, &err), 4);
  EXPECT_EQ(std::string(buf, 4), "ping");
  std::string reply(16, 'r');
  ASSERT_EQ(SciSend(server, reply.data(), 16, 0, &err), 16);
  // Joining makes it sound to read the echoed string here, and it also means the client has closed
  // its socket, which the end-of-stream check below depends on.
  client.join();
  EXPECT_EQ(echoed, reply);

  // The peer has closed: end of stream is 0, not a failure.
  EXPECT_EQ(SciRecv(server, buf, 4, 0, &err), 0);
  // The server has not yet closed its own direction, so shutdown still succeeds although the peer
  // is gone.
  ASSERT_EQ(SciShutdown(server, SHUT_RDWR, &err), 0);
  ASSERT_EQ(SciSoClose(server, &err), 0);
  ASSERT_EQ(SciSoClose(listener, &err), 0);
  EXPECT_EQ(err, Untouched);
}

TEST(SockConnection, HostNameMatchesTheSystemsAndRefusesShortBuffers) {
  char want[256] = {}, got[256] = {};
  ASSERT_EQ(gethostname(want, sizeof want), 0);
  int32_t err = Untouched;
  ASSERT_EQ(SciGetHostName(got, sizeof got, &err), 0);
  EXPECT_STREQ(got, want);
  EXPECT_EQ(err, Untouched);
  // A buffer of 1 has room for the terminator alone, so a name of two or more characters cannot
  // fit and glibc answers ENAMETOOLONG.
  if (strlen(want) > 1) {
    EXPECT_EQ(SciGetHostName(got, 1, &err), -1);
    EXPECT_EQ(err, ENAMETOOLONG);
  }
}

TEST(SockConnection, IoctlReportsPendingBytesAndSwitchesBlocking) {
  TcpPair pair;
  int32_t err = Untouched;
  ASSERT_EQ(send(pair.client, "abcde", 5, 0), 5);
  int pending = 0;
  // Loopback delivers at once, but give the kernel a bounded number of tries.
  for (int i = 0; i < 100 && pending < 5; ++i) {
    ASSERT_EQ(SciIoctl(pair.server, FIONREAD, &pending, sizeof pending, &err), 0);
    if (pending < 5) usleep(1000);
  }
  EXPECT_EQ(pending, 5);
  char buf[8];
  // Empties the queue, so that the last receive of this test finds nothing to read.
  ASSERT_EQ(SciRecv(pair.server, buf, sizeof buf, 0, &err), 5);

  int on = 1;
  ASSERT_EQ(SciIoctl(pair.server, FIONBIO, &on, sizeof on, &err), 0);
  // Reads the flag through fcntl, so the check does not lean on the wrapper under test.
  EXPECT_TRUE(fcntl(pair.server, F_GETFL) & O_NONBLOCK);
  EXPECT_EQ(err, Untouched);
  // With no data queued, a blocking socket would hang here; EAGAIN shows that FIONBIO took effect.
  EXPECT_EQ(SciRecv(pair.server, buf, sizeof buf, 0, &err), -1);
  EXPECT_EQ(err, EAGAIN);
}

// Every wrapper with an error word, made to fail, stores the error number of
// the call; a failure that the wrapper catches before the call stores EINVAL.
TEST(SockConnection, FailuresStoreTheErrorNumber) {
  // The search starts at 900, while new sockets take the lowest free number, so those opened by
  // the cases below should not land on this one and make it valid.
  int bad = closedDescriptor();
  // An open descriptor that is no socket gives ENOTSOCK, where a closed one gives EBADF.
  int notSocket = open("/dev/null", O_RDONLY);
  ASSERT_GE(notSocket, 0);
  TcpPair pair;
  sockaddr_in a = loopback(0);
  // The pair's listener still holds this port, so a second bind to it has to fail.
  sockaddr_in inUse = loopback(pair.port);
  int32_t len = sizeof a;
  int value = 1;
  int32_t valueLength = sizeof value;
  char buf[8] = {};

  struct Case {
    const char* name;
    std::function<int32_t(int32_t*)> call;
    int expected;
  };
  const Case cases[] = {
      {"accept on a closed descriptor", [&](int32_t* e) { return SciAccept(bad, &a, &len, e); },
       EBADF},
      {"accept on a connected socket",
       [&](int32_t* e) { return SciAccept(pair.client, &a, &len, e); }, EINVAL},
      {"bind to a port in use",
       [&](int32_t* e) {
         // The raw calls around the wrapper leave the error word alone. The wrapper has stored its
         // number before close runs, so a change of errno there does not matter.
         int s = socket(AF_INET, SOCK_STREAM, 0);
         int32_t r = SciBind(s, &inUse, sizeof inUse, e);
         close(s);
         return r;
       },
       EADDRINUSE},
      {"bind with a negative length", [&](int32_t* e) { return SciBind(bad, &a, -1, e); }, EINVAL},
      {"connect to a closed port",
       [&](int32_t* e) {
         // A port that was just free: bind, read it, close, connect.
         int s = socket(AF_INET, SOCK_STREAM, 0);
         sockaddr_in b = loopback(0);
         socklen_t bl = sizeof b;
         bind(s, reinterpret_cast<sockaddr*>(&b), sizeof b);
         getsockname(s, reinterpret_cast<sockaddr*>(&b), &bl);
         // Once this socket is closed nothing listens on the port, and loopback refuses the
         // connection at once.
         close(s);
         int c = socket(AF_INET, SOCK_STREAM, 0);
         int32_t r = SciConnect(c, &b, sizeof b, e);
         close(c);
         return r;
       },
       ECONNREFUSED},
      {"listen on a file", [&](int32_t* e) { return SciListen(notSocket, 1, e); }, ENOTSOCK},
      {"shutdown with a bad mode", [&](int32_t* e) { return SciShutdown(pair.client, 7, e); },
       EINVAL},
      {"close of a closed descriptor", [&](int32_t* e) { return SciSoClose(bad, e); }, EBADF},
      {"getpeername of a listener",
       [&](int32_t* e) { return SciGetPeerName(pair.listener, &a, &len, e); }, ENOTCONN},
      {"getsockname of a file",
       [&](int32_t* e) { return SciGetSockName(notSocket, &a, &len, e); }, ENOTSOCK},
      {"getsockopt of an unknown option",
       [&](int32_t* e) {
         return SciGetSockOpt(pair.client, SOL_SOCKET, 9999, &value, &valueLength, e);
       },
       ENOPROTOOPT},
      {"setsockopt of an unknown option",
       [&](int32_t* e) { return SciSetSockOpt(pair.client, SOL_SOCKET, 9999, &value, 4, e); },
       ENOPROTOOPT},
      {"setsockopt with a negative length",
       [&](int32_t* e) {
         // The option and descriptor are valid here, so EINVAL can come only from the length.
         return SciSetSockOpt(pair.client, SOL_SOCKET, SO_REUSEADDR, &value, -4, e);
       },
       EINVAL},
      {"ioctl on a closed descriptor",
       [&](int32_t* e) { return SciIoctl(bad, FIONREAD, &value, 4, e); }, EBADF},
      {"ioctl with too short a data length",
       [&](int32_t* e) { return SciIoctl(pair.client, FIONREAD, &value, 2, e); }, EINVAL},
      {"gethostname with a negative size",
       [&](int32_t* e) { return SciGetHostName(buf, -1, e); }, EINVAL},
  };
  for (const Case& c : cases) {
    // Reset for each case, so that a number left by the case before cannot pass for this one's.
    int32_t err = Untouched;
    EXPECT_EQ(c.call(&err), -1) << c.name;
    EXPECT_EQ(err, c.expected) << c.name << ": " << strerror(err);
  }
  close(notSocket);
}

TEST(SockConnection, Constants) {
  EXPECT_EQ(SciFdSetSize(), 1024);
  EXPECT_EQ(SciVersion(), 30);
}
