// scripted_server.h: the server side of a client fuzzer. The fuzzed bytes
// are what a repository server sends: they are written whole into one end
// of a socket pair, whose write side is then shut, so that the client end
// reads exactly those bytes and then the end of the stream. A thread reads
// and drops what the client sends, so a client never blocks on a full
// socket however many requests it makes.
//
// The harness tells where the client stands in the script (bytes consumed)
// and whether the client has shut its socket down or closed it (the
// connection ended), and checks that a live connection stopped at the end
// of a whole reply: reply headers are 12 bytes (result, pad, data length,
// big-endian) followed by data-length plus pad bytes.
#pragma once
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "fuzz_input.h"

namespace scripted {

using fuzzin::fail;

struct Server {
  int client = -1;  // the end the code under test reads
  int server = -1;  // the harness's end
  size_t length = 0;
  std::thread sink;

  // False when the script does not fit the socket pair at once (the
  // harness then skips the input; the pair is closed again).
  bool start(const uint8_t* script, size_t size) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) fail("socketpair");
    client = sv[0];
    server = sv[1];
    length = size;
    int big = 1 << 20;
    setsockopt(server, SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof big);
    setsockopt(client, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
    size_t sent = 0;
    while (sent < size) {
      ssize_t n = send(server, script + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) {
        stop();
        return false;
      }
      sent += size_t(n);
    }
    shutdown(server, SHUT_WR);
    // Until the client shuts its end or closes it.
    sink = std::thread([fd = server] {
      uint8_t bytes[65536];
      while (recv(fd, bytes, sizeof bytes, 0) > 0) {}
    });
    return true;
  }

  // True while the client end is open and not shut down for writing.
  // (fd is the client's descriptor as the code under test holds it; -1
  // when it closed it.)
  bool alive(int fd) const {
    if (fd < 0) return false;
    uint8_t probe = 0;
    return send(fd, &probe, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
  }

  // Script bytes the client has read.
  size_t consumed() const {
    int waiting = 0;
    if (ioctl(client, FIONREAD, &waiting) != 0) fail("FIONREAD");
    return length - size_t(waiting);
  }

  // clientClosed: the code under test closed the client end itself.
  void stop(bool clientClosed = false) {
    if (client >= 0 && !clientClosed) shutdown(client, SHUT_RDWR);  // ends the sink's reads
    if (sink.joinable()) sink.join();
    if (client >= 0 && !clientClosed) close(client);
    if (server >= 0) close(server);
    client = server = -1;
  }
};

// One call of a harness's plan: what to call and three argument bytes.
struct Call {
  uint8_t what, a, b, c;
};

// 1 to 8 calls: a count byte, then four bytes a call.
inline std::vector<Call> readPlan(fuzzin::Reader& in) {
  std::vector<Call> plan(in.byte() % 8 + 1);
  for (Call& call : plan) call = {in.byte(), in.byte(), in.byte(), in.byte()};
  return plan;
}

inline uint32_t word(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The end of the reply whose header starts at `at`, or SIZE_MAX when the
// script ends before it.
inline size_t replyEnd(const uint8_t* script, size_t length, size_t at) {
  if (at + 12 > length) return SIZE_MAX;
  uint64_t end = uint64_t(at) + 12 + uint64_t(word(script + at + 4)) + word(script + at + 8);
  return end > length ? SIZE_MAX : size_t(end);
}

// True when `to` is `from` or the end of one of the whole replies that
// follow `from`.
inline bool onReplyBoundary(const uint8_t* script, size_t length, size_t from, size_t to) {
  size_t at = from;
  while (at < to) {
    at = replyEnd(script, length, at);
    if (at == SIZE_MAX) return false;
  }
  return at == to;
}

}  // namespace scripted
