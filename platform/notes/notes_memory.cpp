// notes_memory.cpp: the store of handles, and the modelled memory, ID-table,
// signal, string and on-disk-structure functions of the stand-in.
//
// Handles are 16-bit counters (never 0) naming entries of one table; a
// handle of the wrong kind answers ERR_NOTES_HANDLE. Memory blocks and every
// address given out come from the low arena.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "lowmem.h"
#include "notes_state.h"

namespace notes {

// Keeps the one process-wide store and models the functions that need little more than a handle:
// memory blocks, sorted id sets, signal handlers, status texts and typed memory copies. A modelled
// function first calls enter, which records the call and may answer a scripted result before
// anything else happens. Those that use the store then take its mutex, find their entry by handle
// and kind, and work on it while the lock is held. The helpers at the top assume the caller
// already holds that mutex, except resetStore, which takes it itself.
Store& store() {
  static Store s;
  return s;
}

// Searches onward from the last handle given out, so a freed number comes back only after the
// counter has gone round. After 0xFFFF the counter wraps to 0 and is moved to 1, so 0xFFFF tries
// cover each nonzero value once. With none free it answers 0 and the entry is destroyed.
uint16_t addHandle(Store& s, std::unique_ptr<Entry> e) {
  for (uint32_t tries = 0; tries < 0xFFFF; ++tries) {
    s.lastHandle = uint16_t(s.lastHandle + 1);
    if (s.lastHandle == 0) s.lastHandle = 1;
    if (!s.handles.count(s.lastHandle)) {
      s.handles[s.lastHandle] = std::move(e);
      return s.lastHandle;
    }
  }
  return 0;
}

// An unknown handle and one of another kind both give null. The pointer stays owned by the table,
// so use it only under the lock and before the entry is erased.
Entry* lookup(Store& s, uint16_t h, Kind k) {
  auto it = s.handles.find(h);
  if (it == s.handles.end() || it->second->kind != k) return nullptr;
  return it->second.get();
}

// Allocates n + extra bytes but records only n as the size, so extra can hold a terminator or room
// to grow. At least 1 byte is requested, because lowAlloc answers null for 0 and that would look
// like a lack of memory. With null bytes nothing is copied and the block keeps the arena's zeros.
LowBlock lowCopy(const void* bytes, size_t n, size_t extra) {
  LowBlock b;
  b.data = static_cast<uint8_t*>(lowAlloc(n + extra > 0 ? n + extra : 1));
  if (!b.data) return b;
  if (n && bytes) std::memcpy(b.data, bytes, n);
  b.size = uint32_t(n);
  return b;
}

// Clearing the pointer makes a second release harmless, since lowFree accepts null but aborts on a
// double free.
void lowRelease(LowBlock& b) {
  lowFree(b.data);
  b.data = nullptr;
  b.size = 0;
}

// A LowBlock has no destructor, so memory and ACL blocks must be freed here before their entry is
// erased. Items need no such step, as their own destructor frees them.
void releaseEntry(Entry& e) {
  lowRelease(e.memory);
  for (AclEntry& a : e.acl) {
    lowRelease(a.name);
    lowRelease(a.privileges);
  }
  e.acl.clear();
}

// The clock is raised before it is read, so the first time after a reset is 1 and each later one
// is larger.
TIMEDATE tick(Store& s) { return TIMEDATE{{++s.clock, 0}}; }

void resetStore() {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Entries are released before the map is cleared, because clearing it would drop the only
  // pointers to their low blocks.
  for (auto& [h, e] : s.handles) releaseEntry(*e);
  s.handles.clear();
  s.databases.clear();
  s.signalHandlers.clear();
  s.lastHandle = 0;
  s.clock = 0;
  s.initArguments.clear();
}

}  // namespace notes

using namespace notes;

