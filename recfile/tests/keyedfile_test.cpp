// keyedfile through KOVFile and its exports: KSDS, RRDS and ESDS files on
// the record manager, with their return codes, browsing both ways, the file
// read back after reopening, and the atomic ESDS write.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "btrcalls.h"
#include "common/bytes.h"
#include "keyed_fixture.h"
#include "recfile/keyedfile.h"
#include "recfile/open_step.h"

using namespace recfile;
using fixture::Block;

namespace {

// A folder with an association file naming the given lines; $DIR in a line
// stands for the folder.
struct Setup {
  // Tests declare the fixture ahead of their Blocks, so the folder is removed after those Blocks
  // are destroyed.
  fixture::TempDir dir;
  explicit Setup(std::string lines) {
    // The search starts over after each replacement and ends when no $DIR is left. It relies on
    // the folder's own path not containing $DIR.
    for (size_t at; (at = lines.find("$DIR")) != std::string::npos;) lines.replace(at, 4, dir.path());
    fixture::writeFile(dir.file("assoc.raf"), lines);
    // The final 1 overwrites the value an earlier test left. This has to happen before a Block is
    // opened, because the open looks up the file id through KOVRAF.
    setenv("KOVRAF", dir.file("assoc.raf").c_str(), 1);
  }
};

// KS, KS1, KS9, NEG and ODD share one physical file and differ in the key number, length or type,
// so one createFile serves them. NOFILE names a file that no fixture creates.
const char* kAssoc =
    "* record files of the tests\n"
    "ASSOCIATE FILEID=KS FILETYPE=BTRIEVE VSAMTYPE=KSDS SYSNAME=$DIR/ks.btr LRECL=20\n"
    "ASSOCIATE FILEID=KS1 FILETYPE=BTRIEVE VSAMTYPE=KSDS KEYNUMBER=1 SYSNAME=$DIR/ks.btr LRECL=20\n"
    "ASSOCIATE FILEID=KS9 FILETYPE=BTRIEVE VSAMTYPE=KSDS KEYNUMBER=9 SYSNAME=$DIR/ks.btr LRECL=20\n"
    "ASSOCIATE FILEID=RR FILETYPE=BTRIEVE VSAMTYPE=RRDS SYSNAME=$DIR/rr.btr LRECL=16\n"
    "ASSOCIATE FILEID=ES FILETYPE=BTRIEVE VSAMTYPE=ESDS SYSNAME=$DIR/es.btr LRECL=20\n"
    "ASSOCIATE FILEID=NOFILE FILETYPE=BTRIEVE SYSNAME=$DIR/none.btr LRECL=20\n"
    "ASSOCIATE FILEID=NEG FILETYPE=BTRIEVE SYSNAME=$DIR/ks.btr LRECL=-3\n"
    "ASSOCIATE FILEID=ODD FILETYPE=BTRIEVE VSAMTYPE=XXXX SYSNAME=$DIR/ks.btr LRECL=20\n";

// KSDS: 20-byte records, key 0 the 4 bytes at offset 2 (unique), key 1 the
// first 2 bytes (duplicates).
struct Ksds : Setup {
  Ksds() : Setup(kAssoc) {
    // Key positions count from 1: {3, 4} is the key at offset 2. The record length of 10 is below
    // LRECL=20, which lets a test tell minRecordSize from maxRecordSize. An ASSERT would not
    // compile here, as it returns from its function and this is a constructor.
    EXPECT_EQ(fixture::createFile(dir.file("ks.btr"), 10, {{3, 4, false, false}, {1, 2, true, false}}), 0);
  }
};
struct Rrds : Setup {
  // The key is an integer over the first 4 bytes. Compared as plain bytes, 256 (00 01 00 00) would
  // sort before 7 (07 00 00 00), and the browses expect numeric order.
  Rrds() : Setup(kAssoc) { EXPECT_EQ(fixture::createFile(dir.file("rr.btr"), 4, {{1, 4, false, true}}), 0); }
};
struct Esds : Setup {
  // There are no keys, because records are addressed by position. The fixed 5 bytes cover the
  // prefix: a 4-byte link and a kind byte.
  Esds() : Setup(kAssoc) { EXPECT_EQ(fixture::createFile(dir.file("es.btr"), 5, {}), 0); }
};

std::string ksRecord(const std::string& key, const std::string& data, char group = 'G') {
  // ksRecord("BBBB", "data") gives "G-BBBBdata" and ten dots. The first two bytes are the same for
  // all records of a group, so key 1 has to admit duplicates.
  std::string r = std::string(1, group) + "-" + key + data;
  r.resize(20, '.');
  return r;
}

// Writes a KSDS record through KOVFile with the full record length.
int writeKs(Block& b, const std::string& key, const std::string& data) {
  b.setRecord(ksRecord(key, data));
  b.fcb->recordSize = 20;
  return b.call(OpWrite);
}

// The keys of a browse in one direction until it stops; gives its end code.
std::vector<std::string> browse(Block& b, int op, int& end, size_t keyAt, size_t keyLength) {
  std::vector<std::string> keys;
  // The bound stops a browse that fails to end. In that case end is still 0, and the caller's
  // comparison with 204 fails.
  for (int i = 0; i < 100; ++i) {
    end = b.call(op);
    if (end != 0) break;
    // With keyAt 2 and keyLength 4, six bytes are copied and the first two dropped, which leaves
    // the key.
    keys.push_back(b.recordBytes(keyAt + keyLength).substr(keyAt));
  }
  return keys;
}

bool allZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// Physical records of a file, read directly from the record manager.
std::vector<std::pair<uint32_t, std::string>> physical(const std::string& path) {
  std::vector<std::pair<uint32_t, std::string>> out;
  // A position block of its own, apart from the Block under test, so the file can be inspected
  // while that one is still open.
  uint8_t block[128] = {};
  std::string p = path;
  uint32_t len = 0;
  uint8_t key[256];
  // The file name goes in through the key buffer, with its closing NUL counted in the length. A
  // failed open gives an empty list rather than a test failure.
  if (BTRCALL(btr::OpOpen, block, nullptr, &len, p.data(), uint16_t(p.size() + 1), btr::ModeReadOnly)) return out;
  std::vector<uint8_t> data(4096);
  // Stepping follows the physical order and needs no key, so it also works on the ESDS file.
  for (uint16_t op = btr::OpStepFirst;; op = btr::OpStepNext) {
    // len is the buffer's size going in and the record's length coming out, so without the reset a
    // longer record after a short one would not fit.
    len = uint32_t(data.size());
    if (BTRCALL(op, block, data.data(), &len, key, 255, 0)) break;
    uint8_t cell[4];
    uint32_t four = 4;
    BTRCALL(btr::OpGetPosition, block, cell, &four, key, 255, 0);
    out.push_back({kov::readLe32(cell), std::string(data.begin(), data.begin() + len)});
  }
  BTRCALL(btr::OpClose, block, nullptr, &len, key, 255, 0);
  return out;
}

}  // namespace

