// What `vaultctl bench` measures, put against a floor: the tool's read
// sweeps through vaultd (summed from its log) and the very same sequence of
// read requests answered by a null server on loopback that does no file or
// process work. Both run one request at a time with the tool's socket layer.
// Prints the two times and their ratio.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "vault/netsocket.h"
#include "vault/protocol.h"
#include "vault_process.h"

using namespace vault;
using namespace vault::test;

namespace {

constexpr uint32_t kSweep = 58000, kFirst = 1024, kLast = 36864, kStep = 64, kMaxData = 30720;

// Calls f(count) for every read request BENCH sends, in order.
template <typename F>
uint64_t forEachRequest(F f) {
  uint64_t requests = 0;
  for (uint32_t c = kFirst; c <= kLast; c += kStep)
    for (int pass = 0; pass < 8; ++pass) {
      uint32_t asked = 0, previous = 0;
      while (asked < kSweep) {
        uint32_t piece = std::min(kSweep - previous, c);
        for (uint32_t done = 0; done < piece; done += kMaxData, ++requests) f(std::min(piece - done, kMaxData));
        previous = piece;
        asked += piece;
      }
    }
  return requests;
}

// A server that answers every request with 12 + count bytes.
void nullServer(int listener) {
  int fd = accept(listener, nullptr, nullptr);
  static uint8_t reply[12 + kMaxData];
  uint8_t in[64];
  for (;;) {
    if (ctl::recvAll(fd, in, 12) != 12) break;
    RequestHeader h = decodeRequestHeader(in);
    if (h.paramlen > sizeof in || ctl::recvAll(fd, in, h.paramlen) != int32_t(h.paramlen)) break;
    uint32_t count = std::min(wireWord(in + 4), kMaxData);
    encodeReplyHeader(reply, {0, 0, count});
    if (ctl::sendAll(fd, reply, 12 + count) != int32_t(12 + count)) break;
  }
  close(fd);
}

double floorMs() {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(listener, 1);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  std::thread server(nullServer, listener);
  int s = ctl::connectToHost("127.0.0.1", ntohs(a.sin_port));
  net::socketSetBufferSize(s, 65536);  // as the tool sets them after connecting
  static uint8_t reply[12 + kMaxData];
  auto start = std::chrono::steady_clock::now();
  forEachRequest([&](uint32_t count) {
    uint8_t rq[20];
    encodeRequestHeader(rq, {opRead, 0, 8});
    putWireWord(rq + 12, 1);
    putWireWord(rq + 16, count);
    ctl::sendAll(s, rq, 20);
    ctl::recvAll(s, reply, 12);
    ctl::recvAll(s, reply + 12, decodeReplyHeader(reply).datalen);
  });
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  close(s);
  server.join();
  close(listener);
  return ms;
}

}  // namespace

int main() {
  VaultServer server;
  if (!server.start({"-p", "secret"})) {
    fprintf(stderr, "vaultd did not start\n");
    return 1;
  }
  std::string log = server.dir + "/bench.log";
  std::string command = "cd " + server.dir + " && VAULTD_CTRL_PORT=" + std::to_string(server.port) + " LC_ALL=C " +
                        KOV_BIN_DIR + "/vaultctl bench -t bench.dat -s " + std::to_string(kSweep) + " -c " +
                        std::to_string(kLast) + " -l bench.log > /dev/null 2>&1";
  if (system(command.c_str()) != 0) {
    fprintf(stderr, "vaultctl bench failed\n");
    return 1;
  }
  std::ifstream in(log);
  long chunk, ms, total = 0, lines = 0;
  char comma;
  while (in >> chunk >> comma >> ms) {
    total += ms;
    ++lines;
  }
  uint64_t requests = forEachRequest([](uint32_t) {});
  if (lines != long((kLast - kFirst) / kStep + 1)) {
    fprintf(stderr, "unexpected log: %ld lines\n", lines);
    return 1;
  }
  double floor = floorMs();
  printf("vaultctl bench read sweeps (sweep %u, chunks %u..%u, %llu requests): %ld ms\n", kSweep, kFirst, kLast,
         (unsigned long long)requests, total);
  printf("null loopback server, same requests: %.1f ms\n", floor);
  printf("ratio vaultctl-through-vaultd / floor: %.2f\n", floor > 0 ? double(total) / floor : 0.0);
  return 0;
}
