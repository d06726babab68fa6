// BENCH: a test file written on the server, then timed read sweeps with
// growing read sizes (1024 up to the largest chunk in steps of 64), one log
// line "chunk , milliseconds" per size. Every pass re-reads at its own
// offset, so the figures measure request round trips rather than the disk.
#include <cstdio>
#include <ctime>
#include <vector>

#include "ctl.h"

namespace vaultctl {

namespace {

constexpr uint32_t kShareNone = 0x12;
constexpr uint32_t kFirstChunk = 1024, kChunkStep = 64;
constexpr uint32_t kWriteSize = 4095, kWrites = 100, kWriteStart = 1280;

long nowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return long(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

void commandBench(Connection& c) {
  say("Connecting to VAULTD at host [%s]", c.host.c_str());
  const std::string& library = settings.testLibrary;
  if (requestCreate(c, library) < 0) {
    say("Error creating repository.");
    return;
  }
  if (requestOpen(c, kShareNone, library) < 0) {
    say("Error opening repository.");
    return;
  }
  FILE* log = nullptr;
  if (!settings.benchLog.empty()) {
    log = fopen(settings.benchLog.c_str(), "w+");
    if (!log) perror("open");
  }
  if (!log) {
    say("Error creating log file.");
    say("Please check path.");
    requestClose(c);
    return;
  }
  say("Writing data to %s.", library.c_str());
  std::vector<uint8_t> block(kWriteSize, 't');
  for (uint32_t k = 0; k < kWrites; ++k)
    if (requestWrite(c, kWriteStart + uint64_t(k) * kWriteSize, block.data(), kWriteSize, false) != int(kWriteSize)) {
      say("Error writing destination repository.");
      requestClose(c);
      fclose(log);
      return;
    }
  requestClose(c);
  if (requestOpen(c, kShareNone, library) < 0) {
    say("Error opening repository.");
    fclose(log);
    return;
  }
  say("Bench test running, please wait.");
  std::vector<uint8_t> buffer(36864);
  uint32_t sweep = settings.sweepSize;
  for (uint32_t chunk = kFirstChunk; chunk <= uint32_t(settings.largestChunk); chunk += kChunkStep) {
    long start = nowMs();
    for (uint32_t pass = 0; pass < 8; ++pass) {
      uint64_t offset = 1 + uint64_t(pass) * sweep;
      uint32_t asked = 0, previous = 0;
      while (asked < sweep) {
        uint32_t piece = sweep - previous < chunk ? sweep - previous : chunk;
        int got = requestRead(c, offset, piece, buffer.data(), false);
        if (got <= 0) {
          say("Error reading source repository.");
          requestClose(c);
          fclose(log);
          return;
        }
        previous = uint32_t(got);
        asked += piece;
      }
    }
    fprintf(log, "%d , %d \n", int(chunk), int(nowMs() - start));
    say(".");
  }
  requestClose(c);
  say("\nBench test finished.");
  say("\nResults have been written to [%s].", settings.benchLog.c_str());
  fclose(log);
}

}  // namespace vaultctl
