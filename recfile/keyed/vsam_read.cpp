// Reads and browses: VsamRead, the two starts, VsamReadNext,
// VsamReadPrevious and VsamEndBrowse.
//
// KSDS calls go by the key in the key area; RRDS calls by the relative record
// number, whose decimal text the key area holds and which the record's bytes
// 0 to 3 carry; ESDS calls by physical position (the key area holds the RBA),
// browsing in physical order and stepping over the control record, whose
// record-kind byte is not a blank.
#include <cstring>

#include "common/bytes.h"
#include "keyed_internal.h"

using namespace recfile;
using namespace recfile::keyed;

namespace {

int readResult(FileControlBlock* fcb, uint16_t status) {
  if (status == BEndOfFile) return answer(fcb, RcEndOfFile);
  if (status != BOk) return answer(fcb, RcReadFailed);
  fcb->currentKeyLength = fcb->keyLength;
  return answer(fcb, RcOk);
}

// The position of the current record into the key area as an RBA.
uint16_t putCurrentRba(const Areas& a) {
  uint8_t cell[4] = {};
  uint16_t four = 4;
  uint16_t status = BtrieveCall(BGetPosition, a.block, cell, &four, esdsKeyBuffer(), a.keyNumber);
  if (status == BOk) putKeyAreaRba(a.key, kov::readLe32(cell));
  return status;
}

// Reads the record at the start of a browse again (the first read after a
// start). For ESDS, skipControl tells whether a control record found there
// is stepped over (forwards) or ends the read (backwards, answered by the
// caller as end of file).
uint16_t rereadStart(FileControlBlock* fcb, Kind kind, const Areas& a, uint16_t& length, bool forwards,
                     bool& metControl) {
  metControl = false;
  switch (kind) {
    case Kind::Ksds: return BtrieveCall(BGetEqual, a.block, a.record, &length, a.key, a.keyNumber);
    case Kind::Rrds:
      kov::writeLe32(a.record, uint32_t(keyAreaNumber(a.key)));
      return BtrieveCall(BGetEqual, a.block, a.record, &length, a.record, a.keyNumber);
    default: break;
  }
  kov::writeLe32(a.record, keyAreaPosition(a.key));
  uint16_t status = BtrieveCall(BGetDirect, a.block, a.record, &length, esdsKeyBuffer(), a.keyNumber);
  if (status == BOk && a.record[4] != kDataKind) {
    if (!forwards) {
      metControl = true;
      return status;
    }
    length = uint16_t(fcb->maxRecordSize);
    status = BtrieveCall(BStepNext, a.block, a.record, &length, esdsKeyBuffer(), a.keyNumber);
  }
  if (status == BOk) {
    uint8_t cell[4];
    uint16_t four = 4;
    BtrieveCall(BGetPosition, a.block, cell, &four, esdsKeyBuffer(), a.keyNumber);
  }
  return status;
}

int browseRead(FileControlBlock* fcb, void* recordArea, bool forwards) {
  Kind kind = kindOf(fcb);
  if (kind == Kind::Unknown) return answer(fcb, RcNotAvailable);
  if (!sizesUsable(fcb, kind)) return answer(fcb, RcReadFailed);
  Areas a = areasOf(fcb, recordArea);
  if (!a.record || !a.key) return answer(fcb, RcReadFailed);
  fcb->recordSize = fcb->maxRecordSize;
  uint16_t length = uint16_t(fcb->maxRecordSize);
  uint16_t status;
  if (fcb->browse == '1') {
    fcb->browse = '2';
    bool metControl;
    status = rereadStart(fcb, kind, a, length, forwards, metControl);
    fcb->recordSize = length;
    if (metControl) return answer(fcb, RcEndOfFile);
    return readResult(fcb, status);
  }
  uint16_t op = forwards ? BGetNext : BGetPrevious;
  switch (kind) {
    case Kind::Ksds: status = BtrieveCall(op, a.block, a.record, &length, a.key, a.keyNumber); break;
    case Kind::Rrds:
      status = BtrieveCall(op, a.block, a.record, &length, a.record, a.keyNumber);
      if (status == BOk) putKeyAreaNumber(a.key, int32_t(kov::readLe32(a.record)));
      break;
    default: {
      uint16_t step = forwards ? BStepNext : BStepPrevious;
      status = BtrieveCall(step, a.block, a.record, &length, esdsKeyBuffer(), a.keyNumber);
      if (status == BOk && a.record[4] != kDataKind) {
        // The control record: the beginning of the file going backwards,
        // a record to step over going forwards.
        fcb->recordSize = length;
        if (!forwards) return answer(fcb, RcEndOfFile);
        length = uint16_t(fcb->maxRecordSize);
        status = BtrieveCall(step, a.block, a.record, &length, esdsKeyBuffer(), a.keyNumber);
      }
      if (status == BOk) putCurrentRba(a);
      break;
    }
  }
  fcb->recordSize = length;
  return readResult(fcb, status);
}

}  // namespace

