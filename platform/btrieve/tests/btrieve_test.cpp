// The record manager stand-in through its call entry: key order and
// duplicates, positions, currency, position-block checks, transactions,
// faults, and a random differential run against an in-memory model.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "btrcalls.h"
#include "common/bytes.h"

using namespace btr;
namespace fs = std::filesystem;

namespace {

// Drives BTRCALL end to end against real files. A test makes a file with create(), opens it
// through one or more Handles and compares statuses, returned keys and records with what the
// operations should give. A Handle keeps the position block, key buffer, data buffer and length
// between calls, so the order of calls matters: a Next continues from the last read, and record()
// describes the last call that set the length. Transaction calls go through tx(), which passes no
// position block, so they apply across Handles. The model test replays random changes on a
// std::map and compares full browses with it.
struct KeySpec {
  uint16_t pos, len, flags;
  uint8_t type;
};

class TempDir {
 public:
  TempDir() {
    // The process id keeps test processes running side by side apart, and the counter keeps
    // directories within one process apart.
    path_ = fs::temp_directory_path() / ("btrtest-" + std::to_string(getpid()) + "-" + std::to_string(counter_++));
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
  static inline int counter_ = 0;
};

// Builds the Create buffer by hand: record length at 0, key count at 4, and key i at 16 * (i + 1),
// so key 0 starts at 16 and key 1 at 32. The mode travels in the key number, where CreateNoReplace
// goes.
uint16_t create(const std::string& path, uint16_t recordLength, std::vector<KeySpec> keys, int8_t mode = 0) {
  uint8_t layout[StatBufferSize] = {};
  kov::writeLe16(layout, recordLength);
  kov::writeLe16(layout + 4, uint16_t(keys.size()));
  // The count written above is the true one, but at most MaxKeys layouts are filled in. Nine keys
  // therefore send a count of 9 without writing past the 144-byte buffer, and the callee has to
  // refuse by the count.
  for (size_t i = 0; i < keys.size() && i < MaxKeys; ++i) {
    uint8_t* ks = layout + SpecSize * (i + 1);
    kov::writeLe16(ks, keys[i].pos);
    kov::writeLe16(ks + 2, keys[i].len);
    kov::writeLe16(ks + 4, keys[i].flags);
    ks[10] = keys[i].type;
  }
  uint32_t len = sizeof layout;
  std::string p = path;
  // The file name goes in the key buffer, and its length includes the terminating zero.
  return BTRCALL(OpCreate, nullptr, layout, &len, p.data(), uint16_t(p.size() + 1), mode);
}

// One open of a file: its position block and helpers for the common calls.
struct Handle {
  // Starts zeroed, so a call before a successful open meets a block with no handle in it.
  uint8_t block[PositionBlockSize] = {};
  uint8_t key[256] = {};
  std::vector<uint8_t> data = std::vector<uint8_t>(8192);
  // In and out: each helper sets it to the space or record size before the call, and BTRCALL
  // writes back the length produced.
  uint32_t len = 0;

