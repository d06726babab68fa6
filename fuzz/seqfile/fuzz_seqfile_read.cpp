// Fuzzes the sequential reader on arbitrary file bytes. The input's first
// byte picks the record format (F, V or U; its top bit a maxRecordSize that
// is not positive), the next two the maxRecordSize, the rest is the file.
// Whatever the file holds, every read answers 0, 204 or 209, fills no byte
// past maxRecordSize, reports a record length within it, and the reads come
// to the end of the file in at most one read per byte.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "lowmem.h"
#include "recfile/seqfile.h"

using recfile::FileControlBlock;

namespace {

constexpr size_t kCanary = 32;

struct Setup {
  std::string data = "/tmp/fuzz-seqfile-" + std::to_string(getpid()) + ".dat";
  std::string assoc = "/tmp/fuzz-seqfile-" + std::to_string(getpid()) + ".raf";
  Setup() {
    FILE* f = std::fopen(assoc.c_str(), "w");
    if (!f) abort();
    for (const char* id : {"F", "V", "U"})
      std::fprintf(f, "ASSOCIATE FILEID=FZ%s FILETYPE=SEQ RECFM=%s SYSNAME=%s LRECL=1\n", id, id, data.c_str());
    std::fclose(f);
    setenv("KOVRAF", assoc.c_str(), 1);
  }
  ~Setup() {
    unlink(data.c_str());
    unlink(assoc.c_str());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  static Setup setup;
  if (size < 3) return 0;
  const char* formats[] = {"FZF", "FZV", "FZU"};
  const char* id = formats[(input[0] & 0x7F) % 3];
  int32_t max = int32_t(input[1] | (input[2] << 8)) % 400 + 1;
  if (input[0] & 0x80) max = -max + 1;
  const size_t fileSize = size - 3;
  FILE* f = std::fopen(setup.data.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(input + 3, 1, fileSize, f);
  std::fclose(f);

  auto* fcb = static_cast<FileControlBlock*>(lowAlloc(sizeof(FileControlBlock)));
  size_t areaSize = size_t(max > 0 ? max : 0) + kCanary;
  auto* area = static_cast<uint8_t*>(lowAlloc(areaSize));
  auto* cell = static_cast<uint8_t*>(lowAlloc(4));
  fcb->recordArea = lowAddress(area);
  fcb->positionBlock = lowAddress(cell);
  std::strcpy(fcb->filename, id);
  std::strcpy(fcb->openFlag, "READ");
  fcb->operation = recfile::OpOpen;
  if (KOVFile(fcb) != 0) abort();
  fcb->maxRecordSize = max;

  size_t reads = 0;
  for (;;) {
    std::memset(area, 0xA5, areaSize);
    fcb->operation = recfile::OpRead;
    int rc = KOVFile(fcb);
    if (rc != 0 && rc != 204 && rc != 209) abort();
    if (fcb->returncode != rc) abort();
    for (size_t i = areaSize - kCanary; i < areaSize; ++i)
      if (area[i] != 0xA5) abort();
    if (rc == 0 && (fcb->recordSize < 1 || fcb->recordSize > max)) abort();
    if (rc == 204) break;
    if (max <= 0 && rc != 209) abort();
    if (max <= 0) break;
    if (++reads > fileSize + 1) abort();  // every record consumes a byte
  }
  fcb->operation = recfile::OpRead;
  if (max > 0 && KOVFile(fcb) != 204) abort();  // the end stays the end
  fcb->operation = recfile::OpClose;
  if (KOVFile(fcb) != 0) abort();
  lowFree(cell);
  lowFree(area);
  lowFree(fcb);
  return 0;
}
