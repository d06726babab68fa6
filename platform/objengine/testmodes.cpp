// testmodes.cpp: the process-wide test-mode settings, read once from the
// environment (OBJENGINE_MOVE, OBJENGINE_STORECHECK, OBJENGINE_FAIL_ALLOC,
// OBJENGINE_FAIL) and changed by the Oe... calls of in-process tests.
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine.h"

namespace oe {
namespace {

// Keeps one Modes record, filled from the environment on the first call of modes() and changed in
// place by the Oe... setters afterwards. The setters and the countdown that touch moveEvery or
// failAllocAt call noteModes next, because gAllocationPlain is derived from those two and would
// otherwise go stale. Numbers that do not parse, are negative or exceed 1000000000 fall back to
// the caller's default.
int32_t envNumber(const char* name, int32_t fallback) {
  const char* v = getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  long n = strtol(v, &end, 0);
  if (end == v || n < 0 || n > 1000000000) return fallback;
  return int32_t(n);
}

void parseStep(Modes& m, const char* text) {
  m.failStep.clear();
  m.failCode = 0;
  if (!text || !*text) return;
  std::string s(text);
  size_t colon = s.find(':');
  m.failStep = s.substr(0, colon);
  // "load:34" gives step "load" and code 34; "image" alone leaves code 0, for which stepFailure
  // picks a default.
  if (colon != std::string::npos) m.failCode = int32_t(strtol(s.c_str() + colon + 1, nullptr, 0));
}

Modes readEnvironment() {
  Modes m;
  m.moveEvery = envNumber("OBJENGINE_MOVE", 0);
  // Moving objects turns the store check on by default, yet an explicit 0 still turns it off.
  m.storeCheck = envNumber("OBJENGINE_STORECHECK", m.moveEvery > 0 ? 1 : 0);
  m.failAllocAt = envNumber("OBJENGINE_FAIL_ALLOC", 0);
  parseStep(m, getenv("OBJENGINE_FAIL"));
  return m;
}

// Keeps the allocation fast path's flag in step with the modes.
void noteModes(const Modes& m) { gAllocationPlain = m.moveEvery <= 0 && m.failAllocAt <= 0; }

}  // namespace

bool gAllocationPlain = false;

Modes& modes() {
  static Modes m = [] {
    Modes read = readEnvironment();
    noteModes(read);
    return read;
  }();
  return m;
}

bool allocationShouldFail() {
  Modes& m = modes();
  if (m.failAllocAt <= 0) return false;
  // With 3 set, two calls answer false and the third true; the count then rests at 0, so the
  // failure happens once.
  bool fail = --m.failAllocAt == 0;
  noteModes(m);
  return fail;
}

int32_t stepFailure(const char* step) {
  Modes& m = modes();
  // Unlike the allocation countdown, a matching step is not used up and fails again on the next
  // call.
  if (m.failStep.empty() || m.failStep != step) return 0;
  if (m.failCode) return m.failCode;
  return strcmp(step, OE_STEP_IMAGE) == 0 ? VmErrorNoMemory : VmErrorInternal;
}

}  // namespace oe

using namespace oe;

extern "C" {

void OeSetMoveMode(int32_t every) {
  modes().moveEvery = every > 0 ? every : 0;
  noteModes(modes());
}

void OeSetStoreCheck(int32_t on) { modes().storeCheck = on ? 1 : 0; }

void OeFailAllocation(int32_t nth) {
  modes().failAllocAt = nth > 0 ? nth : 0;
  noteModes(modes());
}

void OeFailStep(const char* step, int32_t code) {
  Modes& m = modes();
  m.failStep = step ? step : "";
  m.failCode = code;
}

}  // extern "C"
