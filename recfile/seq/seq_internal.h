// What the seqfile modules share: the stream table behind the caller's
// 4-byte cell, the guards every call runs, and the positions kept in the
// control block.
//
// A handle is (generation << 16) | (slot + 1): never 0, and a handle kept
// after its stream was closed no longer names a stream, even when the slot
// is in use again. The table is module state without a lock: calls into the
// library do not overlap.
#pragma once
#include <cstdint>
#include <cstdio>

#include "lowmem.h"
#include "recfile/fcb.h"
#include "recfile/open_step.h"
#include "recfile/seqfile.h"

namespace recfile::seq {

// An open stream and its offset as the library last left it (-1 when not
// known). Keeping the offset spares a system call per record: the read of a
// V or U record repositions only when the stream is not already where the
// next record begins.
struct Stream {
  FILE* file;
  int64_t offset;
};

// Enters an open stream standing at offset; 0 when the table is full.
uint32_t registerStream(FILE* file, int64_t offset);
// The stream a handle names, or null.
Stream* streamOf(uint32_t handle);
// Removes a handle from the table and answers its stream (null when the
// handle names none); the caller closes it.
FILE* releaseStream(uint32_t handle);

// The handle in the caller's cell (0 without a cell), and storing one.
uint32_t cellHandle(const FileControlBlock* fcb);
void setCellHandle(const FileControlBlock* fcb, uint32_t handle);

// The type and cell guards: 0 when the call may go on, else 201 or 215.
// Neither is stored in returncode.
int guards(const FileControlBlock* fcb);

// RECFM V or U: records carry a 2-byte little-endian length in front.
bool varying(const FileControlBlock* fcb);

// streamPosition is 32-bit: offsets beyond it saturate.
int32_t positionField(int64_t offset);
// Moves the stream to its end and records that offset in streamPosition,
// the state every failed read or write leaves.
void moveToEnd(FileControlBlock* fcb, Stream* stream);

constexpr uint32_t kMaxVaryingLength = 0xFFFF;

inline int answer(FileControlBlock* fcb, int rc) {
  fcb->returncode = int16_t(rc);
  return rc;
}

}  // namespace recfile::seq
