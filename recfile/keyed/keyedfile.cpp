// KOVFile: the single entry of keyedfile, dispatching on the control
// block's operation code to the exports.
#include "keyed_internal.h"

using namespace recfile;
using namespace recfile::keyed;

// Hands the control block to the export its operation code selects, with recordArea turned into a
// native pointer and, for writes and updates, recordSize as the length.
KEYEDFILE_API int KOVFile(FileControlBlock* fcb) {
  if (!fcb) return RcNotAvailable;
  void* area = lowPointer(fcb->recordArea);
  switch (fcb->operation) {
    case OpOpen: return VsamOpen(fcb);
    case OpReadNext: return VsamReadNext(fcb, area);
    case OpReadPrevious: return VsamReadPrevious(fcb, area);
    case OpRead: return VsamRead(fcb, area);
    case OpWrite: return VsamWrite(fcb, area, fcb->recordSize);
    case OpUpdate: return VsamUpdate(fcb, area, fcb->recordSize);
    case OpDelete: return VsamDeleteAt(fcb, area);
    case OpStartBrowse: return VsamStartBrowseAt(fcb);
    case OpStartBrowseExactly: return VsamStartBrowseExactlyAt(fcb);
    case OpEndBrowse: return VsamEndBrowse(fcb);
    case OpClose: return VsamClose(fcb);
    // A code outside 1 to 11 also stores 201 in returncode; a null block can only return it.
    default: return answer(fcb, RcNotAvailable);
  }
}
