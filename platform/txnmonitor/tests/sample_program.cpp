// A minimal transaction program for the runner's tests: the entry preamble,
// a log line on "CSMT", a screen line, one terminal read echoed to the log,
// then RETURN, ABEND (transaction "ABND") or nothing (transaction "NORT").
#include <cstring>

#include "txnmonitor.h"

extern "C" {
// Supplies the two symbols the runner looks up, and plays a fixed run of commands through the
// monitor entries. faaistrt hands body and preamble to monitorProgramEntry, and both send commands
// through issue. Operands that are not pointers, such as a text length or a queue name, travel in
// the shared block, so they must be stored there before issue is called.
__attribute__((visibility("default"))) extern const uint32_t programLevelWord;
// A namespace-scope const has internal linkage in C++; without the extern declaration above, dlsym
// would not find this word.
const uint32_t programLevelWord = 2;
}

namespace {

uint8_t* block() { return static_cast<uint8_t*>(monitorBlockPointer); }

void issue(uint16_t code, uint8_t form, uint32_t mask, std::initializer_list<uint8_t> options,
           void* const* pointers) {
  COMMAND_DESCRIPTOR d;
  memset(&d, 0, sizeof d);
  memset(d.pointerOption, kPointerUnused, sizeof d.pointerOption);
  d.commandCode = code;
  d.form = form;
  d.mask = mask;
  // Option n describes pointers[n]; slots past pointerCount keep kPointerUnused.
  for (uint8_t o : options) d.pointerOption[d.pointerCount++] = o;
  monitorPut16(block(), kBlockCommandCode, code);
  monitorIssue(block(), &d, pointers, d.pointerCount);
  if (monitorGet16(block(), kBlockConditionWord) != 0) monitorHandleCondition();
}

void preamble() {
  block()[kBlockPreambleFlag] = 'Y';
  monitorPut16(block(), kBlockField14, 0);
  monitorPut32(block(), kBlockSourcePosition, 0);
  static uint32_t zero = 0;
  void* p[3] = {&zero, &zero, reinterpret_cast<void*>(uintptr_t(monitorEntryWord))};
  issue(kCodePreamble, kFormPreamble, 0, {0, 1, 2}, p);
}

void log(const char* text, size_t length) {
  memcpy(block() + kBlockField1C, "CSMT", 4);
  monitorPut16(block(), kBlockField04, uint16_t(length));
  void* p[1] = {const_cast<char*>(text)};
  issue(120, 26, 0, {1}, p);
}

int32_t body(uint32_t, uint32_t) {
  char trans[5] = {};
  // Four bytes go into five zeroed ones, so trans stays null-terminated for strcat.
  memcpy(trans, block() + kBlockTermText, 4);
  char line[64];
  strcpy(line, "started ");
  strcat(line, trans);
  log(line, strlen(line));

  static const char hello[] = "HELLO FROM THE SAMPLE";
  monitorPut16(block(), kBlockField04, sizeof hello - 1);
  void* ps[1] = {const_cast<char*>(hello)};
  issue(53, 20, 0, {0}, ps);

  uint32_t set = 0;
  uint16_t length = 0;
  void* pr[2] = {&set, &length};
  issue(54, 21, 0, {0, 1}, pr);
  // The read answers with a 32-bit address in set; a length left at 0 means there is no text to
  // log.
  if (length) log(reinterpret_cast<const char*>(uintptr_t(set)), length);

  if (memcmp(trans, "ABND", 4) == 0) issue(94, 34, 0, {}, nullptr);
  else if (memcmp(trans, "NORT", 4) != 0) issue(110, 15, 0, {}, nullptr);
  return 7;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t faaistrt(uint32_t a, uint32_t b) {
  return monitorProgramEntry(a, b, body, preamble);
}