  uint16_t open(const std::string& path, int8_t mode = ModeNormal) {
    std::string p = path;
    len = 0;
    return BTRCALL(OpOpen, block, nullptr, &len, p.data(), uint16_t(p.size() + 1), mode);
  }
  uint16_t close() { return BTRCALL(OpClose, block, nullptr, &len, key, 255, 0); }
  uint16_t insert(const std::string& rec, int8_t k = 0) {
    // No bounds check here: a record must fit the 8192 bytes of data. The largest one used is 12 +
    // 4000 bytes.
    std::memcpy(data.data(), rec.data(), rec.size());
    len = uint32_t(rec.size());
    return BTRCALL(OpInsert, block, data.data(), &len, key, 255, k);
  }
  uint16_t update(const std::string& rec, int8_t k = 0) {
    std::memcpy(data.data(), rec.data(), rec.size());
    len = uint32_t(rec.size());
    return BTRCALL(OpUpdate, block, data.data(), &len, key, 255, k);
  }
  // A get with a key given as text (copied into the key buffer first).
  uint16_t get(uint16_t op, const std::string& k = "", int8_t keyNumber = 0) {
    // Clearing the whole buffer first means a short key is followed by zeros and not by the tail
    // of an earlier key.
    std::memset(key, 0, sizeof key);
    std::memcpy(key, k.data(), k.size());
    len = uint32_t(data.size());
    return BTRCALL(op, block, data.data(), &len, key, 255, keyNumber);
  }
  // Leaves the key buffer as the previous call filled it, which is what a browse with Next or
  // Previous passes along. Use get() when a new key has to go in.
  uint16_t op(uint16_t op, int8_t keyNumber = 0) {
    len = uint32_t(data.size());
    return BTRCALL(op, block, data.data(), &len, key, 255, keyNumber);
  }
  // Reads into its own cell and length, so data and len still hold the last record afterwards. The
  // browse loops depend on this when they take record() and position() together.
  uint32_t position() {
    uint8_t cell[4];
    uint32_t four = 4;
    EXPECT_EQ(BTRCALL(OpGetPosition, block, cell, &four, key, 255, 0), StatusOk);
    return kov::readLe32(cell);
  }
  uint16_t direct(uint32_t pos, int8_t keyNumber = 0) {
    // Get Direct takes the position from the first four bytes of the data buffer and returns the
    // record in that same buffer, so the length must offer the full buffer and not 4.
    kov::writeLe32(data.data(), pos);
    len = uint32_t(data.size());
    return BTRCALL(OpGetDirect, block, data.data(), &len, key, 255, keyNumber);
  }
  // Meaningful only after a call that returned a record, since it cuts data at the len that call
  // left.
  std::string record() const { return std::string(data.begin(), data.begin() + len); }
};

uint16_t tx(uint16_t op) { return BTRCALL(op, nullptr, nullptr, nullptr, nullptr, 0, 0); }

// The cast keeps the two's complement bits, so -5 becomes the bytes FB FF FF FF.
std::string le32(int32_t v) {
  std::string s(4, '\0');
  kov::writeLe32(s.data(), uint32_t(v));
  return s;
}

// Records of 12 bytes: an 8-byte name key (duplicates) and a 4-byte integer
// key (unique) at 9.
std::string rec(const std::string& name, int32_t id) {
  std::string s = name;
  // Pads with spaces or cuts to exactly 8 bytes. Lookups must spell the padding out, as in "BETA"
  // plus four spaces, because get() pads with zeros.
  s.resize(8, ' ');
  return s + le32(id);
}
// Key positions count from 1, so the integer key at 9 sits at offset 8 of the record; that is why
// the tests read the id from data[8].
const std::vector<KeySpec> kNameAndId = {{1, 8, KeyFlagDuplicates, KeyTypeString}, {9, 4, 0, KeyTypeInteger}};

}  // namespace

TEST(BtrieveCreate, RefusesBadSpecs) {
  TempDir dir;
  struct Case {
    const char* what;
    uint16_t recordLength;
    std::vector<KeySpec> keys;
    uint16_t status;
  } cases[] = {
      {"zero record length", 0, {}, StatusInvalidRecordLength},
      {"key past the record", 10, {{5, 8, 0, KeyTypeString}}, StatusInvalidKeyPosition},
      {"key at position 0", 10, {{0, 4, 0, KeyTypeString}}, StatusInvalidKeyPosition},
      {"empty key", 10, {{1, 0, 0, KeyTypeString}}, StatusInvalidKeyLength},
      {"3-byte integer", 10, {{1, 3, 0, KeyTypeInteger}}, StatusInvalidKeyLength},
      {"unknown key type", 10, {{1, 4, 0, 99}}, StatusInvalidKeyLength},
      {"nine keys", 20, std::vector<KeySpec>(9, {1, 2, 1, KeyTypeString}), StatusInvalidKeyCount},
      {"no keys", 20, {}, StatusOk},
      {"eight keys", 20, std::vector<KeySpec>(8, {1, 2, 1, KeyTypeString}), StatusOk},
  };
  // The bounds case places bytes 5 to 12 in a 10-byte record. A refused create must also leave no
  // file behind, and removing the path lets the next case start without one.
  for (const Case& c : cases) {
    std::string path = dir.file("f");
    EXPECT_EQ(create(path, c.recordLength, c.keys), c.status) << c.what;
    EXPECT_EQ(fs::exists(path), c.status == StatusOk) << c.what;
    fs::remove(path);
  }
  std::string path = dir.file("g");
  ASSERT_EQ(create(path, 10, {}), StatusOk);
  EXPECT_EQ(create(path, 10, {}, CreateNoReplace), StatusFileExists);
}

TEST(BtrieveOpen, StatusesForMissingForeignAndNamelessFiles) {
  TempDir dir;
  Handle h;
  EXPECT_EQ(h.open(dir.file("missing")), StatusFileNotFound);
  std::string foreign = dir.file("foreign");
  { FILE* f = std::fopen(foreign.c_str(), "w"); std::fputs("not a record file, just text\n", f); std::fclose(f); }
  EXPECT_EQ(h.open(foreign), StatusNotARecordFile);
  std::string other = dir.file("other.db");  // an SQLite file that is not ours
  sqlite3* db;
  // A valid SQLite database with a different table: being readable by SQLite must not be enough to
  // be accepted as a record file.
  ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(h.open(other), StatusNotARecordFile);
  uint32_t len = 0;
  // Four characters and a key length of 4 leave no room for a terminating zero, so the name has no
  // end within the buffer.
  char unterminated[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(BTRCALL(OpOpen, h.block, nullptr, &len, unterminated, 4, 0), StatusInvalidFileName);
  // Nothing was left open by the failures.
  EXPECT_EQ(h.close(), StatusNotOpen);
}

TEST(BtrieveKeys, DuplicatesInInsertionOrderAndUniqueViolations) {
  TempDir dir;
  std::string path = dir.file("k");
  ASSERT_EQ(create(path, 12, kNameAndId), StatusOk);
  Handle h;
  ASSERT_EQ(h.open(path), StatusOk);
  ASSERT_EQ(h.insert(rec("BETA", 1)), StatusOk);
  ASSERT_EQ(h.insert(rec("ALPHA", 2)), StatusOk);
  ASSERT_EQ(h.insert(rec("BETA", 3)), StatusOk);
  ASSERT_EQ(h.insert(rec("BETA", 4)), StatusOk);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h.key), 8), "BETA    ") << "insert gives back the key";
  // The name is new but id 3 is taken. The browses below list only four ids, so the refused insert
  // must leave no entry under the name key either.
  EXPECT_EQ(h.insert(rec("GAMMA", 3)), StatusDuplicateKey) << "key 1 is unique";

  // Forward by name: ALPHA, then the BETAs in insertion order; then back.
  std::vector<int> ids;
  for (uint16_t st = h.get(OpGetFirst); st == StatusOk; st = h.op(OpGetNext)) ids.push_back(int(kov::readLe32(&h.data[8])));
  EXPECT_EQ(ids, (std::vector<int>{2, 1, 3, 4}));
  // The loop already ended on end of file; asking again must give the same answer and not wrap
  // round or lose the position.
  EXPECT_EQ(h.op(OpGetNext), StatusEndOfFile);
  ids.clear();
  for (uint16_t st = h.get(OpGetLast); st == StatusOk; st = h.op(OpGetPrevious)) ids.push_back(int(kov::readLe32(&h.data[8])));
  EXPECT_EQ(ids, (std::vector<int>{4, 3, 1, 2}));

  EXPECT_EQ(h.get(OpGetEqual, "BETA    "), StatusOk);
  EXPECT_EQ(kov::readLe32(&h.data[8]), 1u) << "Get Equal finds the first duplicate";
  EXPECT_EQ(h.get(OpGetEqual, "DELTA   "), StatusKeyNotFound);
  // A space sorts below 'E', so "B" padded with spaces comes before "BETA", and the first record
  // at or above it is the oldest BETA.
  EXPECT_EQ(h.get(OpGetGreaterOrEqual, "B       "), StatusOk);
  EXPECT_EQ(kov::readLe32(&h.data[8]), 1u);
  // Get Greater has to pass all three BETA duplicates, and no higher name exists because GAMMA was
  // refused.
  EXPECT_EQ(h.get(OpGetGreater, "BETA    "), StatusEndOfFile);
  EXPECT_EQ(h.get(OpGetLessOrEqual, "ALPHA   "), StatusOk);
  EXPECT_EQ(kov::readLe32(&h.data[8]), 2u);
  EXPECT_EQ(h.get(OpGetLess, "ALPHA   "), StatusEndOfFile);
  EXPECT_EQ(h.get(OpGetEqual, "x", 5), StatusInvalidKeyNumber);

  // Key-only: the key comes back, the data buffer and its length stay.
  std::memset(h.data.data(), 0x77, h.data.size());
  h.len = 3;
  std::memset(h.key, 0, sizeof h.key);
  // "AZ" lies between "ALPHA" and "BETA", so the key coming back must differ from the one sent.
  std::memcpy(h.key, "AZ", 2);
  EXPECT_EQ(BTRCALL(OpGetGreaterOrEqual + KeyOnlyBias, h.block, h.data.data(), &h.len, h.key, 255, 0), StatusOk);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h.key), 8), "BETA    ");
  EXPECT_EQ(h.len, 3u);
  EXPECT_EQ(h.data[0], 0x77);
  EXPECT_EQ(BTRCALL(OpGetEqual + KeyOnlyBias, h.block, h.data.data(), &h.len, h.key, 255, 0), StatusOk);
  EXPECT_EQ(BTRCALL(OpUpdate, h.block, h.data.data(), &h.len, h.key, 255, 0), StatusInvalidPositioning)
      << "a key-only read gives no record to update";

  // A short buffer gets what fits and status 22; a short key buffer 21.
  std::memcpy(h.key, "ALPHA   ", 8);
  h.len = 5;
  EXPECT_EQ(BTRCALL(OpGetEqual, h.block, h.data.data(), &h.len, h.key, 255, 0), StatusDataBufferLength);
  EXPECT_EQ(BTRCALL(OpGetEqual, h.block, h.data.data(), &h.len, h.key, 4, 0), StatusKeyBufferTooShort);
  EXPECT_EQ(h.close(), StatusOk);
}

