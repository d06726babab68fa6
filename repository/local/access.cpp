// The network-access interface (network family) over the linked backend.
// The operation functions turn any nonzero backend answer into -1.
#include <cstring>

#include "access_backend.h"
#include "exports.h"

using namespace vault::access;

// Answers address, network name, login and password questions in two layers: the network functions
// screen or trim their arguments and call the operation functions, which ask whichever backend is
// linked in. The module keeps no state. These declarations come before the definitions because
// they give them C linkage and visibility.
VAULT_EXPORT int32_t operationWorkstationAddress(void* area, uint32_t word);
VAULT_EXPORT int32_t operationNetworkName(char* buffer);
VAULT_EXPORT int32_t operationVerifyUserPassword(const char* user, const char* password, uint32_t word,
                                                 uint32_t handle);
VAULT_EXPORT int32_t operationLoginUserId(char* buffer, uint32_t word);
VAULT_EXPORT int32_t networkWorkstationAddress(void* area, uint32_t word);
VAULT_EXPORT int32_t networkFreeLibrary();
VAULT_EXPORT int32_t networkPrimitiveVersion();
VAULT_EXPORT int32_t networkName(char* buffer);
VAULT_EXPORT int32_t networkVerifyUserPassword(const char* user, const char* password, uint32_t word,
                                               uint32_t handle);
VAULT_EXPORT int32_t networkDLLVersion();
VAULT_EXPORT int32_t networkLoginUserId(char* buffer, uint32_t word);

int32_t operationWorkstationAddress(void* area, uint32_t word) {
  return _operationWorkstationAddress(area, word) != 0 ? -1 : 0;
}
int32_t operationNetworkName(char* buffer) {
  // The terminator is copied too, so "No Network" takes 11 bytes. No buffer size is passed: the
  // caller must have room for the linked backend's name.
  std::memcpy(buffer, NetworkNameString, std::strlen(NetworkNameString) + 1);
  return 0;
}
int32_t operationVerifyUserPassword(const char* user, const char* password, uint32_t word, uint32_t handle) {
  return _operationVerifyUserPassword(user, password, word, handle) != 0 ? -1 : 0;
}
int32_t operationLoginUserId(char* buffer, uint32_t word) {
  return _operationLoginUserId(buffer, word) != 0 ? -1 : 0;
}

int32_t networkWorkstationAddress(void* area, uint32_t word) {
  // Null is answered here with its own code, so the caller can tell it from the -1 of a backend
  // failure.
  if (!area) return vault::local::kNullArgument;
  return operationWorkstationAddress(area, word);
}
int32_t networkFreeLibrary() { return 0; }
int32_t networkPrimitiveVersion() { return operationPrimitiveVersion(); }
int32_t networkName(char* buffer) {
  if (!buffer) return vault::local::kNullArgument;
  return operationNetworkName(buffer);
}
int32_t networkVerifyUserPassword(const char* user, const char* password, uint32_t word, uint32_t handle) {
  // Only the low 16 bits of the handle count: 0x12345 is passed on as 0x2345.
  return operationVerifyUserPassword(user, password, word, handle & 0xFFFF);
}
int32_t networkDLLVersion() { return operationDLLVersion(); }
int32_t networkLoginUserId(char* buffer, uint32_t word) { return operationLoginUserId(buffer, word); }
