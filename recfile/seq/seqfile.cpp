// KOVFile: the single entry of seqfile. Open, read, write and close are
// served; every other operation answers 201 and leaves returncode alone.
#include "seq_internal.h"

using namespace recfile;
using namespace recfile::seq;

SEQFILE_API int KOVFile(FileControlBlock* fcb) {
  if (!fcb) return RcNotAvailable;
  switch (fcb->operation) {
    case OpOpen: return QsamOpen(fcb);
    case OpRead: return QsamRead(fcb, lowPointer(fcb->recordArea));
    case OpWrite: return QsamWrite(fcb, lowPointer(fcb->recordArea), fcb->recordSize);
    case OpClose: return QsamClose(fcb);
    default: return RcNotAvailable;
  }
}
