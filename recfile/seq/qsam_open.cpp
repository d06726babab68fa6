// QsamOpen and QsamClose: the shared open step, the guards, the open mode,
// the path of a sequential file or a partitioned member, and the stream that
// lives in the table from open to close.
//
// A stream that is not a file of records (a directory) is refused at open.
// V and U files keep the offset of their next record in the 32-bit
// streamPosition, so one whose offset does not fit is refused as well.
#include <sys/stat.h>

#include <cstring>
#include <limits>
#include <string>

#include "seq_internal.h"

using namespace recfile;
using namespace recfile::seq;

namespace {

// The stream mode of an open flag, compared as a whole text; null for any
// other flag ("R/W" included).
const char* streamMode(const FileControlBlock* fcb) {
  std::string_view flag = fieldText(fcb->openFlag);
  if (flag == "READ") return "rb";
  if (flag == "WRITE") return "wb";
  if (flag == "APPEND") return "ab";
  return nullptr;
}

bool isDirectory(FILE* stream) {
  struct stat st;
  return fstat(fileno(stream), &st) == 0 && S_ISDIR(st.st_mode);
}

int openStream(FileControlBlock* fcb) {
  int rc = AssocLoadControlBlock(fcb);
  if (rc) return answer(fcb, rc);
  if ((rc = guards(fcb))) return rc;
  const char* mode = streamMode(fcb);
  if (!mode) return answer(fcb, RcBadOpenMode);

  std::string path(fieldText(fcb->pathname));
  if (fieldBegins(fcb->filetype, "PDS")) {
    if (fieldText(fcb->openFlag) == "APPEND") return answer(fcb, RcBadOpenMode);
    // '/' separates the member directory from the member name; a directory
    // written with the original's trailing backslash gets no second one.
    if (path.empty() || (path.back() != '/' && path.back() != '\\')) path += '/';
    path += fieldText(fcb->memberName);
  }

  setCellHandle(fcb, 0);
  FILE* stream = std::fopen(path.c_str(), mode);
  if (!stream) return answer(fcb, RcOpenFailed);
  if (isDirectory(stream) || (mode[0] == 'a' && fseeko(stream, 0, SEEK_END) != 0)) {
    std::fclose(stream);
    return answer(fcb, RcOpenFailed);
  }
  int64_t offset = ftello(stream);
  if (offset < 0 || (varying(fcb) && offset > std::numeric_limits<int32_t>::max())) {
    std::fclose(stream);
    return answer(fcb, RcOpenFailed);
  }
  uint32_t handle = registerStream(stream, offset);
  if (!handle) {
    std::fclose(stream);
    return answer(fcb, RcOpenFailed);
  }
  setCellHandle(fcb, handle);
  fcb->streamPosition = positionField(offset);
  return answer(fcb, RcOk);
}

}  // namespace

SEQFILE_API int QsamOpen(FileControlBlock* fcb) {
  if (!fcb) return RcNotAvailable;
  try {
    return openStream(fcb);
  } catch (...) {
    return answer(fcb, RcOpenFailed);
  }
}

SEQFILE_API int QsamClose(FileControlBlock* fcb) {
  if (!fcb) return RcNotAvailable;
  if (fcb->positionBlock == 0) return RcNoPositionBlock;
  // The cell is cleared whatever happens: a closed stream is never reached
  // through it again.
  FILE* stream = releaseStream(cellHandle(fcb));
  setCellHandle(fcb, 0);
  if (!stream) return answer(fcb, RcCloseFailed);
  return answer(fcb, std::fclose(stream) == 0 ? RcOk : RcCloseFailed);
}