TEST(BtrieveKeys, IntegerKeysSortNumerically) {
  TempDir dir;
  std::string path = dir.file("i");
  ASSERT_EQ(create(path, 8, {{1, 4, 0, KeyTypeInteger}}), StatusOk);
  Handle h;
  ASSERT_EQ(h.open(path), StatusOk);
  // Compared as raw bytes, 256 (00 01 00 00) would sort before 1 (01 00 00 00), and -5 would land
  // after the small positive values. Only a signed numeric comparison gives the order expected
  // below.
  for (int32_t v : {256, 1, -5, 65536, 2, -70000}) ASSERT_EQ(h.insert(le32(v) + "data"), StatusOk);
  std::vector<int32_t> order;
  for (uint16_t st = h.get(OpGetFirst); st == StatusOk; st = h.op(OpGetNext))
    order.push_back(int32_t(kov::readLe32(h.data.data())));
  EXPECT_EQ(order, (std::vector<int32_t>{-70000, -5, 1, 2, 256, 65536}));
  EXPECT_EQ(h.get(OpGetGreaterOrEqual + KeyOnlyBias, le32(3)), StatusOk);
  EXPECT_EQ(int32_t(kov::readLe32(h.key)), 256);
  h.close();
}

TEST(BtrievePositions, StableAcrossUpdateDeleteReopenAndCompaction) {
  TempDir dir;
  std::string path = dir.file("p");
  ASSERT_EQ(create(path, 12, kNameAndId), StatusOk);
  Handle h;
  ASSERT_EQ(h.open(path), StatusOk);
  std::vector<uint32_t> pos;
  for (int i = 0; i < 6; ++i) {
    char name[8];
    // Names run from N5 down to N0 while ids run up, so key order is the reverse of insertion
    // order and the step loop can't pass by following the key.
    std::snprintf(name, sizeof name, "N%d", 5 - i);
    ASSERT_EQ(h.insert(rec(name, i)), StatusOk);
    pos.push_back(h.position());
  }
  EXPECT_EQ(std::set<uint32_t>(pos.begin(), pos.end()).size(), pos.size());
  // Step order is insertion order, not key order.
  std::vector<uint32_t> stepped;
  for (uint16_t st = h.op(OpStepFirst); st == StatusOk; st = h.op(OpStepNext)) stepped.push_back(h.position());
  EXPECT_EQ(stepped, pos);

  ASSERT_EQ(h.direct(pos[2]), StatusOk);
  // Grows the record from 12 to 16 bytes and changes its name key as well; neither may move it to
  // another position.
  ASSERT_EQ(h.update(rec("LONGER", 2) + "tail"), StatusOk) << "records may grow past the fixed length";
  EXPECT_EQ(h.position(), pos[2]);
  ASSERT_EQ(h.direct(pos[4]), StatusOk);
  ASSERT_EQ(h.op(OpDelete), StatusOk);
  EXPECT_EQ(h.direct(pos[4]), StatusInvalidRecordAddress);
  EXPECT_EQ(h.direct(0), StatusInvalidRecordAddress);
  ASSERT_EQ(h.insert(rec("NEW", 9)), StatusOk);
  uint32_t fresh = h.position();
  EXPECT_GT(fresh, pos[5]) << "a deleted position is not handed out again";
  ASSERT_EQ(h.close(), StatusOk);

  // Compaction works on a closed file, hence the close before it and the reopen after it.
  EXPECT_EQ(BtrCompact(path.c_str()), StatusOk);
  ASSERT_EQ(h.open(path), StatusOk);
  // Index 4 was deleted above. For the rest, i is both the index into pos and the record's id, so
  // one number checks the data and the returned key.
  for (int i : {0, 1, 2, 3, 5}) {
    ASSERT_EQ(h.direct(pos[i], 1), StatusOk) << i;
    EXPECT_EQ(int(kov::readLe32(&h.data[8])), i);
    EXPECT_EQ(int(kov::readLe32(h.key)), i) << "Get Direct gives the key of the key number";
  }
  ASSERT_EQ(h.direct(pos[2]), StatusOk);
  EXPECT_EQ(h.record(), rec("LONGER", 2) + "tail");
  ASSERT_EQ(h.direct(fresh), StatusOk);
  EXPECT_EQ(h.record(), rec("NEW", 9));
  h.close();
}