KEYEDFILE_API int VsamRead(FileControlBlock* fcb, void* recordArea) {
  return guarded(fcb, RcReadFailed, [&] {
    Kind kind = kindOf(fcb);
    if (kind == Kind::Unknown) return answer(fcb, RcNotAvailable);
    if (!sizesUsable(fcb, kind)) return answer(fcb, RcReadFailed);
    Areas a = areasOf(fcb, recordArea);
    if (!a.record || !a.key) return answer(fcb, RcReadFailed);
    fcb->recordSize = fcb->maxRecordSize;
    uint16_t length = uint16_t(fcb->maxRecordSize);
    uint16_t status;
    switch (kind) {
      case Kind::Ksds: status = BtrieveCall(BGetEqual, a.block, a.record, &length, a.key, a.keyNumber); break;
      case Kind::Rrds:
        kov::writeLe32(a.record, uint32_t(keyAreaNumber(a.key)));
        status = BtrieveCall(BGetEqual, a.block, a.record, &length, a.record, a.keyNumber);
        break;
      default:
        kov::writeLe32(a.record, keyAreaPosition(a.key));
        status = BtrieveCall(BGetDirect, a.block, a.record, &length, esdsKeyBuffer(), a.keyNumber);
        // The control record is no data record.
        if (status == BOk && a.record[4] != kDataKind) {
          fcb->recordSize = length;
          return answer(fcb, RcNotFound);
        }
        break;
    }
    fcb->recordSize = length;
    if (status == BNotFound || status == BBadAddress) return answer(fcb, RcNotFound);
    if (status != BOk) return answer(fcb, RcReadFailed);
    fcb->currentKeyLength = fcb->keyLength;
    return answer(fcb, RcOk);
  });
}

KEYEDFILE_API int VsamStartBrowseAt(FileControlBlock* fcb) {
  return guarded(fcb, RcStartFailed, [&] {
    Kind kind = kindOf(fcb);
    if (kind == Kind::Esds) return int(RcNotAvailable);
    if (kind == Kind::Unknown) return answer(fcb, RcNotAvailable);
    if (!sizesUsable(fcb, kind)) return answer(fcb, RcStartFailed);
    Areas a = areasOf(fcb, nullptr);
    if (!a.key) return answer(fcb, RcStartFailed);
    uint8_t* work = scratch(size_t(fcb->maxRecordSize));
    // The scratch buffer is offered with its own size, never more.
    uint16_t length = uint16_t(fcb->maxRecordSize);
    uint16_t status;
    if (kind == Kind::Ksds) {
      status = BtrieveCall(BGetGreaterOrEqualKeyOnly, a.block, work, &length, a.key, a.keyNumber);
    } else {
      kov::writeLe32(work, uint32_t(keyAreaNumber(a.key)));
      status = BtrieveCall(BGetGreaterOrEqualKeyOnly, a.block, work, &length, work, a.keyNumber);
      putKeyAreaNumber(a.key, int32_t(kov::readLe32(work)));
    }
    if (status == BEndOfFile) {
      // Nothing at or above the key: start at the last record.
      length = uint16_t(fcb->maxRecordSize);
      status = BtrieveCall(BGetLast, a.block, work, &length, a.key, a.keyNumber);
      // A relative file's key area holds decimal text, not the binary key.
      if (status == BOk && kind == Kind::Rrds) putKeyAreaNumber(a.key, int32_t(kov::readLe32(work)));
    }
    if (status != BOk) return answer(fcb, RcStartFailed);
    fcb->browse = '1';
    return answer(fcb, RcOk);
  });
}

KEYEDFILE_API int VsamStartBrowseExactlyAt(FileControlBlock* fcb) {
  return guarded(fcb, RcStartFailed, [&] {
    Kind kind = kindOf(fcb);
    if (kind == Kind::Unknown) return answer(fcb, RcNotAvailable);
    if (!sizesUsable(fcb, kind)) return answer(fcb, RcStartFailed);
    Areas a = areasOf(fcb, nullptr);
    if (!a.key) return answer(fcb, RcStartFailed);
    uint8_t* work = scratch(size_t(fcb->maxRecordSize));
    // A length cell of its own: the length found must not become the
    // control block's maxRecordSize.
    uint16_t length = uint16_t(fcb->maxRecordSize);
    uint16_t status;
    switch (kind) {
      case Kind::Ksds: status = BtrieveCall(BGetEqualKeyOnly, a.block, work, &length, a.key, a.keyNumber); break;
      case Kind::Rrds:
        kov::writeLe32(work, uint32_t(keyAreaNumber(a.key)));
        status = BtrieveCall(BGetEqualKeyOnly, a.block, work, &length, work, a.keyNumber);
        break;
      default:
        kov::writeLe32(work, keyAreaPosition(a.key));
        status = BtrieveCall(BGetDirect, a.block, work, &length, esdsKeyBuffer(), a.keyNumber);
        break;
    }
    if (status != BOk) return answer(fcb, RcStartFailed);
    fcb->browse = '1';
    return answer(fcb, RcOk);
  });
}

KEYEDFILE_API int VsamReadNext(FileControlBlock* fcb, void* recordArea) {
  return guarded(fcb, RcReadFailed, [&] { return browseRead(fcb, recordArea, true); });
}

KEYEDFILE_API int VsamReadPrevious(FileControlBlock* fcb, void* recordArea) {
  return guarded(fcb, RcReadFailed, [&] { return browseRead(fcb, recordArea, false); });
}

KEYEDFILE_API int VsamEndBrowse(FileControlBlock* fcb) {
  return guarded(fcb, RcOk, [&] {
    fcb->browse = '0';
    return answer(fcb, RcOk);
  });
}
