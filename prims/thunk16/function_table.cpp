// function_table.cpp: far addresses of native functions. An address is a
// selector in the high word (fixed, so that a stray small number is never
// taken for an address) and index + 1 in the low word; addresses stay valid
// for the life of the process. Module look-ups go through the platform's
// module loader, whose handles are kept open.
#include <mutex>

#include "os.h"
#include "thunk16.h"
#include "thunk16_internal.h"

namespace {

constexpr uint32_t Selector = 0x4E470000u;
constexpr uint32_t MaxFunctions = 0xFFFFu;

std::mutex tableLock;
Thunk16Function table[MaxFunctions];
uint32_t used = 0;

}  // namespace

namespace thunk16 {

Thunk16Function functionAt(uint32_t address) {
  if ((address & 0xFFFF0000u) != Selector) return nullptr;
  uint32_t index = (address & 0xFFFFu);
  std::lock_guard<std::mutex> g(tableLock);
  if (index == 0 || index > used) return nullptr;
  return table[index - 1];
}

}  // namespace thunk16

extern "C" uint32_t thunk16Register(Thunk16Function fn) {
  if (!fn) return 0;
  std::lock_guard<std::mutex> g(tableLock);
  for (uint32_t i = 0; i < used; ++i)
    if (table[i] == fn) return Selector | (i + 1);
  if (used == MaxFunctions) return 0;
  table[used++] = fn;
  return Selector | used;
}

extern "C" uint32_t thunk16Resolve(const char* module, const char* name) {
  if (!module || !name) return 0;
  try {
    kov::os::Module m;
    if (kov::os::loadModule(module, &m) != 0) return 0;
    void* symbol = kov::os::moduleSymbol(m, name);
    if (!symbol) return 0;
    return thunk16Register(reinterpret_cast<Thunk16Function>(symbol));
  } catch (...) {
    return 0;
  }
}
