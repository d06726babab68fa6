// bench_keyedfile: KSDS inserts and keyed reads per second through KOVFile,
// and the same work done directly in SQLite (the floor the record manager
// stand-in is built on) in the same run, printed as ratios.
//
// Both sides use one file each in the same folder, the same record size and
// key, one autocommit transaction per insert, and reads by key in a shuffled
// order. Each figure is the best of three passes.
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "btrcalls.h"
#include "common/bytes.h"
#include "lowmem.h"
#include "recfile/keyedfile.h"

using recfile::FileControlBlock;

namespace {

// Runs the same workload through two storage paths and keeps the fastest time of each. main writes
// an association file for the name BENCH, publishes its path in KOVRAF, then alternates kovPass
// and sqlitePass over one shared shuffled order. Each pass deletes and rebuilds its own file, so
// all inserts meet an empty table, and the reads depend on the inserts just made. A failed create,
// insert or read ends the process, so a time that reaches main covers the full record count.
constexpr int kRecords = 2000;
constexpr int kRecordSize = 100;
constexpr int kKeyLength = 12;

// Zero padding makes byte order equal numeric order, so inserts arrive in ascending key order: 42
// gives K00000000042, exactly 12 characters. The extra buffer byte takes the terminator, which the
// returned string leaves out.
std::string keyOf(int i) {
  char k[kKeyLength + 1];
  std::snprintf(k, sizeof k, "K%011d", i);
  return std::string(k, kKeyLength);
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The control block refers to its buffers by address, so they must stay in place as long as the
// block is used.
struct Kov {
  FileControlBlock* fcb = static_cast<FileControlBlock*>(lowAlloc(sizeof(FileControlBlock)));
  uint8_t* record = static_cast<uint8_t*>(lowAlloc(4096));
  char* key = static_cast<char*>(lowAlloc(256));
  uint8_t* block = static_cast<uint8_t*>(lowAlloc(128));
  Kov() {
    fcb->recordArea = lowAddress(record);
    fcb->keyArea = lowAddress(key);
    fcb->positionBlock = lowAddress(block);
    // Must match the FILEID in the line main writes.
    std::strcpy(fcb->filename, "BENCH");
    std::strcpy(fcb->openFlag, "R/W");
  }
  // The caller fills the record or key buffer first; a nonzero result is treated as failure.
  int call(int op) {
    fcb->operation = int16_t(op);
    return KOVFile(fcb);
  }
};

void createBtr(const std::string& path) {
  uint8_t layout[btr::StatBufferSize] = {};
  kov::writeLe16(layout, kRecordSize);
  kov::writeLe16(layout + 4, 1);
  kov::writeLe16(layout + 16, 1);
  kov::writeLe16(layout + 18, kKeyLength);
  uint32_t len = sizeof layout;
  // BTRCALL is given a writable pointer, hence the copy; the length passed counts the terminating
  // null.
  std::string p = path;
  if (BTRCALL(btr::OpCreate, nullptr, layout, &len, p.data(), uint16_t(p.size() + 1), 0)) {
    std::fprintf(stderr, "bench: cannot create %s\n", path.c_str());
    std::exit(1);
  }
}

// One pass through KOVFile: inserts, then keyed reads. Answers the seconds.
void kovPass(const std::string& dir, const std::vector<int>& order, double& insertTime, double& readTime) {
  std::string path = dir + "/kov.btr";
  // Keys left from an earlier pass would collide with the new inserts.
  std::filesystem::remove(path);
  createBtr(path);
  Kov k;
  if (k.call(recfile::OpOpen)) std::exit(1);
  // The clock starts after create and open, so neither is counted.
  auto t = std::chrono::steady_clock::now();
  for (int i = 0; i < kRecords; ++i) {
    std::memset(k.record, 'r', kRecordSize);
    std::memcpy(k.record, keyOf(i).data(), kKeyLength);
    k.fcb->recordSize = kRecordSize;
    if (k.call(recfile::OpWrite)) std::exit(1);
  }
  insertTime = seconds(t);
  t = std::chrono::steady_clock::now();
  for (int i : order) {
    // The order is a permutation of the inserted numbers, so every lookup should find a record.
    std::memcpy(k.key, keyOf(i).data(), kKeyLength);
    if (k.call(recfile::OpRead)) std::exit(1);
  }
  readTime = seconds(t);
  k.call(recfile::OpClose);
}

// The same work in SQLite directly, on the shape of table the stand-in uses.
void sqlitePass(const std::string& dir, const std::vector<int>& order, double& insertTime, double& readTime) {
  std::string path = dir + "/direct.db";
  std::filesystem::remove(path);
  sqlite3* db;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db,
               "CREATE TABLE rec(pos INTEGER PRIMARY KEY AUTOINCREMENT, data BLOB NOT NULL, k0 BLOB NOT NULL);"
               "CREATE UNIQUE INDEX rec_k0 ON rec(k0);",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* ins;
  sqlite3_stmt* sel;
  sqlite3_prepare_v2(db, "INSERT INTO rec(data, k0) VALUES(?1, ?2)", -1, &ins, nullptr);
  sqlite3_prepare_v2(db, "SELECT pos, data FROM rec WHERE k0=?1 ORDER BY k0, pos LIMIT 1", -1, &sel, nullptr);
  std::vector<uint8_t> record(kRecordSize, 'r');
  auto t = std::chrono::steady_clock::now();
  for (int i = 0; i < kRecords; ++i) {
    std::string k = keyOf(i);
    std::memcpy(record.data(), k.data(), kKeyLength);
    // The record vector outlives the step and is never resized, so SQLite may use it in place; the
    // key string dies with each iteration and is copied.
    sqlite3_bind_blob(ins, 1, record.data(), kRecordSize, SQLITE_STATIC);
    sqlite3_bind_blob(ins, 2, k.data(), kKeyLength, SQLITE_TRANSIENT);
    if (sqlite3_step(ins) != SQLITE_DONE) std::exit(1);
    // Without the reset, the next bind on this statement would be refused.
    sqlite3_reset(ins);
  }
  insertTime = seconds(t);
  t = std::chrono::steady_clock::now();
  std::vector<uint8_t> out(kRecordSize);
  for (int i : order) {
    std::string k = keyOf(i);
    sqlite3_bind_blob(sel, 1, k.data(), kKeyLength, SQLITE_TRANSIENT);
    if (sqlite3_step(sel) != SQLITE_ROW) std::exit(1);
    // The column pointer is valid only until the reset, so the copy comes first.
    std::memcpy(out.data(), sqlite3_column_blob(sel, 1), size_t(sqlite3_column_bytes(sel, 1)));
    sqlite3_reset(sel);
  }
  readTime = seconds(t);
  // Statements go before the connection, since sqlite3_close refuses while any remain.
  sqlite3_finalize(ins);
  sqlite3_finalize(sel);
  sqlite3_close(db);
}

}  // namespace

int main() {
  std::string dir =
      (std::filesystem::temp_directory_path() / ("bench-keyedfile-" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(dir);
  std::string assoc = dir + "/assoc.raf";
  FILE* f = std::fopen(assoc.c_str(), "w");
  std::fprintf(f, "ASSOCIATE FILEID=BENCH FILETYPE=BTRIEVE VSAMTYPE=KSDS SYSNAME=%s/kov.btr LRECL=%d\n", dir.c_str(),
               kRecordSize);
  std::fclose(f);
  setenv("KOVRAF", assoc.c_str(), 1);

  std::vector<int> order(kRecords);
  for (int i = 0; i < kRecords; ++i) order[size_t(i)] = i;
  // The fixed seed gives both sides and all passes the same order.
  std::shuffle(order.begin(), order.end(), std::mt19937(42));

  // Start values far above a real pass time, so the first pass replaces them.
  double kovInsert = 1e9, kovRead = 1e9, sqlInsert = 1e9, sqlRead = 1e9;
  for (int pass = 0; pass < 3; ++pass) {
    double a, b;
    kovPass(dir, order, a, b);
    kovInsert = std::min(kovInsert, a);
    kovRead = std::min(kovRead, b);
    sqlitePass(dir, order, a, b);
    sqlInsert = std::min(sqlInsert, a);
    sqlRead = std::min(sqlRead, b);
  }
  std::filesystem::remove_all(dir);

  auto rate = [](double s) { return kRecords / s; };
  // Dividing the times this way round gives the ratio of rates: 0.5 s for KOVFile against 0.25 s
  // for SQLite prints 4000/s, 8000/s and 0.50.
  std::printf("KSDS inserts:    KOVFile %10.0f/s   SQLite direct %10.0f/s   KOVFile/SQLite %.2f\n", rate(kovInsert),
              rate(sqlInsert), sqlInsert / kovInsert);
  std::printf("KSDS keyed reads: KOVFile %10.0f/s   SQLite direct %10.0f/s   KOVFile/SQLite %.2f\n", rate(kovRead),
              rate(sqlRead), sqlRead / kovRead);
  return 0;
}
