// The raw loopback floors of the repository benchmarks, written with plain
// POSIX sockets and no project code. A child process (forked before the
// benchmark starts any thread) listens on a loopback port and serves, per
// connection, a sequence of commands:
//  - stream: `bytes` bytes sent as one stream in sends of 256 KiB and taken
//    in receives of 64 KiB, buffer sizes a program copying a stream would
//    pick (on this kind of host they beat both one huge call and calls of
//    30 KB): the physical limit of a bulk transfer between two processes;
//  - request/reply: `requests` 20-byte requests (offset and count in their
//    last two words), each answered by a 12-byte header and the bytes asked
//    for, one request in flight (what a client of any request/reply protocol
//    with these piece sizes pays);
//  - ping-pong: `count` exchanges of a request of `ask` bytes answered by
//    `answer` bytes.
// Both ends set TCP_NODELAY, as a user writing a request/reply client would,
// and leave the send and receive buffers to the kernel (its defaults and
// autotuning). The served bytes are the parent's at fork time, so the floor
// delivers the same bytes as the server under test.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "loopback_connect.h"

namespace rawfloor {

enum Mode : uint32_t { kStream = 1, kRequestReply = 2, kPingPong = 3 };
constexpr size_t kStreamSend = 256 * 1024, kStreamReceive = 64 * 1024;

struct Command {
  uint32_t mode, a, b, c;  // stream: bytes; request/reply: requests; ping-pong: ask, answer, count
};

inline bool sendAll(int fd, const void* p, size_t n) {
  const char* b = static_cast<const char*>(p);
  while (n > 0) {
    ssize_t k = send(fd, b, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    b += k;
    n -= size_t(k);
  }
  return true;
}

inline bool recvAll(int fd, void* p, size_t n) {
  char* b = static_cast<char*>(p);
  while (n > 0) {
    ssize_t k = recv(fd, b, n, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    b += k;
    n -= size_t(k);
  }
  return true;
}

inline void noDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

inline void serveConnection(int c, const uint8_t* data, size_t size) {
  noDelay(c);
  std::vector<uint8_t> reply(12 + 65536 + 30720);
  Command cmd;
  while (recvAll(c, &cmd, sizeof cmd)) {
    if (cmd.mode == kStream) {
      size_t total = std::min<size_t>(cmd.a, size);
      for (size_t at = 0; at < total; at += kStreamSend)
        if (!sendAll(c, data + at, std::min(kStreamSend, total - at))) return;
    } else if (cmd.mode == kRequestReply) {
      uint8_t rq[20];
      for (uint32_t i = 0; i < cmd.a; ++i) {
        if (!recvAll(c, rq, 20)) return;
        uint32_t at, n;
        memcpy(&at, rq + 12, 4);
        memcpy(&n, rq + 16, 4);
        at = ntohl(at);
        n = std::min<uint32_t>(ntohl(n), 30720);
        memset(reply.data(), 0, 12);
        uint32_t len = htonl(n);
        memcpy(reply.data() + 8, &len, 4);
        if (at < size) memcpy(reply.data() + 12, data + at, std::min<size_t>(n, size - at));
        if (!sendAll(c, reply.data(), 12 + n)) return;
      }
    } else if (cmd.mode == kPingPong) {
      if (cmd.a > reply.size() || cmd.b > reply.size()) return;
      for (uint32_t i = 0; i < cmd.c; ++i)
        if (!recvAll(c, reply.data(), cmd.a) || !sendAll(c, reply.data(), cmd.b)) return;
    } else {
      return;
    }
  }
}

// The floor's child process; stopped by its destructor (and by the kernel
// should the parent die first).
class Floor {
 public:
  Floor(const uint8_t* data, size_t size) {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 8) != 0) return;
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      for (;;) {
        int c = accept(listen_, nullptr, nullptr);
        if (c < 0) _exit(0);
        serveConnection(c, data, size);
        close(c);
      }
    }
  }
  ~Floor() {
    if (fd_ >= 0) close(fd_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (listen_ >= 0) close(listen_);
  }
  bool ok() const { return pid_ > 0 && port_ != 0; }
  pid_t pid() const { return pid_; }

  // Seconds to receive `bytes` of the stream into `to`.
  double stream(uint8_t* to, uint32_t bytes) {
    int fd = connectFloor();
    if (fd < 0) return 0;
    Command cmd{kStream, bytes, 0, 0};
    auto t0 = Clock::now();
    bool ok = sendAll(fd, &cmd, sizeof cmd);
    for (uint32_t got = 0; ok && got < bytes;) {
      ssize_t k = recv(fd, to + got, std::min<size_t>(kStreamReceive, bytes - got), 0);
      if (k <= 0) ok = false;
      else got += uint32_t(k);
    }
    double s = seconds(t0);
    return finish(ok) ? s : 0;
  }

  // Seconds to read `bytes` into `to` by requests of `piece` bytes.
  double requestReply(uint8_t* to, uint32_t bytes, uint32_t piece) {
    std::vector<uint32_t> counts;
    for (uint32_t done = 0; done < bytes; done += piece) counts.push_back(std::min(piece, bytes - done));
    return requests(counts, 0, to);
  }

  // Seconds for one request per count, each at `at` plus the counts before
  // it, the replies' bytes going to `to` at the same place (when `to`).
  double requests(const std::vector<uint32_t>& counts, uint32_t at, uint8_t* to) {
    int fd = connectFloor();
    if (fd < 0) return 0;
    Command cmd{kRequestReply, uint32_t(counts.size()), 0, 0};
    bool ok = sendAll(fd, &cmd, sizeof cmd);
    std::vector<uint8_t> sink(to ? 0 : 30720);
    auto t0 = Clock::now();
    uint8_t header[12];
    uint32_t done = 0;
    for (size_t i = 0; ok && i < counts.size(); ++i) {
      uint8_t rq[20] = {0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 8};
      uint32_t n = std::min<uint32_t>(counts[i], 30720), where = htonl(at + done), count = htonl(n);
      memcpy(rq + 12, &where, 4);
      memcpy(rq + 16, &count, 4);
      ok = sendAll(fd, rq, 20) && recvAll(fd, header, 12) && recvAll(fd, to ? to + done : sink.data(), n);
      done += n;
    }
    double s = seconds(t0);
    return finish(ok) ? s : 0;
  }

  // Seconds for `count` exchanges of `ask` bytes answered by `answer` bytes.
  double pingPong(uint32_t ask, uint32_t answer, uint32_t count) {
    int fd = connectFloor();
    if (fd < 0) return 0;
    Command cmd{kPingPong, ask, answer, count};
    std::vector<uint8_t> buffer(std::max(ask, answer), 0);
    bool ok = sendAll(fd, &cmd, sizeof cmd);
    auto t0 = Clock::now();
    for (uint32_t i = 0; ok && i < count; ++i)
      ok = sendAll(fd, buffer.data(), ask) && recvAll(fd, buffer.data(), answer);
    double s = seconds(t0);
    return finish(ok) ? s : 0;
  }

 private:
  using Clock = std::chrono::steady_clock;
  static double seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }
  // One connection serves every measurement, so that each finds the kernel's
  // buffers grown as far as the traffic before it took them (as the code
  // under test does on its own long-lived connection).
  int connectFloor() {
    if (fd_ >= 0) return fd_;
    return fd_ = benchfloor::connectLoopback(port_);
  }
  // A measurement that failed leaves the connection out of step: drop it.
  bool finish(bool ok) {
    if (!ok && fd_ >= 0) {
      close(fd_);
      fd_ = -1;
    }
    return ok;
  }
  int fd_ = -1;
  int listen_ = -1;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace rawfloor
