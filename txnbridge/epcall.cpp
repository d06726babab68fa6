// The two exports and the verb table.
//
// EPCALL finds the handler by number, checks the name against that entry and
// otherwise looks the name up among all entries (the first equal one wins and
// its number is written back). Before a sound CICSINIT every block is
// answered -10 without touching the monitor: there is no block to send to.
// Names are compared within the 52 bytes of the name field only.
#include <array>
#include <cstring>
#include <utility>

#include "bridge.h"
#include "common/bytes.h"
#include "lowmem.h"

namespace txnbridge {

Bridge& bridge() {
  static Bridge b;
  return b;
}

void bridgeReset() { bridge() = Bridge{}; }

namespace {

template <uint32_t V>
int32_t handleVerb(uint8_t* commandBlock) {
  const VerbDef& v = *verbDef(V);
  return v.special == Special::Address ? runAddress(commandBlock) : runScheme(v, commandBlock);
}

template <size_t... I>
std::array<VERB_ENTRY, kVerbCount> makeTable(std::index_sequence<I...>) {
  return {{VERB_ENTRY{uint32_t(I), I == 0 ? "" : verbDef(I)->name,
                      I == 0 ? nullptr : &handleVerb<uint32_t(I)>}...}};
}

bool sameName(const uint8_t* field, const char* name) {
  size_t n = strlen(name);
  return n < kCallVerbNameSize && memcmp(field, name, n) == 0 && field[n] == 0;
}

}  // namespace

const uint32_t VERB_TABLE_COUNT = kVerbCount;

const VERB_ENTRY* verbTable() {
  static const std::array<VERB_ENTRY, kVerbCount> table = makeTable(std::make_index_sequence<kVerbCount>{});
  return table.data();
}

}  // namespace txnbridge

using namespace txnbridge;

extern "C" {

int32_t CICSINIT(void* initBlock) {
  Bridge& br = bridge();
  auto init = static_cast<const uint8_t*>(initBlock);
  uint32_t interfaceBlock = init ? kov::readLe32(init + kInitInterfaceBlock) : 0;
  if (interfaceBlock == 0) {
    // Nothing to send commands to: stay (or fall back) uninitialised.
    br.initBlock = nullptr;
    br.monitorBlock = nullptr;
    return kEpcallUnsupported;
  }
  br.initBlock = init;
  br.monitorBlock = static_cast<uint8_t*>(lowPointer(interfaceBlock));
  monitorBlockPointer = br.monitorBlock;
  return 0;
}

int32_t EPCALL(void* commandBlock) {
  if (!commandBlock) return kEpcallNoVerb;
  auto cb = static_cast<uint8_t*>(commandBlock);
  int32_t result = kEpcallNoVerb;
  try {
    const Bridge& br = bridge();
    uint32_t v = kov::readLe32(cb + kCallVerbNumber);
    if (br.initBlock && br.monitorBlock && monitorBlockPointer && v != 0 && v < VERB_TABLE_COUNT) {
      const VERB_ENTRY* table = verbTable();
      const VERB_ENTRY* entry = nullptr;
      if (sameName(cb + kCallVerbName, table[v].name)) {
        entry = &table[v];
      } else {
        for (uint32_t k = 1; k < VERB_TABLE_COUNT && !entry; ++k)
          if (sameName(cb + kCallVerbName, table[k].name)) {
            kov::writeLe32(cb + kCallVerbNumber, k);
            entry = &table[k];
          }
      }
      if (entry) result = entry->handler(cb);
    }
  } catch (...) {
    result = kEpcallNoVerb;
  }
  kov::writeLe32(cb + kCallResult, uint32_t(result));
  return result;
}

}  // extern "C"
