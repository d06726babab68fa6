// notes_control.h: the stand-in's own calls, for tests: the record of calls
// made to the API, scripted results, and a reset of all state.
//
// Every API function (stub or modelled) appends one NotesCall to the record
// with its arguments as it received them: integers narrowed to their
// declared widths, addresses as their values, TIMEDATE and BLOCKID as their
// bytes, and for an address-of-address parameter (kind A) the address its
// cell held on entry. A scripted result makes a function answer that value
// and skip its effects; modelled functions otherwise act on the in-memory
// store (handles, ID tables, databases, notes, items, ACLs, memory).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "notes_api.h"

enum NotesArgKind : uint32_t {
  NotesArg8 = 8,
  NotesArg16 = 16,
  NotesArg32 = 32,
  NotesArgAddress = 64,
  NotesArgCell = 65,      // address-of-address: value is what the cell held
  NotesArgTimeDate = 80,  // bytes hold the 8 bytes
  NotesArgBlockId = 81,   // bytes hold the 4 bytes
};

#define NOTES_MAX_ARGS 16
#define NOTES_NAME_SIZE 48

struct NotesArg {
  uint32_t kind;
  uint64_t value;
  uint8_t bytes[8];
};

struct NotesCall {
  char name[NOTES_NAME_SIZE];
  uint32_t count;
  NotesArg args[NOTES_MAX_ARGS];
};

#ifdef __cplusplus
extern "C" {
#endif

// Forgets every handle, database, script and recorded call.
void NotesResetAll(void);
// The record (oldest first). At most 100000 calls are kept; later ones are
// counted but not kept.
uint32_t NotesRecordCount(void);
const NotesCall* NotesRecordAt(uint32_t index);
void NotesRecordClear(void);
// From now on `name` answers `result` (narrowed to its result type) without
// effects, until NotesScriptClear.
void NotesScriptResult(const char* name, uint64_t result);
// From now on a stub of `name` moves the address its parameter `parameter`
// (from 0, an address-of-address) cell holds by delta bytes, as functions
// that consume input do. Cleared by NotesScriptClear.
void NotesScriptAdvance(const char* name, uint32_t parameter, int32_t delta);
void NotesScriptClear(void);
// The k-th argument NotesInitExtended received last (null past the end).
const char* NotesInitArgument(uint32_t index);
// Recording on (default) or off (benchmarks).
void NotesSetRecording(int on);

#ifdef __cplusplus
}
#endif
