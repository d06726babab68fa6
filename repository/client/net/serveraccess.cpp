// vaultnet's backend of the network-access interface: the network is the
// repository server's. The workstation address is the own address the
// server last reported, the password check is the server's verification on
// the given connection, and the login id is a fixed text.
#include <cstring>

#include "access.h"
#include "vault/netexports.h"

namespace vault::access {

const char NetworkNameString[] = "VAULTD";

int32_t _operationWorkstationAddress(uint8_t* area10, uint32_t) {
  if (!area10) return kClientBadArgument;
  operationInternetAddress(area10);
  return 0;
}

int32_t _operationVerifyUserPassword(const char* user, const char* password, uint32_t, uint32_t handle) {
  if (!user || !password) return -1;
  return operationVerifyPassword(int32_t(handle), user, uint32_t(strlen(user)), password,
                                 uint32_t(strlen(password))) == 0
             ? 0
             : -1;
}

int32_t _operationLoginUserId(char* buffer, uint32_t) {
  if (!buffer) return -1;
  memcpy(buffer, "__VAULTD__", sizeof "__VAULTD__");
  return 0;
}

}  // namespace vault::access