TEST(BtrieveCurrency, NextContinuesAfterDeletingTheCurrentRecord) {
  TempDir dir;
  std::string path = dir.file("c");
  ASSERT_EQ(create(path, 12, kNameAndId), StatusOk);
  Handle h;
  ASSERT_EQ(h.open(path), StatusOk);
  EXPECT_EQ(h.op(OpGetNext), StatusInvalidPositioning) << "no currency yet";
  for (int i = 0; i < 4; ++i) ASSERT_EQ(h.insert(rec("SAME", i)), StatusOk);
  ASSERT_EQ(h.get(OpGetEqual, "SAME    "), StatusOk);
  ASSERT_EQ(h.op(OpGetNext), StatusOk);  // id 1
  ASSERT_EQ(h.op(OpDelete), StatusOk);
  // After a delete there is no current record to delete or locate, but the place in key order
  // remains: Next gives id 2, and Previous from there gives id 0, passing over the deleted id 1.
  EXPECT_EQ(h.op(OpDelete), StatusInvalidPositioning);
  EXPECT_EQ(h.op(OpGetPosition), StatusInvalidPositioning);
  ASSERT_EQ(h.op(OpGetNext), StatusOk);
  EXPECT_EQ(kov::readLe32(&h.data[8]), 2u);
  ASSERT_EQ(h.op(OpGetPrevious), StatusOk);
  EXPECT_EQ(kov::readLe32(&h.data[8]), 0u);
  // Steps without currency start at the ends.
  Handle g;
  ASSERT_EQ(g.open(path), StatusOk);
  ASSERT_EQ(g.op(OpStepPrevious), StatusOk);
  EXPECT_EQ(kov::readLe32(&g.data[8]), 3u);
  Handle e;
  ASSERT_EQ(e.open(path), StatusOk);
  ASSERT_EQ(e.op(OpStepNext), StatusOk);
  EXPECT_EQ(kov::readLe32(&e.data[8]), 0u);
  // Two blocks on one file keep their own currency.
  ASSERT_EQ(e.op(OpStepNext), StatusOk);
  EXPECT_EQ(kov::readLe32(&e.data[8]), 2u);
  // h still stands on id 0 from its Get Previous. Had the steps through g or e moved it, Next
  // would not give id 2.
  ASSERT_EQ(h.op(OpGetNext), StatusOk);
  EXPECT_EQ(kov::readLe32(&h.data[8]), 2u);
  for (Handle* x : {&h, &g, &e}) EXPECT_EQ(x->close(), StatusOk);
}

