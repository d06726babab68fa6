// stub_support.h: what the two transaction program stubs (txnstub,
// txnbatch) share: the CICSINIT_BLOCK and the ADDRESS command that fills it,
// binding txnbridge, numbered messages to "CSMT", the start record and the
// report of the VM's results.
//
// The CICSINIT_BLOCK is a static block of each stub library: the bridge
// keeps its address for the whole transaction. Its programName field holds
// the 32-bit address of a text in low memory.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "csmt_log.h"
#include "txnbridge.h"

typedef int32_t (*EpcallFunction)(void* block);

enum { kPathField = 260 };

// The start record of a VM run (zeroed before use).
struct StartRecord {
  char configurationDirectory[kPathField];
  char configurationPath[kPathField];
  char configurationName[kPathField];
  char imageDirectory[kPathField];
  char imageName[kPathField];
  char imagePath[kPathField];
  int32_t startResult;      // RyInitializeTargetInterface's code, -1 without an image record
  int32_t loadResult;       // RyLoadFileImage's code, 33 when no image file was settled
  int32_t executionResult;  // RyExecuteImage's result
};

// The stub's reporting: identifier format, message buffer size and the
// source positions of its log records.
struct StubReporting {
  size_t bufferSize;
  LogPositions positions;
};

uint8_t* stubInitBlock();
// ADDRESS with option codes 6, 5, 3, [2,] 1 into the CICSINIT_BLOCK;
// without area3 (withArea3 false) area3 gets 0xFF000000.
void addressIntoInitBlock(bool withArea3, uint32_t sourcePosition);
// Sets the programName field (the text is copied into low memory).
void setInitProgramName(const char* name);
// Loads TXNBRIDGE, calls CICSINIT and looks EPCALL up; reports 101/102.
// Null when any step failed.
EpcallFunction bindBridge(const StubReporting& reporting);

// Message `number` with insert 1 "TXNSTUB.%03d" and the inserts from insert
// 2, after two beeps, to "CSMT".
void reportMessage(const StubReporting& reporting, uint32_t number, int count,
                   const char* const* inserts);
// Messages 103, 104 or 105 for the first VM result that is not 0.
void reportVmResults(const StubReporting& reporting, const StartRecord& record);