TEST(KeyedOpen, SizesKeysAndFailures) {
  Ksds env;
  {
    Block b("KS");
    ASSERT_EQ(b.call(OpOpen), 0);
    EXPECT_EQ(b.fcb->returncode, 0);
    EXPECT_EQ(b.fcb->keyLength, 4);
    EXPECT_EQ(b.fcb->currentKeyLength, 4);
    // The offset counts from 0, while createFile was given position 3, counting from 1.
    EXPECT_EQ(b.fcb->keyOffset, 2);
    EXPECT_EQ(b.fcb->maxRecordSize, 20);
    EXPECT_EQ(b.fcb->minRecordSize, 10) << "the file's own record length";
    EXPECT_EQ(b.call(OpClose), 0);
  }
  {
    Block b("KS1");
    ASSERT_EQ(b.call(OpOpen), 0);
    // KEYNUMBER=1 picks the second key, so length and offset now come from {1, 2} of the same
    // file.
    EXPECT_EQ(b.fcb->keyLength, 2);
    EXPECT_EQ(b.fcb->keyOffset, 0);
    b.call(OpClose);
  }
  {
    Block b("KS9");  // no such key: no keyed read can succeed
    // The open accepts a key number the file lacks and shows it by a key length of 0. The failure
    // is left to the read.
    ASSERT_EQ(b.call(OpOpen), 0);
    EXPECT_EQ(b.fcb->keyLength, 0);
    b.setKey("AAAA");
    EXPECT_NE(b.call(OpRead), 0);
    b.call(OpClose);
  }
  // A flag the open does not accept gives 216. NOFILE has an association line but no file behind
  // it (202), while MISSING has no line at all (206).
  struct Case {
    const char* id;
    const char* flag;
    int rc;
  } cases[] = {{"KS", "APPEND", 0}, {"KS", "WRITE", 0}, {"KS", "UPDATE", 216}, {"KS", "", 216},
               {"NOFILE", "R/W", 202}, {"MISSING", "R/W", 206}};
  for (const Case& c : cases) {
    Block b(c.id, c.flag);
    EXPECT_EQ(b.call(OpOpen), c.rc) << c.id << " " << c.flag;
    EXPECT_EQ(b.fcb->returncode, c.rc);
    if (c.rc == 0) b.call(OpClose);
  }
  Block b("KS");
  EXPECT_EQ(b.call(99), 201);
  EXPECT_EQ(b.fcb->returncode, 201);
  EXPECT_EQ(b.call(OpClose), 205) << "closing what is not open";
  // Without a position block the open is refused, although the same file id opened above.
  b.fcb->positionBlock = 0;
  EXPECT_EQ(b.call(OpOpen), 202);
}

