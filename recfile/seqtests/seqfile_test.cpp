// seqfile through KOVFile: sequential F, V and U files and partitioned
// members, opened in each mode, written, read to their end, closed and read
// again, with the return code of every call and the fields it leaves.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "recfile/seqfile.h"
#include "seq_fixture.h"

using namespace recfile;
using seqfixture::Block;
using seqfixture::Folder;
using seqfixture::varyingRecord;

namespace {

const char* kAssoc =
    "* files of the seqfile tests\n"
    "ASSOCIATE FILEID=SF FILETYPE=SEQ RECFM=F SYSNAME=$DIR/f.dat LRECL=80\n"
    "ASSOCIATE FILEID=SV FILETYPE=SEQ RECFM=V SYSNAME=$DIR/v.dat LRECL=60\n"
    "ASSOCIATE FILEID=SU FILETYPE=SEQ RECFM=U SYSNAME=$DIR/u.dat LRECL=60\n"
    "ASSOCIATE FILEID=PD FILETYPE=PDS RECFM=V SYSNAME=$DIR/pds LRECL=40\n"
    "ASSOCIATE FILEID=PDSL FILETYPE=PDS RECFM=F SYSNAME=$DIR/pds/ LRECL=40\n"
    "ASSOCIATE FILEID=PDSB FILETYPE=PDS RECFM=F SYSNAME=$DIR/pds\\ LRECL=40\n"
    "ASSOCIATE FILEID=VS FILETYPE=BTRIEVE SYSNAME=$DIR/f.dat LRECL=80\n"
    "ASSOCIATE FILEID=NOFILE FILETYPE=SEQ SYSNAME=$DIR/missing/x.dat LRECL=80\n"
    "ASSOCIATE FILEID=DIR FILETYPE=SEQ SYSNAME=$DIR LRECL=80\n"
    "ASSOCIATE FILEID=NEG FILETYPE=SEQ RECFM=V SYSNAME=$DIR/neg.dat LRECL=-3\n"
    "ASSOCIATE FILEID=ZERO FILETYPE=SEQ SYSNAME=$DIR/zero.dat\n"
    "ASSOCIATE FILEID=BIGV FILETYPE=SEQ RECFM=V SYSNAME=$DIR/bigv.dat LRECL=70000\n"
    "ASSOCIATE FILEID=FULL FILETYPE=SEQ RECFM=F SYSNAME=/dev/full LRECL=100\n";

// The folder of the tests: the association file, an F file of 200 bytes, a
// member directory with the member MEM1, and empty files for the others.
struct Env : Folder {
  Env() : Folder(kAssoc) {
    seqfixture::writeBytes(file("f.dat"), std::string(200, 'f'));
    std::filesystem::create_directories(file("pds"));
    seqfixture::writeBytes(file("pds/MEM1"), varyingRecord("member"));
    for (const char* name : {"v.dat", "u.dat", "neg.dat", "zero.dat", "bigv.dat"}) seqfixture::writeBytes(file(name), "");
  }
};

std::string records(const std::vector<std::string>& list, bool withLength) {
  std::string out;
  for (const auto& r : list) out += withLength ? varyingRecord(r) : r;
  return out;
}

bool allBytes(const uint8_t* p, size_t n, uint8_t v) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != v) return false;
  return true;
}

}  // namespace

