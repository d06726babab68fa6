// txnbridge: the command bridge between a transaction program's image and
// the transaction monitor.
//
// Two exports. CICSINIT is handed the CICSINIT_BLOCK of the transaction once;
// EPCALL then runs each EPCALL_BLOCK the image builds: it finds the verb by
// number and name, checks the given options against the verb's option table,
// issues the prepared monitor command of exactly that option set and copies
// the response words back. Results: 0 issued, -1 unsupported combination,
// -2 required input missing, -10 no such verb (also: no CICSINIT yet).
// Both records are little-endian byte layouts; all 32-bit address fields hold
// addresses below 4 GiB (the low-memory arena).
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// CICSINIT_BLOCK, 32-bit fields.
enum {
  kInitInterfaceBlock = 0x04,
  kInitArea0 = 0x08,
  kInitArea3 = 0x0C,
  kInitArea1 = 0x10,
  kInitArea4 = 0x14,
  kInitProgramName = 0x28,
  kInitBlockSize = 0x2C
};

// EPCALL_BLOCK.
enum {
  kCallResult = 0x00,
  kCallVerbNumber = 0x08,
  kCallOptionCount = 0x0C,
  kCallArgumentLength = 0x10,
  kCallResp = 0x14,
  kCallResp2 = 0x18,
  kCallVerbName = 0x3C,
  kCallVerbNameSize = 52,
  kCallInterfaceVersion = 0x70,
  kCallInterfaceVersionSize = 12,
  kCallGivenFlags = 0x7C,
  kCallGivenFlagsSize = 76,
  kCallArgumentArea = 0xC8
};

enum {
  kEpcallIssued = 0,
  kEpcallUnsupported = -1,
  kEpcallMissingInput = -2,
  kEpcallNoVerb = -10
};

#define TXNBRIDGE_EXPORT __attribute__((visibility("default")))
TXNBRIDGE_EXPORT int32_t CICSINIT(void* initBlock);
TXNBRIDGE_EXPORT int32_t EPCALL(void* commandBlock);

#ifdef __cplusplus
}
#endif
