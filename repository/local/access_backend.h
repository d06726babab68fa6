// The backend of the network-access interface: each client library links
// one. The access module turns any nonzero backend answer into -1.
#pragma once
#include <cstdint>

namespace vault::access {

extern const char NetworkNameString[];
int32_t _operationWorkstationAddress(void* area, uint32_t word);
int32_t _operationVerifyUserPassword(const char* user, const char* password, uint32_t word, uint32_t handle);
int32_t _operationLoginUserId(char* buffer, uint32_t word);

}  // namespace vault::access