TEST(Ksds, WriteReadBrowseUpdateDeleteAndReopen) {
  Ksds env;
  Block b("KS");
  ASSERT_EQ(b.call(OpOpen), 0);
  // Written out of order, so that the browses below show key order and not the order of writing.
  for (const char* k : {"CCCC", "AAAA", "EEEE", "BBBB"}) ASSERT_EQ(writeKs(b, k, "data"), 0) << k;
  EXPECT_EQ(std::string(b.key, 4), "BBBB") << "the write copies the key into the key area";
  EXPECT_TRUE(allZero(b.record, 20)) << "the record area is cleared after a write";

  // The key area left by the write reads the record back.
  ASSERT_EQ(b.call(OpRead), 0);
  EXPECT_EQ(b.recordBytes(20), ksRecord("BBBB", "data"));
  EXPECT_EQ(b.fcb->recordSize, 20);

  // Duplicate key, too long, not found.
  EXPECT_EQ(writeKs(b, "AAAA", "again"), 203);
  // A refused duplicate clears the record area as a successful write does, unlike the refusal for
  // length that follows.
  EXPECT_TRUE(allZero(b.record, 20));
  b.setRecord(ksRecord("ZZZZ", "long"));
  b.fcb->recordSize = 21;
  EXPECT_EQ(b.call(OpWrite), 208);
  EXPECT_EQ(b.recordBytes(20), ksRecord("ZZZZ", "long")) << "a refused write leaves the area alone";
  b.setKeyBytes("DDDD");
  EXPECT_EQ(b.call(OpRead), 214);
  EXPECT_EQ(b.fcb->returncode, 214);

  // Browse forwards from a key between records, then backwards.
  int end;
  // BZZZ lies between BBBB and CCCC, and the start moves up to the next higher key.
  b.setKeyBytes("BZZZ");
  ASSERT_EQ(b.call(OpStartBrowse), 0);
  // browse is '1' after the start, '2' once records have been read and '0' again after the end of
  // the browse.
  EXPECT_EQ(b.fcb->browse, '1');
  EXPECT_EQ(std::string(b.key, 4), "CCCC") << "the start puts the key found into the key area";
  EXPECT_EQ(browse(b, OpReadNext, end, 2, 4), (std::vector<std::string>{"CCCC", "EEEE"}));
  EXPECT_EQ(end, 204);
  EXPECT_EQ(b.fcb->browse, '2');
  b.setKeyBytes("CCCC");
  ASSERT_EQ(b.call(OpStartBrowse), 0);
  // The first read after a start returns the start record itself in both directions, so CCCC is
  // not skipped.
  EXPECT_EQ(browse(b, OpReadPrevious, end, 2, 4), (std::vector<std::string>{"CCCC", "BBBB", "AAAA"}));
  EXPECT_EQ(end, 204);
  // Past the last key: the last record, then the end.
  b.setKeyBytes("ZZZZ");
  ASSERT_EQ(b.call(OpStartBrowse), 0);
  EXPECT_EQ(browse(b, OpReadNext, end, 2, 4), (std::vector<std::string>{"EEEE"}));
  EXPECT_EQ(end, 204);
  // Exactly at a key, or failing where there is none.
  b.setKeyBytes("BBBB");
  ASSERT_EQ(b.call(OpStartBrowseExactly), 0);
  EXPECT_EQ(browse(b, OpReadNext, end, 2, 4), (std::vector<std::string>{"BBBB", "CCCC", "EEEE"}));
  b.setKeyBytes("BBBC");
  // The plain start would go on from BBBC to CCCC.
  EXPECT_EQ(b.call(OpStartBrowseExactly), 213);
  EXPECT_EQ(b.call(OpEndBrowse), 0);
  EXPECT_EQ(b.fcb->browse, '0');

  // Update the record last read; delete by key.
  b.setKeyBytes("CCCC");
  // The update applies to the record last read, so this read has to come first.
  ASSERT_EQ(b.call(OpRead), 0);
  // Offset 6 is the first byte after the group (0 and 1) and key 0 (2 to 5), so neither key
  // changes.
  std::memcpy(b.record + 6, "NEW!", 4);
  b.fcb->recordSize = 20;
  ASSERT_EQ(b.call(OpUpdate), 0);
  EXPECT_TRUE(allZero(b.record, 20));
  b.setKeyBytes("AAAA");
  // The delete goes by the key area: the record last read was CCCC, and AAAA is the one removed.
  ASSERT_EQ(b.call(OpDelete), 0);
  EXPECT_EQ(b.call(OpRead), 214);
  EXPECT_EQ(b.call(OpDelete), 214);
  ASSERT_EQ(b.call(OpClose), 0);

  // The same file after reopening.
  Block again("KS");
  ASSERT_EQ(again.call(OpOpen), 0);
  again.setKeyBytes("");
  ASSERT_EQ(again.call(OpStartBrowse), 0);
  EXPECT_EQ(browse(again, OpReadNext, end, 2, 4), (std::vector<std::string>{"BBBB", "CCCC", "EEEE"}));
  again.setKeyBytes("CCCC");
  ASSERT_EQ(again.call(OpRead), 0);
  EXPECT_EQ(again.recordBytes(20), ksRecord("CCCC", "NEW!"));
  again.call(OpClose);
}

