// txnmonitor_sim: the control side of the monitor stand-in, for tests and for
// the programs that host a transaction.
//
// A transaction is created with monitorSimBegin: it gets a 512-byte
// MONITOR_BLOCK and five address areas in low memory, the block's texts at
// +0x7E and +0x86 are preset, and `monitorBlockPointer` is set. Every entry
// call is recorded as one MonitorEvent (bounded: the oldest half is dropped
// when the record is full); protocol violations go into a separate list that
// tests assert empty. A command is answered by the next scripted response
// whose code filter matches, else by the built-in service for its form.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "txnmonitor.h"

#ifdef __cplusplus
extern "C" {
#endif

enum MonitorEventKind {
  kEventCommand = 1,
  kEventCopyData = 2,
  kEventCopyName = 3,
  kEventCondition = 4,
  kEventReturnExit = 5,
  kEventLinkPrepare = 6,
  kEventProgramEntry = 7
};

enum { kEventBlockSnapshot = 0x108 };

typedef struct MonitorEvent {
  uint32_t kind;
  uint32_t sequence;         // running number over all events
  // kEventCommand
  uint32_t level;            // value of the level word
  uint16_t commandCode;      // block's commandCode at the call
  uint8_t form;
  uint8_t descriptorKind;
  uint32_t mask;
  uint32_t sourcePosition;   // block +0x101 at the call
  uint32_t pointerCount;
  void* pointers[20];
  uint8_t pointerOption[20];
  const void* descriptor;
  uint8_t block[kEventBlockSnapshot];  // the block as the command found it
  // kEventCopyData / kEventCopyName
  void* field;
  uint32_t length;
  uint8_t data[8];
  // kEventLinkPrepare
  void* dataArea;
  void* prepareBlock;
  uint8_t prepareDescriptor[32];
} MonitorEvent;

typedef struct MonitorScriptWrite {
  uint32_t pointer;          // 1-based pointer argument to write through
  uint32_t offset;           // bytes into what that pointer addresses
  uint32_t length;           // 0 ends the list
  uint8_t bytes[64];
} MonitorScriptWrite;

typedef struct MonitorScriptedResponse {
  uint16_t codeFilter;       // 0: the next command, whatever its code
  uint32_t resp;
  uint32_t resp2;
  uint32_t setField28;       // 1: store field28 into block +0x28
  uint32_t field28;
  MonitorScriptWrite writes[4];
} MonitorScriptedResponse;

typedef struct MonitorTransactionConfig {
  char transaction[5];       // 4-char text at +0x7E, blank-padded
  char terminal[5];          // 4-char text at +0x86, blank-padded
} MonitorTransactionConfig;

enum MonitorEndState {
  kEndRunning = 0,
  kEndReturn = 1,
  kEndXctl = 2,
  kEndAbend = 3
};

// Life cycle. Begin releases a previous transaction first and answers the
// new block (null when low memory is exhausted). Null config: "KOVT" and
// "TRM1".
void* monitorSimBegin(const MonitorTransactionConfig* config);
void monitorSimEnd(void);
void* monitorSimArea(int index);          // areas 0..4 answered by ADDRESS
// The thread that runs the transaction: set by Begin and by
// monitorProgramEntry; commands from other threads are protocol errors.
void monitorSimAdoptThread(void);

// Recording.
void monitorSimSetRecording(int on);
size_t monitorSimEventCount(void);
const MonitorEvent* monitorSimEvent(size_t index);
// The index-th command event (0 first), or null.
const MonitorEvent* monitorSimCommand(size_t index);
size_t monitorSimCommandCount(void);
void monitorSimClearEvents(void);
size_t monitorSimProtocolErrorCount(void);
const char* monitorSimProtocolError(size_t index);

// Scripted responses, first in first out.
void monitorSimScript(const MonitorScriptedResponse* response);
size_t monitorSimScriptsPending(void);
void monitorSimClearScripts(void);
// Hook called inside monitorHandleCondition (tests look at the caller's
// areas at that moment).
typedef void (*MonitorHook)(void* context);
void monitorSimSetConditionHook(MonitorHook hook, void* context);

// Built-in services.
void monitorSimSetAssign(int option, const char* text);  // ASSIGN option 0..11
void monitorSimSetClock(int64_t unixMillis);              // < 0: the real clock
int monitorSimQueueInput(const void* bytes, uint32_t length);  // next RECEIVE
size_t monitorSimQueueDepth(const char* name, int temporaryStorage);
// Record k of a queue (TD: 4-char name; TS: 8-char name), or null.
const uint8_t* monitorSimQueueItem(const char* name, int temporaryStorage, size_t index,
                                   uint32_t* length);
void monitorSimSetCsmtFile(const char* path);             // also append CSMT lines here
const char* monitorSimScreen(void);                       // 1920 bytes
int monitorSimWriteScreen(const char* path);              // 24 lines of 80
int monitorSimEndState(void);
const char* monitorSimEndName(void);                      // RETURN/XCTL/ABEND name
size_t monitorSimStorageOutstanding(void);                // GETMAIN not freed

// Counters of the entries that only record.
uint32_t monitorSimReturnExitCount(void);
uint32_t monitorSimConditionCount(void);

#ifdef __cplusplus
}
#endif
