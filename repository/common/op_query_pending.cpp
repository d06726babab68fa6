// Query and administration requests and password verification. This server
// does not serve them yet: each answers "not supported" (-50) and the
// connection goes on. A build that serves them replaces this file.
#include "vault/handlers.h"
#include "vault/results.h"

namespace vault {

int32_t operationMaxData(Request& rq) { return notSupported(rq); }
int32_t operationVerifyUser(Request& rq) { return notSupported(rq); }
int32_t operationGetLocalIP(Request& rq) { return notSupported(rq); }
int32_t operationGetStatistics(Request& rq) { return notSupported(rq); }
int32_t operationGetConnectionList(Request& rq) { return notSupported(rq); }
int32_t operationGetConnectionStatistics(Request& rq) { return notSupported(rq); }
int32_t operationKillConnection(Request& rq) { return notSupported(rq); }
int32_t operationStopVAULTD(Request& rq) { return notSupported(rq); }
int32_t operationLogLevel(Request& rq) { return notSupported(rq); }
int32_t operationGetLockList(Request& rq) { return notSupported(rq); }
int32_t operationGetOptions(Request& rq) { return notSupported(rq); }
int32_t operationGetVersion(Request& rq) { return notSupported(rq); }
int32_t operationQueryServerType(Request& rq) { return notSupported(rq); }
int32_t operationQueryPasswdChecking(Request& rq) { return notSupported(rq); }
int32_t operationQueryMaxLibrarySize(Request& rq) { return notSupported(rq); }
int32_t operationGetMaxLibrarySize(Request& rq) { return notSupported(rq); }
int32_t operationSetUnicode(Request& rq) { return notSupported(rq); }

}  // namespace vault
