// The tools' monitor commands: descriptor building, the condition rule, the
// entry preamble and RETURN.
#include "monitor_call.h"

#include <cstring>

namespace {

CommandRunner gRunner = nullptr;

// Carries one command through the runner's untyped context. It and the descriptor live on
// issueCommand's stack, so a runner must finish the command before it returns.
struct PendingCommand {
  uint16_t code;
  const COMMAND_DESCRIPTOR* descriptor;
  void* const* pointers;
  uint32_t sourcePosition;
  uint32_t resp;
};

// Runs on whichever thread the runner chose and fetches the block again there. The code and
// position go in before the monitor is called.
void runCommand(void* context) {
  auto* c = static_cast<PendingCommand*>(context);
  uint8_t* block = monitorBlock();
  if (!block) {
    c->resp = kRespInvalidRequest;
    return;
  }
  monitorPut16(block, kBlockCommandCode, c->code);
  if (c->sourcePosition != kNoSourcePosition) monitorPut32(block, kBlockSourcePosition, c->sourcePosition);
  monitorIssue(block, c->descriptor, c->pointers, c->descriptor->pointerCount);
  // The condition is handled first, so RESP is read as it stands after the handler returns.
  if (monitorGet16(block, kBlockConditionWord) != 0) monitorHandleCondition();
  c->resp = monitorGet32(block, kBlockResp);
}

}  // namespace

void setCommandRunner(CommandRunner runner) { gRunner = runner; }

uint8_t* monitorBlock() { return static_cast<uint8_t*>(monitorBlockPointer); }

uint32_t issueCommand(uint16_t code, uint8_t form, uint32_t mask,
                      std::initializer_list<uint8_t> pointerOptions, void* const* pointers,
                      uint32_t sourcePosition) {
  if (!monitorBlock()) return kRespInvalidRequest;
  COMMAND_DESCRIPTOR d;
  memset(&d, 0, sizeof d);
  memset(d.pointerOption, kPointerUnused, sizeof d.pointerOption);
  d.commandCode = code;
  d.form = form;
  d.kind = kKindCommand;
  d.mask = mask;
  // Option i describes pointers[i], so both lists must keep the same order: {17, 18} gives
  // pointerCount 2, with the date first and the time second. Slots left over keep kPointerUnused.
  for (uint8_t o : pointerOptions)
    if (d.pointerCount < kMaxCommandPointers) d.pointerOption[d.pointerCount++] = o;
  PendingCommand c{code, &d, pointers, sourcePosition, 0};
  if (gRunner) gRunner(runCommand, &c);
  else runCommand(&c);
  return c.resp;
}

void execInterfacePreamble() {
  uint8_t* block = monitorBlock();
  if (!block) return;
  block[kBlockPreambleFlag] = 'Y';
  monitorPut16(block, kBlockField14, 0);
  monitorPut32(block, kBlockSourcePosition, 0);
  static uint32_t zero = 0;
  void* p[3] = {&zero, &zero, reinterpret_cast<void*>(uintptr_t(monitorEntryWord))};
  // The source position was just set to 0, and kNoSourcePosition keeps issueCommand from
  // overwriting it.
  issueCommand(kCodePreamble, kFormPreamble, 0, {0, 1, 2}, p, kNoSourcePosition);
}

// Comes back to the caller when RESP is not 0; the exit is then not taken.
void issueReturn(uint32_t sourcePosition) {
  uint32_t resp = issueCommand(kCodeReturn, kVerbReturn, 0, {}, nullptr, sourcePosition);
  if (resp == 0) monitorReturnExit();
}