TEST(SeqOpen, ModesTypesAndFailures) {
  struct Case {
    const char* id;
    const char* flag;
    const char* member;
    int rc;
  };
  const Case cases[] = {
      {"SF", "READ", "", 0},
      {"SF", "WRITE", "", 0},
      {"SF", "APPEND", "", 0},
      {"SV", "READ", "", 0},
      {"SF", "R/W", "", 216},
      {"SF", "READX", "", 216},   // whole texts compare
      {"SF", "read", "", 216},
      {"SF", "", "", 216},
      {"NOFILE", "READ", "", 202},
      {"NOFILE", "WRITE", "", 202},
      {"DIR", "READ", "", 202},  // a directory holds no records
      {"VS", "READ", "", 201},   // not a sequential file type
      {"NONE", "READ", "", 206},
      {"PD", "READ", "MEM1", 0},
      {"PD", "WRITE", "NEW", 0},
      {"PD", "READ", "NEW", 202},
      {"PD", "APPEND", "MEM1", 216},
      {"PD", "R/W", "MEM1", 216},
      {"PD", "READ", "mem1", 220},
      {"PD", "READ", "", 202},  // no member: the directory itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.flag + " " + c.member);
    Env env;
    Block b(c.id, c.flag, c.member);
    b.fcb->returncode = 77;
    std::memcpy(b.cell, "\x11\x22\x33\x44", 4);
    int rc = b.call(OpOpen);
    EXPECT_EQ(rc, c.rc);
    // The type guard leaves returncode as the open step set it.
    EXPECT_EQ(b.fcb->returncode, c.rc == 201 ? 0 : c.rc);
    if (c.rc == 0) {
      EXPECT_NE(b.handle(), 0u);
      EXPECT_EQ(b.call(OpClose), 0);
    } else if (c.rc == 202) {
      EXPECT_EQ(b.handle(), 0u);  // a failed stream open leaves no handle
    }
  }
}

TEST(SeqOpen, StreamPositionAndTruncation) {
  Env env;
  {
    Block b("SF", "APPEND");
    ASSERT_EQ(b.call(OpOpen), 0);
    EXPECT_EQ(b.fcb->streamPosition, 200);  // appending starts at the end
    EXPECT_EQ(b.call(OpClose), 0);
  }
  EXPECT_EQ(seqfixture::readBytes(env.file("f.dat")).size(), 200u);
  {
    Block b("SF", "READ");
    b.fcb->streamPosition = 99;
    ASSERT_EQ(b.call(OpOpen), 0);
    EXPECT_EQ(b.fcb->streamPosition, 0);
    EXPECT_EQ(b.call(OpClose), 0);
  }
  {
    Block b("SF", "WRITE");
    ASSERT_EQ(b.call(OpOpen), 0);
    EXPECT_EQ(b.call(OpClose), 0);
  }
  EXPECT_EQ(seqfixture::readBytes(env.file("f.dat")), "");
}

TEST(SeqOpen, NullCellAnswers215WithReturncodeFromOpenStep) {
  Env env;
  Block b("SF", "READ");
  b.fcb->positionBlock = 0;
  b.fcb->returncode = 77;
  EXPECT_EQ(b.call(OpOpen), 215);
  EXPECT_EQ(b.fcb->returncode, 0);
}