extern "C" {

// ---- start: remembers the arguments for tests ----------------------------------

STATUS NotesInitExtended(uint32_t p1, void* p2) {
  // The test is whether a script exists, not what it holds: a scripted 0 also returns here, before
  // any effect. The same pattern opens the other API functions.
  if (auto r = enter("NotesInitExtended", {arg(p1), arg(p2)})) return STATUS(*r);
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.initArguments.clear();
  char** argv = static_cast<char**>(p2);
  // The strings are copied, so the caller's array need not outlive the call. A null element is
  // kept as an empty string, which leaves the later indexes in place.
  for (uint32_t k = 0; argv && k < p1; ++k) s.initArguments.emplace_back(argv[k] ? argv[k] : "");
  return NOERROR;
}

// ---- memory -------------------------------------------------------------------

STATUS OSMemAlloc(uint16_t p1, uint32_t p2, void* p3) {
  if (auto r = enter("OSMemAlloc", {arg(p1), arg(p2), arg(p3)})) return STATUS(*r);
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto e = std::make_unique<Entry>();
  e->kind = Kind::Memory;
  e->memory = lowCopy(nullptr, p2);
  if (!e->memory.data) return ERR_NOTES_MEMORY;
  e->memory.size = p2;
  uint16_t h = addHandle(s, std::move(e));
  if (!h) return ERR_NOTES_MEMORY;
  if (p3) *static_cast<DHANDLE*>(p3) = h;
  return NOERROR;
}

STATUS OSMemFree(uint16_t p1) {
  if (auto r = enter("OSMemFree", {arg(p1)})) return STATUS(*r);
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  Entry* e = lookup(s, p1, Kind::Memory);
  if (!e) return ERR_NOTES_HANDLE;
  releaseEntry(*e);
  s.handles.erase(p1);
  return NOERROR;
}

STATUS OSMemGetSize(uint16_t p1, void* p2) {
  if (auto r = enter("OSMemGetSize", {arg(p1), arg(p2)})) return STATUS(*r);
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  Entry* e = lookup(s, p1, Kind::Memory);
  if (!e) return ERR_NOTES_HANDLE;
  if (p2) *static_cast<DWORD*>(p2) = e->memory.size;
  return NOERROR;
}

STATUS OSMemRealloc(uint16_t p1, uint32_t p2) {
  if (auto r = enter("OSMemRealloc", {arg(p1), arg(p2)})) return STATUS(*r);
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  Entry* e = lookup(s, p1, Kind::Memory);
  if (!e) return ERR_NOTES_HANDLE;
  // The contents always move to a new block, so an address from an earlier OSLockObject is no
  // longer valid after success. Growing 100 bytes to 150 copies 100 with 50 extra zero bytes;
  // shrinking 100 to 40 copies 40. If the allocation fails, the old block is still in place.
  LowBlock b = lowCopy(e->memory.data, std::min(e->memory.size, p2), p2 > e->memory.size ? p2 - e->memory.size : 0);
  if (!b.data) return ERR_NOTES_MEMORY;
  // When growing, lowCopy recorded only the copied part, 100 in that example, so the full new size
  // is set here.
  b.size = p2;
  lowRelease(e->memory);
  e->memory = b;
  return NOERROR;
}

// Nothing is pinned or counted: the address simply stays good until the block is reallocated or
// freed.
void* OSLockObject(uint16_t p1) {
  if (auto r = enter("OSLockObject", {arg(p1)})) return scripted<void*>(*r);
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  Entry* e = lookup(s, p1, Kind::Memory);
  return e ? e->memory.data : nullptr;
}

int32_t OSUnlockObject(uint16_t p1) {
  if (auto r = enter("OSUnlockObject", {arg(p1)})) return int32_t(*r);
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  return lookup(s, p1, Kind::Memory) ? 1 : 0;
}

// ---- ID tables: a sorted set of 32-bit ids ------------------------------------

STATUS IDCreateTable(uint32_t p1, void* p2) {
  if (auto r = enter("IDCreateTable", {arg(p1), arg(p2)})) return STATUS(*r);
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto e = std::make_unique<Entry>();
  e->kind = Kind::IdTable;
  uint16_t h = addHandle(s, std::move(e));
  if (!h) return ERR_NOTES_MEMORY;
  if (p2) *static_cast<DHANDLE*>(p2) = h;
  return NOERROR;
}

STATUS IDDestroyTable(uint16_t p1) {
  if (auto r = enter("IDDestroyTable", {arg(p1)})) return STATUS(*r);
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!lookup(s, p1, Kind::IdTable)) return ERR_NOTES_HANDLE;
  s.handles.erase(p1);
  return NOERROR;
}

