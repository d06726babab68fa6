// fuzz_vaultlocal_records: the single-user library's record reader on a
// damaged repository file. The input's first byte picks the checks, the
// second the first record's place; the rest is the file.
//
// The reader walks the records from there: every size step answers a
// failure code or a size of at least 24 with the file's 24 header bytes in
// the caller's area; the data step then answers at most the bytes asked
// for, and they are the file's bytes behind the header; afterwards nothing
// is pending (a further data step answers "past the end"), and a failed
// size step leaves nothing pending either. An insert at the end of data
// the damaged header names never writes into the 256-byte file header
// except its end-of-data word, and answers a position of at least 256.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "exports.h"
#include "scripted_server.h"
#include "vault/repofile.h"
#include "vault/results.h"

using namespace vault;
using fuzzin::fail;
using fuzzin::Guarded;

namespace {

std::string path;

// The file header as it stands (an insert may have made the file large and
// sparse: only the header is read back).
std::string headerBytes() {
  std::string s(kFileHeaderSize, '\0');
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) fail("reopen");
  s.resize(fread(s.data(), 1, s.size(), f));
  fclose(f);
  return s;
}

void expectNothingPending(int32_t h) {
  char b[8];
  if (operationFileReadRecordData(h, b, sizeof b, 0) != kPastEnd) fail("a record read was left pending");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  path = "/tmp/fuzz-vaultlocal-" + std::to_string(getpid()) + ".dat";
  atexit([] { unlink(path.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint8_t checks = data[0];
  uint32_t first = data[1] & 0x80 ? data[1] & 0x7F : kFileHeaderSize + (data[1] & 0x7F);
  std::string file(reinterpret_cast<const char*>(data + 2), size - 2);
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(file.data(), 1, file.size(), f);
  fclose(f);
  int32_t h = operationFileOpen(path.c_str(), 2);
  if (h < 0) fail("open");

  uint32_t at = first;
  for (int step = 0; step < 32; ++step) {
    Guarded header(kRecordHeaderSize);
    bool wide = checks & 1;
    int32_t rc = wide ? operation16GbFileReadRecordSize(h, 0, at, 0, header.data())
                      : operationFileReadRecordSize(h, at, 0, header.data());
    header.check();
    if (rc < 0 || at == 0) {
      // Position 0 is "nothing pending": no record can start there.
      expectNothingPending(h);
      break;
    }
    if (rc < int32_t(kRecordHeaderSize)) fail("record size below its header");
    if (uint64_t(at) + kRecordHeaderSize > file.size() ||
        memcmp(header.data(), file.data() + at, kRecordHeaderSize) != 0)
      fail("header bytes are not the file's");
    if (checks & 2) {
      // A second size step abandons the first and answers past the end.
      Guarded again(kRecordHeaderSize);
      if (operationFileReadRecordSize(h, at, 0, again.data()) != kPastEnd) fail("second size step did not refuse");
      expectNothingPending(h);
      break;
    }
    uint32_t want = uint32_t(rc) - kRecordHeaderSize;
    if (want > 65536) want = 65536;
    Guarded body(want + 8);
    int32_t n = operationFileReadRecordData(h, reinterpret_cast<char*>(body.data()), want, 8);
    body.check();
    if (n > int32_t(want)) fail("data step answered more than asked for");
    if (n > 0) {
      uint64_t from = uint64_t(at) + kRecordHeaderSize;
      if (from + uint64_t(n) > file.size() || memcmp(body.data() + 8, file.data() + from, size_t(n)) != 0)
        fail("record bytes are not the file's");
    }
    if (n >= 0) expectNothingPending(h);
    uint32_t recordSize = le32(header.data() + 12);
    if (recordSize < kRecordHeaderSize || uint64_t(at) + recordSize > file.size()) break;
    at += recordSize;
  }

  if (checks & 4) {
    std::string before = headerBytes();
    static const char kRecord[40] = "a record of forty bytes for the insert.";
    int32_t rc = checks & 8 ? operation16GbFileInsert(h, 0, 0, kRecord, sizeof kRecord, 0)
                            : operationFileInsert(h, 0, kRecord, sizeof kRecord, 0);
    std::string after = headerBytes();
    size_t header = std::min<size_t>(before.size(), kEodOffset);
    if (after.size() < header || after.compare(0, header, before, 0, header) != 0)
      fail("an insert wrote into the file header");
    if (rc >= 0 && !(checks & 8) && uint32_t(rc) < kFileHeaderSize) fail("insert answered a place inside the header");
    // A refused insert (no header, inside it, too large) writes nothing.
    if ((rc == kPastEnd || rc == kInsideHeader || rc == kTooLarge) && after != before)
      fail("a refused insert changed the file");
  }
  operationFileClose(h);
  return 0;
}
