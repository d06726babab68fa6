// Fixtures for the keyedfile tests and the ESDS writer: temporary folders,
// association files, record-manager files, and control blocks whose areas
// lie in low memory as the image's do.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "recfile/fcb.h"

namespace fixture {

// A folder under the temp directory, unique per process and instance,
// removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void writeFile(const std::string& path, const std::string& text);

struct Key {
  uint16_t position, length;
  bool duplicates;
  bool integer;
};
// Creates a record-manager file; answers its status.
uint16_t createFile(const std::string& path, uint16_t recordLength, const std::vector<Key>& keys);

// A control block with its record area, key area and position block in low
// memory, all freed on destruction.
struct Block {
  recfile::FileControlBlock* fcb;
  uint8_t* record;
  char* key;
  uint8_t* position;
  static constexpr size_t kAreaSize = 4096;

  Block(const std::string& fileId, const char* openFlag = "R/W");
  ~Block();
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  // Sets the operation and calls KOVFile.
  int call(int operation);
  // The key area as text, and setters for it.
  std::string keyText() const { return key; }
  void setKey(const std::string& text);
  void setKeyBytes(const std::string& bytes);
  void setRecord(const std::string& bytes);
  std::string recordBytes(size_t n) const { return std::string(reinterpret_cast<char*>(record), n); }
};

}  // namespace fixture
