// The SQLite side of the record manager stand-in: creating and opening files,
// the statement cache and the key encoding (see btr_store.h for the schema).
#include "btr_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/bytes.h"

namespace btr {
namespace {

// storeCreate writes this into meta and storeOpen compares it, so a database without it is
// refused. Changing it makes existing record files unopenable.
constexpr const char* kMagic = "KOVBTR1";

// Works for one-digit key numbers: key 3 gives "k3". The names become part of the stored schema,
// so a change here no longer matches existing files.
std::string column(int key) { return std::string(1, 'k') += char('0' + key); }

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

}  // namespace

// Masking keeps the primary code, so an extended code such as 2067 (unique constraint) becomes 19,
// SQLITE_CONSTRAINT, and reports a duplicate key.
uint16_t statusOf(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK: case SQLITE_ROW: case SQLITE_DONE: return StatusOk;
    case SQLITE_CONSTRAINT: return StatusDuplicateKey;
    case SQLITE_FULL: return StatusDiskFull;
    case SQLITE_READONLY: return StatusReadOnly;
    case SQLITE_BUSY: case SQLITE_LOCKED: return StatusFileLocked;
    case SQLITE_NOTADB: case SQLITE_CORRUPT: return StatusNotARecordFile;
    case SQLITE_CANTOPEN: return StatusFileNotFound;
    default: return StatusIoError;
  }
}

// Reads k.length bytes from raw. The integer branch touches out[0], so it needs a length of at
// least 1. The result may contain zero bytes, so go by its size, not by a terminator.
std::string encodeKey(const KeyDef& k, const uint8_t* raw) {
  std::string out(k.length, '\0');
  if (k.type == KeyTypeInteger) {
    // Little-endian signed -> big-endian with the sign bit flipped: memcmp
    // order is then numeric order.
    for (int i = 0; i < k.length; ++i) out[i] = char(raw[k.length - 1 - i]);
    // In two bytes, -2 is FE FF, reversed FF FE, flipped 7F FE; 1 is 01 00, reversed 00 01,
    // flipped 80 01. Without the flip negative values would sort after positive ones.
    out[0] = char(uint8_t(out[0]) ^ 0x80);
  } else {
    std::memcpy(out.data(), raw, k.length);
  }
  return out;
}

// The caller supplies an out array of at least fs.keys.size() strings and a record long enough for
// the key ranges. Positions are 1-based, so position 1 reads from the first byte.
void encodeAll(const FileState& fs, const uint8_t* record, std::string* out) {
  for (size_t i = 0; i < fs.keys.size(); ++i)
    out[i] = encodeKey(fs.keys[i], record + fs.keys[i].position - 1);
}

