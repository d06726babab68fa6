// sockprim_bench.cpp: round trips per second over one loopback TCP
// connection (TCP_NODELAY) to an echo thread, client side through
// SciSend/SciRecv and through raw send/recv with the same flags, for several
// message sizes. The raw loop is the floor measured in the same run; the
// ratio (wrapper / raw) shows the wrappers' cost, which for messages above
// 32767 bytes includes the extra calls the length clamp makes. Each
// measurement is repeated and the best of the repeats kept, alternating the
// two forms so that both see the same machine state.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "sockprim.h"

namespace {

using Clock = std::chrono::steady_clock;

bool rawSendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

bool rawRecvAll(int fd, char* p, size_t n) {
  while (n > 0) {
    ssize_t k = recv(fd, p, n, 0);
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

bool sciSendAll(int fd, const char* p, int32_t n) {
  int32_t err = 0;
  while (n > 0) {
    int32_t k = SciSend(fd, p, n, 0, &err);
    if (k <= 0) return false;
    p += k;
    n -= k;
  }
  return true;
}

bool sciRecvAll(int fd, char* p, int32_t n) {
  int32_t err = 0;
  while (n > 0) {
    int32_t k = SciRecv(fd, p, n, 0, &err);
    if (k <= 0) return false;
    p += k;
    n -= k;
  }
  return true;
}

void noDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Echoes what arrives until the peer closes.
void echo(int fd) {
  std::vector<char> buf(1 << 17);
  for (;;) {
    ssize_t n = recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    if (!rawSendAll(fd, buf.data(), size_t(n))) break;
  }
  close(fd);
}

template <typename F>
double roundTripsPerSecond(F&& roundTrip, double seconds) {
  size_t count = 0;
  auto start = Clock::now();
  auto end = start + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    for (int i = 0; i < 16; ++i) {
      if (!roundTrip()) return 0;
      ++count;
    }
  }
  return double(count) / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    perror("listener");
    return 1;
  }
  int client = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    perror("connect");
    return 1;
  }
  int server = accept(listener, nullptr, nullptr);
  close(listener);
  noDelay(client);
  noDelay(server);
  std::thread echoer(echo, server);

  printf("%-8s %18s %18s %8s\n", "bytes", "Sci round trips/s", "raw round trips/s", "ratio");
  int status = 0;
  for (int32_t size : {1, 64, 1024, 16384, 65536}) {
    std::vector<char> out(static_cast<size_t>(size), 'm');
    std::vector<char> in(static_cast<size_t>(size));
    auto viaSci = [&] {
      return sciSendAll(client, out.data(), size) && sciRecvAll(client, in.data(), size);
    };
    auto viaRaw = [&] {
      return rawSendAll(client, out.data(), size_t(size)) &&
             rawRecvAll(client, in.data(), size_t(size));
    };
    double sci = 0, raw = 0;
    for (int repeat = 0; repeat < 3; ++repeat) {
      raw = std::max(raw, roundTripsPerSecond(viaRaw, 0.15));
      sci = std::max(sci, roundTripsPerSecond(viaSci, 0.15));
    }
    if (sci == 0 || raw == 0) {
      fprintf(stderr, "round trip failed at %d bytes\n", size);
      status = 1;
      break;
    }
    printf("%-8d %18.0f %18.0f %8.3f\n", size, sci, raw, sci / raw);
  }
  shutdown(client, SHUT_WR);
  echoer.join();
  close(client);
  return status;
}
