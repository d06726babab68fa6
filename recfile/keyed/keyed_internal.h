// What the keyedfile modules share: the file kind, the single path to the
// record manager, the areas a call works on, and the library's own buffers.
//
// The buffers live in module storage (calls into the library do not
// overlap): a scratch record of maxRecordSize bytes for starts and the ESDS
// write, and a key buffer for the ESDS calls.
#pragma once
#include <cstdint>

#include "lowmem.h"
#include "recfile/fcb.h"
#include "recfile/keyedfile.h"
#include "recfile/open_step.h"

namespace recfile::keyed {

enum class Kind { Ksds, Rrds, Esds, Unknown };

// Btrieve operations used.
enum BtrOp : uint16_t {
  BOpen = 0, BClose = 1, BInsert = 2, BUpdate = 3, BDelete = 4, BGetEqual = 5, BGetNext = 6, BGetPrevious = 7,
  BGetLast = 13, BStat = 15, BBegin = 19, BEnd = 20, BAbort = 21, BGetPosition = 22, BGetDirect = 23,
  BStepNext = 24, BStepFirst = 33, BStepPrevious = 35, BGetEqualKeyOnly = 55, BGetGreaterOrEqualKeyOnly = 59,
};
// Btrieve statuses told apart.
enum BtrStatus : uint16_t { BOk = 0, BNotFound = 4, BDuplicate = 5, BEndOfFile = 9, BDiskFull = 18, BBadAddress = 43 };

constexpr uint8_t kDataKind = ' ';  // record-kind byte of ESDS data records

Kind kindOf(const FileControlBlock* fcb);

// Calls the record manager: a 16-bit data length (or none) widened to the
// 32-bit cell, key-buffer length 255, and the key number as one byte.
uint16_t BtrieveCall(uint16_t op, void* positionBlock, void* data, uint16_t* length, void* key, int keyNumber);

// The areas of one call, from the control block's 32-bit addresses.
struct Areas {
  uint8_t* record;
  char* key;
  void* block;
  int keyNumber;  // low byte of keyNumber
};
Areas areasOf(const FileControlBlock* fcb, void* recordArea);

// maxRecordSize fits the 16-bit lengths and the record layout of the kind.
bool sizesUsable(const FileControlBlock* fcb, Kind kind);

uint8_t* scratch(size_t size);
char* esdsKeyBuffer();

inline int answer(FileControlBlock* fcb, int rc) {
  fcb->returncode = int16_t(rc);
  return rc;
}

// Runs body, turning an escaping exception into failure.
template <class F>
int guarded(FileControlBlock* fcb, int failure, F&& body) {
  if (!fcb) return RcNotAvailable;
  try {
    return body();
  } catch (...) {
    return answer(fcb, failure);
  }
}

}  // namespace recfile::keyed
