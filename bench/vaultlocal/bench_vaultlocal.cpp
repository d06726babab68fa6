// Record reads and inserts per second through the single-user library,
// against the floor of plain pread/pwrite moving the same bytes on the same
// file in the same run. Each figure is the best of several rounds; the
// ratio library / floor says what the library's own work costs (the size
// query of a record read, the end-of-data bookkeeping of an insert).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "exports.h"
#include "vault/textfilter.h"
#include "vault/repofile.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRecords = 20000;
constexpr uint32_t kBody = 200;
constexpr int kRounds = 5;

std::vector<uint8_t> makeRecord(uint32_t body) {
  std::vector<uint8_t> r(24 + body, 'r');
  std::memset(r.data(), 0, 24);
  std::memcpy(r.data() + 8, vault::kCheckPattern, 4);
  vault::putLe32(r.data() + 12, 24 + body);
  vault::putLe32(r.data() + 16, 24 + body);
  return r;
}

void makeRepository(const std::string& path, uint8_t form) {
  uint8_t header[256] = {};
  std::memcpy(header, vault::kCheckPattern, 4);
  header[4] = form;
  vault::putLe32(header + 252, form == vault::kForm16Gb ? 16 : 256);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || pwrite(fd, header, 256, 0) != 256) std::perror(path.c_str());
  close(fd);
}

template <typename Fn>
double bestRate(int operations, Fn fn) {
  double best = 0;
  for (int round = 0; round < kRounds; round++) {
    auto start = Clock::now();
    fn(round);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    best = std::max(best, operations / seconds);
  }
  return best;
}

void report(const char* what, double library, double floor) {
  std::printf("%-22s vaultlocal %10.0f /s   pread/pwrite %10.0f /s   ratio %.2f\n", what, library, floor,
              library / floor);
}

// The text services in MB/s of output over about 10 MB of method source,
// against a byte-copy loop that checks its room per byte as they do.
void benchText() {
  const std::string line = "  ^self foo: bar\r\n\tbaz := 3 + index.\n";
  std::string source;
  while (source.size() < 10u << 20) source += line;
  std::vector<char> dst(source.size() * 3);
  size_t produced = 0;
  auto copyLoop = [&](const char* s, size_t n) {
    size_t out = 0;
    for (size_t i = 0; i < n; i++) {
      if (out + 1 >= dst.size()) return size_t(0);
      dst[out++] = s[i];
    }
    return out;
  };
  double copyRate = bestRate(1, [&](int) { produced = copyLoop(source.data(), source.size()); });
  double filterRate = bestRate(1, [&](int) {
    produced = size_t(operationFilterString(source.data(), int32_t(source.size()), dst.data(), int32_t(dst.size()),
                                            4, "\r\n"));
  });
  double mb = double(source.size()) / 1e6;
  std::printf("%-22s vaultlocal %10.1f MB/s byte copy    %10.1f MB/s   ratio %.2f\n", "filter (untabify)",
              filterRate * mb, copyRate * mb, filterRate / copyRate);
  // Format 1: literals, a table word, a line end with indentation and a
  // back reference, repeated.
  std::string compressed(1, '\x01');
  const char chunk[] = {'a', 'b', 'c', ' ', char(132), char(128), 1, 10, 4, 'x', ':', '=', ' ', char(129 + 3)};
  while (compressed.size() < 10u << 20) compressed.append(chunk, sizeof chunk);
  size_t outBytes = 0;
  double decompressRate = bestRate(1, [&](int) {
    outBytes = size_t(operationDecompress(dst.data(), int32_t(dst.size()), compressed.data(),
                                          int32_t(compressed.size())));
  });
  double copyOut = bestRate(1, [&](int) { produced = copyLoop(compressed.data(), compressed.size()); });
  double outMb = double(outBytes) / 1e6, inMb = double(compressed.size()) / 1e6;
  std::printf("%-22s vaultlocal %10.1f MB/s byte copy    %10.1f MB/s   ratio %.2f\n", "decompress (format 1)",
              decompressRate * outMb, copyOut * inMb, decompressRate * outMb / (copyOut * inMb));
  if (produced == 0 || outBytes == 0) std::printf("(text services produced nothing: check the inputs)\n");
}

}  // namespace

