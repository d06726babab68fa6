// The monitor's entries and the recorder.
//
// monitorCommandEntry checks the call protocol (level word, pair, block,
// command code, descriptor, thread), records the command with a snapshot of
// the block, then answers it from the script queue or the built-in services
// and sets conditionWord, RESP and RESP2. The other entries copy or record.
// Nothing here trusts a descriptor beyond its 20 pointer slots.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lowmem.h"
#include "sim_state.h"

// Kept equal to the block in state() by monitorSimBegin and monitorSimEnd. monitorCommandEntry
// compares against both, so a caller that overwrites this variable gets its commands refused.
void* monitorBlockPointer = nullptr;
uint32_t monitorEntryWord = 0;

namespace simmon {

namespace {
// When 4096 events are held, newEvent drops the oldest 2048 before adding one. An index taken
// before the drop then names a later event.
constexpr size_t kEventLimit = 4096;
constexpr size_t kAreaSize = 4096;
}

// Built on first use, so a call made during another file's static initialisation still finds a
// constructed State.
State& state() {
  static State s;
  return s;
}

// Reports a violation without stopping the caller, which decides for itself whether to go on. The
// text is cut to 255 characters, and a failed allocation loses the entry rather than letting an
// exception cross the C interface.
void protocolError(const char* format, ...) {
  char text[256];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  try {
    state().protocolErrors.emplace_back(text);
  } catch (...) {
  }
}

// Returns the zeroed event for the caller to fill, or null when nothing is recorded, so each
// caller that fills fields tests the result first.
MonitorEvent* newEvent(uint32_t kind) {
  State& s = state();
  // The number advances even while recording is off, so a gap between two recorded sequences shows
  // that events went unrecorded in between.
  uint32_t seq = s.sequence++;
  if (!s.recording) return nullptr;
  if (s.events.size() >= kEventLimit)
    s.events.erase(s.events.begin(), s.events.begin() + kEventLimit / 2);
  try {
    s.events.emplace_back();
  } catch (...) {
    return nullptr;  // out of memory: the event goes unrecorded
  }
  MonitorEvent* e = &s.events.back();
  memset(e, 0, sizeof *e);
  e->kind = kind;
  e->sequence = seq;
  return e;
}

namespace {

// The end may touch the block's end but not pass it: 8 bytes at offset 504 fit, at 505 they do
// not. Without a current block nothing is inside.
bool insideBlock(const void* field, uint32_t length) {
  const uint8_t* b = state().block;
  auto f = static_cast<const uint8_t*>(field);
  return b && f >= b && f + length <= b + kMonitorBlockSize;
}

// A foreign thread is only reported; the entry still does its work. Before a thread has been
// adopted there is nothing to compare with, and the check passes.
void checkThread(const char* entry) {
  State& s = state();
  if (s.hasThread && !pthread_equal(s.thread, pthread_self()))
    protocolError("%s called from a thread other than the transaction's", entry);
}

// Writes go through the command's own pointers, numbered from 1, so a script can fill answer
// fields without knowing their addresses. A write that names an absent or null pointer is reported
// and skipped, and the remaining writes still run.
void applyScript(const MonitorScriptedResponse& r, uint8_t* block, void* const* pointers,
                 uint32_t count) {
  for (const MonitorScriptWrite& w : r.writes) {
    if (w.length == 0) break;
    if (w.pointer == 0 || w.pointer > count || pointers[w.pointer - 1] == nullptr ||
        w.length > sizeof w.bytes) {
      protocolError("scripted write through pointer %u of %u", w.pointer, count);
      continue;
    }
    memcpy(static_cast<uint8_t*>(pointers[w.pointer - 1]) + w.offset, w.bytes, w.length);
  }
  if (r.setField28) monitorPut32(block, kBlockField28, r.field28);
}

}  // namespace
}  // namespace simmon

using namespace simmon;