TEST(BtrieveBlocks, StaleCopiedAndGarbageBlocksAnswerNotOpen) {
  TempDir dir;
  std::string path = dir.file("b");
  ASSERT_EQ(create(path, 12, kNameAndId), StatusOk);
  Handle h;
  ASSERT_EQ(h.open(path), StatusOk);
  Handle copy;
  // The block holds just a handle, so the copy refers to the same open, and closing through the
  // original must end both.
  std::memcpy(copy.block, h.block, sizeof h.block);
  ASSERT_EQ(h.close(), StatusOk);
  EXPECT_EQ(h.close(), StatusNotOpen);
  EXPECT_EQ(copy.insert(rec("X", 1)), StatusNotOpen);
  Handle reuse;  // the slot is reused; the old copy still must not reach it
  ASSERT_EQ(reuse.open(path), StatusOk);
  EXPECT_EQ(copy.op(OpStepFirst), StatusNotOpen);
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    Handle junk;
    for (auto& b : junk.block) b = uint8_t(rng());
    if (i % 2) std::memcpy(junk.block, reuse.block, 4);  // right magic, wrong slot or generation
    EXPECT_EQ(junk.op(OpStepFirst), StatusNotOpen);
  }
  // The length pointer is null too, so the block has to be rejected before the length is read.
  EXPECT_EQ(BTRCALL(OpStepFirst, nullptr, nullptr, nullptr, nullptr, 0, 0), StatusNotOpen);
  // Uses a live block, so the answer concerns the operation code and not the handle.
  EXPECT_EQ(reuse.op(99), StatusInvalidOperation);
  reuse.close();
}

