// File-system requests beyond the connection's own repository (compare,
// delete, make directory, rename, stat, create and copy resources). This
// server does not serve them yet: each answers "not supported" (-50) and
// the connection goes on. A build that serves them replaces this file.
#include "vault/handlers.h"
#include "vault/results.h"

namespace vault {

int32_t operationFileCompare(Request& rq) { return notSupported(rq); }
int32_t operationDelete(Request& rq) { return notSupported(rq); }
int32_t operationMakeDirectory(Request& rq) { return notSupported(rq); }
int32_t operationRename(Request& rq) { return notSupported(rq); }
int32_t operationStat(Request& rq) { return notSupported(rq); }
int32_t operationCreateResource(Request& rq) { return notSupported(rq); }
int32_t operationCopyResource(Request& rq) { return notSupported(rq); }

}  // namespace vault
