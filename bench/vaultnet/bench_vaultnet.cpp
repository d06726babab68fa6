// The client library's reads through vaultd against raw loopback floors,
// measured in the same run in alternating rounds (best of each):
//  - bulk read: operationFileRead of a 64 MiB file (30720-byte pieces) and
//    the record read of one 64 MiB record, against a raw loopback stream of
//    the same bytes between two processes (the physical limit of this host
//    with the kernel's default socket buffers: what a user copying the bytes
//    with plain sockets would get), and against a raw request/reply loop of
//    the same 30720-byte pieces, one request in flight (what any
//    request/reply client of these piece sizes would get);
//  - small round trip: the record read of a 100-byte record against a raw
//    ping-pong of the same request and reply sizes, in many short rounds:
//    on a virtual machine the cost of waking the other side's processor
//    swings by a factor of three over seconds, and long rounds would give
//    the code and its floor different weather. Short alternating rounds
//    sample the same; the best and the median of each are printed. Once
//    more with the client, the floor and the server all on one CPU: no
//    wake-up crosses processors, and what is left is the cost of the work
//    itself on each side (a measure of the code, not of the weather);
//  - a sweep of read and write sizes from 1 byte to 64 KiB, each the best
//    of a few tries, printing the slowest: a delayed-ACK stall (about 40 ms)
//    at any size would show there.
// The floors run in a child process with plain POSIX sockets and no project
// code (rawfloor.h); the library is the code under test, vaultd its server.
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "rawfloor.h"
#include "vault/netclient.h"
#include "vault/protocol.h"
#include "vault/repofile.h"
#include "vault_process.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kBulk = 64u << 20;
constexpr uint32_t kSmallRecord = 100;
constexpr uint32_t kSmallAt = 256 + kBulk;
constexpr int kRounds = 40;
constexpr int kSmallRounds = 60;
constexpr uint32_t kPings = 200;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::vector<uint8_t> makeData() {
  std::vector<uint8_t> d(kBulk);
  for (uint32_t i = 0; i < kBulk; ++i) d[i] = uint8_t((i * 131) >> 3);
  return d;
}

// A record of `used` bytes (header included) with the data's bytes behind
// its header.
std::string record(const std::vector<uint8_t>& data, uint32_t used) {
  std::string r(reinterpret_cast<const char*>(data.data()), used);
  memset(r.data(), 0, 8);
  memcpy(r.data() + 8, "4321", 4);
  vault::putLe32(reinterpret_cast<uint8_t*>(r.data()) + 12, used);
  vault::putLe32(reinterpret_cast<uint8_t*>(r.data()) + 16, used);
  return r;
}

std::string repository(const std::vector<uint8_t>& data) {
  std::string header(256, '\0');
  memcpy(header.data(), "4321", 4);
  header[4] = char(vault::kForm1Gb);
  std::string body = record(data, kBulk) + record(data, kSmallRecord);
  vault::putLe32(reinterpret_cast<uint8_t*>(header.data()) + vault::kEodOffset, uint32_t(256 + body.size()));
  return header + body;
}

// Seconds for one record read of `used` bytes at `at` into `to`; 0 on failure.
double recordRead(int32_t h, uint32_t at, uint32_t used, uint8_t* to) {
  uint8_t header[24];
  auto t0 = Clock::now();
  int32_t first = operationFileReadRecordSize(h, at, 0, header);
  if (first < 24) return 0;
  int32_t n = operationFileReadRecordData(h, to, used - 24, 0, uint32_t(first) - 24);
  double s = since(t0);
  return n == int32_t(used - 24) ? s : 0;
}

double best(double a, double b) { return a == 0 ? b : (b == 0 ? a : std::min(a, b)); }

void line(const char* what, double code, double floor, const char* floorName, uint32_t bytes) {
  printf("%-34s vaultnet %8.1f MB/s %9.0f us   %-22s %8.1f MB/s   ratio %.3f\n", what, bytes / code / 1e6, code * 1e6,
         floorName, bytes / floor / 1e6, floor / code);
}

}  // namespace

