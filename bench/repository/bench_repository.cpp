// The repository server (vaultd and its connection program) against raw
// loopback floors, measured in the same run in alternating rounds (best of
// each). The client is written with plain sockets here, like the floors, so
// that only the server differs between the two sides:
//  - bulk read: one 16 MiB record streamed by the record-read request,
//    against a raw loopback stream of the same bytes between two processes
//    with the kernel's default socket buffers (the physical limit of this
//    host);
//  - small requests: end-of-file queries (12-byte request, 16-byte reply)
//    against a raw ping-pong of the same message sizes;
//  - the slowest small write, which would show a delayed-ACK stall (about
//    40 ms) if a request or reply were split.
// The floors run in a child process with no project code (rawfloor.h).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "rawfloor.h"
#include "vault/protocol.h"
#include "vault/repofile.h"
#include "vault_process.h"

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

constexpr uint32_t kRecordBytes = 16 * 1024 * 1024;
constexpr int kRounds = 7;
constexpr int kPings = 3000;

std::string words(std::initializer_list<uint32_t> ws) {
  std::string s;
  for (uint32_t w : ws) {
    uint8_t b[4];
    vault::putWireWord(b, w);
    s.append(reinterpret_cast<char*>(b), 4);
  }
  return s;
}

// A client of plain sockets with the kernel's buffers and TCP_NODELAY.
struct Client {
  int fd = -1;
  std::vector<char> sink = std::vector<char>(vault::kDataArea);
  explicit Client(uint16_t port) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    uint8_t g[4];
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || !rawfloor::recvAll(fd, g, 4)) {
      close(fd);
      fd = -1;
      return;
    }
    rawfloor::noDelay(fd);
  }
  ~Client() {
    if (fd >= 0) close(fd);
  }
  bool send(uint32_t op, const std::string& params) {
    uint8_t h[12];
    vault::encodeRequestHeader(h, {op, 0, uint32_t(params.size())});
    std::string msg(reinterpret_cast<char*>(h), 12);
    msg += params;
    return rawfloor::sendAll(fd, msg.data(), msg.size());
  }
  // One reply; its data into `to` (room for a whole piece) or dropped.
  int32_t reply(char* to, uint32_t* datalen) {
    uint8_t h[12];
    if (!rawfloor::recvAll(fd, h, 12)) return -9999;
    vault::ReplyHeader r = vault::decodeReplyHeader(h);
    if (r.datalen > vault::kDataArea || (r.datalen && !rawfloor::recvAll(fd, to ? to : sink.data(), r.datalen)))
      return -9999;
    *datalen = r.datalen;
    return r.result;
  }
  int32_t call(uint32_t op, const std::string& params) {
    uint32_t n;
    return send(op, params) ? reply(nullptr, &n) : -9999;
  }
};

std::string repository(const std::vector<uint8_t>& data) {
  std::string header(256, '\0');
  memcpy(header.data(), "4321", 4);
  header[4] = char(vault::kForm1Gb);
  vault::putLe32(reinterpret_cast<uint8_t*>(header.data()) + vault::kEodOffset, 256 + kRecordBytes);
  std::string rec(reinterpret_cast<const char*>(data.data()), kRecordBytes);
  memset(rec.data(), 0, 8);
  memcpy(rec.data() + 8, "4321", 4);
  vault::putLe32(reinterpret_cast<uint8_t*>(rec.data()) + 12, kRecordBytes);
  vault::putLe32(reinterpret_cast<uint8_t*>(rec.data()) + 16, kRecordBytes);
  return header + rec;
}

// Seconds for the record read of the whole record into `to`.
double recordRead(Client& c, uint8_t* to) {
  auto t0 = Clock::now();
  if (!c.send(vault::opReadRecord, words({256, 0}))) return 0;
  for (uint32_t got = 0; got < kRecordBytes;) {
    uint32_t n = 0;
    if (c.reply(reinterpret_cast<char*>(to + got), &n) != 0 || n == 0) return 0;
    got += n;
  }
  return since(t0);
}

double best(double a, double b) { return a == 0 ? b : (b == 0 ? a : std::min(a, b)); }

}  // namespace

int main() {
  std::vector<uint8_t> data(kRecordBytes);
  for (uint32_t i = 0; i < kRecordBytes; ++i) data[i] = uint8_t(i * 7 + 3);
  rawfloor::Floor floor(data.data(), data.size());  // forked before any thread
  vault::test::VaultServer server;
  server.writeFile("big.dat", repository(data));
  if (!floor.ok() || !server.start()) {
    fprintf(stderr, "bench_repository: the floor or the server did not start\n");
    return 1;
  }
  Client c(server.port);
  std::vector<uint8_t> buffer(kRecordBytes + vault::kDataArea);
  if (c.fd < 0 || c.call(vault::opOpen, words({0x42}) + "big.dat") != 0 || recordRead(c, buffer.data()) == 0) {
    fprintf(stderr, "bench_repository: the server did not serve\n");
    return 1;
  }

  floor.stream(buffer.data(), kRecordBytes);  // the floor's warm-up, as the server's above
  double bulk = 0, stream = 0, small = 0, ping = 0;
  for (int round = 0; round < kRounds; ++round) {
    stream = best(stream, floor.stream(buffer.data(), kRecordBytes));
    bulk = best(bulk, recordRead(c, buffer.data()));
    ping = best(ping, floor.pingPong(12, 16, kPings));
    auto t0 = Clock::now();
    int ok = 0;
    for (int i = 0; i < kPings; ++i) ok += c.call(vault::opGetEOF, "") == 0;
    small = best(small, ok == kPings ? since(t0) : 0);
  }
  // Small writes: the slowest one shows a delayed-ACK stall if any.
  double worst = 0;
  for (int i = 0; i < 2000; ++i) {
    auto t0 = Clock::now();
    c.call(vault::opWrite, words({1000, 8}) + "abcdefgh");
    worst = std::max(worst, since(t0));
  }
  if (bulk == 0 || stream == 0 || small == 0 || ping == 0) {
    fprintf(stderr, "bench_repository: a measurement failed\n");
    return 1;
  }
  printf("bench_repository: best of %d alternating rounds; floors are plain sockets in another process\n", kRounds);
  printf("bulk record read 16 MiB: server %8.1f MB/s %8.0f us   raw stream     %8.1f MB/s   ratio %.3f\n",
         kRecordBytes / bulk / 1e6, bulk * 1e6, kRecordBytes / stream / 1e6, stream / bulk);
  printf("small round trips:       server %8.0f /s %7.2f us   raw ping-pong  %8.0f /s     ratio %.3f\n",
         kPings / small, small / kPings * 1e6, kPings / ping, ping / small);
  printf("slowest small write: %.2f ms (a delayed-ACK stall would be about 40 ms)%s\n", worst * 1e3,
         worst > 0.035 ? "  STALL" : "");
  return 0;
}
