// Changes: VsamWrite, VsamUpdate, VsamDeleteAt and VsamDelete.
//
// The ESDS write is one transaction of the record manager: the control
// record (the file's first physical record) is created when the file is
// empty, the new record carries the position of the one written before it,
// and the control record then points at the new one. Every step's status is
// checked and any failure aborts the transaction, so the control record and
// the records always agree.
#include <cstring>

#include "common/bytes.h"
#include "keyed_internal.h"

using namespace recfile;
using namespace recfile::keyed;

namespace {

int writeResult(FileControlBlock* fcb, uint16_t status) {
  if (status == BDuplicate) return answer(fcb, RcDuplicateKey);
  if (status == BDiskFull) return answer(fcb, RcEndOfFile);
  if (status != BOk) return answer(fcb, RcWriteFailed);
  return answer(fcb, RcOk);
}

// The ESDS write of record (length bytes); gives the new record's position.
uint16_t writeEntry(FileControlBlock* fcb, const Areas& a, uint16_t length, uint32_t& position) {
  char* key = esdsKeyBuffer();
  uint16_t status = BtrieveCall(BBegin, a.block, nullptr, nullptr, key, a.keyNumber);
  if (status != BOk) return status;
  auto abort = [&](uint16_t failure) {
    BtrieveCall(BAbort, a.block, nullptr, nullptr, key, a.keyNumber);
    return failure;
  };
  uint16_t max = uint16_t(fcb->maxRecordSize);
  uint8_t* control = scratch(max);
  uint16_t controlLength = max;
  status = BtrieveCall(BStepFirst, a.block, control, &controlLength, key, a.keyNumber);
  if (status == BEndOfFile) {
    // An empty file: the control record first, pointing at itself.
    std::memset(control, 0, max);
    controlLength = max;
    status = BtrieveCall(BInsert, a.block, control, &controlLength, key, a.keyNumber);
    uint16_t four = 4;
    if (status == BOk) status = BtrieveCall(BGetPosition, a.block, control, &four, key, a.keyNumber);
    controlLength = max;
    if (status == BOk) status = BtrieveCall(BUpdate, a.block, control, &controlLength, key, a.keyNumber);
  }
  if (status != BOk) return abort(status);

  a.record[4] = kDataKind;
  std::memcpy(a.record, control, 4);
  uint16_t recordLength = length;
  status = BtrieveCall(BInsert, a.block, a.record, &recordLength, key, a.keyNumber);
  if (status != BOk) return abort(status);
  uint8_t cell[4];
  uint16_t four = 4;
  status = BtrieveCall(BGetPosition, a.block, cell, &four, key, a.keyNumber);
  if (status != BOk) return abort(status);
  position = kov::readLe32(cell);

  controlLength = max;
  status = BtrieveCall(BStepFirst, a.block, control, &controlLength, key, a.keyNumber);
  if (status != BOk) return abort(status);
  std::memcpy(control, cell, 4);
  status = BtrieveCall(BUpdate, a.block, control, &controlLength, key, a.keyNumber);
  if (status != BOk) return abort(status);
  status = BtrieveCall(BEnd, a.block, nullptr, nullptr, key, a.keyNumber);
  if (status != BOk) return abort(status);
  return BOk;
}

}  // namespace

