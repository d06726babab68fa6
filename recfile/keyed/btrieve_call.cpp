// The single path from keyedfile to the record manager, and the library's
// module storage.
#include <cstring>
#include <vector>

#include "btrcalls.h"
#include "keyed_internal.h"

namespace recfile::keyed {
namespace {
// Turns control block fields into arguments for BTRCALL and keeps the two buffers that successive
// calls reuse.
std::vector<uint8_t> gScratch;
char gEsdsKey[256];
}  // namespace

Kind kindOf(const FileControlBlock* fcb) {
  if (fieldBegins(fcb->vsamtype, "KSDS")) return Kind::Ksds;
  if (fieldBegins(fcb->vsamtype, "RRDS")) return Kind::Rrds;
  if (fieldBegins(fcb->vsamtype, "ESDS")) return Kind::Esds;
  return Kind::Unknown;
}

uint16_t BtrieveCall(uint16_t op, void* positionBlock, void* data, uint16_t* length, void* key, int keyNumber) {
  uint32_t cell = length ? *length : 0;
  // The cast keeps the low byte as a signed value: open mode -2 becomes 254, then -2 again.
  uint16_t status = BTRCALL(op, positionBlock, data, &cell, key, 255, int8_t(keyNumber & 0xFF));
  // Stored whatever the status, so a failed call can change the caller's length too.
  if (length) *length = uint16_t(cell);
  return status;
}

Areas areasOf(const FileControlBlock* fcb, void* recordArea) {
  return Areas{static_cast<uint8_t*>(recordArea), static_cast<char*>(lowPointer(fcb->keyArea)),
               lowPointer(fcb->positionBlock), fcb->keyNumber & 0xFF};
}

bool sizesUsable(const FileControlBlock* fcb, Kind kind) {
  // RRDS needs its 4-byte number; ESDS adds the record-kind byte at offset 4, hence 5.
  int32_t least = kind == Kind::Esds ? 5 : kind == Kind::Rrds ? 4 : 1;
  return fcb->maxRecordSize >= least && fcb->maxRecordSize <= 65535;
}

uint8_t* scratch(size_t size) {
  // Growing may move the buffer, so pointers from earlier calls become invalid; old bytes are not
  // cleared.
  if (gScratch.size() < size) gScratch.resize(size);
  return gScratch.data();
}

char* esdsKeyBuffer() { return gEsdsKey; }

}  // namespace recfile::keyed