// Shared body of insert and delete, with the public name passed in so that records and scripts see
// the function the caller used. *ret tells whether the set changed: inserting a present id or
// deleting an absent one gives 0 and still succeeds.
static STATUS changeId(const char* name, uint16_t h, uint32_t id, void* ret, bool insert) {
  if (auto r = enter(name, {arg(h), arg(id), arg(ret)})) return STATUS(*r);
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  Entry* e = lookup(s, h, Kind::IdTable);
  if (!e) return ERR_NOTES_HANDLE;
  bool changed = insert ? e->ids.insert(id).second : e->ids.erase(id) > 0;
  if (ret) *static_cast<BOOL*>(ret) = changed ? 1 : 0;
  return NOERROR;
}

STATUS IDInsert(uint16_t p1, uint32_t p2, void* p3) { return changeId("IDInsert", p1, p2, p3, true); }
STATUS IDDelete(uint16_t p1, uint32_t p2, void* p3) { return changeId("IDDelete", p1, p2, p3, false); }

STATUS IDDeleteAll(uint16_t p1) {
  if (auto r = enter("IDDeleteAll", {arg(p1)})) return STATUS(*r);
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  Entry* e = lookup(s, p1, Kind::IdTable);
  if (!e) return ERR_NOTES_HANDLE;
  e->ids.clear();
  return NOERROR;
}

// A wrong handle answers 0, the same as an empty table.
DWORD IDEntries(uint16_t p1) {
  if (auto r = enter("IDEntries", {arg(p1)})) return DWORD(*r);
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  Entry* e = lookup(s, p1, Kind::IdTable);
  return e ? DWORD(e->ids.size()) : 0;
}

int32_t IDIsPresent(uint16_t p1, uint32_t p2) {
  if (auto r = enter("IDIsPresent", {arg(p1), arg(p2)})) return int32_t(*r);
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  Entry* e = lookup(s, p1, Kind::IdTable);
  return e && e->ids.count(p2) ? 1 : 0;
}

// fFirst: the smallest id; else the next one after the id *retID holds.
int32_t IDScan(uint16_t p1, uint32_t p2, void* p3) {
  if (auto r = enter("IDScan", {arg(p1), arg(p2), arg(p3)})) return int32_t(*r);
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  Entry* e = lookup(s, p1, Kind::IdTable);
  if (!e || !p3) return 0;
  DWORD* cell = static_cast<DWORD*>(p3);
  // upper_bound does not need the previous id to be present, so a caller may delete each id as it
  // scans. With ids 4, 8 and 12, a cell holding 8 moves to 12 even if 8 has gone. At the end the
  // cell is left unchanged.
  auto it = p2 ? e->ids.begin() : e->ids.upper_bound(*cell);
  if (it == e->ids.end()) return 0;
  *cell = *it;
  return 1;
}

