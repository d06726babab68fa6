// The administration requests: end another connection (16), stop the server
// (17) and set the shared log level (20). The access rules (access.cpp) let
// them through only for a connection that verified against the start
// password; these handlers assume that check has been made.
#include "vault/conn.h"
#include "vault/handlers.h"
#include "vault/logging.h"
#include "vault/oslayer.h"
#include "vault/protocol.h"
#include "vault/results.h"
#include "vault/shared.h"

namespace vault {
namespace {

const char* pidOf(const Request& rq) { return rq.entry ? rq.entry->pidText : ""; }

}  // namespace

// The requester's own number is not found, as in the other requests that
// name a connection: a connection program cannot end itself through its
// own end signal, and its client can simply quit.
int32_t operationKillConnection(Request& rq) {
  uint32_t number = rq.paramlen >= 4 ? wireWord(rq.params) : 0xFFFFFFFFu;
  logInfoMessage("operationKillConnection", "PARAMETERS connnum=[%d] %s[%s]", int32_t(number), "PID", pidOf(rq));
  ConnectionEntry* victim = getConnectionByNum(number);
  if (!victim || victim == rq.entry) {
    logWarningMessage("operationKillConnection", "Could not find a client to kill");
    return kFailed;
  }
  killConnection(victim);
  return kOk;
}

int32_t operationStopVAULTD(Request& rq) {
  logInfoMessage("operationStopVAULTD", "MESSAGE %s[%s]", "PID", pidOf(rq));
  processOpcodeStop();
  return kOk;
}

int32_t operationLogLevel(Request& rq) {
  uint32_t level = rq.paramlen >= 4 ? wireWord(rq.params) : 0xFFFFFFFFu;
  logInfoMessage("operationLogLevel", "PARAMETERS level=[%lu] %s[%s]", (unsigned long)level, "PID", pidOf(rq));
  if (level > 3) return kFailed;
  setLoggerLevel(level);
  return kOk;
}

}  // namespace vault
