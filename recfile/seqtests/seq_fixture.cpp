// Fixtures for the seqfile tests (see seq_fixture.h).
#include "seq_fixture.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common/bytes.h"
#include "lowmem.h"

namespace seqfixture {

Folder::Folder(std::string assocLines) {
  static std::atomic<int> counter{0};
  path_ = (std::filesystem::temp_directory_path() /
           ("seqfile-" + std::to_string(getpid()) + "-" + std::to_string(counter++)))
              .string();
  std::filesystem::create_directories(path_);
  // Each search restarts at the front of the text, so the loop ends only because path_ itself does
  // not contain $DIR.
  for (size_t at; (at = assocLines.find("$DIR")) != std::string::npos;) assocLines.replace(at, 4, path_);
  writeBytes(file("assoc.raf"), assocLines);
  // AssocLoadControlBlock looks at KOVRAF on every open, so the Folder built last serves all later
  // opens; the destructor leaves the variable set.
  setenv("KOVRAF", file("assoc.raf").c_str(), 1);
}

Folder::~Folder() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void writeBytes(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// A file that cannot be opened gives an empty string, just as an empty file does; exists() tells
// them apart.
std::string readBytes(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

// "abc" becomes 03 00 61 62 63. The length wraps at 16 bits, so 65536 bytes would get a length
// word of 0.
std::string varyingRecord(const std::string& bytes) {
  char word[2];
  kov::writeLe16(word, uint16_t(bytes.size()));
  return std::string(word, 2) + bytes;
}

Block::Block(const std::string& fileId, const char* openFlag, const char* member) {
  fcb = static_cast<recfile::FileControlBlock*>(lowAlloc(sizeof(recfile::FileControlBlock)));
  record = static_cast<uint8_t*>(lowAlloc(kAreaSize));
  cell = static_cast<uint8_t*>(lowAlloc(4));
  fcb->recordArea = lowAddress(record);
  fcb->positionBlock = lowAddress(cell);
  std::snprintf(fcb->filename, sizeof fcb->filename, "%s", fileId.c_str());
  setOpenFlag(openFlag);
  // A name that fills the field is stored without a NUL; snprintf would drop its last character.
  std::memcpy(fcb->memberName, member, strnlen(member, sizeof fcb->memberName));
}

Block::~Block() {
  lowFree(fcb);
  lowFree(record);
  lowFree(cell);
}

void Block::setRecord(const std::string& bytes) {
  std::memcpy(record, bytes.data(), bytes.size() < kAreaSize ? bytes.size() : kAreaSize);
  // KOVFile passes recordSize as the write length, and it keeps the full size even when the copy
  // stops at kAreaSize.
  fcb->recordSize = int32_t(bytes.size());
}

uint32_t Block::handle() const { return kov::readLe32(cell); }

void Block::setOpenFlag(const char* flag) {
  // Without this, "READ" written over "APPEND" would leave the final D behind its NUL.
  std::memset(fcb->openFlag, 0, sizeof fcb->openFlag);
  std::snprintf(fcb->openFlag, sizeof fcb->openFlag, "%s", flag);
}

}  // namespace seqfixture
