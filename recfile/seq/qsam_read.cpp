// QsamRead: the next record of a sequential file or member.
//
// V and U records are a 2-byte little-endian length L and L bytes; F files
// are read in pieces of maxRecordSize bytes. "At its end" is the stream's
// end-of-file indicator after a short read, so the last whole record reads as
// a success and the read after it answers 204. A V or U record longer than
// maxRecordSize gives its first maxRecordSize bytes and the rest is skipped
// by positioning at streamPosition + L + 2.
#include <algorithm>
#include <cstring>
#include <limits>

#include "common/bytes.h"
#include "seq_internal.h"

using namespace recfile;
using namespace recfile::seq;

SEQFILE_API int QsamRead(FileControlBlock* fcb, void* recordArea) {
  if (!fcb) return RcNotAvailable;
  if (int rc = guards(fcb)) return rc;
  Stream* stream = streamOf(cellHandle(fcb));
  if (!stream) return RcNoPositionBlock;
  FILE* file = stream->file;

  // An area of maxRecordSize bytes is only touched when that size is one.
  const int32_t max = fcb->maxRecordSize;
  auto* area = static_cast<uint8_t*>(recordArea);
  const bool usable = max > 0 && area;
  if (usable) std::memset(area, 0, size_t(max));
  if (fieldBegins(fcb->openFlag, "WRITE")) return answer(fcb, RcNotAvailable);
  if (!usable) return answer(fcb, RcReadFailed);

  const bool withLength = varying(fcb);
  size_t length = size_t(max);
  if (withLength) {
    uint8_t word[2];
    size_t n = std::fread(word, 1, 2, file);
    if (stream->offset >= 0) stream->offset += int64_t(n);
    if (std::feof(file)) return answer(fcb, RcEndOfFile);
    if (n < 2) {
      moveToEnd(fcb, stream);
      return answer(fcb, RcReadFailed);
    }
    length = kov::readLe16(word);
  }

  size_t wanted = std::min(length, size_t(max));
  size_t got = wanted ? std::fread(area, 1, wanted, file) : 0;
  if (stream->offset >= 0) stream->offset += int64_t(got);
  if (std::feof(file)) {
    // The bytes of a last, short piece stay in the area; recordSize says
    // how many they are.
    if (got) fcb->recordSize = int32_t(got);
    return answer(fcb, RcEndOfFile);
  }
  if (got == 0) {
    moveToEnd(fcb, stream);
    return answer(fcb, RcReadFailed);
  }
  if (withLength) {
    int64_t next = int64_t(fcb->streamPosition) + int64_t(length) + 2;
    if (next > std::numeric_limits<int32_t>::max()) return answer(fcb, RcEndOfFile);
    if (next != stream->offset) {
      if (fseeko(file, next, SEEK_SET) != 0) {
        stream->offset = -1;
        return answer(fcb, RcEndOfFile);
      }
      stream->offset = next;
    }
    fcb->streamPosition = int32_t(next);
  }
  fcb->recordSize = int32_t(got);
  return answer(fcb, RcOk);
}
