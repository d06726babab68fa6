// The call entry of the record manager stand-in: position blocks, currency,
// the operations, transactions and the test hooks.
//
// A position block holds only (magic, slot, generation); the open state lives
// in a slot table, so a closed, copied or garbage block answers
// StatusNotOpen. Opens of one file share one SQLite connection (FileState),
// each with its own currency: the position and encoded keys of the record it
// last reached. Currency survives a delete of that record, so Get Next and
// Step Next continue from where it stood.
//
// Transactions are process-wide, as the callers expect: Begin only raises a
// flag, and every file touched afterwards joins with BEGIN IMMEDIATE; End
// commits and Abort rolls back each joined file. A file stays open while its
// transaction holds it, even if its last block closes.
#include <limits.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "btr_store.h"
#include "common/bytes.h"

namespace btr {
namespace {

constexpr uint32_t kBlockMagic = 0x5254424B;  // "KBTR"

struct OpenSlot {
  bool used = false;
  uint32_t generation = 0;
  FileState* file = nullptr;
  bool readOnly = false;
  bool hasCurrency = false;  // a place to continue from (maybe a deleted record)
  bool hasRecord = false;    // the current record was read or written and may be changed
  uint32_t pos = 0;
  std::string keys[MaxKeys];
};

struct Injection {
  uint16_t op;
  uint32_t skip;
  uint16_t status;
};

std::mutex gMutex;
std::vector<OpenSlot> gSlots;
std::map<std::string, FileState*> gFiles;
bool gTxActive = false;
bool gTxLost = false;  // SQLite rolled a joined file back on an error
std::vector<FileState*> gTxFiles;
std::vector<Injection> gInjections;
uint32_t gGrowthPages = 0;

// ---- position blocks and files ---------------------------------------------

OpenSlot* resolve(const void* block) {
  if (!block) return nullptr;
  auto b = static_cast<const uint8_t*>(block);
  if (kov::readLe32(b) != kBlockMagic) return nullptr;
  uint32_t slot = kov::readLe32(b + 4);
  uint32_t generation = kov::readLe32(b + 8);
  if (slot >= gSlots.size() || !gSlots[slot].used || gSlots[slot].generation != generation) return nullptr;
  return &gSlots[slot];
}

void releaseFile(FileState* fs) {
  if (--fs->refs > 0) return;
  gFiles.erase(fs->identity);
  storeClose(*fs);
  delete fs;
}

// A NUL-terminated path within the key buffer, or null.
const char* pathIn(const uint8_t* key, uint16_t keyLength) {
  if (!key) return nullptr;
  size_t n = strnlen(reinterpret_cast<const char*>(key), keyLength);
  if (n == 0 || n == keyLength) return nullptr;
  return reinterpret_cast<const char*>(key);
}

bool realPath(const char* path, std::string& out) {
  char buf[PATH_MAX];
  if (!::realpath(path, buf)) return false;
  out = buf;
  return true;
}

// ---- transactions ------------------------------------------------------------

uint16_t joinTransaction(FileState* fs) {
  if (!gTxActive) return StatusOk;
  if (gTxLost) return StatusIoError;
  if (fs->inTransaction) return StatusOk;
  const char* begin = fs->readOnlyConnection ? "BEGIN" : "BEGIN IMMEDIATE";
  int rc = sqlite3_exec(fs->db, begin, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return statusOf(rc);
  fs->inTransaction = true;
  fs->refs++;
  gTxFiles.push_back(fs);
  return StatusOk;
}

// After a failed statement: SQLite may have rolled the file's transaction
// back on its own (disk full, I/O error). The process-wide transaction can
// then only end in failure.
void noteLoss(FileState* fs) {
  if (fs->inTransaction && sqlite3_get_autocommit(fs->db)) {
    fs->inTransaction = false;
    gTxLost = true;
  }
}

uint16_t failed(FileState* fs, int rc) {
  noteLoss(fs);
  return statusOf(rc);
}

// A fetch that found nothing answers its end status; any other failure may
// have cost the transaction.
uint16_t fetchFailed(FileState* fs, uint16_t status, uint16_t endStatus) {
  if (status != endStatus) noteLoss(fs);
  return status;
}

uint16_t finishTransaction(bool commit) {
  if (!gTxActive) return StatusNoTransaction;
  uint16_t status = (commit && gTxLost) ? StatusIoError : StatusOk;
  for (FileState* fs : gTxFiles) {
    if (fs->inTransaction) {
      bool ok = false;
      if (commit && status == StatusOk) {
        int rc = sqlite3_exec(fs->db, "COMMIT", nullptr, nullptr, nullptr);
        ok = rc == SQLITE_OK;
        if (!ok) status = statusOf(rc);
      }
      if (!ok && !sqlite3_get_autocommit(fs->db)) sqlite3_exec(fs->db, "ROLLBACK", nullptr, nullptr, nullptr);
      fs->inTransaction = false;
    }
    releaseFile(fs);
  }
  gTxFiles.clear();
  gTxActive = false;
  gTxLost = false;
  return status;
}

// ---- record delivery ---------------------------------------------------------

uint16_t deliver(const Row& row, uint8_t* data, uint32_t* len) {
  if (!data || !len) return StatusDataBufferLength;
  uint32_t n = uint32_t(row.data.size());
  if (n > *len) {
    std::memcpy(data, row.data.data(), *len);
    return StatusDataBufferLength;
  }
  std::memcpy(data, row.data.data(), n);
  *len = n;
  return StatusOk;
}

void setCurrency(OpenSlot& o, const Row& row, bool hasRecord) {
  o.hasCurrency = true;
  o.hasRecord = hasRecord;
  o.pos = row.pos;
  encodeAll(*o.file, row.data.data(), o.keys);
}

bool validKey(const OpenSlot& o, int8_t keyNumber) {
  return keyNumber >= 0 && keyNumber < int(o.file->keys.size());
}

// The raw bytes of key k of a record into the key buffer.
void putKey(const OpenSlot& o, int k, const Row& row, uint8_t* key) {
  const KeyDef& d = o.file->keys[k];
  std::memcpy(key, row.data.data() + d.position - 1, d.length);
}

// ---- operations ----------------------------------------------------------------

uint16_t doOpen(uint8_t* block, const uint8_t* key, uint16_t keyLength, int8_t mode) {
  if (!block) return StatusNotOpen;
  const char* path = pathIn(key, keyLength);
  if (!path) return StatusInvalidFileName;
  std::string identity;
  if (!realPath(path, identity)) return errno == ENOENT || errno == ENOTDIR ? StatusFileNotFound : StatusInvalidFileName;
  FileState* fs;
  auto it = gFiles.find(identity);
  if (it != gFiles.end()) {
    fs = it->second;
  } else {
    fs = new FileState;
    fs->identity = identity;
    uint16_t status = storeOpen(*fs, identity.c_str(), gGrowthPages);
    if (status != StatusOk) {
      delete fs;
      return status;
    }
    gFiles[identity] = fs;
  }
  uint32_t slot = 0;
  while (slot < gSlots.size() && gSlots[slot].used) ++slot;
  if (slot == gSlots.size()) gSlots.emplace_back();
  OpenSlot& o = gSlots[slot];
  uint32_t generation = o.generation + 1;
  o = OpenSlot{};
  o.used = true;
  o.generation = generation;
  o.file = fs;
  o.readOnly = mode == ModeReadOnly;
  fs->refs++;
  std::memset(block, 0, PositionBlockSize);
  kov::writeLe32(block, kBlockMagic);
  kov::writeLe32(block + 4, slot);
  kov::writeLe32(block + 8, generation);
  return StatusOk;
}

uint16_t doClose(OpenSlot& o, uint8_t* block) {
  FileState* fs = o.file;
  uint32_t generation = o.generation;
  o = OpenSlot{};
  o.generation = generation;
  std::memset(block, 0, 12);
  releaseFile(fs);
  return StatusOk;
}

uint16_t doStat(OpenSlot& o, uint8_t* data, uint32_t* len) {
  FileState& fs = *o.file;
  uint32_t need = uint32_t(SpecSize + SpecSize * fs.keys.size());
  if (!data || !len || *len < need) return StatusDataBufferLength;
  sqlite3_stmt* s = stmt(fs, StmtRecordCount);
  if (!s) return StatusIoError;
  int rc = sqlite3_step(s);
  if (rc != SQLITE_ROW) {
    sqlite3_reset(s);
    return failed(&fs, rc);
  }
  uint32_t count = uint32_t(sqlite3_column_int64(s, 0));
  sqlite3_reset(s);
  std::memset(data, 0, need);
  kov::writeLe16(data, fs.recordLength);
  kov::writeLe16(data + 2, fs.pageSize);
  kov::writeLe16(data + 4, uint16_t(fs.keys.size()));
  kov::writeLe32(data + 6, count);
  for (size_t i = 0; i < fs.keys.size(); ++i) {
    uint8_t* ks = data + SpecSize * (i + 1);
    kov::writeLe16(ks, fs.keys[i].position);
    kov::writeLe16(ks + 2, fs.keys[i].length);
    kov::writeLe16(ks + 4, fs.keys[i].flags);
    ks[10] = fs.keys[i].type;
    ks[14] = uint8_t(i);
  }
  *len = need;
  return StatusOk;
}

// Insert and Update share the length and key checks and the binding.
uint16_t doWrite(OpenSlot& o, bool update, const uint8_t* data, uint32_t* len, uint8_t* key, uint16_t keyLength,
                 int8_t keyNumber) {
  FileState& fs = *o.file;
  if (o.readOnly) return StatusReadOnly;
  if (update && !o.hasRecord) return StatusInvalidPositioning;
  if (!data || !len || *len < fs.recordLength || *len > uint32_t(MaxRecordLength)) return StatusDataBufferLength;
  bool giveKey = key && validKey(o, keyNumber);
  if (giveKey && keyLength < fs.keys[keyNumber].length) return StatusKeyBufferTooShort;
  Row row;
  row.data.assign(data, data + *len);
  std::string keys[MaxKeys];
  encodeAll(fs, row.data.data(), keys);
  sqlite3_stmt* s = stmt(fs, update ? StmtUpdate : StmtInsert);
  if (!s) return StatusIoError;
  sqlite3_bind_blob(s, 1, row.data.data(), int(row.data.size()), SQLITE_STATIC);
  for (size_t i = 0; i < fs.keys.size(); ++i)
    sqlite3_bind_blob(s, int(i + 2), keys[i].data(), int(keys[i].size()), SQLITE_STATIC);
  if (update) sqlite3_bind_int64(s, int(fs.keys.size() + 2), o.pos);
  int rc = sqlite3_step(s);
  sqlite3_reset(s);
  if (rc != SQLITE_DONE) return failed(&fs, rc);
  if (update) {
    if (sqlite3_changes(fs.db) == 0) return StatusInvalidPositioning;  // deleted through another block
    row.pos = o.pos;
  } else {
    int64_t pos = sqlite3_last_insert_rowid(fs.db);
    if (pos > int64_t(UINT32_MAX)) {  // positions are 32-bit; the file is full
      sqlite3_stmt* d = stmt(fs, StmtDelete);
      sqlite3_bind_int64(d, 1, pos);
      sqlite3_step(d);
      sqlite3_reset(d);
      return StatusDiskFull;
    }
    row.pos = uint32_t(pos);
  }
  setCurrency(o, row, true);
  if (giveKey) putKey(o, keyNumber, row, key);
  return StatusOk;
}

uint16_t doDelete(OpenSlot& o) {
  FileState& fs = *o.file;
  if (o.readOnly) return StatusReadOnly;
  if (!o.hasRecord) return StatusInvalidPositioning;
  sqlite3_stmt* s = stmt(fs, StmtDelete);
  if (!s) return StatusIoError;
  sqlite3_bind_int64(s, 1, o.pos);
  int rc = sqlite3_step(s);
  sqlite3_reset(s);
  if (rc != SQLITE_DONE) return failed(&fs, rc);
  if (sqlite3_changes(fs.db) == 0) return StatusInvalidPositioning;
  o.hasRecord = false;  // currency stays, so Next continues after the gap
  return StatusOk;
}

uint16_t doGet(OpenSlot& o, uint16_t op, uint8_t* data, uint32_t* len, uint8_t* key, uint16_t keyLength,
               int8_t keyNumber) {
  bool keyOnly = op >= KeyOnlyBias;
  uint16_t base = keyOnly ? op - KeyOnlyBias : op;
  FileState& fs = *o.file;
  if (!validKey(o, keyNumber)) return StatusInvalidKeyNumber;
  const KeyDef& kd = fs.keys[keyNumber];
  if (!key || keyLength < kd.length) return StatusKeyBufferTooShort;
  KeyStmtKind kind;
  uint16_t endStatus = StatusEndOfFile;
  bool takesKey = true;
  switch (base) {
    case OpGetEqual: kind = KStmtEqual; endStatus = StatusKeyNotFound; break;
    case OpGetNext: kind = KStmtNext; takesKey = false; break;
    case OpGetPrevious: kind = KStmtPrev; takesKey = false; break;
    case OpGetGreater: kind = KStmtGreater; break;
    case OpGetGreaterOrEqual: kind = KStmtGreaterEq; break;
    case OpGetLess: kind = KStmtLess; break;
    case OpGetLessOrEqual: kind = KStmtLessEq; break;
    case OpGetFirst: kind = KStmtFirst; takesKey = false; break;
    case OpGetLast: kind = KStmtLast; takesKey = false; break;
    default: return StatusInvalidOperation;
  }
  bool continues = base == OpGetNext || base == OpGetPrevious;
  if (continues && !o.hasCurrency) return StatusInvalidPositioning;
  // The input key is read before anything is written: the key buffer may be
  // the data buffer.
  std::string probe = takesKey ? encodeKey(kd, key) : std::string();
  sqlite3_stmt* s = keyStmt(fs, kind, keyNumber);
  if (!s) return StatusIoError;
  if (takesKey) sqlite3_bind_blob(s, 1, probe.data(), int(probe.size()), SQLITE_TRANSIENT);
  if (continues) {
    sqlite3_bind_blob(s, 1, o.keys[keyNumber].data(), int(o.keys[keyNumber].size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 2, o.pos);
  }
  Row row;
  uint16_t status = fetchOne(s, row, endStatus);
  if (status != StatusOk) return fetchFailed(&fs, status, endStatus);
  if (!keyOnly) status = deliver(row, data, len);
  setCurrency(o, row, !keyOnly);
  putKey(o, keyNumber, row, key);
  return status;
}

uint16_t doDirect(OpenSlot& o, uint8_t* data, uint32_t* len, uint8_t* key, uint16_t keyLength, int8_t keyNumber) {
  FileState& fs = *o.file;
  if (!data || !len || *len < 4) return StatusDataBufferLength;
  uint32_t pos = kov::readLe32(data);
  if (pos == 0) return StatusInvalidRecordAddress;
  sqlite3_stmt* s = stmt(fs, StmtByPos);
  if (!s) return StatusIoError;
  sqlite3_bind_int64(s, 1, pos);
  Row row;
  uint16_t status = fetchOne(s, row, StatusInvalidRecordAddress);
  if (status != StatusOk) return fetchFailed(&fs, status, StatusInvalidRecordAddress);
  status = deliver(row, data, len);
  setCurrency(o, row, true);
  if (key && validKey(o, keyNumber) && keyLength >= fs.keys[keyNumber].length) putKey(o, keyNumber, row, key);
  return status;
}

uint16_t doStep(OpenSlot& o, uint16_t op, uint8_t* data, uint32_t* len) {
  FileState& fs = *o.file;
  StmtKind kind;
  switch (op) {
    case OpStepFirst: kind = StmtStepFirst; break;
    case OpStepLast: kind = StmtStepLast; break;
    // Without a place to continue from, stepping starts at the matching end.
    case OpStepNext: kind = o.hasCurrency ? StmtStepNext : StmtStepFirst; break;
    default: kind = o.hasCurrency ? StmtStepPrev : StmtStepLast; break;
  }
  sqlite3_stmt* s = stmt(fs, kind);
  if (!s) return StatusIoError;
  if (kind == StmtStepNext || kind == StmtStepPrev) sqlite3_bind_int64(s, 1, o.pos);
  Row row;
  uint16_t status = fetchOne(s, row, StatusEndOfFile);
  if (status != StatusOk) return fetchFailed(&fs, status, StatusEndOfFile);
  status = deliver(row, data, len);
  setCurrency(o, row, true);
  return status;
}

uint16_t dispatch(uint16_t op, uint8_t* block, uint8_t* data, uint32_t* len, uint8_t* key, uint16_t keyLength,
                  int8_t keyNumber) {
  switch (op) {
    case OpOpen: return doOpen(block, key, keyLength, keyNumber);
    case OpCreate: {
      const char* path = pathIn(key, keyLength);
      if (!path) return StatusInvalidFileName;
      std::string identity;
      if (realPath(path, identity) && gFiles.count(identity)) return StatusFileLocked;
      if (!data || !len) return StatusDataBufferLength;
      return storeCreate(path, data, *len, keyNumber == CreateNoReplace);
    }
    case OpBeginTransaction:
      if (gTxActive) return StatusTransactionActive;
      gTxActive = true;
      gTxLost = false;
      return StatusOk;
    case OpEndTransaction: return finishTransaction(true);
    case OpAbortTransaction: return finishTransaction(false);
    default: break;
  }
  OpenSlot* o = resolve(block);
  if (!o) return StatusNotOpen;
  if (op == OpClose) return doClose(*o, block);
  uint16_t status = joinTransaction(o->file);
  if (status != StatusOk) return status;
  switch (op) {
    case OpStat: return doStat(*o, data, len);
    case OpInsert: return doWrite(*o, false, data, len, key, keyLength, keyNumber);
    case OpUpdate: return doWrite(*o, true, data, len, key, keyLength, keyNumber);
    case OpDelete: return doDelete(*o);
    case OpGetPosition:
      if (!o->hasRecord) return StatusInvalidPositioning;
      if (!data || !len || *len < 4) return StatusDataBufferLength;
      kov::writeLe32(data, o->pos);
      *len = 4;
      return StatusOk;
    case OpGetDirect: return doDirect(*o, data, len, key, keyLength, keyNumber);
    case OpStepFirst: case OpStepLast: case OpStepNext: case OpStepPrevious: return doStep(*o, op, data, len);
    default:
      if ((op >= OpGetEqual && op <= OpGetLast) || (op >= OpGetEqual + KeyOnlyBias && op <= OpGetLast + KeyOnlyBias))
        return doGet(*o, op, data, len, key, keyLength, keyNumber);
      return StatusInvalidOperation;
  }
}

}  // namespace
}  // namespace btr

using namespace btr;

extern "C" uint16_t BTRCALL(uint16_t operation, void* positionBlock, void* dataBuffer, uint32_t* dataLength,
                            void* keyBuffer, uint16_t keyLength, int8_t keyNumber) {
  std::lock_guard<std::mutex> lock(gMutex);
  for (size_t i = 0; i < gInjections.size(); ++i) {
    Injection& inj = gInjections[i];
    if (inj.op != operation) continue;
    if (inj.skip > 0) {
      inj.skip--;
      break;
    }
    uint16_t status = inj.status;
    gInjections.erase(gInjections.begin() + long(i));
    return status;
  }
  try {
    return dispatch(operation, static_cast<uint8_t*>(positionBlock), static_cast<uint8_t*>(dataBuffer), dataLength,
                    static_cast<uint8_t*>(keyBuffer), keyLength, keyNumber);
  } catch (...) {
    return StatusIoError;
  }
}

extern "C" void BtrInjectStatus(uint16_t operation, uint32_t skip, uint16_t status) {
  std::lock_guard<std::mutex> lock(gMutex);
  gInjections.push_back({operation, skip, status});
}

extern "C" void BtrClearInjections(void) {
  std::lock_guard<std::mutex> lock(gMutex);
  gInjections.clear();
}

extern "C" void BtrSetGrowthLimit(uint32_t pages) {
  std::lock_guard<std::mutex> lock(gMutex);
  gGrowthPages = pages;
}

extern "C" uint16_t BtrCompact(const char* path) {
  std::lock_guard<std::mutex> lock(gMutex);
  try {
    std::string identity;
    if (!path || !realPath(path, identity)) return StatusFileNotFound;
    if (gFiles.count(identity)) return StatusFileLocked;
    FileState fs;
    uint16_t status = storeOpen(fs, identity.c_str(), 0);
    if (status != StatusOk) return status;
    if (fs.readOnlyConnection) status = StatusReadOnly;
    else status = statusOf(sqlite3_exec(fs.db, "VACUUM", nullptr, nullptr, nullptr));
    storeClose(fs);
    return status;
  } catch (...) {
    return StatusIoError;
  }
}