// The layout is validated completely before the file system is touched, so a refused layout leaves
// an existing file as it was.
uint16_t storeCreate(const char* path, const uint8_t* layout, uint32_t specLength, bool noReplace) {
  if (specLength < uint32_t(SpecSize)) return StatusDataBufferLength;
  int recordLength = kov::readLe16(layout);
  int pageSize = kov::readLe16(layout + 2);
  int keyCount = kov::readLe16(layout + 4);
  if (recordLength < 1) return StatusInvalidRecordLength;
  if (keyCount > MaxKeys) return StatusInvalidKeyCount;
  // The header takes one SpecSize slot and each key another, so three keys need four slots. This
  // must hold before the loop reads the key slots.
  if (specLength < uint32_t(SpecSize + SpecSize * keyCount)) return StatusDataBufferLength;
  std::vector<KeyDef> keys(keyCount);
  for (int i = 0; i < keyCount; ++i) {
    const uint8_t* ks = layout + SpecSize * (i + 1);
    KeyDef& k = keys[i];
    k.position = kov::readLe16(ks);
    k.length = kov::readLe16(ks + 2);
    // Other flag bits are dropped here and do not reach keydef.
    k.flags = kov::readLe16(ks + 4) & KeyFlagDuplicates;
    k.type = ks[10];
    if (k.length < 1 || k.length > MaxKeyLength) return StatusInvalidKeyLength;
    if (k.type != KeyTypeString && k.type != KeyTypeInteger) return StatusInvalidKeyLength;
    if (k.type == KeyTypeInteger && k.length != 1 && k.length != 2 && k.length != 4 && k.length != 8)
      return StatusInvalidKeyLength;
    // In a 10-byte record a 2-byte key may start at 9 (9 + 2 - 1 = 10) but not at 10, which would
    // end at 11. encodeAll relies on this range.
    if (k.position < 1 || k.position + k.length - 1 > recordLength) return StatusInvalidKeyPosition;
  }
  struct stat st;
  if (::stat(path, &st) == 0) {
    if (noReplace) return StatusFileExists;
    if (!S_ISREG(st.st_mode)) return StatusInvalidFileName;
    if (::unlink(path) != 0) return StatusIoError;
  }
  // SQLite could take a rollback journal left by the replaced file for the new one's and play it
  // back. The result is ignored because normally there is no journal.
  std::string journal = std::string(path) + "-journal";
  ::unlink(journal.c_str());

  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite can hand back a handle even when opening fails, and it still has to be closed.
    sqlite3_close(db);
    return errno == ENOENT ? StatusInvalidFileName : StatusIoError;
  }
  // One transaction covers tables, metadata and indexes. Execution stops at the first failing
  // statement, so COMMIT is not reached and closing the connection rolls back.
  std::string sql =
      "BEGIN;"
      "CREATE TABLE meta(magic TEXT NOT NULL, record_length INTEGER NOT NULL, page_size INTEGER NOT NULL);"
      "CREATE TABLE keydef(keyno INTEGER PRIMARY KEY, pos INTEGER NOT NULL, len INTEGER NOT NULL,"
      " flags INTEGER NOT NULL, type INTEGER NOT NULL);";
  sql += "CREATE TABLE rec(pos INTEGER PRIMARY KEY AUTOINCREMENT, data BLOB NOT NULL";
  for (int i = 0; i < keyCount; ++i) sql.append(", ").append(column(i)).append(" BLOB NOT NULL");
  sql += ");";
  sql.append("INSERT INTO meta VALUES('").append(kMagic).append("',").append(std::to_string(recordLength));
  // A page size of zero is recorded as 4096. The value is metadata for storeOpen and does not set
  // SQLite's own page size.
  sql.append(",").append(std::to_string(pageSize ? pageSize : 4096)).append(");");
  for (int i = 0; i < keyCount; ++i) {
    const KeyDef& k = keys[i];
    sql.append("INSERT INTO keydef VALUES(").append(std::to_string(i));
    for (int v : {int(k.position), int(k.length), int(k.flags), int(k.type)}) sql.append(",").append(std::to_string(v));
    sql.append(");");
    // Key 1 gives a unique index rec_k1 on (k1), or a plain one on (k1, pos) if duplicates are
    // allowed. The unique form is what makes storing an existing key value fail.
    sql.append(k.duplicates() ? "CREATE INDEX rec_" : "CREATE UNIQUE INDEX rec_").append(column(i));
    sql.append(" ON rec(").append(column(i)).append(k.duplicates() ? ", pos);" : ");");
  }
  sql += "COMMIT;";
  rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  uint16_t status = statusOf(rc);
  sqlite3_close(db);
  // Removes the partly built file, so a failed create leaves nothing at the path.
  if (status != StatusOk) ::unlink(path);
  return status;
}

