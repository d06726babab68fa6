// The record store under the call entry: one SQLite database per record file.
//
// Schema: meta (magic, record length, page size), keydef (one row per key),
// rec (pos INTEGER PRIMARY KEY AUTOINCREMENT, data, k0..k7). pos is the
// record's physical position: SQLite keeps it across updates and VACUUM and
// AUTOINCREMENT never hands it out again. Each key column holds the key bytes
// in an order-preserving encoding, so one memcmp order serves every key type;
// duplicate keys are indexed on (k, pos), which keeps duplicates in insertion
// order.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "btrcalls.h"

namespace btr {

struct KeyDef {
  uint16_t position = 0;  // 1-based, as in the layouts
  uint16_t length = 0;
  uint16_t flags = 0;
  uint8_t type = KeyTypeString;
  bool duplicates() const { return flags & KeyFlagDuplicates; }
};

// Statements cached per file. Per-key ones are indexed kind * MaxKeys + key.
enum StmtKind {
  StmtInsert, StmtUpdate, StmtDelete, StmtByPos, StmtStepFirst, StmtStepLast, StmtStepNext,
  StmtStepPrev, StmtRecordCount, StmtKinds
};
enum KeyStmtKind {
  KStmtEqual, KStmtNext, KStmtPrev, KStmtGreater, KStmtGreaterEq, KStmtLess, KStmtLessEq,
  KStmtFirst, KStmtLast, KStmtKinds
};

struct FileState {
  std::string identity;  // real path
  sqlite3* db = nullptr;
  bool readOnlyConnection = false;
  uint16_t recordLength = 0;
  uint16_t pageSize = 0;
  std::vector<KeyDef> keys;
  sqlite3_stmt* stmts[StmtKinds] = {};
  sqlite3_stmt* keyStmts[KStmtKinds * MaxKeys] = {};
  int refs = 0;          // open position blocks plus a transaction's hold
  bool inTransaction = false;
};

// A record as fetched: its position and bytes.
struct Row {
  uint32_t pos = 0;
  std::vector<uint8_t> data;
};

// Maps an SQLite result code to a status.
uint16_t statusOf(int rc);

// Creates (replacing unless noReplace) a file from a Create buffer.
uint16_t storeCreate(const char* path, const uint8_t* layout, uint32_t specLength, bool noReplace);
// Opens the database at path into fs (identity already set). growthPages
// limits growth (0: none).
uint16_t storeOpen(FileState& fs, const char* path, uint32_t growthPages);
void storeClose(FileState& fs);

// The order-preserving encoding of a key taken from raw key bytes.
std::string encodeKey(const KeyDef& k, const uint8_t* raw);
// The encoded values of every key of a record.
void encodeAll(const FileState& fs, const uint8_t* record, std::string* out);

sqlite3_stmt* stmt(FileState& fs, StmtKind kind);
sqlite3_stmt* keyStmt(FileState& fs, KeyStmtKind kind, int key);

// Runs a prepared SELECT pos, data statement (bound by the caller) for one
// row. StatusOk with row filled, endStatus when there is none, or an error.
uint16_t fetchOne(sqlite3_stmt* s, Row& row, uint16_t endStatus);

}  // namespace btr
