// Shared steps of the transaction program stubs.
#include "stub_support.h"

#include <cstdio>
#include <cstring>

#include "common/bytes.h"
#include "lowmem.h"
#include "monitor_call.h"
#include "msg_client.h"
#include "os.h"
#include "txnterm.h"

namespace {

// Filled by addressIntoInitBlock and setInitProgramName, then handed to CICSINIT by bindBridge, so
// the fillers belong before the bind.
uint8_t gInitBlock[kInitBlockSize];
// Allocated on first use and reused for later names. It must be low memory because the init block
// holds its address as a 32-bit value.
char* gProgramName = nullptr;  // low memory, 260 bytes
kov::os::Module gBridge;

void putInit(size_t offset, uint32_t value) { kov::writeLe32(gInitBlock + offset, value); }

}  // namespace

uint8_t* stubInitBlock() { return gInitBlock; }

// The pointers follow the order of the option numbers. Without area 3, option 2 is left out
// together with its pointer, and the field gets the fixed value 0xFF000000 instead of an answer.
void addressIntoInitBlock(bool withArea3, uint32_t sourcePosition) {
  uint32_t interfaceBlock = 0, area0 = 0, area1 = 0, area3 = 0, area4 = 0;
  if (withArea3) {
    void* p[5] = {&interfaceBlock, &area0, &area1, &area3, &area4};
    issueCommand(kCodeAddress, kFormAddress, 0, {6, 5, 3, 2, 1}, p, sourcePosition);
  } else {
    void* p[4] = {&interfaceBlock, &area0, &area1, &area4};
    issueCommand(kCodeAddress, kFormAddress, 0, {6, 5, 3, 1}, p, sourcePosition);
    area3 = 0xFF000000u;
  }
  putInit(kInitInterfaceBlock, interfaceBlock);
  putInit(kInitArea0, area0);
  putInit(kInitArea1, area1);
  putInit(kInitArea3, area3);
  putInit(kInitArea4, area4);
}

void setInitProgramName(const char* name) {
  if (!gProgramName) gProgramName = static_cast<char*>(lowAlloc(kPathField));
  // Without low memory the name field of the init block keeps its previous value.
  if (!gProgramName) return;
  snprintf(gProgramName, kPathField, "%s", name ? name : "");
  putInit(kInitProgramName, lowAddress(gProgramName));
}

// The module is loaded once and kept, also when a later step fails, while CICSINIT runs on each
// call. Message 101 means the load failed, 102 that CICSINIT is absent or refused or that EPCALL
// is absent; the result is null in each case.
EpcallFunction bindBridge(const StubReporting& reporting) {
  const char* bridgeName[1] = {"TXNBRIDGE"};
  if (!gBridge.handle && kov::os::loadModule("TXNBRIDGE", &gBridge) != 0) {
    reportMessage(reporting, 101, 1, bridgeName);
    return nullptr;
  }
  auto init = reinterpret_cast<int32_t (*)(void*)>(kov::os::moduleSymbol(gBridge, "CICSINIT"));
  if (!init || init(gInitBlock) != 0) {
    reportMessage(reporting, 102, 1, bridgeName);
    return nullptr;
  }
  auto epcall = reinterpret_cast<EpcallFunction>(kov::os::moduleSymbol(gBridge, "EPCALL"));
  if (!epcall) reportMessage(reporting, 102, 1, bridgeName);
  return epcall;
}

void reportMessage(const StubReporting& reporting, uint32_t number, int count,
                   const char* const* inserts) {
  char text[512];
  // The catalogue is told this size, so it may not exceed the local buffer; 1024 would become 512.
  size_t size = reporting.bufferSize > sizeof text ? sizeof text : reporting.bufferSize;
  formatToolMessage(text, size, "TXNSTUB.%03d", number, count, inserts);
  BEEP(1200, 200);
  BEEP(900, 200);
  writeLogRecord(text, strlen(text), reporting.positions);
}

// Reports at most one message, for the first non-zero result in the order start, load, execution;
// with all three zero it reports nothing.
void reportVmResults(const StubReporting& reporting, const StartRecord& record) {
  char code[16];
  if (record.startResult != 0) {
    snprintf(code, sizeof code, "%d", int(record.startResult));
    const char* inserts[2] = {record.imagePath, code};
    reportMessage(reporting, 103, 2, inserts);
  } else if (record.loadResult != 0) {
    snprintf(code, sizeof code, "%d", int(record.loadResult));
    const char* inserts[2] = {record.imagePath, code};
    reportMessage(reporting, 104, 2, inserts);
  } else if (record.executionResult != 0) {
    snprintf(code, sizeof code, "%d", int(record.executionResult));
    // The identifier is already insert 1, so the code becomes %2, where text 105 expects it. Texts
    // 103 and 104 take the path as %2 and the code as %3.
    const char* inserts[1] = {code};
    reportMessage(reporting, 105, 1, inserts);
  }
}