// On failure fs ends up without a connection, statements or keys, because the error paths after
// the open go through storeClose.
uint16_t storeOpen(FileState& fs, const char* path, uint32_t growthPages) {
  struct stat st;
  if (::stat(path, &st) != 0) return errno == ENOENT ? StatusFileNotFound : StatusIoError;
  if (!S_ISREG(st.st_mode)) return StatusNotARecordFile;
  bool writable = ::access(path, W_OK) == 0;
  // NOMUTEX leaves out SQLite's per-connection locking, so two threads must not use this
  // connection at the same time.
  int flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path, &fs.db, flags, nullptr);
  if (rc != SQLITE_OK) {
    storeClose(fs);
    return statusOf(rc);
  }
  fs.readOnlyConnection = !writable;
  sqlite3_busy_timeout(fs.db, 5000);
  sqlite3_extended_result_codes(fs.db, 0);

  sqlite3_stmt* s = nullptr;
  // SQLite reads the file's content lazily, so a file that is no database typically shows up here
  // rather than at the open.
  rc = sqlite3_prepare_v2(fs.db, "SELECT magic, record_length, page_size FROM meta", -1, &s, nullptr);
  uint16_t status = StatusNotARecordFile;
  if (rc == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
    auto magic = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    if (magic && std::strcmp(magic, kMagic) == 0) {
      fs.recordLength = uint16_t(sqlite3_column_int(s, 1));
      fs.pageSize = uint16_t(sqlite3_column_int(s, 2));
      status = StatusOk;
    }
  } else if (rc != SQLITE_OK && (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)) {
    status = StatusFileLocked;
  }
  sqlite3_finalize(s);
  if (status == StatusOk) {
    s = nullptr;
    if (sqlite3_prepare_v2(fs.db, "SELECT pos, len, flags, type FROM keydef ORDER BY keyno", -1, &s, nullptr) != SQLITE_OK)
      status = StatusNotARecordFile;
    while (status == StatusOk && sqlite3_step(s) == SQLITE_ROW) {
      KeyDef k;
      k.position = uint16_t(sqlite3_column_int(s, 0));
      k.length = uint16_t(sqlite3_column_int(s, 1));
      k.flags = uint16_t(sqlite3_column_int(s, 2));
      k.type = uint8_t(sqlite3_column_int(s, 3));
      // These values come from the file and later become offsets into record buffers, so they are
      // checked again. A bad key is still appended, but the loop then ends and storeClose clears
      // the list.
      if (k.length < 1 || k.position < 1 || k.position + k.length - 1 > fs.recordLength || fs.keys.size() >= MaxKeys)
        status = StatusNotARecordFile;
      fs.keys.push_back(k);
    }
    sqlite3_finalize(s);
  }
  if (status == StatusOk && growthPages) {
    s = nullptr;
    int64_t pages = 0;
    if (sqlite3_prepare_v2(fs.db, "PRAGMA page_count", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
      pages = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    // The limit counts SQLite pages from the current size: 10 pages with growthPages 5 allow 15.
    // Growth beyond that fails as SQLITE_FULL, which statusOf turns into StatusDiskFull. The limit
    // belongs to this connection and is not stored in the file.
    std::string pragma = std::string("PRAGMA max_page_count=").append(std::to_string(pages + growthPages));
    exec(fs.db, pragma.c_str());
  }
  if (status != StatusOk) storeClose(fs);
  return status;
}

void storeClose(FileState& fs) {
  // Statements go first, since sqlite3_close refuses a connection that still has some. Finalizing
  // null does nothing, so a second call is harmless.
  for (auto& s : fs.stmts) { sqlite3_finalize(s); s = nullptr; }
  for (auto& s : fs.keyStmts) { sqlite3_finalize(s); s = nullptr; }
  if (fs.db) sqlite3_close(fs.db);
  fs.db = nullptr;
  fs.keys.clear();
}

sqlite3_stmt* stmt(FileState& fs, StmtKind kind) {
  // A reference to the cache slot, so the prepare below fills the cache directly. The statement
  // stays owned by fs; asking for the same kind again resets it and ends a read in progress.
  sqlite3_stmt*& s = fs.stmts[kind];
  if (s) {
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return s;
  }
  std::string sql;
  int n = int(fs.keys.size());
  switch (kind) {
    case StmtInsert:
      sql = "INSERT INTO rec(data";
      for (int i = 0; i < n; ++i) sql.append(",").append(column(i));
      sql += ") VALUES(?1";
      for (int i = 0; i < n; ++i) sql.append(",?").append(std::to_string(i + 2));
      sql += ")";
      break;
    case StmtUpdate:
      sql = "UPDATE rec SET data=?1";
      // With two keys this builds data=?1,k0=?2,k1=?3 and then pos=?4. Callers bind in that order,
      // and the insert numbers its data and keys alike.
      for (int i = 0; i < n; ++i) sql.append(",").append(column(i)).append("=?").append(std::to_string(i + 2));
      sql.append(" WHERE pos=?").append(std::to_string(n + 2));
      break;
    case StmtDelete: sql = "DELETE FROM rec WHERE pos=?1"; break;
    case StmtByPos: sql = "SELECT pos, data FROM rec WHERE pos=?1"; break;
    case StmtStepFirst: sql = "SELECT pos, data FROM rec ORDER BY pos LIMIT 1"; break;
    case StmtStepLast: sql = "SELECT pos, data FROM rec ORDER BY pos DESC LIMIT 1"; break;
    case StmtStepNext: sql = "SELECT pos, data FROM rec WHERE pos>?1 ORDER BY pos LIMIT 1"; break;
    case StmtStepPrev: sql = "SELECT pos, data FROM rec WHERE pos<?1 ORDER BY pos DESC LIMIT 1"; break;
    case StmtRecordCount: sql = "SELECT count(*) FROM rec"; break;
    case StmtKinds: return nullptr;
  }
  if (sqlite3_prepare_v3(fs.db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
    sqlite3_finalize(s);
    // An empty slot makes the next call try to prepare again.
    s = nullptr;
  }
  return s;
}

sqlite3_stmt* keyStmt(FileState& fs, KeyStmtKind kind, int key) {
  sqlite3_stmt*& s = fs.keyStmts[kind * MaxKeys + key];
  if (s) {
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return s;
  }
  std::string k = column(key);
  // With duplicates, stepping compares (key, pos) and needs both parameters bound: from (A,3) it
  // goes to (A,7), then (B,2). A unique key needs the key value alone, and its statement has no
  // ?2.
  bool dup = fs.keys[key].duplicates();
  std::string asc = " ORDER BY " + k + ", pos LIMIT 1";
  std::string desc = " ORDER BY " + k + " DESC, pos DESC LIMIT 1";
  std::string sql = "SELECT pos, data FROM rec";
  switch (kind) {
    case KStmtEqual: sql += " WHERE " + k + "=?1" + asc; break;
    // Currency is the pair (key, pos), so stepping on works even after the
    // current record was deleted.
    case KStmtNext: sql += dup ? " WHERE (" + k + ", pos) > (?1, ?2)" + asc : " WHERE " + k + ">?1" + asc; break;
    case KStmtPrev: sql += dup ? " WHERE (" + k + ", pos) < (?1, ?2)" + desc : " WHERE " + k + "<?1" + desc; break;
    case KStmtGreater: sql += " WHERE " + k + ">?1" + asc; break;
    case KStmtGreaterEq: sql += " WHERE " + k + ">=?1" + asc; break;
    // Descending order picks the nearest lower key and, among its duplicates, the one with the
    // highest pos.
    case KStmtLess: sql += " WHERE " + k + "<?1" + desc; break;
    case KStmtLessEq: sql += " WHERE " + k + "<=?1" + desc; break;
    case KStmtFirst: sql += asc; break;
    case KStmtLast: sql += desc; break;
    case KStmtKinds: return nullptr;
  }
  if (sqlite3_prepare_v3(fs.db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
    sqlite3_finalize(s);
    s = nullptr;
  }
  return s;
}

uint16_t fetchOne(sqlite3_stmt* s, Row& row, uint16_t endStatus) {
  int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) {
    row.pos = uint32_t(sqlite3_column_int64(s, 0));
    auto p = static_cast<const uint8_t*>(sqlite3_column_blob(s, 1));
    int n = sqlite3_column_bytes(s, 1);
    // The copy has to come before the reset, which invalidates the blob pointer.
    row.data.assign(p, p + n);
    sqlite3_reset(s);
    return StatusOk;
  }
  // Resetting after the end or an error too leaves the statement reusable and lets go of its read
  // lock.
  sqlite3_reset(s);
  return rc == SQLITE_DONE ? endStatus : statusOf(rc);
}

}  // namespace btr
