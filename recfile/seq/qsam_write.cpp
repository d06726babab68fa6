// QsamWrite: one record at the stream's position.
//
// A record is 1 to maxRecordSize bytes; a V or U record also fits its 16-bit
// length word and keeps streamPosition within 32 bits. Anything else is
// refused before a byte is written. A record is written whole or the call
// fails with 208, the stream then standing at the end of the file.
#include <cstring>
#include <limits>

#include "common/bytes.h"
#include "seq_internal.h"

using namespace recfile;
using namespace recfile::seq;

SEQFILE_API int QsamWrite(FileControlBlock* fcb, void* recordArea, int32_t length) {
  if (!fcb) return RcNotAvailable;
  if (int rc = guards(fcb)) return rc;
  Stream* stream = streamOf(cellHandle(fcb));
  if (!stream) return RcNoPositionBlock;
  FILE* file = stream->file;
  if (fieldBegins(fcb->openFlag, "READ")) return answer(fcb, RcNotAvailable);

  const int32_t max = fcb->maxRecordSize;
  auto* area = static_cast<uint8_t*>(recordArea);
  if (length > max || length <= 0 || !area) return answer(fcb, RcWriteFailed);
  const bool withLength = varying(fcb);
  if (withLength && (uint32_t(length) > kMaxVaryingLength ||
                     int64_t(fcb->streamPosition) + length + 2 > std::numeric_limits<int32_t>::max()))
    return answer(fcb, RcWriteFailed);

  if (withLength) {
    uint8_t word[2];
    kov::writeLe16(word, uint16_t(length));
    if (std::fwrite(word, 1, 2, file) != 2) {
      moveToEnd(fcb, stream);
      return answer(fcb, RcWriteFailed);
    }
  }
  if (std::fwrite(area, 1, size_t(length), file) != size_t(length)) {
    moveToEnd(fcb, stream);
    std::memset(area, 0, size_t(max));
    return answer(fcb, RcWriteFailed);
  }
  if (stream->offset >= 0) stream->offset += int64_t(length) + (withLength ? 2 : 0);
  if (withLength) fcb->streamPosition += length + 2;
  std::memset(area, 0, size_t(max));
  return answer(fcb, RcOk);
}
