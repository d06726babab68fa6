// Trampolines below 4 GiB for the callbacks whose addresses the image keeps
// in a 32-bit integer. Each is "movabs rax, target; jmp rax" (12 bytes) in
// a page from the low arena that is made read-and-execute once written.
// They are made once per process and never freed: the image may hand the
// address to the window system at any time.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "host_core.h"
#include "lowmem.h"

namespace {

std::once_flag made;
uint32_t windowThunk = 0;
uint32_t helpThunk = 0;

void writeThunk(uint8_t* at, const void* target) {
  uint64_t t = reinterpret_cast<uint64_t>(target);
  at[0] = 0x48;  // movabs rax, imm64
  at[1] = 0xB8;
  memcpy(at + 2, &t, 8);
  at[10] = 0xFF;  // jmp rax
  at[11] = 0xE0;
}

void makeThunks() {
  size_t page = size_t(sysconf(_SC_PAGESIZE));
  auto* p = static_cast<uint8_t*>(lowMapPages(page));
  if (!p) return;
  writeThunk(p, reinterpret_cast<const void*>(&windowProcCallback));
  writeThunk(p + 16, reinterpret_cast<const void*>(&helpHookCallback));
  if (mprotect(p, page, PROT_READ | PROT_EXEC) != 0) return;
  windowThunk = lowAddress(p);
  helpThunk = lowAddress(p + 16);
}

}  // namespace

extern "C" {

uint32_t windowProcCallbackAddress(void) {
  std::call_once(made, makeThunks);
  return windowThunk;
}

uint32_t helpHookCallbackAddress(void) {
  std::call_once(made, makeThunks);
  return helpThunk;
}

}  // extern "C"
