// The low-memory arena (see lowmem.h).
//
// Design: one reservation of kArenaSize bytes made with MAP_32BIT and no
// access, committed in kCommitStep steps as a bump pointer advances. Blocks
// come in power-of-two size classes from 16 bytes to 1 MiB, each with a
// 16-byte header naming its class; freed blocks go on their class's free list
// and are reused. Larger blocks get a mapping of their own. A mutex guards the
// lists: the arena is shared by every thread of the process.
#include "lowmem.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr size_t kArenaSize = 128u << 20;
constexpr size_t kCommitStep = 1u << 20;
constexpr int kMinShift = 4;   // 16 bytes
constexpr int kMaxShift = 20;  // 1 MiB
constexpr uint32_t kMagic = 0x4C4F5721;  // "LOW!"
constexpr uint32_t kLargeClass = 0xFF;
constexpr uint64_t kLimit = 1ull << 31;

struct BlockHeader {
  uint32_t magic;
  uint32_t sizeClass;
  uint64_t mappedSize;  // whole mapping for large blocks
};
static_assert(sizeof(BlockHeader) == 16);

struct FreeBlock { FreeBlock* next; };

std::mutex gLock;
char* gBase = nullptr;
size_t gUsed = 0;
size_t gCommitted = 0;
FreeBlock* gFree[kMaxShift + 1] = {};

[[noreturn]] void die(const char* what, const void* p) {
  char msg[160];
  int n = snprintf(msg, sizeof msg, "lowmem: %s (%p)\n", what, p);
  if (n > 0) (void)!write(2, msg, size_t(n));
  abort();
}

size_t pageRound(size_t n) {
  size_t page = size_t(sysconf(_SC_PAGESIZE));
  return (n + page - 1) / page * page;
}

// A mapping below 2 GiB. MAP_32BIT gives addresses in the low 2 GiB on
// x86_64; where it is refused, hints below 2 GiB with MAP_FIXED_NOREPLACE
// are tried in turn.
void* mapLow(size_t size, int prot, int extra) {
  void* p = mmap(nullptr, size, prot, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT | extra, -1, 0);
  if (p != MAP_FAILED && uint64_t(uintptr_t(p)) + size <= kLimit) return p;
  if (p != MAP_FAILED) munmap(p, size);
  for (uint64_t hint = 0x10000000; hint + size <= 0x7fff0000; hint += 0x4000000) {
    p = mmap(reinterpret_cast<void*>(uintptr_t(hint)), size, prot,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | extra, -1, 0);
    if (p != MAP_FAILED) {
      if (uint64_t(uintptr_t(p)) + size <= kLimit) return p;
      munmap(p, size);
    }
  }
  return nullptr;
}

bool ensureArena() {
  if (gBase) return true;
  void* p = mapLow(kArenaSize, PROT_NONE, MAP_NORESERVE);
  if (!p) return false;
  gBase = static_cast<char*>(p);
  return true;
}

int classFor(size_t total) {
  int s = kMinShift;
  while ((size_t(1) << s) < total) ++s;
  return s;
}

}  // namespace

extern "C" void* lowAlloc(size_t size) {
  if (size == 0) return nullptr;
  size_t total = size + sizeof(BlockHeader);
  if (total < size) return nullptr;
  if (total > (size_t(1) << kMaxShift)) {
    size_t mapped = pageRound(total);
    void* p = mapLow(mapped, PROT_READ | PROT_WRITE, 0);
    if (!p) return nullptr;
    auto h = static_cast<BlockHeader*>(p);
    *h = {kMagic, kLargeClass, mapped};
    return h + 1;
  }
  int cls = classFor(total);
  size_t blockSize = size_t(1) << cls;
  std::lock_guard<std::mutex> guard(gLock);
  char* block = nullptr;
  if (gFree[cls]) {
    block = reinterpret_cast<char*>(gFree[cls]);
    gFree[cls] = gFree[cls]->next;
    std::memset(block, 0, blockSize);
  } else {
    if (!ensureArena()) return nullptr;
    // Blocks are aligned to 16 bytes; larger classes start at their own
    // alignment up to a page so that big tables stay page friendly.
    size_t align = blockSize < 4096 ? 16 : 4096;
    size_t start = (gUsed + align - 1) / align * align;
    if (start + blockSize > kArenaSize) return nullptr;
    size_t need = start + blockSize;
    if (need > gCommitted) {
      size_t newCommit = (need + kCommitStep - 1) / kCommitStep * kCommitStep;
      if (newCommit > kArenaSize) newCommit = kArenaSize;
      if (mprotect(gBase + gCommitted, newCommit - gCommitted, PROT_READ | PROT_WRITE) != 0)
        return nullptr;
      gCommitted = newCommit;
    }
    block = gBase + start;
    gUsed = need;
  }
  auto h = reinterpret_cast<BlockHeader*>(block);
  *h = {kMagic, uint32_t(cls), 0};
  return h + 1;
}

extern "C" void lowFree(void* p) {
  if (!p) return;
  auto h = static_cast<BlockHeader*>(p) - 1;
  if (h->magic != kMagic) die("lowFree of a block it did not hand out", p);
  if (h->sizeClass == kLargeClass) {
    h->magic = 0;
    munmap(h, h->mappedSize);
    return;
  }
  if (h->sizeClass < kMinShift || h->sizeClass > kMaxShift || !lowContains(p))
    die("lowFree of a damaged block", p);
  uint32_t cls = h->sizeClass;
  std::lock_guard<std::mutex> guard(gLock);
  // The free-list link overwrites the magic word, so a second free of the
  // same block is caught above.
  auto f = reinterpret_cast<FreeBlock*>(h);
  f->next = gFree[cls];
  gFree[cls] = f;
}

extern "C" void* lowMapPages(size_t size) {
  if (size == 0) return nullptr;
  return mapLow(pageRound(size), PROT_READ | PROT_WRITE, 0);
}

extern "C" void* lowReservePages(size_t size) {
  if (size == 0) return nullptr;
  return mapLow(pageRound(size), PROT_NONE, MAP_NORESERVE);
}

extern "C" void lowUnmapPages(void* p, size_t size) {
  if (p && size) munmap(p, pageRound(size));
}

extern "C" uint32_t lowAddress(const void* p) {
  uint64_t a = uint64_t(uintptr_t(p));
  if (a > 0xFFFFFFFFull) die("pointer does not fit in a 32-bit field", p);
  return uint32_t(a);
}

extern "C" void* lowPointer(uint32_t address) {
  return reinterpret_cast<void*>(uintptr_t(address));
}

extern "C" int lowContains(const void* p) {
  auto c = static_cast<const char*>(p);
  return gBase && c >= gBase && c < gBase + kArenaSize;
}