KEYEDFILE_API int VsamWrite(FileControlBlock* fcb, void* recordArea, int32_t length) {
  return guarded(fcb, RcWriteFailed, [&] {
    Kind kind = kindOf(fcb);
    if (kind == Kind::Unknown) return answer(fcb, RcNotAvailable);
    // Refused up front, with the record area as the caller filled it: a
    // record too long for the file, or too short for its kind's prefix.
    int32_t least = kind == Kind::Esds ? 5 : kind == Kind::Rrds ? 4 : 0;
    if (!sizesUsable(fcb, kind) || length > fcb->maxRecordSize || length < least) return answer(fcb, RcWriteFailed);
    Areas a = areasOf(fcb, recordArea);
    if (!a.record || !a.key) return answer(fcb, RcWriteFailed);
    uint16_t status;
    uint16_t recordLength = uint16_t(length);
    switch (kind) {
      case Kind::Ksds:
        if (fcb->keyOffset < 0 || fcb->keyLength < 0 || fcb->keyOffset + fcb->keyLength > fcb->maxRecordSize)
          return answer(fcb, RcWriteFailed);
        std::memcpy(a.key, a.record + fcb->keyOffset, size_t(fcb->keyLength));
        status = BtrieveCall(BInsert, a.block, a.record, &recordLength, a.key, a.keyNumber);
        break;
      case Kind::Rrds:
        kov::writeLe32(a.record, uint32_t(keyAreaNumber(a.key)));
        status = BtrieveCall(BInsert, a.block, a.record, &recordLength, a.record, a.keyNumber);
        break;
      default: {
        uint32_t position = 0;
        status = writeEntry(fcb, a, recordLength, position);
        if (status == BOk) putKeyAreaRba(a.key, position);
        break;
      }
    }
    std::memset(a.record, 0, size_t(fcb->maxRecordSize));
    return writeResult(fcb, status);
  });
}

KEYEDFILE_API int VsamUpdate(FileControlBlock* fcb, void* recordArea, int32_t length) {
  return guarded(fcb, RcUpdateFailed, [&] {
    Kind kind = kindOf(fcb);
    if (kind == Kind::Unknown) return answer(fcb, RcNotAvailable);
    if (!sizesUsable(fcb, kind) || length > fcb->maxRecordSize || length < 0) return answer(fcb, RcWriteFailed);
    Areas a = areasOf(fcb, recordArea);
    if (!a.record || !a.key) return answer(fcb, RcUpdateFailed);
    void* key = kind == Kind::Ksds ? static_cast<void*>(a.key)
                : kind == Kind::Rrds ? static_cast<void*>(a.record)
                                     : static_cast<void*>(esdsKeyBuffer());
    uint16_t recordLength = uint16_t(length);
    uint16_t status = BtrieveCall(BUpdate, a.block, a.record, &recordLength, key, a.keyNumber);
    std::memset(a.record, 0, size_t(fcb->maxRecordSize));
    return answer(fcb, status == BOk ? RcOk : RcUpdateFailed);
  });
}

KEYEDFILE_API int VsamDeleteAt(FileControlBlock* fcb, void* recordArea) {
  return guarded(fcb, RcDeleteFailed, [&] {
    Kind kind = kindOf(fcb);
    if (kind == Kind::Esds) return int(RcNotAvailable);
    if (kind == Kind::Unknown) return answer(fcb, RcNotAvailable);
    if (!sizesUsable(fcb, kind)) return answer(fcb, RcDeleteReadFailed);
    Areas a = areasOf(fcb, recordArea);
    if (!a.record || !a.key) return answer(fcb, RcDeleteReadFailed);
    // The read offers recordSize, but never more than the area holds.
    int32_t offer = fcb->recordSize > 0 && fcb->recordSize <= fcb->maxRecordSize ? fcb->recordSize : fcb->maxRecordSize;
    uint16_t length = uint16_t(offer);
    uint16_t status;
    if (kind == Kind::Ksds) {
      status = BtrieveCall(BGetEqual, a.block, a.record, &length, a.key, a.keyNumber);
    } else {
      kov::writeLe32(a.record, uint32_t(keyAreaNumber(a.key)));
      status = BtrieveCall(BGetEqual, a.block, a.record, &length, a.record, a.keyNumber);
    }
    fcb->recordSize = length;
    if (status == BNotFound) return answer(fcb, RcNotFound);
    if (status != BOk) return answer(fcb, RcDeleteReadFailed);
    status = BtrieveCall(BDelete, a.block, a.record, &length, a.key, a.keyNumber);
    return answer(fcb, status == BOk ? RcOk : RcDeleteFailed);
  });
}

KEYEDFILE_API int VsamDelete(FileControlBlock* fcb, void* recordArea) { return VsamDeleteAt(fcb, recordArea); }