extern "C" {

void monitorCommandEntry(const uint32_t* level, void* block, const uint32_t* pair,
                         const void* descriptor, ...) {
  State& s = state();
  checkThread("monitorCommandEntry");
  // After this test the block argument, the exported pointer and the recorded block are the same
  // address. On a mismatch no outcome is written, so the caller's block keeps its earlier RESP.
  if (!block || block != monitorBlockPointer || block != s.block) {
    protocolError("command on block %p, the transaction's block is %p", block, monitorBlockPointer);
    return;  // no block of ours to answer in
  }
  auto b = static_cast<uint8_t*>(block);
  uint16_t code = monitorGet16(b, kBlockCommandCode);
  // The expected level word follows from the block's command code: 1 for code 197, 0x00010001 for
  // any other. A mismatch is reported, yet the command is still answered.
  uint32_t expectLevel = code == kCodePreamble ? kLevelPreamble : kLevelCommand;
  if (!level || *level != expectLevel)
    protocolError("code %u: level word %#x, expected %#x", code, level ? *level : 0, expectLevel);
  if (!pair || pair[0] != 24 || pair[1] != 0) protocolError("code %u: pair is not {24, 0}", code);

  COMMAND_DESCRIPTOR d{};
  void* pointers[kMaxCommandPointers] = {};
  uint32_t count = 0;
  bool usable = descriptor != nullptr;
  if (usable) {
    // Copied rather than cast, because the caller's descriptor need not be aligned for its 32-bit
    // fields.
    memcpy(&d, descriptor, sizeof d);
    if (d.pointerCount > kMaxCommandPointers) {
      protocolError("code %u: descriptor names %u pointers", code, d.pointerCount);
      usable = false;  // the arguments cannot be read safely
    } else {
      count = d.pointerCount;
      va_list ap;
      va_start(ap, descriptor);
      // The count comes from the descriptor alone, so the caller must pass exactly that many
      // pointers; reading more variadic arguments than were passed is undefined. The slots past
      // the count stay null.
      for (uint32_t i = 0; i < count; ++i) pointers[i] = va_arg(ap, void*);
      va_end(ap);
    }
    if (d.commandCode != code)
      protocolError("block code %u, descriptor code %u", code, d.commandCode);
    if (d.kind != kKindCommand) protocolError("code %u: descriptor of kind %u", code, d.kind);
  } else {
    protocolError("code %u: no descriptor", code);
  }

  // Recorded before the answer is worked out, so the snapshot holds the inputs of this command,
  // while its RESP fields still show the previous outcome.
  if (MonitorEvent* e = newEvent(kEventCommand)) {
    e->level = level ? *level : 0;
    e->commandCode = code;
    e->form = d.form;
    e->descriptorKind = d.kind;
    e->mask = d.mask;
    e->sourcePosition = monitorGet32(b, kBlockSourcePosition);
    e->pointerCount = count;
    memcpy(e->pointers, pointers, sizeof pointers);
    memcpy(e->pointerOption, d.pointerOption, sizeof d.pointerOption);
    e->descriptor = descriptor;
    // The 0x108 bytes reach past the source position, which occupies 0x101 to 0x104.
    memcpy(e->block, b, kEventBlockSnapshot);
  }

  // This default stands when no script matches and the descriptor cannot be used.
  uint32_t resp = kRespInvalidRequest, resp2 = 0;
  try {
    // The first matching script wins, and those skipped keep their place. With filters 74 and 0
    // queued, a command of code 70 takes the second, and the first still waits for a 74.
    auto script = s.scripts.begin();
    while (script != s.scripts.end() && script->codeFilter != 0 && script->codeFilter != code) ++script;
    if (script != s.scripts.end()) {
      // Copied out before the erase, which destroys the queued element. A script also answers a
      // command whose descriptor was unusable, but the count is then 0, so its writes are reported
      // instead of made.
      MonitorScriptedResponse r = *script;
      s.scripts.erase(script);
      applyScript(r, b, pointers, count);
      resp = r.resp;
      resp2 = r.resp2;
    } else if (usable) {
      resp = serveCommand(d, pointers, &resp2);
    }
  } catch (...) {
    resp = kRespInvalidRequest;  // no exception leaves the monitor
    resp2 = 0;
  }
  // The condition word only tells success from failure: a RESP of 23 gives 1 here and 23 at 0xF7.
  monitorPut16(b, kBlockConditionWord, resp != 0 ? 1 : 0);
  monitorPut32(b, kBlockResp, resp);
  monitorPut32(b, kBlockResp2, resp2);
}

// Adopts the calling thread before the preamble runs, since the preamble may issue commands that
// are checked against it. A transaction can thus be begun on one thread and run on another. A null
// body answers -1.
int32_t monitorProgramEntry(uint32_t first, uint32_t second, MonitorBodyFunction body,
                            MonitorPreambleFunction preamble) {
  monitorSimAdoptThread();
  newEvent(kEventProgramEntry);
  if (preamble) preamble();
  return body ? body(first, second) : -1;
}

void monitorReturnExit(void) {
  checkThread("monitorReturnExit");
  ++state().returnExits;
  newEvent(kEventReturnExit);
}

void monitorHandleCondition(void) {
  State& s = state();
  checkThread("monitorHandleCondition");
  ++s.conditions;
  newEvent(kEventCondition);
  // Called after the count and the event are stored, so the hook already sees this condition in
  // both.
  if (s.conditionHook) s.conditionHook(s.conditionContext);
}

// Shared by both copy entries. A wrong length is reported but still copied, cut to 8 bytes so that
// it fits the event's data array; a null source or a target outside the block copies nothing and
// records no event.
static void copyInto(uint32_t kind, void* field, const void* source, uint32_t length) {
  bool lengthOk = kind == kEventCopyData ? length == 8 : (length == 4 || length == 8);
  if (!lengthOk) protocolError("%s of %u bytes", kind == kEventCopyData ? "copyData" : "copyName", length);
  if (length > 8) length = 8;
  if (!source || !insideBlock(field, length)) {
    protocolError("copy to %p outside the block", field);
    return;
  }
  memcpy(field, source, length);
  if (MonitorEvent* e = newEvent(kind)) {
    e->field = field;
    e->length = length;
    memcpy(e->data, source, length);
  }
}

void monitorCopyData(void* field, const void* source, uint32_t length) {
  copyInto(kEventCopyData, field, source, length);
}

void monitorCopyName(void* field, const void* source, uint32_t length) {
  copyInto(kEventCopyName, field, source, length);
}

// Only checks and records; the result is 0 on every path, so a test has to look at the protocol
// errors to notice a bad call. The descriptor must have 32 readable bytes.
int32_t monitorLinkPrepare(void* dataArea, const void* prepareDescriptor, void* block) {
  checkThread("monitorLinkPrepare");
  if (block != monitorBlockPointer) protocolError("link prepare on block %p", block);
  if (!prepareDescriptor) {
    protocolError("link prepare without a descriptor");
    return 0;
  }
  if (reinterpret_cast<const COMMAND_DESCRIPTOR*>(prepareDescriptor)->kind != kKindLinkPrepare)
    protocolError("link prepare with a descriptor of another kind");
  if (MonitorEvent* e = newEvent(kEventLinkPrepare)) {
    e->dataArea = dataArea;
    e->prepareBlock = block;
    memcpy(e->prepareDescriptor, prepareDescriptor, kLinkPrepareDescriptorSize);
  }
  return 0;
}

// ---- control -----------------------------------------------------------------

void monitorSimEnd(void) {
  State& s = state();
  if (s.block) lowFree(s.block);
  for (void*& a : s.areas) {
    lowFree(a);
    a = nullptr;
  }
  s.block = nullptr;
  monitorBlockPointer = nullptr;
  s.hasThread = false;
  s.events.clear();
  s.protocolErrors.clear();
  s.scripts.clear();
  s.conditionHook = nullptr;
  s.returnExits = s.conditions = 0;
  resetServices();
}

void* monitorSimBegin(const MonitorTransactionConfig* config) {
  // Ending first also clears scripts, the condition hook, the clock, queues and ASSIGN texts, so a
  // test has to set these up after Begin, not before it.
  monitorSimEnd();
  State& s = state();
  s.block = static_cast<uint8_t*>(lowAlloc(kMonitorBlockSize));
  for (void*& a : s.areas) a = lowAlloc(kAreaSize);
  if (!s.block || !s.areas[4]) {
    monitorSimEnd();
    return nullptr;  // the low window is exhausted
  }
  // Writes exactly four characters without a terminator. A null or empty text takes the fallback;
  // "AB" is stored as "AB" and two blanks.
  auto preset = [&](size_t offset, const char* text, const char* fallback) {
    const char* t = text && text[0] ? text : fallback;
    for (size_t i = 0; i < 4; ++i) s.block[offset + i] = ' ';
    for (size_t i = 0; i < 4 && t[i]; ++i) s.block[offset + i] = uint8_t(t[i]);
  };
  preset(kBlockTermText, config ? config->transaction : nullptr, "KOVT");
  preset(kBlockTermId, config ? config->terminal : nullptr, "TRM1");
  monitorBlockPointer = s.block;
  monitorSimAdoptThread();
  return s.block;
}

void* monitorSimArea(int index) {
  return index >= 0 && index < 5 ? state().areas[index] : nullptr;
}

void monitorSimAdoptThread(void) {
  state().thread = pthread_self();
  state().hasThread = true;
}

void monitorSimSetRecording(int on) { state().recording = on != 0; }
size_t monitorSimEventCount(void) { return state().events.size(); }
const MonitorEvent* monitorSimEvent(size_t index) {
  auto& ev = state().events;
  return index < ev.size() ? &ev[index] : nullptr;
}
size_t monitorSimCommandCount(void) {
  size_t n = 0;
  for (const MonitorEvent& e : state().events) n += e.kind == kEventCommand;
  return n;
}
const MonitorEvent* monitorSimCommand(size_t index) {
  // The index is only decremented on command events, because the kind is tested first. For the
  // events command, copy, command, index 1 gives the third.
  for (const MonitorEvent& e : state().events)
    if (e.kind == kEventCommand && index-- == 0) return &e;
  return nullptr;
}
void monitorSimClearEvents(void) { state().events.clear(); }
size_t monitorSimProtocolErrorCount(void) { return state().protocolErrors.size(); }
const char* monitorSimProtocolError(size_t index) {
  auto& pe = state().protocolErrors;
  return index < pe.size() ? pe[index].c_str() : nullptr;
}
void monitorSimScript(const MonitorScriptedResponse* response) {
  if (response) state().scripts.push_back(*response);
}
size_t monitorSimScriptsPending(void) { return state().scripts.size(); }
void monitorSimClearScripts(void) { state().scripts.clear(); }
void monitorSimSetConditionHook(MonitorHook hook, void* context) {
  state().conditionHook = hook;
  state().conditionContext = context;
}
uint32_t monitorSimReturnExitCount(void) { return state().returnExits; }
uint32_t monitorSimConditionCount(void) { return state().conditions; }

}  // extern "C"
