// The access rules of a connection (see serveradmin.h): which requests need
// a verified connection. The dispatcher asks before it calls a handler; a
// refused request is answered with -5 and changes nothing.
#include "vault/handlers.h"
#include "vault/logging.h"
#include "vault/options.h"
#include "vault/protocol.h"
#include "vault/results.h"
#include "vault/serveradmin.h"
#include "vault/shared.h"

namespace vault {

// Decides whether a connection may run a request by sorting its opcode into one of three classes
// and testing the matching bit of the connection's verified word. The open and administration
// opcodes are listed by name, and any other opcode, known or not, falls into the repository class.
AccessClass accessClassOf(uint32_t opcode) {
  switch (opcode) {
    case opNop: case opMaxData: case opQuit: case opVerifyUser: case opGetLocalIP:
    case opGetStatistics: case opGetConnectionList: case opGetConnectionStatistics:
    case opGetLockList: case opGetOptions: case opGetVersion: case opQueryServerType:
    case opQueryPasswdChecking: case opQueryMaxLibrarySize: case opGetMaxLibrarySize:
    case opSetUnicode:
      return accessOpen;
    case opKillConnection: case opStop: case opLogLevel:
      return accessAdministration;
    default:
      return accessRepository;
  }
}

int32_t checkRequestAccess(const ConnectionEntry* entry, uint32_t opcode, int32_t mode) {
  // A request without an entry counts as unverified: it passes the open class, and the repository
  // class outside modes 1 and 2, but not administration.
  uint32_t verified = entry ? entry->verified : verifiedNone;
  switch (accessClassOf(opcode)) {
    case accessOpen:
      return kOk;
    case accessAdministration:
      // Tests the start bit alone, whatever the mode: a word of 1 (verifiedUser) gives 1 & 2 = 0
      // and is refused.
      if (verified & verifiedStart) return kOk;
      logWarningMessage("checkRequestAccess",
                        "Request opcode [%u] refused: the connection has not verified the start password", opcode);
      return kAccessDenied;
    case accessRepository:
      if (mode != 1 && mode != 2) return kOk;
      if (verified & verifiedUser) return kOk;
      logWarningMessage("checkRequestAccess", "Request opcode [%u] refused: the connection has not verified",
                        opcode);
      return kAccessDenied;
  }
  // Reached only for a class outside the three cases, which is refused.
  return kAccessDenied;
}

int32_t checkRequestAccess(const ConnectionEntry* entry, uint32_t opcode) {
  return checkRequestAccess(entry, opcode, psoOptions ? psoOptions->authenticationMode : 0);
}

}  // namespace vault