int main() {
  std::string dir = "/tmp/bench-vaultlocal-" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  std::string readFile = dir + "/read.dat", insertFile = dir + "/insert.dat";
  std::vector<uint8_t> record = makeRecord(kBody);
  const char* rec = reinterpret_cast<const char*>(record.data());

  // Inserts: the library appends at the end of data and updates the word;
  // the floor reads the word, writes the record and writes the word back.
  double insertLib = bestRate(kRecords, [&](int) {
    makeRepository(insertFile, vault::kForm1Gb);
    int32_t h = operationFileOpen(insertFile.c_str(), 0x42);
    for (int i = 0; i < kRecords; i++) operationFileInsert(h, 0, rec, uint32_t(record.size()), 0);
    operationFileClose(h);
  });
  double insertFloor = bestRate(kRecords, [&](int) {
    makeRepository(insertFile, vault::kForm1Gb);
    int fd = ::open(insertFile.c_str(), O_RDWR);
    for (int i = 0; i < kRecords; i++) {
      uint8_t word[4];
      if (pread(fd, word, 4, 252) != 4) return;
      uint32_t pos = vault::le32(word);
      if (pwrite(fd, record.data(), record.size(), pos) != ssize_t(record.size())) return;
      vault::putLe32(word, pos + uint32_t(record.size()));
      if (pwrite(fd, word, 4, 252) != 4) return;
    }
    close(fd);
  });
  report("insert (1 GB form)", insertLib, insertFloor);

  double insert16Lib = bestRate(kRecords, [&](int) {
    makeRepository(insertFile, vault::kForm16Gb);
    int32_t h = operationFileOpen(insertFile.c_str(), 0x42);
    for (int i = 0; i < kRecords; i++) operation16GbFileInsert(h, 0, 0, rec, uint32_t(record.size()), 0);
    operationFileClose(h);
  });
  report("insert (16 GB form)", insert16Lib, insertFloor);

  // Record reads over a file of kRecords records: size step and data step
  // against a pread of the header and a pread of the body.
  makeRepository(readFile, vault::kForm1Gb);
  {
    int32_t h = operationFileOpen(readFile.c_str(), 0x42);
    for (int i = 0; i < kRecords; i++) operationFileInsert(h, 0, rec, uint32_t(record.size()), 0);
    operationFileClose(h);
  }
  std::vector<char> body(kBody);
  long checksum = 0;
  int32_t h = operationFileOpen(readFile.c_str(), 0x42);
  double readLib = bestRate(kRecords, [&](int) {
    uint32_t pos = 256;
    uint8_t header[24];
    for (int i = 0; i < kRecords; i++) {
      int32_t size = operationFileReadRecordSize(h, pos, 0, header);
      if (size < 24) return;
      checksum += operationFileReadRecordData(h, body.data(), uint32_t(size) - 24, 0);
      pos += uint32_t(size);
    }
  });
  int fd = ::open(readFile.c_str(), O_RDONLY);
  double readFloor = bestRate(kRecords, [&](int) {
    uint32_t pos = 256;
    uint8_t header[24];
    for (int i = 0; i < kRecords; i++) {
      if (pread(fd, header, 24, pos) != 24) return;
      uint32_t size = vault::le32(header + 16);
      checksum += pread(fd, body.data(), size - 24, pos + 24);
      pos += size;
    }
  });
  close(fd);
  operationFileClose(h);
  report("record read", readLib, readFloor);
  std::printf("(%d records of %u bytes, best of %d rounds; checksum %ld)\n", kRecords, unsigned(record.size()),
              kRounds, checksum);
  benchText();
  unlink(readFile.c_str());
  unlink(insertFile.c_str());
  rmdir(dir.c_str());
  return 0;
}
