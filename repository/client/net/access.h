// The backend of the network-access interface (network family). The
// access module forwards to it and turns any nonzero answer into -1;
// vaultnet's backend (serveraccess.cpp) answers from the server connection.
#pragma once
#include <cstdint>

namespace vault::access {

extern const char NetworkNameString[];
int32_t _operationWorkstationAddress(uint8_t* area10, uint32_t word);
int32_t _operationVerifyUserPassword(const char* user, const char* password, uint32_t word, uint32_t handle);
int32_t _operationLoginUserId(char* buffer, uint32_t word);

}  // namespace vault::access
