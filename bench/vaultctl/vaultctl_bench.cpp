// vaultctl through vaultd against raw loopback floors in another process
// (plain sockets, the kernel's default buffers, no project code; see
// rawfloor.h), alternating with the code under test:
//  - BENCH: the tool's read sweeps (summed from its log) against the very
//    same sequence of read requests, one at a time, answered by the floor's
//    request/reply server, which does no file or process work: what any
//    client of these request sizes pays on this host;
//  - COPY of a 64 MiB repository on one server (the whole command, as a user
//    waits for it) against a raw loopback stream of the same 64 MiB: the
//    physical limit of moving those bytes between two processes. COPY moves
//    them twice (read from the source, written to the destination) one piece
//    at a time, so its ratio shows what the protocol and the tool cost
//    together; it has no target.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "rawfloor.h"
#include "vault/protocol.h"
#include "vault/repofile.h"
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

// A 16 GB-form repository of `size` bytes.
std::string repository(size_t size) {
  std::string r(size, '\0');
  memcpy(r.data(), "4321", 4);
  r[4] = char(kForm16Gb);
  putLe32(reinterpret_cast<uint8_t*>(r.data()) + kEodOffset, 256);
  for (size_t i = 256; i < size; ++i) r[i] = char((i * 7) % 251);
  return r;
}

double msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double best(double a, double b) { return a == 0 ? b : (b == 0 ? a : std::min(a, b)); }

}  // namespace

int main() {
  constexpr uint32_t kCopyBytes = 64u << 20;
  std::string source = repository(kCopyBytes);
  rawfloor::Floor floor(reinterpret_cast<const uint8_t*>(source.data()), source.size());  // before any thread
  VaultServer server;
  server.writeFile("src.dat", source);
  if (!floor.ok() || !server.start({"-p", "secret"})) {
    fprintf(stderr, "vaultctl_bench: vaultd or the floor did not start\n");
    return 1;
  }
  std::string tool = "cd " + server.dir + " && VAULTD_CTRL_PORT=" + std::to_string(server.port) + " LC_ALL=C " +
                     KOV_BIN_DIR + "/vaultctl ";
  std::string benchCommand = tool + "bench -t bench.dat -s " + std::to_string(kSweep) + " -c " +
                             std::to_string(kLast) + " -l bench.log > /dev/null 2>&1";
  std::string copyCommand = tool + "copy -q -o -b -p secret src.dat dst.dat > /dev/null 2>&1";
  std::vector<uint32_t> counts;
  forEachRequest([&](uint32_t count) { counts.push_back(count); });
  std::vector<uint8_t> sink(kCopyBytes);

  floor.stream(sink.data(), kCopyBytes);  // warm-up
  double benchMs = 0, benchFloor = 0, copyMs = 0, stream = 0;
  for (int round = 0; round < 3; ++round) {
    if (system(benchCommand.c_str()) != 0) {
      fprintf(stderr, "vaultctl bench failed\n");
      return 1;
    }
    std::ifstream in(server.dir + "/bench.log");
    long chunk, ms, total = 0, lines = 0;
    char comma;
    while (in >> chunk >> comma >> ms) {
      total += ms;
      ++lines;
    }
    if (lines != long((kLast - kFirst) / kStep + 1)) {
      fprintf(stderr, "unexpected log: %ld lines\n", lines);
      return 1;
    }
    benchMs = best(benchMs, double(total));
    benchFloor = best(benchFloor, floor.requests(counts, 1, nullptr) * 1e3);

    auto t0 = std::chrono::steady_clock::now();
    if (system(copyCommand.c_str()) != 0) {
      fprintf(stderr, "vaultctl copy failed\n");
      return 1;
    }
    copyMs = best(copyMs, msSince(t0));
    stream = best(stream, floor.stream(sink.data(), kCopyBytes) * 1e3);
  }
  if (server.file("dst.dat") != source || benchFloor == 0 || stream == 0) {
    fprintf(stderr, "vaultctl_bench: the copy differs or a floor failed\n");
    return 1;
  }
  printf("vaultctl_bench: best of 3 alternating rounds; floors are plain sockets in another process\n");
  printf("BENCH read sweeps (sweep %u, chunks %u..%u, %zu requests): vaultctl %ld ms   raw req/rep %.1f ms   "
         "floor/vaultctl %.3f\n",
         kSweep, kFirst, kLast, counts.size(), long(benchMs), benchFloor, benchMs > 0 ? benchFloor / benchMs : 0.0);
  printf("COPY of a 64 MiB repository: vaultctl %.1f ms (%.1f MB/s)   raw stream %.1f ms (%.1f MB/s)   ratio %.3f\n",
         copyMs, kCopyBytes / copyMs / 1e3, stream, kCopyBytes / stream / 1e3, stream / copyMs);
  return 0;
}