TEST(Ksds, ReadOnlyOpenRefusesChanges) {
  Ksds env;
  {
    Block w("KS");
    ASSERT_EQ(w.call(OpOpen), 0);
    ASSERT_EQ(writeKs(w, "AAAA", "x"), 0);
    // The writer is closed before the read-only open, and leaves one record for it to read.
    w.call(OpClose);
  }
  Block r("KS", "READ");
  ASSERT_EQ(r.call(OpOpen), 0);
  EXPECT_EQ(writeKs(r, "BBBB", "x"), 208);
  r.setKeyBytes("AAAA");
  ASSERT_EQ(r.call(OpRead), 0);
  r.fcb->recordSize = 20;
  // The read succeeded, so 211 comes from the open mode and not from a missing current record.
  EXPECT_EQ(r.call(OpUpdate), 211);
  r.setKeyBytes("AAAA");
  // AAAA is in the file, so the refusal is not the 214 of a missing key.
  EXPECT_EQ(r.call(OpDelete), 212);
  r.call(OpClose);
}

TEST(Ksds, UnusableSizesAndTypesFailCleanly) {
  Ksds env;
  {
    Block b("NEG");  // LRECL=-3
    ASSERT_EQ(b.call(OpOpen), 0);
    // The negative LRECL passes the open unchanged, so the operations themselves have to refuse it
    // before it is used as a length.
    EXPECT_EQ(b.fcb->maxRecordSize, -3);
    // A pattern other than zero, so that clearing the area would show as well as filling it.
    std::memset(b.record, 0x5A, 64);
    b.setKeyBytes("AAAA");
    for (auto [op, rc] : std::vector<std::pair<int, int>>{{OpRead, 209}, {OpReadNext, 209}, {OpWrite, 208},
                                                           {OpUpdate, 208}, {OpDelete, 215}, {OpStartBrowse, 213}})
      EXPECT_EQ(b.call(op), rc) << op;
    EXPECT_EQ(b.record[0], 0x5A) << "no buffer was touched";
    b.call(OpClose);
  }
  Block b("ODD");  // a type without record operations
  ASSERT_EQ(b.call(OpOpen), 0);
  // The open does not refuse the type. The operations answer 201, as they do for an unknown
  // operation.
  for (int op : {OpRead, OpReadNext, OpReadPrevious, OpWrite, OpUpdate, OpDelete, OpStartBrowse})
    EXPECT_EQ(b.call(op), 201) << op;
  b.call(OpClose);
}