TEST(BtrieveModes, ReadOnlyOpenRefusesChanges) {
  TempDir dir;
  std::string path = dir.file("r");
  ASSERT_EQ(create(path, 12, kNameAndId), StatusOk);
  Handle w, r;
  ASSERT_EQ(w.open(path), StatusOk);
  ASSERT_EQ(w.insert(rec("A", 1)), StatusOk);
  ASSERT_EQ(r.open(path, ModeReadOnly), StatusOk);
  EXPECT_EQ(r.insert(rec("B", 2)), StatusReadOnly);
  // Gives r a current record, so the refusals that follow come from the open mode and not from
  // missing positioning.
  ASSERT_EQ(r.op(OpStepFirst), StatusOk);
  EXPECT_EQ(r.update(rec("C", 1)), StatusReadOnly);
  EXPECT_EQ(r.op(OpDelete), StatusReadOnly);
  // A short record is refused on insert and update.
  EXPECT_EQ(w.insert("short"), StatusDataBufferLength);
  // Update needs a current record: w still has the one from inserting A, and the refused insert
  // must not have cleared it. Five bytes are too few for the fixed length of 12, though longer
  // records are accepted.
  EXPECT_EQ(w.update("short"), StatusDataBufferLength);
  r.close();
  w.close();
}

TEST(BtrieveTransactions, AbortUndoesEndKeepsAndMisuseIsReported) {
  TempDir dir;
  std::string path = dir.file("t");
  ASSERT_EQ(create(path, 12, kNameAndId), StatusOk);
  Handle h;
  ASSERT_EQ(h.open(path), StatusOk);
  EXPECT_EQ(tx(OpEndTransaction), StatusNoTransaction);
  EXPECT_EQ(tx(OpAbortTransaction), StatusNoTransaction);
  ASSERT_EQ(tx(OpBeginTransaction), StatusOk);
  EXPECT_EQ(tx(OpBeginTransaction), StatusTransactionActive);
  ASSERT_EQ(h.insert(rec("GONE", 1)), StatusOk);
  ASSERT_EQ(tx(OpAbortTransaction), StatusOk);
  // The handle opened before the transaction stays usable after the abort and sees the file empty
  // again.
  EXPECT_EQ(h.op(OpStepFirst), StatusEndOfFile);

  ASSERT_EQ(tx(OpBeginTransaction), StatusOk);
  ASSERT_EQ(h.insert(rec("KEPT", 2)), StatusOk);
  ASSERT_EQ(h.close(), StatusOk) << "closing inside a transaction keeps the file for it";
  ASSERT_EQ(tx(OpEndTransaction), StatusOk);
  ASSERT_EQ(h.open(path), StatusOk);
  ASSERT_EQ(h.op(OpStepFirst), StatusOk);
  EXPECT_EQ(h.record(), rec("KEPT", 2));
  h.close();
}

