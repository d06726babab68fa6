// notes_state.h: shared internals of the Notes stand-in: the call record
// helpers every API function starts with, and the store of handles.
//
// Invariants: one mutex guards the store; no API function holds it while it
// calls a routine of the caller (enumerations copy what they walk first), so
// a routine may call the API again. Every address handed to a caller comes
// from the low arena.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "notes_control.h"

namespace notes {

NotesArg arg(uint8_t v);
NotesArg arg(uint16_t v);
NotesArg arg(uint32_t v);
NotesArg arg(void* p);
NotesArg arg(void** cell);
NotesArg arg(TIMEDATE t);
NotesArg arg(BLOCKID b);

// The cell of an address-of-address parameter (null for other kinds).
inline void** cellOf(void** cell) { return cell; }
template <typename T>
inline void** cellOf(T) { return nullptr; }
// Applies the advances scripted for `name` to its cells.
void moveCells(const char* name, std::initializer_list<void**> cells);

// Records the call; answers the scripted result when one is set.
std::optional<uint64_t> enter(const char* name, std::initializer_list<NotesArg> args);

template <typename R>
inline R scripted(uint64_t v) {
  if constexpr (std::is_pointer_v<R>)
    return reinterpret_cast<R>(uintptr_t(v));
  else if constexpr (std::is_same_v<R, TIMEDATE>)
    return TIMEDATE{{uint32_t(v), uint32_t(v >> 32)}};
  else
    return R(v);
}

// ---- the store --------------------------------------------------------------

enum class Kind { Memory, IdTable, Database, Note, Acl };

// A block of low memory owned by the store.
struct LowBlock {
  uint8_t* data = nullptr;
  uint32_t size = 0;
};

struct Item {
  Item() = default;
  Item(const Item&) = delete;
  Item& operator=(const Item&) = delete;
  ~Item();
  uint16_t flags = 0;
  uint16_t type = 0;
  LowBlock name;   // name bytes, NUL after them
  uint16_t nameLength = 0;
  LowBlock value;  // value bytes
};

struct NoteData {
  NOTEID id = 0;
  uint16_t noteClass = NOTE_CLASS_DOCUMENT;
  TIMEDATE modified{};
  bool isSigned = false;
  std::vector<std::shared_ptr<Item>> items;
};

struct Database {
  std::string path;
  std::vector<NoteData> notes;  // in the order of their ids
  NOTEID nextId = 4;
};

struct AclEntry {
  LowBlock name;        // NUL-terminated
  uint16_t level = 0;
  LowBlock privileges;  // 10 bytes
  uint16_t flags = 0;
};

struct Entry {
  Kind kind;
  LowBlock memory;                          // Memory
  std::set<uint32_t> ids;                   // IdTable
  std::shared_ptr<Database> db;             // Database; Note: its database
  NoteData note;                            // Note (an open copy)
  std::vector<AclEntry> acl;                // Acl
};

struct Store {
  std::mutex mutex;
  std::map<uint16_t, std::unique_ptr<Entry>> handles;
  std::map<std::string, std::shared_ptr<Database>> databases;
  std::map<uint16_t, void*> signalHandlers;
  uint16_t lastHandle = 0;
  uint32_t clock = 0;
  std::vector<std::string> initArguments;
};

Store& store();
// With the store's mutex held:
uint16_t addHandle(Store& s, std::unique_ptr<Entry> e);  // 0 when all are in use
Entry* lookup(Store& s, uint16_t h, Kind k);
LowBlock lowCopy(const void* bytes, size_t n, size_t extra = 0);
void lowRelease(LowBlock& b);
void releaseEntry(Entry& e);
TIMEDATE tick(Store& s);
void resetStore();

}  // namespace notes