TEST(Rrds, NumbersInRecordsAndKeyArea) {
  Rrds env;
  Block b("RR");
  ASSERT_EQ(b.call(OpOpen), 0);
  // 16 bytes of LRECL plus 4 for the number. recordSize stays at LRECL.
  EXPECT_EQ(b.fcb->maxRecordSize, 20);
  EXPECT_EQ(b.fcb->recordSize, 16);
  for (int n : {7, 1, 256, 3}) {
    b.setKey(std::to_string(n));
    // The four dots hold the place of the number, which the write takes from the key area. The
    // read below finds it there in binary.
    b.setRecord("....record-" + std::to_string(n));
    b.fcb->recordSize = 20;
    ASSERT_EQ(b.call(OpWrite), 0) << n;
  }
  b.setKey("7");
  b.setRecord("....again");
  b.fcb->recordSize = 20;
  EXPECT_EQ(b.call(OpWrite), 203);
  b.setKey("8");
  // Number 8 is still free, so the refusal is due to the length alone.
  b.fcb->recordSize = 21;
  EXPECT_EQ(b.call(OpWrite), 208);

  b.setKey("7");
  ASSERT_EQ(b.call(OpRead), 0);
  EXPECT_EQ(kov::readLe32(b.record), 7u) << "bytes 0 to 3 hold the number";
  EXPECT_EQ(b.recordBytes(12).substr(4), "record-7");
  b.setKey("2");
  EXPECT_EQ(b.call(OpRead), 214);

  // Browse from 2: numeric order, the number of each record in the key area.
  b.setKey("2");
  ASSERT_EQ(b.call(OpStartBrowse), 0);
  EXPECT_EQ(b.keyText(), "3");
  std::vector<std::string> seen;
  int end;
  while ((end = b.call(OpReadNext)) == 0) seen.push_back(b.keyText());
  EXPECT_EQ(end, 204);
  EXPECT_EQ(seen, (std::vector<std::string>{"3", "7", "256"}));
  // Past the last record: the last one, with its number as text.
  b.setKey("1000");
  ASSERT_EQ(b.call(OpStartBrowse), 0);
  EXPECT_EQ(b.keyText(), "256");
  ASSERT_EQ(b.call(OpReadNext), 0);
  EXPECT_EQ(kov::readLe32(b.record), 256u);
  EXPECT_EQ(b.call(OpReadNext), 204);
  // Backwards from 7.
  b.setKey("7");
  ASSERT_EQ(b.call(OpStartBrowseExactly), 0);
  seen.clear();
  while ((end = b.call(OpReadPrevious)) == 0) seen.push_back(std::to_string(kov::readLe32(b.record)));
  EXPECT_EQ(seen, (std::vector<std::string>{"7", "3", "1"}));
  EXPECT_EQ(end, 204);

  // Update and delete.
  b.setKey("3");
  ASSERT_EQ(b.call(OpRead), 0);
  // Bytes 0 to 3 are left alone, since they hold the record's number.
  std::memcpy(b.record + 4, "changed!", 8);
  b.fcb->recordSize = 20;
  ASSERT_EQ(b.call(OpUpdate), 0);
  b.setKey("1");
  ASSERT_EQ(b.call(OpDelete), 0);
  EXPECT_EQ(b.call(OpDelete), 214);
  ASSERT_EQ(b.call(OpClose), 0);

  Block again("RR", "READ");
  ASSERT_EQ(again.call(OpOpen), 0);
  again.setKey("0");
  ASSERT_EQ(again.call(OpStartBrowse), 0);
  seen.clear();
  while (again.call(OpReadNext) == 0) seen.push_back(again.keyText() + ":" + again.recordBytes(12).substr(4));
  // Record 1 was deleted. The text of 256 reads "record-2" because 12 bytes less the 4 of the
  // number leave 8.
  EXPECT_EQ(seen, (std::vector<std::string>{"3:changed!", "7:record-7", "256:record-2"}));
  again.call(OpClose);
}