TEST(BtrieveFaults, InjectedStatusesAndDiskFull) {
  TempDir dir;
  std::string path = dir.file("f");
  ASSERT_EQ(create(path, 12, kNameAndId), StatusOk);
  Handle h;
  ASSERT_EQ(h.open(path), StatusOk);
  // A skip of 1 lets the first insert through and fails the second. The same record then succeeds
  // on the third try, which shows that the failed call stored nothing, as id 2 would otherwise be
  // a duplicate.
  BtrInjectStatus(OpInsert, 1, StatusIoError);
  EXPECT_EQ(h.insert(rec("A", 1)), StatusOk);
  EXPECT_EQ(h.insert(rec("B", 2)), StatusIoError);
  EXPECT_EQ(h.insert(rec("B", 2)), StatusOk) << "an injection fires once";
  BtrInjectStatus(OpStepFirst, 0, StatusDiskFull);
  BtrClearInjections();
  EXPECT_EQ(h.op(OpStepFirst), StatusOk);
  h.close();

  // The limit is taken up when a file is opened, so it is set just before this open and lifted
  // right after; files opened later are not limited.
  BtrSetGrowthLimit(2);
  ASSERT_EQ(h.open(path), StatusOk);
  BtrSetGrowthLimit(0);
  ASSERT_EQ(tx(OpBeginTransaction), StatusOk);
  uint16_t st = StatusOk;
  std::string big(4000, 'x');
  // Each record is 12 + 4000 bytes, so growth soon passes two pages' worth, and the loop ends at
  // the first status other than Ok. Ids from 10 up avoid a clash with ids 1 and 2 already stored.
  for (int i = 10; i < 200 && st == StatusOk; ++i) st = h.insert(rec("FILL" + std::to_string(i), i) + big);
  EXPECT_EQ(st, StatusDiskFull);
  EXPECT_EQ(tx(OpAbortTransaction), StatusOk);
  // Nothing of the aborted transaction is in the file; the rest is intact.
  int count = 0;
  for (st = h.op(OpStepFirst); st == StatusOk; st = h.op(OpStepNext)) ++count;
  // The two left are A and B from the injection part.
  EXPECT_EQ(count, 2);
  h.close();
}

