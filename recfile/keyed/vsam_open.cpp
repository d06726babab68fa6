// VsamOpen and VsamClose: the shared open step, then the record manager's
// open and stat, from which the record length and the key's length and
// offset are taken.
#include <cstring>

#include "common/bytes.h"
#include "keyed_internal.h"

using namespace recfile;
using namespace recfile::keyed;

KEYEDFILE_API int VsamOpen(FileControlBlock* fcb) {
  return guarded(fcb, RcOpenFailed, [&] {
    int rc = AssocLoadControlBlock(fcb);
    if (rc) return answer(fcb, rc);
    int mode;
    if (fieldBegins(fcb->openFlag, "READ")) mode = -2;
    else if (fieldBegins(fcb->openFlag, "WRITE") || fieldBegins(fcb->openFlag, "R/W") ||
             fieldBegins(fcb->openFlag, "APPEND"))
      mode = 0;
    else
      return answer(fcb, RcBadOpenMode);
    void* block = lowPointer(fcb->positionBlock);
    if (!block) return answer(fcb, RcOpenFailed);

    char path[256] = {};
    std::string_view name = fieldText(fcb->pathname);
    std::memcpy(path, name.data(), name.size() < 255 ? name.size() : 255);
    uint16_t length = 0;
    if (BtrieveCall(BOpen, block, nullptr, &length, path, mode) != BOk) return answer(fcb, RcOpenFailed);

    uint8_t stat[144] = {};
    char statKey[256] = {};
    length = sizeof stat;
    if (BtrieveCall(BStat, block, stat, &length, statKey, mode) != BOk) return answer(fcb, RcOpenFailed);
    int16_t recordLength = int16_t(kov::readLe16(stat));
    fcb->minRecordSize = recordLength;
    if (fcb->maxRecordSize == 0) fcb->maxRecordSize = fcb->recordSize = recordLength;

    // The key description of keyNumber among the file's keys (at most the
    // eight that the stat buffer holds).
    int keys = kov::readLe16(stat + 4);
    if (keys > 8) keys = 8;
    fcb->keyLength = fcb->currentKeyLength = fcb->keyOffset = 0;
    for (int i = 0; i < keys; ++i) {
      const uint8_t* d = stat + 16 + 16 * i;
      if (d[14] != fcb->keyNumber) continue;
      fcb->keyLength = fcb->currentKeyLength = int16_t(kov::readLe16(d + 2));
      fcb->keyOffset = int16_t(kov::readLe16(d) - 1);
      break;
    }
    return answer(fcb, RcOk);
  });
}

KEYEDFILE_API int VsamClose(FileControlBlock* fcb) {
  return guarded(fcb, RcCloseFailed, [&] {
    Areas a = areasOf(fcb, lowPointer(fcb->recordArea));
    uint16_t length = uint16_t(fcb->recordSize);
    if (BtrieveCall(BClose, a.block, a.record, &length, a.key, a.keyNumber) != BOk) return answer(fcb, RcCloseFailed);
    return answer(fcb, RcOk);
  });
}
