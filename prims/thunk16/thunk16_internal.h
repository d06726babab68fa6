// thunk16_internal.h: what the call path needs of the function table.
#pragma once
#include "thunk16.h"

namespace thunk16 {

// The native function behind a far address; null when it names none.
Thunk16Function functionAt(uint32_t address);

}  // namespace thunk16