// Reads a prepared file to its end: each step's code, the bytes in the
// area (the rest of maxRecordSize zero, the byte past it untouched),
// recordSize and streamPosition (-1: not checked).
TEST(SeqRead, RecordsLengthsAndEnds) {
  struct Step {
    int rc;
    std::string bytes;
    int recordSize;
    int streamPosition;
  };
  struct Case {
    const char* name;
    const char* id;
    const char* file;
    std::string content;
    std::vector<Step> steps;
  };
  const std::string x100(100, 'x');
  const std::string f200 = std::string(80, 'a') + std::string(80, 'b') + std::string(40, 'c');
  const Case cases[] = {
      {"V records of 3, 0 and 5 bytes: the empty one fails and ends the file",
       "SV",
       "v.dat",
       records({"abc", "", "defgh"}, true),
       {{0, "abc", 3, 5}, {209, "", 3, 14}, {204, "", 3, 14}}},
      {"V record longer than maxRecordSize is cut, the next read starts after it",
       "SV",
       "v.dat",
       records({x100, "next"}, true),
       {{0, x100.substr(0, 60), 60, 102}, {0, "next", 4, 108}, {204, "", 4, 108}}},
      {"U records read as V",
       "SU",
       "u.dat",
       records({"one", "three"}, true),
       {{0, "one", 3, 5}, {0, "three", 5, 12}, {204, "", 5, 12}}},
      {"V truncated length word",
       "SV",
       "v.dat",
       records({"ab"}, true) + "\x05",
       {{0, "ab", 2, 4}, {204, "", 2, 4}}},
      {"V record cut by the end of the file keeps its bytes",
       "SV",
       "v.dat",
       records({"ab"}, true) + std::string("\x0a\x00xyz", 5),
       {{0, "ab", 2, 4}, {204, "xyz", 3, 4}}},
      {"F file of 200 bytes in pieces of 80",
       "SF",
       "f.dat",
       f200,
       {{0, f200.substr(0, 80), 80, 0}, {0, f200.substr(80, 80), 80, 0}, {204, f200.substr(160), 40, 0}}},
      {"F file of exactly two pieces",
       "SF",
       "f.dat",
       f200.substr(0, 160),
       {{0, f200.substr(0, 80), 80, 0}, {0, f200.substr(80, 80), 80, 0}, {204, "", 80, 0}}},
      {"empty V file", "SV", "v.dat", "", {{204, "", -1, 0}, {204, "", -1, 0}}},
      {"empty F file", "SF", "f.dat", "", {{204, "", -1, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Env env;
    seqfixture::writeBytes(env.file(c.file), c.content);
    Block b(c.id, "READ");
    ASSERT_EQ(b.call(OpOpen), 0);
    const size_t max = size_t(b.fcb->maxRecordSize);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      SCOPED_TRACE("read " + std::to_string(i + 1));
      std::memset(b.record, 0xEE, Block::kAreaSize);
      EXPECT_EQ(b.call(OpRead), s.rc);
      EXPECT_EQ(b.fcb->returncode, s.rc);
      EXPECT_EQ(b.recordBytes(s.bytes.size()), s.bytes);
      EXPECT_TRUE(allBytes(b.record + s.bytes.size(), max - s.bytes.size(), 0));
      EXPECT_EQ(b.record[max], 0xEE);
      if (s.recordSize >= 0) {
        EXPECT_EQ(b.fcb->recordSize, s.recordSize);
      }
      if (s.streamPosition >= 0) {
        EXPECT_EQ(b.fcb->streamPosition, s.streamPosition);
      }
    }
    EXPECT_EQ(b.call(OpClose), 0);
  }
}

// Records written through KOVFile give the stored bytes of their format and
// read back the same after close and reopen; appending adds after them.
TEST(SeqWrite, WrittenThenReadBackAfterReopen) {
  struct Case {
    const char* id;
    const char* member;
    const char* path;  // under the folder
    bool withLength;
    std::vector<std::string> written;
  };
  const std::string full80(80, 'F');
  const Case cases[] = {
      {"SF", "", "f.dat", false, {full80, std::string(80, 'G'), std::string(80, 'H')}},
      {"SV", "", "v.dat", true, {"a", std::string(60, 'v'), "middle", "z"}},
      {"SU", "", "u.dat", true, {"u1", "u22", std::string(59, 'u')}},
      {"PD", "MEMB", "pds/MEMB", true, {"first", std::string(40, 'p'), "last"}},
      {"PDSL", "$X", "pds/$X", false, {std::string(40, 'q'), std::string(40, 'r')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Env env;
    {
      Block b(c.id, "WRITE", c.member);
      ASSERT_EQ(b.call(OpOpen), 0);
      int32_t position = 0;
      for (const auto& r : c.written) {
        b.setRecord(r);
        ASSERT_EQ(b.call(OpWrite), 0);
        EXPECT_EQ(b.fcb->returncode, 0);
        // The area is cleared over maxRecordSize after the write.
        EXPECT_TRUE(allBytes(b.record, size_t(b.fcb->maxRecordSize), 0));
        if (c.withLength) position += int32_t(r.size()) + 2;
        EXPECT_EQ(b.fcb->streamPosition, position);
      }
      ASSERT_EQ(b.call(OpClose), 0);
      EXPECT_EQ(b.handle(), 0u);
    }
    EXPECT_EQ(seqfixture::readBytes(env.file(c.path)), records(c.written, c.withLength));

    std::vector<std::string> all = c.written;
    if (c.member[0] == 0) {
      Block b(c.id, "APPEND");
      ASSERT_EQ(b.call(OpOpen), 0);
      EXPECT_EQ(b.fcb->streamPosition, int32_t(records(c.written, c.withLength).size()));
      std::string more = c.withLength ? "appended" : full80;
      b.setRecord(more);
      ASSERT_EQ(b.call(OpWrite), 0);
      ASSERT_EQ(b.call(OpClose), 0);
      all.push_back(more);
    }

    Block b(c.id, "READ", c.member);
    ASSERT_EQ(b.call(OpOpen), 0);
    for (const auto& r : all) {
      ASSERT_EQ(b.call(OpRead), 0);
      EXPECT_EQ(b.fcb->recordSize, int32_t(r.size()));
      EXPECT_EQ(b.recordBytes(r.size()), r);
    }
    EXPECT_EQ(b.call(OpRead), 204);
    EXPECT_EQ(b.call(OpClose), 0);
  }
}

TEST(SeqWrite, FixedRecordsAreNotPadded) {
  Env env;
  {
    Block b("SF", "WRITE");
    ASSERT_EQ(b.call(OpOpen), 0);
    b.setRecord(std::string(80, 'a'));
    ASSERT_EQ(b.call(OpWrite), 0);
    b.setRecord("short");
    ASSERT_EQ(b.call(OpWrite), 0);
    EXPECT_EQ(b.fcb->streamPosition, 0);  // kept for V and U records only
    ASSERT_EQ(b.call(OpClose), 0);
  }
  EXPECT_EQ(seqfixture::readBytes(env.file("f.dat")), std::string(80, 'a') + "short");
}

// Lengths that cannot be written: 208 before any byte reaches the file, and
// the record area as the caller left it.
TEST(SeqWrite, WrongLengths) {
  struct Case {
    const char* name;
    const char* id;
    int32_t length;
    int rc;
    size_t fileSize;
  };
  const Case cases[] = {
      {"longer than maxRecordSize", "SF", 81, 208, 0},
      {"exactly maxRecordSize", "SF", 80, 0, 80},
      {"empty record", "SF", 0, 208, 0},
      {"empty V record", "SV", 0, 208, 0},
      {"negative length", "SV", -1, 208, 0},
      {"V record beyond its 16-bit length word", "BIGV", 65536, 208, 0},
      {"largest V record", "BIGV", 65535, 0, 65537},
      {"negative maxRecordSize", "NEG", -5, 208, 0},
      {"no maxRecordSize", "ZERO", 1, 208, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Env env;
    Block b(c.id, "WRITE");
    ASSERT_EQ(b.call(OpOpen), 0);
    std::memset(b.record, 'w', Block::kAreaSize);
    b.fcb->recordSize = c.length;
    EXPECT_EQ(b.call(OpWrite), c.rc);
    EXPECT_EQ(b.fcb->returncode, c.rc);
    if (c.rc != 0) {
      EXPECT_TRUE(allBytes(b.record, Block::kAreaSize, 'w'));
    }
    ASSERT_EQ(b.call(OpClose), 0);
    std::string file = std::string(c.id) == "SF"     ? "f.dat"
                       : std::string(c.id) == "SV"   ? "v.dat"
                       : std::string(c.id) == "BIGV" ? "bigv.dat"
                       : std::string(c.id) == "NEG"  ? "neg.dat"
                                                     : "zero.dat";
    EXPECT_EQ(seqfixture::readBytes(env.file(file)).size(), c.fileSize);
  }
}

TEST(SeqRead, UnusableMaxRecordSizeLeavesTheArea) {
  for (const char* id : {"NEG", "ZERO"}) {
    SCOPED_TRACE(id);
    Env env;
    seqfixture::writeBytes(env.file(std::string(id) == "NEG" ? "neg.dat" : "zero.dat"), records({"abc"}, true));
    Block b(id, "READ");
    ASSERT_EQ(b.call(OpOpen), 0);
    std::memset(b.record, 'r', 64);
    EXPECT_EQ(b.call(OpRead), 209);
    EXPECT_EQ(b.fcb->returncode, 209);
    EXPECT_TRUE(allBytes(b.record, 64, 'r'));
    EXPECT_EQ(b.call(OpClose), 0);
  }
}

TEST(SeqModes, ReadsAndWritesAgainstTheOpenMode) {
  Env env;
  seqfixture::writeBytes(env.file("v.dat"), records({"keep"}, true));
  {
    Block b("SV", "WRITE");
    ASSERT_EQ(b.call(OpOpen), 0);
    b.fcb->returncode = 77;
    EXPECT_EQ(b.call(OpRead), 201);
    EXPECT_EQ(b.fcb->returncode, 201);
    ASSERT_EQ(b.call(OpClose), 0);
  }
  seqfixture::writeBytes(env.file("v.dat"), records({"keep"}, true));
  {
    Block b("SV", "READ");
    ASSERT_EQ(b.call(OpOpen), 0);
    b.setRecord("new");
    EXPECT_EQ(b.call(OpWrite), 201);
    EXPECT_EQ(b.fcb->returncode, 201);
    ASSERT_EQ(b.call(OpClose), 0);
  }
  {
    // An appending stream cannot be read: 209, and the stream at the end.
    Block b("SV", "APPEND");
    ASSERT_EQ(b.call(OpOpen), 0);
    EXPECT_EQ(b.call(OpRead), 209);
    EXPECT_EQ(b.fcb->streamPosition, 6);
    ASSERT_EQ(b.call(OpClose), 0);
  }
  EXPECT_EQ(seqfixture::readBytes(env.file("v.dat")), records({"keep"}, true));

  // The exports take native areas and lengths of their own.
  Block b("SV", "APPEND");
  ASSERT_EQ(QsamOpen(b.fcb), 0);
  char area[60] = "direct";
  EXPECT_EQ(QsamWrite(b.fcb, area, 6), 0);
  EXPECT_EQ(area[0], 0);
  EXPECT_EQ(QsamClose(b.fcb), 0);
  EXPECT_EQ(seqfixture::readBytes(env.file("v.dat")), records({"keep", "direct"}, true));
}

TEST(SeqGuards, TypeCellAndOperation) {
  Env env;
  Block b("SF", "READ");
  ASSERT_EQ(b.call(OpOpen), 0);

  struct Case {
    const char* name;
    int operation;
    int rc;
  };
  const Case others[] = {{"0", 0, 201},  {"read next", OpReadNext, 201}, {"read previous", OpReadPrevious, 201},
                         {"update", OpUpdate, 201}, {"delete", OpDelete, 201}, {"start", OpStartBrowse, 201},
                         {"start exactly", OpStartBrowseExactly, 201}, {"end browse", OpEndBrowse, 201},
                         {"12", 12, 201}, {"-1", -1, 201}};
  for (const Case& c : others) {
    SCOPED_TRACE(c.name);
    b.fcb->returncode = 77;
    EXPECT_EQ(b.call(c.operation), c.rc);
    EXPECT_EQ(b.fcb->returncode, 77);
  }

  // A control block that does not name a sequential file type.
  std::memcpy(b.fcb->filetype, "VSAM\0\0\0\0", 9);
  for (int op : {int(OpRead), int(OpWrite)}) {
    b.fcb->returncode = 77;
    b.fcb->recordSize = 1;
    EXPECT_EQ(b.call(op), 201);
    EXPECT_EQ(b.fcb->returncode, 77);
  }
  std::memcpy(b.fcb->filetype, "SEQ\0\0\0\0\0", 9);

  // No cell.
  uint32_t cell = b.fcb->positionBlock;
  b.fcb->positionBlock = 0;
  for (int op : {int(OpRead), int(OpWrite), int(OpClose)}) {
    b.fcb->returncode = 77;
    EXPECT_EQ(b.call(op), 215);
    EXPECT_EQ(b.fcb->returncode, 77);
  }
  b.fcb->positionBlock = cell;
  EXPECT_EQ(b.call(OpRead), 0);
  EXPECT_EQ(b.call(OpClose), 0);
  EXPECT_EQ(KOVFile(nullptr), 201);
}

// Close clears the cell: a second close, a read or write after close, or a
// handle kept from before answer codes instead of reaching a freed stream.
TEST(SeqClose, ClosedAndStaleHandles) {
  Env env;
  Block b("SF", "READ");
  ASSERT_EQ(b.call(OpOpen), 0);
  uint32_t old = b.handle();
  ASSERT_EQ(b.call(OpClose), 0);
  EXPECT_EQ(b.handle(), 0u);
  EXPECT_EQ(b.call(OpClose), 205);
  EXPECT_EQ(b.fcb->returncode, 205);
  b.fcb->returncode = 77;
  EXPECT_EQ(b.call(OpRead), 215);
  EXPECT_EQ(b.fcb->returncode, 77);

  // A new open may take the same slot; the old handle stays dead.
  Block other("SF", "WRITE");
  ASSERT_EQ(other.call(OpOpen), 0);
  EXPECT_NE(other.handle(), old);
  for (uint32_t h : {old, 0xDEADBEEFu, 0x00010000u}) {
    std::memcpy(b.cell, &h, 4);
    b.setRecord("x");
    EXPECT_EQ(b.call(OpWrite), 215);
    EXPECT_EQ(b.call(OpRead), 215);
  }
  std::memcpy(b.cell, "\xEF\xBE\xAD\xDE", 4);
  EXPECT_EQ(b.call(OpClose), 205);
  EXPECT_EQ(other.call(OpClose), 0);
}

// A full device: a record that cannot be stored answers 208, and records
// still buffered when the stream closes make the close answer 205.
TEST(SeqWrite, DiskFull) {
  if (!seqfixture::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  Env env;
  {
    Block b("FULL", "WRITE");
    ASSERT_EQ(b.call(OpOpen), 0);
    int rc = 0;
    for (int i = 0; i < 1000 && rc == 0; ++i) {
      b.setRecord(std::string(100, 'd'));
      rc = b.call(OpWrite);
    }
    EXPECT_EQ(rc, 208);
    EXPECT_EQ(b.fcb->returncode, 208);
    EXPECT_TRUE(allBytes(b.record, 100, 0));
    b.call(OpClose);
    EXPECT_EQ(b.handle(), 0u);
  }
  Block b("FULL", "WRITE");
  ASSERT_EQ(b.call(OpOpen), 0);
  b.setRecord("buffered");
  EXPECT_EQ(b.call(OpWrite), 0);
  EXPECT_EQ(b.call(OpClose), 205);
  EXPECT_EQ(b.fcb->returncode, 205);
  EXPECT_EQ(b.handle(), 0u);
}

// streamPosition is 32-bit: V and U files never move it past 2^31 - 1.
TEST(SeqPositions, ThirtyTwoBitLimit) {
  Env env;
  constexpr int32_t kTop = std::numeric_limits<int32_t>::max();
  {
    Block b("SV", "WRITE");
    ASSERT_EQ(b.call(OpOpen), 0);
    b.fcb->streamPosition = kTop - 5;
    b.setRecord("four");
    EXPECT_EQ(b.call(OpWrite), 208);
    EXPECT_EQ(b.fcb->streamPosition, kTop - 5);
    ASSERT_EQ(b.call(OpClose), 0);
    EXPECT_EQ(seqfixture::readBytes(env.file("v.dat")), "");
  }
  seqfixture::writeBytes(env.file("v.dat"), records({"abc", "def"}, true));
  {
    Block b("SV", "READ");
    ASSERT_EQ(b.call(OpOpen), 0);
    b.fcb->streamPosition = kTop - 3;
    EXPECT_EQ(b.call(OpRead), 204);
    EXPECT_EQ(b.fcb->streamPosition, kTop - 3);
    b.fcb->streamPosition = -20;  // repositioning before the start fails
    EXPECT_EQ(b.call(OpRead), 204);
    ASSERT_EQ(b.call(OpClose), 0);
  }
  // The next V record is always looked for at streamPosition + L + 2, also
  // when the caller moved streamPosition.
  seqfixture::writeBytes(env.file("v.dat"), records({"AAA", "BBB", "CCC"}, true));
  {
    Block b("SV", "READ");
    ASSERT_EQ(b.call(OpOpen), 0);
    ASSERT_EQ(b.call(OpRead), 0);
    EXPECT_EQ(b.recordBytes(3), "AAA");
    b.fcb->streamPosition = 0;
    ASSERT_EQ(b.call(OpRead), 0);
    EXPECT_EQ(b.recordBytes(3), "BBB");
    EXPECT_EQ(b.fcb->streamPosition, 5);
    ASSERT_EQ(b.call(OpRead), 0);
    EXPECT_EQ(b.recordBytes(3), "BBB");
    ASSERT_EQ(b.call(OpClose), 0);
  }
  // A file beyond 2 GiB (sparse): a V file cannot be appended to, an F file
  // can, its streamPosition saturating.
  std::error_code ec;
  std::filesystem::resize_file(env.file("v.dat"), uint64_t(kTop) + 10, ec);
  if (ec) GTEST_SKIP() << "no sparse file: " << ec.message();
  std::filesystem::resize_file(env.file("f.dat"), uint64_t(kTop) + 10, ec);
  {
    Block b("SV", "APPEND");
    EXPECT_EQ(b.call(OpOpen), 202);
    EXPECT_EQ(b.handle(), 0u);
  }
  {
    Block b("SF", "APPEND");
    ASSERT_EQ(b.call(OpOpen), 0);
    EXPECT_EQ(b.fcb->streamPosition, kTop);
    b.setRecord("tail");
    EXPECT_EQ(b.call(OpWrite), 0);
    EXPECT_EQ(b.call(OpClose), 0);
  }
  EXPECT_EQ(std::filesystem::file_size(env.file("f.dat")), uint64_t(kTop) + 14);
}

// The member-name rule holds before any file is touched; a member is the
// file of its name in the member directory.
TEST(SeqMember, NameRuleAndPath) {
  struct Case {
    const char* id;
    const char* member;
    int rc;
    const char* created;  // under the folder, when the open succeeds
  };
  const Case cases[] = {
      {"PD", "A1234567", 0, "pds/A1234567"},
      {"PD", "$X", 0, "pds/$X"},
      {"PD", "@#$9", 0, "pds/@#$9"},
      {"PDSL", "ABCDEFGH", 0, "pds/ABCDEFGH"},  // eight characters, no NUL
      {"PDSB", "BACK", 0, "pds\\BACK"},         // a trailing backslash ends the directory too
      {"PD", "a123", 220, nullptr},
      {"PD", "1ABC", 220, nullptr},
      {"PD", "A.B", 220, nullptr},
      {"PD", "A/B", 220, nullptr},
      {"PD", "A B", 220, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.member);
    Env env;
    std::filesystem::remove(env.file("pds/MEM1"));
    Block b(c.id, "WRITE", c.member);
    b.fcb->keyLength = 0x4141;  // the byte after an 8-character name
    EXPECT_EQ(b.call(OpOpen), c.rc);
    EXPECT_EQ(b.fcb->returncode, c.rc);
    if (c.created) {
      b.setRecord("m");
      EXPECT_EQ(b.call(OpWrite), 0);
      EXPECT_EQ(b.call(OpClose), 0);
      EXPECT_TRUE(seqfixture::exists(env.file(c.created)));
    } else {
      EXPECT_TRUE(std::filesystem::is_empty(env.file("pds")));
    }
  }
}
