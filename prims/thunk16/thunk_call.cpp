// thunk_call.cpp: the four entry points over one call path.
//
// Each call gets its own simulated stack segment, so a called function may
// itself call through the thunk. The thunk's frame sits at the top of the
// segment: a local result buffer of 16 bytes at ResultBuffer, and SP starts
// just below it. The block's words are copied in order upwards from the new
// SP (word 0 at SP), the hidden result offset is pushed after them for the
// floating-point entries, and after the function returns the stack is reset
// to the thunk's frame, so a function that removes too few or too many words
// cannot disturb the caller; the recorded SPs show what it did.
#include <cstring>
#include <memory>
#include <new>

#include "common/bytes.h"
#include "thunk16.h"
#include "thunk16_internal.h"

namespace {

constexpr uint32_t CountMask = 0x7FFFu;
constexpr uint32_t CallerCleanup = 0x8000u;
constexpr uint32_t ResultBuffer = THUNK16_SEGMENT_SIZE - 16;
constexpr uint32_t FrameTop = ResultBuffer;
constexpr uint32_t MaxResult = 10;

thread_local Thunk16StackTrace lastStack;

// Calls `function` with the block; for resultSize > 0 copies the result into
// `result` (resultSize bytes). Answers false when nothing could be called or
// no result copied; `dxax` receives the function's answer when it ran.
bool callThrough(const uint16_t* block, uint32_t countWord, uint32_t function,
                 uint32_t resultSize, uint32_t* dxax, uint8_t* result) {
  lastStack = Thunk16StackTrace{};
  *dxax = 0;
  uint32_t n = countWord & CountMask;
  Thunk16Function fn = thunk16::functionAt(function);
  if (!fn || (n > 0 && !block)) return false;
  uint32_t need = 2 * n + (resultSize ? 2 : 0);
  if (need > FrameTop) return false;

  std::unique_ptr<uint8_t[]> segment(new (std::nothrow) uint8_t[THUNK16_SEGMENT_SIZE]());
  if (!segment) return false;
  uint8_t* ss = segment.get();
  uint32_t sp = FrameTop;
  lastStack.spBefore = sp;
  sp -= 2 * n;
  for (uint32_t i = 0; i < n; ++i) kov::writeLe16(ss + sp + 2 * i, block[i]);
  if (resultSize) {
    sp -= 2;
    kov::writeLe16(ss + sp, uint16_t(ResultBuffer));
  }
  Thunk16Machine machine{ss, sp};
  lastStack.spAtEntry = sp;
  *dxax = fn(&machine);
  lastStack.spAfterCall = machine.sp;
  if (countWord & CallerCleanup) thunk16PopWords(&machine, n);
  lastStack.spAfterCleanup = machine.sp;
  if (!resultSize) return true;
  uint32_t offset = *dxax & 0xFFFFu;
  if (offset > THUNK16_SEGMENT_SIZE - resultSize) return false;
  memcpy(result, ss + offset, resultSize);
  return true;
}

uint32_t callForResult(const uint16_t* block, uint32_t countWord, uint32_t function,
                       void* destination, uint32_t size) {
  uint8_t local[MaxResult] = {};
  uint32_t dxax = 0;
  if (!callThrough(block, countWord, function, size, &dxax, local)) return 0;
  if (destination) memcpy(destination, local, size);
  return size == 4 ? kov::readLe32(local) : 0;
}

}  // namespace

extern "C" {

uint32_t C16CALL(const uint16_t* block, uint32_t countWord, uint32_t function) {
  uint32_t dxax = 0;
  callThrough(block, countWord, function, 0, &dxax, nullptr);
  return dxax;
}

uint32_t C16CALLSINGLE(const uint16_t* block, uint32_t countWord, uint32_t function,
                       void* result) {
  return callForResult(block, countWord, function, result, 4);
}

uint32_t C16CALLDOUBLE(const uint16_t* block, uint32_t countWord, uint32_t function,
                       void* result) {
  return callForResult(block, countWord, function, result, 8);
}

uint32_t C16CALLEXTENDED(const uint16_t* block, uint32_t countWord, uint32_t function,
                         void* result) {
  return callForResult(block, countWord, function, result, 10);
}

uint16_t thunk16Word(const Thunk16Machine* machine, uint32_t index) {
  if (!machine || index >= THUNK16_SEGMENT_SIZE / 2) return 0;
  uint64_t at = uint64_t(machine->sp) + 2ull * index;
  if (at + 2 > THUNK16_SEGMENT_SIZE) return 0;
  return kov::readLe16(machine->stackSegment + at);
}

void thunk16PopWords(Thunk16Machine* machine, uint32_t count) {
  if (!machine) return;
  uint64_t sp = uint64_t(machine->sp) + 2ull * count;
  machine->sp = sp > THUNK16_SEGMENT_SIZE ? THUNK16_SEGMENT_SIZE : uint32_t(sp);
}

void thunk16LastStack(Thunk16StackTrace* trace) {
  if (trace) *trace = lastStack;
}

}  // extern "C"
