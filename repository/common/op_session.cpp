// The requests that frame a session: the no-op of opcode 0 (never reached:
// opcode 0 ends the connection before dispatch) and quit, after whose reply
// the request loop ends.
#include "vault/handlers.h"
#include "vault/results.h"
#include "vault/logging.h"
#include "vault/shared.h"

namespace vault {

int32_t operationNOP(Request&) { return 0; }

int32_t operationQuit(Request& rq) {
  logInfoMessage("operationQuit", "MESSAGE %s[%s]", "PID", rq.entry->pidText);
  return 0;
}

int32_t notSupported(Request& rq) {
  logWarningMessage("dispatchOperation", "Request opcode [%u] (%s) is not supported by this server", rq.opcode,
                    dispatchTable[rq.opcode].name);
  *rq.datalen = 0;
  return kNotSupported;
}

}  // namespace vault