int main() {
  std::vector<uint8_t> data = makeData();
  rawfloor::Floor floor(data.data(), data.size());  // forked before any thread
  if (!floor.ok()) {
    fprintf(stderr, "bench_vaultnet: the floor did not start\n");
    return 1;
  }
  vault::test::VaultServer server;
  server.writeFile("bench.dat", std::string(reinterpret_cast<char*>(data.data()), data.size()));
  server.writeFile("repo.dat", repository(data));
  server.writeFile("scratch.dat", "");
  if (!server.start()) {
    fprintf(stderr, "bench_vaultnet: vaultd did not start\n");
    return 1;
  }
  int32_t h = operationConnectToPort("127.0.0.1", server.port);
  int32_t r = operationConnectToPort("127.0.0.1", server.port);
  int32_t w = operationConnectToPort("127.0.0.1", server.port);
  if (h <= 0 || r <= 0 || w <= 0 || operationFileOpen("bench.dat", 0x42, h) != h ||
      operationFileOpen("repo.dat", 0x42, r) != r || operationFileOpen("scratch.dat", 0x42, w) != w) {
    fprintf(stderr, "bench_vaultnet: the server did not serve\n");
    return 1;
  }
  std::vector<uint8_t> buffer(kBulk + vault::kDataArea);

  // Warm-up (page cache, maxData) and a check of the bytes.
  if (operationFileRead(h, 0, buffer.data(), kBulk, 0) != int32_t(kBulk) ||
      memcmp(buffer.data(), data.data(), kBulk) != 0 || recordRead(r, 256, kBulk, buffer.data()) == 0 ||
      memcmp(buffer.data(), data.data() + 24, kBulk - 24) != 0) {
    fprintf(stderr, "bench_vaultnet: a read failed or brought other bytes\n");
    return 1;
  }

  floor.stream(buffer.data(), kBulk);  // the floor's warm-up, as the library's above
  double stream = 0, requestReply = 0, read = 0, rec = 0, ping = 0, small = 0;
  for (int round = 0; round < kRounds; ++round) {
    stream = best(stream, floor.stream(buffer.data(), kBulk));
    auto t0 = Clock::now();
    double s = operationFileRead(h, 0, buffer.data(), kBulk, 0) == int32_t(kBulk) ? since(t0) : 0;
    read = best(read, s);
    requestReply = best(requestReply, floor.requestReply(buffer.data(), kBulk, vault::kMaxData));
    rec = best(rec, recordRead(r, 256, kBulk, buffer.data()));
  }
  std::vector<double> pings, smalls;
  for (int round = 0; round < kSmallRounds; ++round) {
    pings.push_back(floor.pingPong(20, 12 + kSmallRecord, kPings));
    auto t0 = Clock::now();
    uint32_t ok = 0;
    for (uint32_t i = 0; i < kPings; ++i) ok += recordRead(r, kSmallAt, kSmallRecord, buffer.data()) > 0;
    smalls.push_back(ok == kPings ? since(t0) : 0);
    ping = best(ping, pings.back());
    small = best(small, smalls.back());
  }
  // The same on one CPU (see the top comment); the old masks come back after.
  std::vector<pid_t> pinned = vault::test::connectionPrograms(server.pid);
  pinned.push_back(server.pid);
  pinned.push_back(floor.pid());
  pinned.push_back(0);  // this process
  std::vector<cpu_set_t> masks(pinned.size());
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  for (size_t i = 0; i < pinned.size(); ++i) {
    sched_getaffinity(pinned[i], sizeof masks[i], &masks[i]);
    sched_setaffinity(pinned[i], sizeof one, &one);
  }
  double pingOne = 0, smallOne = 0;
  for (int round = 0; round < kSmallRounds / 3; ++round) {
    pingOne = best(pingOne, floor.pingPong(20, 12 + kSmallRecord, kPings));
    auto t0 = Clock::now();
    uint32_t ok = 0;
    for (uint32_t i = 0; i < kPings; ++i) ok += recordRead(r, kSmallAt, kSmallRecord, buffer.data()) > 0;
    smallOne = ok == kPings ? best(smallOne, since(t0)) : -1;
    if (smallOne < 0) break;
  }
  for (size_t i = 0; i < pinned.size(); ++i) sched_setaffinity(pinned[i], sizeof masks[i], &masks[i]);
  std::sort(pings.begin(), pings.end());
  std::sort(smalls.begin(), smalls.end());
  double pingMedian = pings[pings.size() / 2], smallMedian = smalls[smalls.size() / 2];
  if (stream == 0 || read == 0 || requestReply == 0 || rec == 0 || pings.front() == 0 || smalls.front() == 0 ||
      pingOne == 0 || smallOne <= 0) {
    fprintf(stderr, "bench_vaultnet: a measurement failed\n");
    return 1;
  }

  // Sizes from 1 byte to 64 KiB: every power of two, its neighbours, and the
  // piece and reply edges.
  std::vector<uint32_t> sizes;
  for (uint32_t p = 1; p <= 65536; p *= 2)
    for (uint32_t s : {p - 1, p, p + 1})
      if (s >= 1 && s <= 65536) sizes.push_back(s);
  for (uint32_t s : {30707u, 30708u, 30720u, 30721u, 30732u, 61440u, 61441u, 65535u}) sizes.push_back(s);
  double worstRead = 0, worstWrite = 0;
  uint32_t worstReadSize = 0, worstWriteSize = 0;
  for (uint32_t s : sizes) {
    double rd = 1e9, wr = 1e9;
    for (int i = 0; i < 3; ++i) {
      auto t0 = Clock::now();
      if (operationFileRead(h, 0, buffer.data(), s, 0) == int32_t(s)) rd = std::min(rd, since(t0));
      t0 = Clock::now();
      if (operationFileWrite(w, 0, data.data(), s, 0) == int32_t(s)) wr = std::min(wr, since(t0));
    }
    if (rd > worstRead) worstRead = rd, worstReadSize = s;
    if (wr > worstWrite) worstWrite = wr, worstWriteSize = s;
  }
  operationDisconnect(0, h);
  operationDisconnect(0, r);
  operationDisconnect(0, w);

  printf("bench_vaultnet: best of %d alternating rounds; floors are plain sockets in another process\n", kRounds);
  line("read 64 MiB (operationFileRead)", read, stream, "raw stream", kBulk);
  line("", read, requestReply, "raw 30720-byte req/rep", kBulk);
  line("record read of 64 MiB", rec, stream, "raw stream", kBulk);
  printf("%-34s vaultnet %8.0f /s %11.2f us   raw ping-pong %13.0f /s   ratio %.3f\n", "small record read (100 bytes)",
         kPings / small, small / kPings * 1e6, kPings / ping, ping / small);
  printf("%-34s vaultnet %8.0f /s %11.2f us   raw ping-pong %13.0f /s   ratio %.3f\n", "  median of the rounds",
         kPings / smallMedian, smallMedian / kPings * 1e6, kPings / pingMedian, pingMedian / smallMedian);
  printf("%-34s vaultnet %8.0f /s %11.2f us   raw ping-pong %13.0f /s   ratio %.3f\n", "  all on one CPU",
         kPings / smallOne, smallOne / kPings * 1e6, kPings / pingOne, pingOne / smallOne);
  printf("slowest size 1 B..64 KiB: read %u bytes %.2f ms, write %u bytes %.2f ms%s\n", worstReadSize,
         worstRead * 1e3, worstWriteSize, worstWrite * 1e3,
         std::max(worstRead, worstWrite) > 0.02 ? "  STALL (a delayed ACK is about 40 ms)" : "");
  return 0;
}