TEST(Esds, WritesChainRecordsThroughTheControlRecord) {
  Esds env;
  Block b("ES");
  ASSERT_EQ(b.call(OpOpen), 0);
  EXPECT_EQ(b.fcb->maxRecordSize, 25);
  EXPECT_EQ(b.fcb->recordSize, 20);
  std::vector<std::string> rbas;
  for (const char* text : {"first", "second", "third"}) {
    // The prefix is built with a count, as a literal starting with NULs would end at the first
    // one.
    b.setRecord(std::string(5, '\0') + text);
    b.fcb->recordSize = 25;
    ASSERT_EQ(b.call(OpWrite), 0) << text;
    EXPECT_TRUE(allZero(b.record, 25));
    rbas.push_back(b.keyText());
  }
  auto recs = physical(env.dir.file("es.btr"));
  ASSERT_EQ(recs.size(), 4u);
  const std::string& control = recs[0].second;
  EXPECT_EQ(control.size(), 25u);
  EXPECT_EQ(control[4], '\0') << "the control record's kind byte";
  // The links run backwards: control record to third, third to second, second to first, and first
  // to control record.
  EXPECT_EQ(kov::readLe32(control.data()), recs[3].first) << "the control record points at the last record";
  EXPECT_EQ(kov::readLe32(recs[1].second.data()), recs[0].first) << "the first points at the control record";
  for (size_t i = 1; i < recs.size(); ++i) {
    EXPECT_EQ(recs[i].second[4], ' ');
    if (i > 1) {
      EXPECT_EQ(kov::readLe32(recs[i].second.data()), recs[i - 1].first);
    }
    char rba[40];
    putKeyAreaRba(rba, recs[i].first);
    // recs[0] is the control record, so record i belongs to write i - 1.
    EXPECT_EQ(rbas[i - 1], rba) << "the key area holds the RBA";
  }

  // Read by RBA; the control record is no record.
  b.setKey(rbas[1]);
  ASSERT_EQ(b.call(OpRead), 0);
  EXPECT_EQ(b.recordBytes(25).substr(5, 6), "second");
  char controlRba[40];
  putKeyAreaRba(controlRba, recs[0].first);
  b.setKey(controlRba);
  EXPECT_EQ(b.call(OpRead), 214);
  b.setKey("12345");
  EXPECT_EQ(b.call(OpRead), 214);

  // Browse: from the start forwards, and backwards to the beginning.
  std::vector<std::string> seen;
  b.setKey(controlRba);
  // A read refuses the control record, but the exact start accepts it, which lets a forward browse
  // begin ahead of the first record.
  ASSERT_EQ(b.call(OpStartBrowseExactly), 0);
  int end;
  while ((end = b.call(OpReadNext)) == 0) seen.push_back(b.recordBytes(25).substr(5, 5));
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "secon", "third"})) << "the control record is stepped over";
  EXPECT_EQ(end, 204);
  b.setKey(rbas[2]);
  ASSERT_EQ(b.call(OpStartBrowseExactly), 0);
  seen.clear();
  while ((end = b.call(OpReadPrevious)) == 0) seen.push_back(b.keyText());
  EXPECT_EQ(seen, (std::vector<std::string>{rbas[2], rbas[1], rbas[0]}));
  EXPECT_EQ(end, 204) << "reading back to the control record ends the file";
  b.setKey(rbas[0]);
  ASSERT_EQ(b.call(OpStartBrowseExactly), 0);
  // This returns the start record itself. The next step back reaches the control record and ends
  // the browse.
  ASSERT_EQ(b.call(OpReadPrevious), 0);
  EXPECT_EQ(b.call(OpReadPrevious), 204);

  // Update the record read last, in place: its RBA stays.
  b.setKey(rbas[1]);
  ASSERT_EQ(b.call(OpRead), 0);
  std::memcpy(b.record + 5, "SECOND", 6);
  b.fcb->recordSize = 25;
  ASSERT_EQ(b.call(OpUpdate), 0);
  b.setKey(rbas[1]);
  ASSERT_EQ(b.call(OpRead), 0);
  EXPECT_EQ(b.recordBytes(11).substr(5), "SECOND");
  b.fcb->recordSize = 26;
  EXPECT_EQ(b.call(OpWrite), 208);

  // Not available for entry-sequenced files, returncode untouched.
  b.fcb->returncode = 77;
  EXPECT_EQ(b.call(OpDelete), 201);
  EXPECT_EQ(b.call(OpStartBrowse), 201);
  EXPECT_EQ(b.fcb->returncode, 77);
  ASSERT_EQ(b.call(OpClose), 0);

  // Reopened, a browse from the top reads the same records.
  Block again("ES", "READ");
  ASSERT_EQ(again.call(OpOpen), 0);
  // No start is made here. After an open, the first OpReadNext begins at the first record.
  seen.clear();
  while (again.call(OpReadNext) == 0) seen.push_back(again.keyText());
  EXPECT_EQ(seen, rbas);
  again.call(OpClose);
}

