// fuzz_seqfile_member: the sequential reader on members of a partitioned
// file. The input's first byte picks the record format (F, V or U) and
// whether the member folder is named with a trailing '/', '\' or neither;
// the next two the maxRecordSize; the next byte the member name's length,
// then the name's bytes, then the member's bytes.
//
// The open must succeed exactly when the name is a member name (up to 8
// characters: a letter or @ # $ first, then those, digits or 0xC0) and the
// member exists, and must answer 220 for any other name. An empty name
// passes the rule and names the folder itself, which no read may open. The reads then
// keep the sequential rules: 0, 204 or 209, no byte past maxRecordSize, a
// record length within it, the end reached in at most one read per byte,
// and the end stays the end.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "lowmem.h"
#include "recfile/seqfile.h"

#include "fuzz_input.h"

using fuzzin::fail;

using recfile::FileControlBlock;

namespace {

constexpr size_t kCanary = 32;

struct Setup {
  std::string folder = "/tmp/fuzz-seqmember-" + std::to_string(getpid());
  std::string assoc = folder + ".raf";
  Setup() {
    std::filesystem::create_directories(folder);
    FILE* f = std::fopen(assoc.c_str(), "w");
    if (!f) abort();
    const char* tails[] = {"", "/", "\\"};
    for (const char* recfm : {"F", "V", "U"})
      for (int t = 0; t < 3; ++t)
        std::fprintf(f, "ASSOCIATE FILEID=PD%s%d FILETYPE=PDS RECFM=%s SYSNAME=%s%s LRECL=1\n", recfm, t, recfm,
                     folder.c_str(), tails[t]);
    std::fclose(f);
    setenv("KOVRAF", assoc.c_str(), 1);
  }
  ~Setup() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    unlink(assoc.c_str());
  }
};

bool memberName(const std::string& name) {
  if (name.size() > 8) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    bool ok = (c >= 'A' && c <= 'Z') || c == '@' || c == '#' || c == '$';
    if (i > 0) ok = ok || (c >= '0' && c <= '9') || c == 0xC0;
    if (!ok) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  static Setup setup;
  if (size < 4) return 0;
  const char* formats[] = {"F", "V", "U"};
  int tail = (input[0] >> 2) % 3;
  std::string id = std::string("PD") + formats[(input[0] & 3) % 3] + char('0' + tail);
  int32_t max = int32_t(input[1] | (input[2] << 8)) % 400 + 1;
  size_t nameLength = input[3] % 10;
  if (size < 4 + nameLength) return 0;
  std::string name(reinterpret_cast<const char*>(input + 4), nameLength);
  const uint8_t* member = input + 4 + nameLength;
  const size_t memberSize = size - 4 - nameLength;
  std::string named = name.substr(0, name.find('\0'));
  bool ruleOk = memberName(named);
  // The field holds eight bytes: a ninth character cannot be named.
  bool valid = ruleOk && !named.empty() && name.size() <= 8;
  std::string path = setup.folder + (tail == 2 ? "\\" : "/") + name;
  if (valid) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(member, 1, memberSize, f);
    std::fclose(f);
  }

  auto* fcb = static_cast<FileControlBlock*>(lowAlloc(sizeof(FileControlBlock)));
  std::memset(fcb, 0, sizeof *fcb);
  size_t areaSize = size_t(max) + kCanary;
  auto* area = static_cast<uint8_t*>(lowAlloc(areaSize));
  auto* cell = static_cast<uint8_t*>(lowAlloc(4));
  fcb->recordArea = lowAddress(area);
  fcb->positionBlock = lowAddress(cell);
  std::strcpy(fcb->filename, id.c_str());
  std::strcpy(fcb->openFlag, "READ");
  std::memcpy(fcb->memberName, name.data(), std::min<size_t>(name.size(), sizeof fcb->memberName));
  fcb->operation = recfile::OpOpen;
  int rc = KOVFile(fcb);
  if (!ruleOk && name.size() <= 8 && rc != 220) fail("a bad member name was not refused with 220");
  if (ruleOk && !valid && (rc == 0 || rc == 220)) fail("a member that is not there opened or broke the rule");
  if (valid && rc != 0) fail("an existing member did not open");
  if (rc == 0) {
    fcb->maxRecordSize = max;
    size_t reads = 0;
    for (;;) {
      std::memset(area, 0xA5, areaSize);
      fcb->operation = recfile::OpRead;
      rc = KOVFile(fcb);
      if (rc != 0 && rc != 204 && rc != 209) fail("read answered another code");
      for (size_t i = areaSize - kCanary; i < areaSize; ++i)
        if (area[i] != 0xA5) fail("read wrote past maxRecordSize");
      if (rc == 0 && (fcb->recordSize < 1 || fcb->recordSize > max)) fail("record length outside 1..max");
      if (rc != 0) break;
      if (++reads > memberSize + 1) fail("reads did not come to the end");
    }
    fcb->operation = recfile::OpRead;
    if (rc == 204 && KOVFile(fcb) != 204) fail("the end did not stay the end");
    fcb->operation = recfile::OpClose;
    if (KOVFile(fcb) != 0) fail("close");
  }
  if (valid) unlink(path.c_str());
  lowFree(cell);
  lowFree(area);
  lowFree(fcb);
  return 0;
}
