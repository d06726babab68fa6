// The bridge's own state and its two engines (the handler scheme and
// ADDRESS), shared by the entry points and the verb table.
//
// State: the CICSINIT_BLOCK address and the bridge's copy of the
// MONITOR_BLOCK address (both null until a sound CICSINIT), and the five
// temporary words the SET verbs pass. Commands run one at a time on the
// transaction's thread, so none of it is locked.
#pragma once
#include <stdint.h>

#include "txnbridge.h"
#include "verb_defs.h"

namespace txnbridge {

struct Bridge {
  const uint8_t* initBlock = nullptr;
  uint8_t* monitorBlock = nullptr;
  uint32_t temporary[kTemporaryWords] = {};
};

Bridge& bridge();
// Back to the state before CICSINIT (tests).
void bridgeReset();

typedef int32_t (*VerbHandler)(uint8_t* commandBlock);
struct VERB_ENTRY {
  uint32_t number;
  const char* name;
  VerbHandler handler;
};
// The 63 entries (entry 0: number 0, empty name, no handler).
const VERB_ENTRY* verbTable();
extern const uint32_t VERB_TABLE_COUNT;

int32_t runScheme(const VerbDef& v, uint8_t* commandBlock);
int32_t runAddress(uint8_t* commandBlock);

}  // namespace txnbridge
