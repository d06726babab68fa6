// Directory listings, the current directory and volume queries. This server
// does not serve them yet: each answers "not supported" (-50) and the
// connection goes on. A build that serves them replaces this file.
#include "vault/handlers.h"
#include "vault/results.h"

namespace vault {

int32_t operationGetVolumeSpace(Request& rq) { return notSupported(rq); }
int32_t operationFindFirst(Request& rq) { return notSupported(rq); }
int32_t operationFindNext(Request& rq) { return notSupported(rq); }
int32_t operationGetCWD(Request& rq) { return notSupported(rq); }
int32_t operationSetCWD(Request& rq) { return notSupported(rq); }
int32_t operationGetDirList(Request& rq) { return notSupported(rq); }
int32_t operationFileSystemInfo(Request& rq) { return notSupported(rq); }
int32_t operationGetDetailedDirList(Request& rq) { return notSupported(rq); }

}  // namespace vault
