// monitor_call.h: how the transaction tools issue their own monitor
// commands. Each command names the bridge verb whose options it passes
// (the descriptor's form), the option mask and, per pointer, the option it
// carries, so the monitor decodes the tools' commands as the bridge's.
//
// Before each command the command code (and, where the caller keeps them, a
// source position number) is stored in the MONITOR_BLOCK; after it, the
// condition rule: a non-zero conditionWord calls monitorHandleCondition.
#pragma once
#include <stdint.h>

#include <initializer_list>

#include "txnmonitor.h"

// Bridge verb numbers used as descriptor forms by the tools.
enum : uint8_t {
  kVerbReturn = 15,
  kVerbSyncpoint = 17,
  kVerbSendControl = 19,
  kVerbSend2 = 20,
  kVerbWriteqTd = 26,
  kVerbAsktime = 28,
  kVerbFormattime = 29,
  kVerbDelay = 30,
  kVerbAssign = 36
};

// Command codes.
enum : uint16_t {
  kCodeSend = 53,
  kCodeAsktime = 90,
  kCodeSyncpoint = 98,
  kCodeAssign = 102,
  kCodeReturn = 110,
  kCodeWriteq = 120,
  kCodeDelay = 173,
  kCodeFormattime = 174
};

// No source position is stored.
constexpr uint32_t kNoSourcePosition = 0xFFFFFFFFu;

uint8_t* monitorBlock();
// Issues one command with the condition rule; answers RESP from the block.
uint32_t issueCommand(uint16_t code, uint8_t form, uint32_t mask,
                      std::initializer_list<uint8_t> pointerOptions, void* const* pointers,
                      uint32_t sourcePosition);
// Where commands run: by default on the calling thread. A host whose image
// runs on a thread of its own (txnstub) sets a runner that carries each
// command over to the transaction's thread.
typedef void (*CommandRunner)(void (*command)(void* context), void* context);
void setCommandRunner(CommandRunner runner);

// The entry preamble of a transaction program.
void execInterfacePreamble();
// RETURN without options, then the return exit when RESP is 0.
void issueReturn(uint32_t sourcePosition);
