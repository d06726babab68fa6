// notes_record.cpp: the call record and the scripted results of the
// stand-in, and NotesResetAll.
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "notes_state.h"

namespace {

// Holds the call record and the scripts that tests set, behind one recorder with its own mutex.
// API functions pass their arguments through arg into enter, which stores the call and looks up a
// scripted answer. The recorder's lock is released before enter returns, so it is not held while a
// function goes on to lock the store. Tests read the record and change the scripts through the
// extern "C" functions at the end.
constexpr size_t kMaxKept = 100000;

struct Recorder {
  std::mutex mutex;
  std::vector<NotesCall> calls;
  uint32_t count = 0;
  bool on = true;
  std::unordered_map<std::string, uint64_t> scripts;
  // For each function name, the parameter index from 0 and the number of bytes to move its cell.
  std::unordered_map<std::string, std::pair<uint32_t, int32_t>> advances;
};

Recorder& recorder() {
  static Recorder r;
  return r;
}

NotesArg make(uint32_t kind, uint64_t value) {
  NotesArg a{};
  a.kind = kind;
  a.value = value;
  return a;
}

}  // namespace

namespace notes {

NotesArg arg(uint8_t v) { return make(NotesArg8, v); }
NotesArg arg(uint16_t v) { return make(NotesArg16, v); }
NotesArg arg(uint32_t v) { return make(NotesArg32, v); }
NotesArg arg(void* p) { return make(NotesArgAddress, uintptr_t(p)); }
// Reads the cell while the argument list is being built, so the record has its value from before
// the function moves it.
NotesArg arg(void** cell) { return make(NotesArgCell, cell ? uintptr_t(*cell) : 0); }
NotesArg arg(TIMEDATE t) {
  NotesArg a = make(NotesArgTimeDate, 0);
  std::memcpy(a.bytes, &t, 8);
  return a;
}
NotesArg arg(BLOCKID b) {
  NotesArg a = make(NotesArgBlockId, 0);
  std::memcpy(a.bytes, &b, 4);
  return a;
}

std::optional<uint64_t> enter(const char* name, std::initializer_list<NotesArg> args) {
  Recorder& r = recorder();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.on) {
    // Counted even when the call is not kept: after 100005 calls the count is 100005, but index
    // 100000 and up answer null.
    ++r.count;
    if (r.calls.size() < kMaxKept) {
      NotesCall c{};
      // The call starts zeroed and at most 47 characters are copied, so the name always ends in a
      // NUL.
      std::strncpy(c.name, name, NOTES_NAME_SIZE - 1);
      for (const NotesArg& a : args)
        if (c.count < NOTES_MAX_ARGS) c.args[c.count++] = a;
      r.calls.push_back(c);
    }
  }
  // Scripts are looked up even with recording off, so turning it off does not change what
  // functions answer.
  auto it = r.scripts.find(name);
  if (it == r.scripts.end()) return std::nullopt;
  return it->second;
}

void moveCells(const char* name, std::initializer_list<void**> cells) {
  Recorder& r = recorder();
  std::pair<uint32_t, int32_t> advance;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.advances.find(name);
    if (it == r.advances.end()) return;
    advance = it->second;
  }
  // An index past the parameters is ignored, as is a parameter that is no cell, for which cellOf
  // gives null.
  if (advance.first >= cells.size()) return;
  void** cell = cells.begin()[advance.first];
  if (cell && *cell) *cell = static_cast<uint8_t*>(*cell) + advance.second;
}

}  // namespace notes

extern "C" {

void NotesScriptAdvance(const char* name, uint32_t parameter, int32_t delta) {
  Recorder& r = recorder();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.advances[name] = {parameter, delta};
}

const char* NotesInitArgument(uint32_t index) {
  notes::Store& s = notes::store();
  std::lock_guard<std::mutex> lock(s.mutex);
  return index < s.initArguments.size() ? s.initArguments[index].c_str() : nullptr;
}


// Each step takes and releases its own lock. Whether recording is on or off is left as it was.
void NotesResetAll(void) {
  NotesRecordClear();
  NotesScriptClear();
  notes::resetStore();
}

uint32_t NotesRecordCount(void) {
  Recorder& r = recorder();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.count;
}

// The pointer leads into the vector, so read it before another call is recorded or the record is
// cleared.
const NotesCall* NotesRecordAt(uint32_t index) {
  Recorder& r = recorder();
  std::lock_guard<std::mutex> lock(r.mutex);
  return index < r.calls.size() ? &r.calls[index] : nullptr;
}

void NotesRecordClear(void) {
  Recorder& r = recorder();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.calls.clear();
  r.count = 0;
}

void NotesScriptResult(const char* name, uint64_t result) {
  Recorder& r = recorder();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.scripts[name] = result;
}

void NotesScriptClear(void) {
  Recorder& r = recorder();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.scripts.clear();
  r.advances.clear();
}

void NotesSetRecording(int on) {
  Recorder& r = recorder();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.on = on != 0;
}

}  // extern "C"
