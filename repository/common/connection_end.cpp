// The end of a connection in its connection program: close the client
// socket, release every recorded lock, close the repository, count the
// disconnect and free the slot.
#include "vault/conn.h"
#include "vault/dispatch.h"
#include "vault/fsys.h"
#include "vault/locks.h"
#include "vault/logging.h"
#include "vault/lusocket.h"
#include "vault/oslayer.h"
#include "vault/shared.h"

namespace vault {

void shutDownClient(ConnectionEntry* entry) {
  int socket = clientSocket();
  logInfoMessage("shutDownClient", "Disconnect [%d:%d]", int(entry->slot), socket);
  if (socket != -1) {
    forgetEndConnectionSocket();  // its number may be reused once closed
    if (socketClose(socket) != 0 && !shuttingDown())
      logErrorMessage("shutDownClient", "Error %d closing socket.", SocketErrorNumber());
    setClientSocket(-1);
  }
  std::atomic_ref<int32_t>(entry->socket).store(-1);
  ReleaseAllLocksForConnection(entry);
  if (entry->fileHandle != -1) {
    basicClose(entry);
    entry->fileHandle = -1;
  }
  basicFindClose(entry);  // a directory search left open by the client
  UpdateStatistic(entry, stDisconnect);
  storeShared(entry->state, slotFree);
  ThreadExit();
}

}  // namespace vault
