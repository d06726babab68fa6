// The backend for working without a network: there is no address and no
// login id, and every user and password is accepted (a single-user library
// has nobody to check against).
#include "access_backend.h"

namespace vault::access {

const char NetworkNameString[] = "No Network";

int32_t _operationWorkstationAddress(void*, uint32_t) { return -1; }
int32_t _operationVerifyUserPassword(const char*, const char*, uint32_t, uint32_t) { return 0; }
int32_t _operationLoginUserId(char*, uint32_t) { return -1; }

}  // namespace vault::access