TEST(Esds, StartExactlyKeepsTheControlBlockLimit) {
  Esds env;
  Block b("ES");
  ASSERT_EQ(b.call(OpOpen), 0);
  b.setRecord(std::string(5, '\0') + "short");
  // VsamWrite takes the length as an argument: 5 bytes of prefix and 5 of text.
  ASSERT_EQ(VsamWrite(b.fcb, b.record, 10), 0);
  std::string rba = b.keyText();
  b.setKey(rba);
  ASSERT_EQ(b.call(OpStartBrowseExactly), 0);
  // The start lands on a record of 10 bytes. Were that length taken as the limit, the 25-byte
  // write below would be refused.
  EXPECT_EQ(b.fcb->maxRecordSize, 25);
  b.setRecord(std::string(5, '\0') + std::string(20, 'L'));
  EXPECT_EQ(VsamWrite(b.fcb, b.record, 25), 0) << "a full-length record still fits";
  EXPECT_EQ(VsamWrite(b.fcb, b.record, 4), 208) << "too short for the prefix";
  b.call(OpClose);
}

// A failure anywhere in the ESDS write aborts it: the control record and the
// records stay as they were.
TEST(Esds, FailedWritesLeaveTheFileUnchanged) {
  Esds env;
  Block b("ES");
  ASSERT_EQ(b.call(OpOpen), 0);
  b.setRecord(std::string(5, '\0') + "kept");
  b.fcb->recordSize = 25;
  ASSERT_EQ(b.call(OpWrite), 0);
  auto before = physical(env.dir.file("es.btr"));
  // skip is the number of calls of op let through before one fails, so 1 hits the second
  // OpStepFirst of the write. The rows follow the steps of the write from begin to commit. A full
  // disk gives 204 and the other failures 208.
  struct Case {
    const char* what;
    uint16_t op;
    uint32_t skip;
    uint16_t status;
    int rc;
  } cases[] = {
      {"begin fails", btr::OpBeginTransaction, 0, btr::StatusIoError, 208},
      {"reading the control record fails", btr::OpStepFirst, 0, btr::StatusIoError, 208},
      {"the insert fails", btr::OpInsert, 0, btr::StatusIoError, 208},
      {"the disk is full", btr::OpInsert, 0, btr::StatusDiskFull, 204},
      {"its position is lost", btr::OpGetPosition, 0, btr::StatusIoError, 208},
      {"re-reading the control record fails", btr::OpStepFirst, 1, btr::StatusIoError, 208},
      {"updating the control record fails", btr::OpUpdate, 0, btr::StatusDiskFull, 204},
      {"the commit fails", btr::OpEndTransaction, 0, btr::StatusIoError, 208},
  };
  for (const Case& c : cases) {
    BtrInjectStatus(c.op, c.skip, c.status);
    // Filled again for each case, because a failed write also clears the area.
    b.setRecord(std::string(5, '\0') + "lost");
    b.setKey("unchanged");
    b.fcb->recordSize = 25;
    EXPECT_EQ(b.call(OpWrite), c.rc) << c.what;
    // This has to come before physical(), which uses OpStepFirst and OpGetPosition itself and
    // could run into an injected status that is still pending.
    BtrClearInjections();
    EXPECT_TRUE(allZero(b.record, 25)) << c.what;
    EXPECT_EQ(b.keyText(), "unchanged") << c.what;
    EXPECT_EQ(physical(env.dir.file("es.btr")), before) << c.what;
  }
  // And the file takes the next write as usual.
  b.setRecord(std::string(5, '\0') + "next");
  b.fcb->recordSize = 25;
  ASSERT_EQ(b.call(OpWrite), 0);
  auto after = physical(env.dir.file("es.btr"));
  // The control record, "kept" and "next": none of the eight failed writes has left a record.
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(kov::readLe32(after[0].second.data()), after[2].first);
  EXPECT_EQ(kov::readLe32(after[2].second.data()), after[1].first);
  b.call(OpClose);
}

TEST(Esds, EmptyFileReadsAsEnd) {
  Esds env;
  Block b("ES");
  ASSERT_EQ(b.call(OpOpen), 0);
  // Nothing has been written and no browse started, and both directions still answer with the end
  // code.
  EXPECT_EQ(b.call(OpReadNext), 204);
  EXPECT_EQ(b.call(OpReadPrevious), 204);
  b.call(OpClose);
}