// Random inserts, updates and deletes on a duplicate string key and a unique
// integer key, checked after every step against a model.
TEST(BtrieveModel, RandomOperationsMatchAnOrderedModel) {
  TempDir dir;
  std::string path = dir.file("m");
  ASSERT_EQ(create(path, 12, kNameAndId), StatusOk);
  Handle h;
  ASSERT_EQ(h.open(path), StatusOk);
  // Positions are never reused and increase with each insert, so walking this map also gives
  // insertion order.
  std::map<uint32_t, std::string> byPos;  // the model: position -> record
  // The fixed seed makes a failing step repeat exactly on the next run.
  std::mt19937 rng(12345);
  // Five possible names across hundreds of steps guarantee long runs of duplicates.
  auto name = [&] { return std::string(1, char('A' + rng() % 5)); };
  for (int step = 0; step < 600; ++step) {
    int what = int(rng() % 10);
    // Gives ids from -150 to 149, so negative keys are covered and ids collide often enough to
    // test the unique key.
    int32_t id = int32_t(rng() % 300) - 150;
    std::string r = rec(name(), id);
    bool idTaken = false;
    for (auto& [p, v] : byPos) idTaken |= v.substr(8) == r.substr(8);
    // Of the ten values, 0 to 4 insert, 5 to 7 update and 8 to 9 delete. An empty model always
    // inserts, as there is no record to pick.
    if (what < 5 || byPos.empty()) {
      uint16_t st = h.insert(r);
      ASSERT_EQ(st, idTaken ? StatusDuplicateKey : StatusOk);
      if (st == StatusOk) byPos[h.position()] = r;
    } else {
      auto it = byPos.begin();
      std::advance(it, long(rng() % byPos.size()));
      // Makes the chosen record current, which the update or delete below acts on.
      ASSERT_EQ(h.direct(it->first), StatusOk);
      ASSERT_EQ(h.record(), it->second);
      if (what < 8) {
        // A taken id is a conflict only when another record holds it. Updating a record with id 7
        // to a new name and id 7 must work; changing it to an id 8 held elsewhere must be refused
        // and leave the model as it was.
        bool clash = idTaken && it->second.substr(8) != r.substr(8);
        ASSERT_EQ(h.update(r), clash ? StatusDuplicateKey : StatusOk);
        if (!clash) it->second = r;
      } else {
        ASSERT_EQ(h.op(OpDelete), StatusOk);
        byPos.erase(it);
      }
    }
    // The full browses run on steps 49, 99 and so on up to 599, twelve times in all.
    if (step % 50 != 49) continue;
    // Browse by name: names ascending, duplicates by position.
    std::vector<std::pair<std::string, uint32_t>> expect;
    for (auto& [p, v] : byPos) expect.push_back({v.substr(0, 8), p});
    // Pairs sort by name and then position, so a record renamed into an existing group belongs at
    // its position there, not at the end of the group.
    std::sort(expect.begin(), expect.end());
    std::vector<std::pair<std::string, uint32_t>> got;
    for (uint16_t st = h.get(OpGetFirst); st == StatusOk; st = h.op(OpGetNext))
      got.push_back({h.record().substr(0, 8), h.position()});
    ASSERT_EQ(got, expect) << "after step " << step;
    // Browse by id backwards: numeric descending.
    std::vector<int32_t> ids, expectIds;
    for (auto& [p, v] : byPos) expectIds.push_back(int32_t(kov::readLe32(&v[8])));
    // Sorting through reverse iterators leaves the vector in descending order.
    std::sort(expectIds.rbegin(), expectIds.rend());
    for (uint16_t st = h.get(OpGetLast, "", 1); st == StatusOk; st = h.op(OpGetPrevious, 1))
      ids.push_back(int32_t(kov::readLe32(&h.data[8])));
    ASSERT_EQ(ids, expectIds) << "after step " << step;
  }
  h.close();
}

TEST(BtrieveTool, CreatesAndDumpsAFile) {
  TempDir dir;
  std::string path = dir.file("tool");
  std::string tool = std::string(KOV_BIN_DIR) + "/btrutil";
  // Each key is given as position:length:type, with an optional dup; this line describes the same
  // two keys as kNameAndId.
  ASSERT_EQ(std::system((tool + " create " + path + " 12 1:8:s:dup 9:4:i").c_str()), 0);
  // An unknown key type must fail with a non-zero exit. It names the same path, and the checks
  // below still find the 12-byte, two-key file there.
  EXPECT_NE(std::system((tool + " create " + path + " 12 1:8:q 2>/dev/null").c_str()), 0);
  Handle h;
  ASSERT_EQ(h.open(path), StatusOk);
  // 258 is 0x0102, so its stored bytes 02 01 00 00 make the byte order visible in the dump.
  ASSERT_EQ(h.insert(rec("AB", 258)), StatusOk);
  uint8_t stat[StatBufferSize];
  uint32_t len = sizeof stat;
  ASSERT_EQ(BTRCALL(OpStat, h.block, stat, &len, h.key, 64, 0), StatusOk);
  EXPECT_EQ(kov::readLe16(stat), 12);
  EXPECT_EQ(kov::readLe16(stat + 4), 2);
  EXPECT_EQ(kov::readLe32(stat + 6), 1u);
  // Key 1 begins after the file layout and key 0, at 16 + 16 = 32; its length is at 34 and its key
  // number at 32 + 14 = 46.
  EXPECT_EQ(kov::readLe16(stat + 32), 9);  // key 1: position, length, key number
  EXPECT_EQ(kov::readLe16(stat + 34), 4);
  EXPECT_EQ(stat[46], 1);
  h.close();
  std::string out = dir.file("out");
  ASSERT_EQ(std::system((tool + " dump " + path + " >" + out).c_str()), 0);
  FILE* f = std::fopen(out.c_str(), "r");
  char buf[4096] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  std::string text(buf, n);
  EXPECT_NE(text.find("record length 12, keys 2, records 1"), std::string::npos) << text;
  // The two literals join into one: "AB" and six spaces in hex, followed directly by the id bytes.
  EXPECT_NE(text.find("4142202020202020" "02010000"), std::string::npos) << text;
}
