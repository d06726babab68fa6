// The network-access interface (network family) over the linked backend:
// the network's name, the login id, the workstation address and the
// password check. The operation functions of this module answer -1 for any
// nonzero backend answer and 0 for 0; null buffers are refused with -255
// before the backend is asked.
#include <cstring>

#include "access.h"
#include "vault/netexports.h"

using namespace vault::access;

int32_t operationWorkstationAddress(uint8_t* area10, uint32_t word) {
  return _operationWorkstationAddress(area10, word) != 0 ? -1 : 0;
}
int32_t operationNetworkName(char* buffer) {
  if (!buffer) return kClientBadArgument;
  memcpy(buffer, NetworkNameString, strlen(NetworkNameString) + 1);
  return 0;
}
int32_t operationVerifyUserPassword(const char* user, const char* password, uint32_t word, uint32_t handle) {
  return _operationVerifyUserPassword(user, password, word, handle) != 0 ? -1 : 0;
}
int32_t operationLoginUserId(char* buffer, uint32_t word) {
  return _operationLoginUserId(buffer, word) != 0 ? -1 : 0;
}

int32_t networkWorkstationAddress(uint8_t* area10, uint32_t word) {
  if (!area10) return kClientBadArgument;
  return operationWorkstationAddress(area10, word);
}
int32_t networkFreeLibrary() { return 0; }
int32_t networkPrimitiveVersion() { return operationPrimitiveVersion(); }
int32_t networkName(char* buffer) { return operationNetworkName(buffer); }
int32_t networkVerifyUserPassword(const char* user, const char* password, uint32_t word, uint32_t handle) {
  return operationVerifyUserPassword(user, password, word, handle & 0xFFFF);
}
int32_t networkDLLVersion() { return operationDLLVersion(); }
int32_t networkLoginUserId(char* buffer, uint32_t word) {
  if (!buffer) return kClientBadArgument;
  return operationLoginUserId(buffer, word);
}
