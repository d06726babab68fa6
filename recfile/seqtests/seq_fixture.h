// Fixtures for the seqfile tests: temporary folders with an association
// file, file contents as bytes, and control blocks whose record area and
// stream cell lie in low memory as the image's do.
#pragma once
#include <cstdint>
#include <string>

#include "recfile/fcb.h"

namespace seqfixture {

// A folder under the temp directory, unique per process and instance,
// removed with its contents. KOVRAF names its association file, holding
// the given lines with $DIR standing for the folder.
class Folder {
 public:
  explicit Folder(std::string assocLines = "");
  ~Folder();
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void writeBytes(const std::string& path, const std::string& bytes);
std::string readBytes(const std::string& path);
bool exists(const std::string& path);

// A V or U record as stored: the little-endian length word and the bytes.
std::string varyingRecord(const std::string& bytes);

// A control block with its record area (kAreaSize bytes) and 4-byte stream
// cell in low memory, all freed on destruction.
struct Block {
  recfile::FileControlBlock* fcb;
  uint8_t* record;
  uint8_t* cell;
  static constexpr size_t kAreaSize = 70000;

  Block(const std::string& fileId, const char* openFlag, const char* member = "");
  ~Block();
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  // Sets the operation and calls KOVFile (seq_fixture_call.cpp, for the
  // programs that link libseqfile.so).
  int call(int operation);
  // Copies bytes into the record area and sets recordSize to their length.
  void setRecord(const std::string& bytes);
  std::string recordBytes(size_t n) const { return std::string(reinterpret_cast<char*>(record), n); }
  uint32_t handle() const;
  void setOpenFlag(const char* flag);
};

}  // namespace seqfixture
