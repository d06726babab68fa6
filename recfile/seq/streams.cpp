// The stream table behind the callers' 4-byte cells, the guards and the
// position helpers shared by the seqfile calls.
//
// The original kept the stream pointer itself in the cell; a pointer does not
// fit 32 bits here, so the cell holds a handle into this table. Slots are
// reused; each carries a generation so that a handle copied before a close
// never reaches the stream that later takes its slot.
#include <cstring>
#include <limits>
#include <vector>

#include "common/bytes.h"
#include "seq_internal.h"

namespace recfile::seq {
namespace {

struct Slot {
  Stream stream = {nullptr, -1};
  uint16_t generation = 1;
};

constexpr size_t kMaxSlots = 0xFFFF;

std::vector<Slot> gSlots;
std::vector<uint32_t> gFree;

Slot* slotOf(uint32_t handle) {
  uint32_t index = (handle & 0xFFFF);
  if (index == 0 || index > gSlots.size()) return nullptr;
  Slot& s = gSlots[index - 1];
  if (!s.stream.file || s.generation != (handle >> 16)) return nullptr;
  return &s;
}

}  // namespace

uint32_t registerStream(FILE* file, int64_t offset) {
  uint32_t index;
  if (!gFree.empty()) {
    index = gFree.back();
    gFree.pop_back();
  } else {
    if (gSlots.size() >= kMaxSlots) return 0;
    // The free list gets room for every slot here, so that a close never
    // needs memory.
    try {
      gFree.reserve(gSlots.size() + 1);
      gSlots.emplace_back();
    } catch (...) {
      return 0;
    }
    index = uint32_t(gSlots.size() - 1);
  }
  gSlots[index].stream = {file, offset};
  return (uint32_t(gSlots[index].generation) << 16) | (index + 1);
}

Stream* streamOf(uint32_t handle) {
  Slot* s = slotOf(handle);
  return s ? &s->stream : nullptr;
}

FILE* releaseStream(uint32_t handle) {
  Slot* s = slotOf(handle);
  if (!s) return nullptr;
  FILE* file = s->stream.file;
  s->stream = {nullptr, -1};
  if (++s->generation == 0) s->generation = 1;
  gFree.push_back(uint32_t(s - gSlots.data()));
  return file;
}

uint32_t cellHandle(const FileControlBlock* fcb) {
  const auto* cell = static_cast<const uint8_t*>(lowPointer(fcb->positionBlock));
  return cell ? kov::readLe32(cell) : 0;
}

void setCellHandle(const FileControlBlock* fcb, uint32_t handle) {
  if (auto* cell = static_cast<uint8_t*>(lowPointer(fcb->positionBlock))) kov::writeLe32(cell, handle);
}

int guards(const FileControlBlock* fcb) {
  if (!fieldBegins(fcb->filetype, "PDS") && !fieldBegins(fcb->filetype, "SEQ")) return RcNotAvailable;
  if (fcb->positionBlock == 0) return RcNoPositionBlock;
  return RcOk;
}

bool varying(const FileControlBlock* fcb) { return fcb->recfm[0] == 'V' || fcb->recfm[0] == 'U'; }

int32_t positionField(int64_t offset) {
  if (offset > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return offset < 0 ? 0 : int32_t(offset);
}

void moveToEnd(FileControlBlock* fcb, Stream* stream) {
  fseeko(stream->file, 0, SEEK_END);
  stream->offset = ftello(stream->file);
  fcb->streamPosition = positionField(stream->offset);
}

}  // namespace recfile::seq
