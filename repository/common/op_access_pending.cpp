// The access rule that the dispatcher asks before every handler. Password
// verification is not served by this build yet, so every request may run;
// the build that serves verification replaces this file with its rules.
#include "vault/dispatch.h"

namespace vault {

int32_t checkRequestAccess(const ConnectionEntry*, uint32_t) { return 0; }

}  // namespace vault
