// SciSelect over one array (reads, then writes, then exceptions) with real
// loopback sockets: time-outs, which entries survive as ready, urgent data,
// and its failures.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "sock_fixture.h"

using namespace socktest;

TEST(SockSelect, TimeOutAnswersZeroAndKeepsTheArray) {
  TcpPair pair;
  int32_t err = Untouched;
  int32_t sockets[] = {pair.server, pair.listener};
  EXPECT_EQ(SciSelect(sockets, 2, 0, 0, 0, &err), 0);
  EXPECT_EQ(SciSelect(sockets, 2, 0, 0, 20, &err), 0);
  EXPECT_EQ(sockets[0], pair.server);
  EXPECT_EQ(sockets[1], pair.listener);
  EXPECT_EQ(err, Untouched);
}

TEST(SockSelect, ReadyEntriesStayAndOthersBecomeMinusOne) {
  TcpPair pair;
  ASSERT_EQ(send(pair.client, "z", 1, 0), 1);
  // reads: server (data waiting), listener (nothing); writes: client (room);
  // exceptions: server (no urgent data).
  int32_t sockets[] = {pair.server, pair.listener, pair.client, pair.server};
  int32_t err = Untouched;
  EXPECT_EQ(SciSelect(sockets, 2, 1, 1, 1000, &err), 2);
  EXPECT_EQ(sockets[0], pair.server);
  EXPECT_EQ(sockets[1], -1);
  EXPECT_EQ(sockets[2], pair.client);
  EXPECT_EQ(sockets[3], -1);
  EXPECT_EQ(err, Untouched);
}

TEST(SockSelect, EndOfStreamAndUrgentDataAreReady) {
  TcpPair pair;
  ASSERT_EQ(send(pair.client, "u", 1, MSG_OOB), 1);
  int32_t urgent[] = {pair.server};
  int32_t err = Untouched;
  EXPECT_EQ(SciSelect(urgent, 0, 0, 1, 1000, &err), 1);
  EXPECT_EQ(urgent[0], pair.server);

  close(pair.client);
  pair.client = -1;
  // A negative entry is skipped, as the image leaves it after a select.
  int32_t reads[] = {-1, pair.server};
  EXPECT_EQ(SciSelect(reads, 2, 0, 0, -1, &err), 1);
  EXPECT_EQ(reads[1], pair.server);
  EXPECT_EQ(err, Untouched);
}

TEST(SockSelect, FailuresStoreTheErrorNumber) {
  TcpPair pair;
  int32_t sockets[] = {pair.server, closedDescriptor()};
  struct Case {
    int32_t reads, writes, exceptions;
    int expected;
  };
  const Case cases[] = {{1, 1, 0, EBADF}, {-1, 0, 0, EINVAL}, {0, -3, 0, EINVAL},
                        {0, 0, -1, EINVAL}, {INT32_MAX, INT32_MAX, 2, EINVAL}};
  for (const Case& c : cases) {
    int32_t copy[] = {sockets[0], sockets[1]};
    int32_t err = Untouched;
    EXPECT_EQ(SciSelect(copy, c.reads, c.writes, c.exceptions, 0, &err), -1);
    EXPECT_EQ(err, c.expected) << c.reads << " " << c.writes << " " << c.exceptions;
    EXPECT_EQ(copy[0], sockets[0]);
  }
}