// The routine sees the ids in ascending order; a nonzero answer stops the
// walk and is answered. The set is copied first, so the routine may change it.
STATUS IDEnumerate(DHANDLE table, IdEnumerateRoutine routine, void* parameter) {
  if (auto r = enter("IDEnumerate", {arg(table), arg(reinterpret_cast<void*>(routine)), arg(parameter)}))
    return STATUS(*r);
  std::vector<uint32_t> ids;
  {
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    Entry* e = lookup(s, table, Kind::IdTable);
    if (!e) return ERR_NOTES_HANDLE;
    ids.assign(e->ids.begin(), e->ids.end());
  }
  for (uint32_t id : ids)
    if (STATUS st = routine(parameter, id)) return st;
  return NOERROR;
}

// ---- signals --------------------------------------------------------------------

void* OSGetSignalHandler(uint16_t p1) {
  if (auto r = enter("OSGetSignalHandler", {arg(p1)})) return scripted<void*>(*r);
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.signalHandlers.find(p1);
  return it == s.signalHandlers.end() ? nullptr : it->second;
}

void* OSSetSignalHandler(uint16_t p1, void* p2) {
  if (auto r = enter("OSSetSignalHandler", {arg(p1), arg(p2)})) return scripted<void*>(*r);
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  // The previous handler is read before the change so it can be answered; null means there was
  // none. Setting null removes the entry.
  void* old = s.signalHandlers.count(p1) ? s.signalHandlers[p1] : nullptr;
  if (p2)
    s.signalHandlers[p1] = p2;
  else
    s.signalHandlers.erase(p1);
  return old;
}

// ---- strings: "Notes status <code>" for every code ---------------------------------

// Writes at most p4 bytes into p3, the last of them a NUL; answers the
// number of characters written before the NUL.
WORD OSLoadString(uint32_t p1, uint16_t p2, void* p3, uint16_t p4) {
  if (auto r = enter("OSLoadString", {arg(p1), arg(p2), arg(p3), arg(p4)})) return WORD(*r);
  if (!p3 || p4 == 0) return 0;
  char text[64];
  int n = p2 == 0 ? std::snprintf(text, sizeof text, "No error")
                  : std::snprintf(text, sizeof text, "Notes status %u", unsigned(p2));
  // Leaves one byte for the NUL: with p4 = 5, "No error" is cut to "No e" and the answer is 4.
  size_t len = std::min<size_t>(size_t(n), size_t(p4) - 1);
  std::memcpy(p3, text, len);
  static_cast<char*>(p3)[len] = 0;
  return WORD(len);
}

// ---- on-disk structures: little-endian copies of WORD, DWORD, TIMEDATE ---------------

static WORD odsSize(uint16_t type) {
  switch (type) {
    case _WORD: return 2;
    case _DWORD: return 4;
    case _TIMEDATE: return 8;
    default: return 0;
  }
}

WORD ODSLength(uint16_t p1) {
  if (auto r = enter("ODSLength", {arg(p1)})) return WORD(*r);
  return odsSize(p1);
}

void ODSReadMemory(void** p1, uint16_t p2, void* p3, uint16_t p4) {
  if (enter("ODSReadMemory", {arg(p1), arg(p2), arg(p3), arg(p4)})) return;
  if (!p1 || !*p1 || !p3) return;
  // Three values of type _DWORD make 12 bytes, and the caller's cell moves on by 12, ready for the
  // next read. An unknown type has size 0, so nothing is copied and the cell stays put.
  size_t n = size_t(odsSize(p2)) * p4;
  std::memcpy(p3, *p1, n);
  *p1 = static_cast<uint8_t*>(*p1) + n;
}

void ODSWriteMemory(void** p1, uint16_t p2, void* p3, uint16_t p4) {
  if (enter("ODSWriteMemory", {arg(p1), arg(p2), arg(p3), arg(p4)})) return;
  if (!p1 || !*p1 || !p3) return;
  // The mirror of ODSReadMemory: here the cell names the destination, and it is the cell that
  // advances, not p3.
  size_t n = size_t(odsSize(p2)) * p4;
  std::memcpy(*p1, p3, n);
  *p1 = static_cast<uint8_t*>(*p1) + n;
}

}  // extern "C"
