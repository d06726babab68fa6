// bench_seqfile: records written and read per second through KOVFile, for
// V and F files, and the same bytes written and read record by record with
// plain stdio in the same run (the floor the library is built on), printed
// with their ratios.
//
// Both sides use files in one folder (the page cache, normally), the same
// record size and count, and one stdio call per length word and per record.
// Writes are timed from open to close on both sides, reads from the first
// read to the end. Each figure is the best of five passes.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/bytes.h"
#include "lowmem.h"
#include "recfile/seqfile.h"

using recfile::FileControlBlock;

namespace {

constexpr int kRecords = 300000;
constexpr int kRecordSize = 100;
constexpr int kPasses = 5;

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

[[noreturn]] void fail(const char* what, int rc) {
  std::fprintf(stderr, "bench_seqfile: %s answered %d\n", what, rc);
  std::exit(1);
}

struct Kov {
  FileControlBlock* fcb = static_cast<FileControlBlock*>(lowAlloc(sizeof(FileControlBlock)));
  uint8_t* record = static_cast<uint8_t*>(lowAlloc(kRecordSize));
  uint8_t* cell = static_cast<uint8_t*>(lowAlloc(4));
  Kov(const char* id, const char* flag) {
    fcb->recordArea = lowAddress(record);
    fcb->positionBlock = lowAddress(cell);
    std::strcpy(fcb->filename, id);
    std::strcpy(fcb->openFlag, flag);
  }
  ~Kov() {
    lowFree(fcb);
    lowFree(record);
    lowFree(cell);
  }
  int call(int op) {
    fcb->operation = int16_t(op);
    return KOVFile(fcb);
  }
};

void fillRecord(uint8_t* p, int i) {
  std::memset(p, 'a' + i % 26, kRecordSize);
  kov::writeLe32(p, uint32_t(i));
}

// One pass through KOVFile: answers the seconds of the writes and the reads.
void kovPass(const char* id, double& writeTime, double& readTime) {
  {
    Kov k(id, "WRITE");
    auto t = std::chrono::steady_clock::now();
    if (int rc = k.call(recfile::OpOpen)) fail("open", rc);
    for (int i = 0; i < kRecords; ++i) {
      fillRecord(k.record, i);
      k.fcb->recordSize = kRecordSize;
      if (int rc = k.call(recfile::OpWrite)) fail("write", rc);
    }
    if (int rc = k.call(recfile::OpClose)) fail("close", rc);
    writeTime = seconds(t);
  }
  Kov k(id, "READ");
  if (int rc = k.call(recfile::OpOpen)) fail("open", rc);
  auto t = std::chrono::steady_clock::now();
  uint32_t sum = 0;
  for (int i = 0; i < kRecords; ++i) {
    if (int rc = k.call(recfile::OpRead)) fail("read", rc);
    sum += kov::readLe32(k.record);
  }
  if (k.call(recfile::OpRead) != 204) fail("read at the end", k.fcb->returncode);
  readTime = seconds(t);
  k.call(recfile::OpClose);
  if (sum != uint32_t(uint64_t(kRecords) * (kRecords - 1) / 2)) fail("read back", int(sum));
}

// The same bytes with stdio directly.
void stdioPass(const std::string& path, bool withLength, double& writeTime, double& readTime) {
  uint8_t record[kRecordSize];
  auto t = std::chrono::steady_clock::now();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) fail("fopen", errno);
  for (int i = 0; i < kRecords; ++i) {
    fillRecord(record, i);
    if (withLength) {
      uint8_t word[2];
      kov::writeLe16(word, kRecordSize);
      if (std::fwrite(word, 1, 2, f) != 2) fail("fwrite", errno);
    }
    if (std::fwrite(record, 1, kRecordSize, f) != kRecordSize) fail("fwrite", errno);
  }
  if (std::fclose(f)) fail("fclose", errno);
  writeTime = seconds(t);

  f = std::fopen(path.c_str(), "rb");
  if (!f) fail("fopen", errno);
  t = std::chrono::steady_clock::now();
  uint32_t sum = 0;
  for (int i = 0; i < kRecords; ++i) {
    size_t length = kRecordSize;
    if (withLength) {
      uint8_t word[2];
      if (std::fread(word, 1, 2, f) != 2) fail("fread", i);
      length = kov::readLe16(word);
    }
    if (std::fread(record, 1, length, f) != length) fail("fread", i);
    sum += kov::readLe32(record);
  }
  readTime = seconds(t);
  std::fclose(f);
  if (sum != uint32_t(uint64_t(kRecords) * (kRecords - 1) / 2)) fail("read back", int(sum));
}

void report(const char* what, double kovTime, double floorTime) {
  std::printf("%-10s KOVFile %10.0f records/s   stdio %10.0f records/s   ratio %.2f\n", what, kRecords / kovTime,
              kRecords / floorTime, floorTime / kovTime);
}

}  // namespace

int main() {
  std::string dir =
      (std::filesystem::temp_directory_path() / ("bench-seqfile-" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(dir);
  std::string assoc = dir + "/assoc.raf";
  FILE* f = std::fopen(assoc.c_str(), "w");
  if (!f) fail("fopen", errno);
  std::fprintf(f, "ASSOCIATE FILEID=BV FILETYPE=SEQ RECFM=V SYSNAME=%s/kov-v.dat LRECL=%d\n", dir.c_str(), kRecordSize);
  std::fprintf(f, "ASSOCIATE FILEID=BF FILETYPE=SEQ RECFM=F SYSNAME=%s/kov-f.dat LRECL=%d\n", dir.c_str(), kRecordSize);
  std::fclose(f);
  setenv("KOVRAF", assoc.c_str(), 1);

  std::printf("bench_seqfile: %d records of %d bytes, best of %d passes; ratio = KOVFile rate / stdio rate\n",
              kRecords, kRecordSize, kPasses);
  for (bool withLength : {true, false}) {
    double kovWrite = 1e9, kovRead = 1e9, ioWrite = 1e9, ioRead = 1e9;
    for (int p = 0; p < kPasses; ++p) {
      double w, r;
      kovPass(withLength ? "BV" : "BF", w, r);
      kovWrite = std::min(kovWrite, w);
      kovRead = std::min(kovRead, r);
      stdioPass(dir + (withLength ? "/stdio-v.dat" : "/stdio-f.dat"), withLength, w, r);
      ioWrite = std::min(ioWrite, w);
      ioRead = std::min(ioRead, r);
    }
    report(withLength ? "V write" : "F write", kovWrite, ioWrite);
    report(withLength ? "V read" : "F read", kovRead, ioRead);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
