// Fixtures for the keyedfile tests (see keyed_fixture.h).
#include "keyed_fixture.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "btrcalls.h"
#include "common/bytes.h"
#include "lowmem.h"
#include "recfile/keyedfile.h"

namespace fixture {

TempDir::TempDir() {
  // The pid separates test processes running at once, the counter separates folders within one
  // process.
  static std::atomic<int> counter{0};
  path_ = (std::filesystem::temp_directory_path() /
           ("recfile-" + std::to_string(getpid()) + "-" + std::to_string(counter++)))
              .string();
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void writeFile(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// Builds the create buffer: the file's own spec fills the first slot, so key i goes to SpecSize *
// (i + 1). The keys must fit in StatBufferSize. Returns the status of the create call.
uint16_t createFile(const std::string& path, uint16_t recordLength, const std::vector<Key>& keys) {
  uint8_t layout[btr::StatBufferSize] = {};
  kov::writeLe16(layout, recordLength);
  kov::writeLe16(layout + 4, uint16_t(keys.size()));
  for (size_t i = 0; i < keys.size(); ++i) {
    uint8_t* ks = layout + btr::SpecSize * (i + 1);
    kov::writeLe16(ks, keys[i].position);
    kov::writeLe16(ks + 2, keys[i].length);
    kov::writeLe16(ks + 4, keys[i].duplicates ? btr::KeyFlagDuplicates : 0);
    ks[10] = keys[i].integer ? btr::KeyTypeInteger : btr::KeyTypeString;
  }
  uint32_t len = sizeof layout;
  std::string p = path;
  return BTRCALL(btr::OpCreate, nullptr, layout, &len, p.data(), uint16_t(p.size() + 1), 0);
}

// The control block refers to its areas by low addresses, so they must come from lowAlloc, not the
// ordinary heap. Overlong names are cut to their fields.
Block::Block(const std::string& fileId, const char* openFlag) {
  fcb = static_cast<recfile::FileControlBlock*>(lowAlloc(sizeof(recfile::FileControlBlock)));
  record = static_cast<uint8_t*>(lowAlloc(kAreaSize));
  key = static_cast<char*>(lowAlloc(256));
  position = static_cast<uint8_t*>(lowAlloc(128));
  fcb->recordArea = lowAddress(record);
  fcb->keyArea = lowAddress(key);
  fcb->positionBlock = lowAddress(position);
  std::snprintf(fcb->filename, sizeof fcb->filename, "%s", fileId.c_str());
  std::snprintf(fcb->openFlag, sizeof fcb->openFlag, "%s", openFlag);
}

// Frees memory only; a test that opened a file has to close it through call first.
Block::~Block() {
  lowFree(fcb);
  lowFree(record);
  lowFree(key);
  lowFree(position);
}

int Block::call(int operation) {
  fcb->operation = int16_t(operation);
  return KOVFile(fcb);
}

// Copies at most 255 bytes after clearing all 256, so a 300-byte text is cut and still ends in a
// zero.
void Block::setKey(const std::string& text) {
  std::memset(key, 0, 256);
  std::memcpy(key, text.data(), text.size() < 255 ? text.size() : 255);
}

void Block::setKeyBytes(const std::string& bytes) { setKey(bytes); }

// Clearing the whole area removes leftovers of a longer earlier record. recordSize is not touched;
// the caller sets it before a write.
void Block::setRecord(const std::string& bytes) {
  std::memset(record, 0, kAreaSize);
  std::memcpy(record, bytes.data(), bytes.size() < kAreaSize ? bytes.size() : kAreaSize);
}

}  // namespace fixture
