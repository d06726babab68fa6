// The shared server record, the connection table and the lock table, in
// one anonymous shared segment (memfd) that every connection program
// inherits and maps. The record is first built in private memory, since the
// options (-s, -Z) write it before max connections is known; allocating the
// tables then moves it to the head of the segment. The record keeps offsets
// from the segment's start, and lock chains link by index.
#include "vault/shared.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vault/logging.h"
#include "vault/lusocket.h"
#include "vault/options.h"

namespace vault {

SharedServerRecord* psd = nullptr;
ConnectionEntry* pci = nullptr;

namespace {

SharedServerRecord bootstrapRecord;
uint8_t* segmentBase = nullptr;
size_t segmentSize = 0;
int sharedSegment = -1;
constexpr size_t kRecordArea = (sizeof(SharedServerRecord) + 63) / 64 * 64;
// Upper bound of the segment: -M beyond this is refused as an allocation
// failure rather than exhausting memory.
constexpr uint64_t kMaxSegmentBytes = 1ull << 30;

void* mapSegment(int fd, size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : p;
}

}  // namespace

int AllocateAndInitializeSharedMemory() {
  psd = &bootstrapRecord;
  memset(psd, 0, sizeof *psd);
  psd->statisticsInterval = 1000;
  psd->logLevel = levelError;
  psd->lockSleep = 100;
  psd->pathSeparators[0] = '\\';
  psd->pathSeparators[1] = '/';
  psd->tablesFd = -1;
  psd->listenerPid = uint32_t(getpid());
  return 0;
}

int AllocateConnectionTable() {
  uint64_t m = psoOptions->maxConnections;
  uint64_t bytes = kRecordArea + m * (sizeof(ConnectionEntry) + kLockBytesPerSlot);
  if (bytes > kMaxSegmentBytes) {
    errno = ENOMEM;
    return 1;
  }
  int fd = memfd_create("vaultd-shared", MFD_CLOEXEC);
  if (fd < 0) return 1;
  if (ftruncate(fd, off_t(bytes)) != 0) {
    close(fd);
    return 1;
  }
  uint8_t* base = static_cast<uint8_t*>(mapSegment(fd, size_t(bytes)));
  if (!base) {
    printf("basicAllocSharedMem error, rc = %d.", errno);
    close(fd);
    return 1;
  }
  memcpy(base, psd, sizeof *psd);
  psd = reinterpret_cast<SharedServerRecord*>(base);
  segmentBase = base;
  segmentSize = size_t(bytes);
  sharedSegment = fd;
  psd->tablesFd = fd;
  psd->tablesSize = bytes;
  psd->maxConnections = uint32_t(m);
  psd->connectionTableOffset = kRecordArea;
  psd->lockTableOffset = kRecordArea + m * sizeof(ConnectionEntry);
  ConnectionEntry* t = connectionTable();
  for (uint32_t i = 0; i < m; ++i) {
    t[i].state = slotFree;
    t[i].socket = -1;
    t[i].fileHandle = -1;
    t[i].slot = i;
  }
  return 0;
}

int AllocateLockTable() {
  if (!segmentBase) return 1;
  uint32_t m = psd->maxConnections;
  LockEntry* l = lockTable();
  memset(l, 0, size_t(m) * kLockBytesPerSlot);
  // Heads first, one per slot; then each slot's 511 further entries.
  for (uint32_t s = 0; s < m; ++s) {
    uint32_t first = m + s * (kLocksPerSlot - 1);
    l[s].next = first;
    for (uint32_t k = 0; k < kLocksPerSlot - 1; ++k)
      l[first + k].next = k + 1 < kLocksPerSlot - 1 ? first + k + 1 : kNoLink;
  }
  return 0;
}

int attachSharedMemory(int sharedFd) {
  void* head = mapSegment(sharedFd, sizeof(SharedServerRecord));
  if (!head) return errno ? errno : EINVAL;
  size_t size = size_t(static_cast<SharedServerRecord*>(head)->tablesSize);
  munmap(head, sizeof(SharedServerRecord));
  if (size < kRecordArea) return EINVAL;
  uint8_t* base = static_cast<uint8_t*>(mapSegment(sharedFd, size));
  if (!base) return errno ? errno : EINVAL;
  psd = reinterpret_cast<SharedServerRecord*>(base);
  segmentBase = base;
  segmentSize = size;
  sharedSegment = sharedFd;
  return 0;
}

// The tables are part of the segment the shared record lives in.
int attachTables() { return segmentBase && psd->tablesSize == segmentSize ? 0 : EINVAL; }

int sharedSegmentFd() { return sharedSegment; }

void FreeLockStatisticsTable() {}
void FreeConnectionTable() {}

void FreeSharedMemory() {
  if (segmentBase) munmap(segmentBase, segmentSize);
  segmentBase = nullptr;
  segmentSize = 0;
  psd = nullptr;
  if (sharedSegment >= 0) close(sharedSegment);
  sharedSegment = -1;
}

ConnectionEntry* connectionTable() {
  return segmentBase ? reinterpret_cast<ConnectionEntry*>(segmentBase + psd->connectionTableOffset) : nullptr;
}
LockEntry* lockTable() {
  return segmentBase ? reinterpret_cast<LockEntry*>(segmentBase + psd->lockTableOffset) : nullptr;
}
uint32_t maxConnections() { return psd && segmentBase ? psd->maxConnections : 0; }

LockEntry* lockChainHead(uint32_t slot) {
  LockEntry* l = lockTable();
  return l && slot < maxConnections() ? &l[slot] : nullptr;
}
LockEntry* lockAt(uint32_t index) {
  uint32_t m = maxConnections();
  return index < uint64_t(m) * kLocksPerSlot ? &lockTable()[index] : nullptr;
}

int32_t AllocateConnection(int socket, uint32_t state) {
  ConnectionEntry* t = connectionTable();
  uint32_t m = maxConnections();
  for (uint32_t i = 0; i < m; ++i) {
    // Claim atomically: the slot is reserved from here until its connection
    // program takes it over, or the hand-over fails and frees it again.
    uint32_t expected = slotFree;
    if (!std::atomic_ref<uint32_t>(t[i].state).compare_exchange_strong(expected, state)) continue;
    ConnectionEntry* e = &t[i];
    memset(reinterpret_cast<uint8_t*>(e) + sizeof e->state, 0, sizeof *e - sizeof e->state);
    e->socket = socket;
    e->slot = i;
    e->fileHandle = -1;
    socketGetPeer(socket, e->peerAddress);
    uint32_t addr;
    memcpy(&addr, e->peerAddress + 4, 4);
    socketInetToAscii(addr, e->peerText);
    for (LockEntry* l = lockChainHead(i); l; l = l->next == kNoLink ? nullptr : lockAt(l->next))
      l->state = lockFree;
    return int32_t(i);
  }
  logErrorMessage("AllocateConnection", "No free connections.");
  return -1;
}

ConnectionEntry* nextConnectionLocation(uint32_t* position) {
  if (!position) return nullptr;
  ConnectionEntry* t = connectionTable();
  uint32_t m = maxConnections();
  for (uint32_t i = *position; i < m; ++i) {
    if (loadShared(t[i].state) != slotFree) {
      *position = i + 1;
      return &t[i];
    }
  }
  *position = m;
  return nullptr;
}

ConnectionEntry* getConnectionByNum(uint32_t n) {
  if (n < maxConnections()) {
    ConnectionEntry* e = &connectionTable()[n];
    if (loadShared(e->state) == slotInUse) return e;
  }
  logDebugMessage("getConnectionByNum", "Connection No. [%d] not found in connection list", int(n));
  return nullptr;
}

uint32_t NumActiveConnections() {
  uint32_t n = 0, m = maxConnections();
  ConnectionEntry* t = connectionTable();
  for (uint32_t i = 0; i < m; ++i) n += loadShared(t[i].state) == slotInUse;
  return n;
}

uint32_t NumActiveFiles() {
  uint32_t n = 0, m = maxConnections();
  ConnectionEntry* t = connectionTable();
  for (uint32_t i = 0; i < m; ++i)
    n += loadShared(t[i].state) == slotInUse && t[i].fileHandle != -1;
  return n;
}

uint32_t NumActiveLocks() {
  uint32_t n = 0, m = maxConnections();
  ConnectionEntry* t = connectionTable();
  for (uint32_t i = 0; i < m; ++i) {
    if (loadShared(t[i].state) != slotInUse || t[i].fileHandle == -1) continue;
    for (LockEntry* l = lockChainHead(i); l; l = l->next == kNoLink ? nullptr : lockAt(l->next))
      n += loadShared(l->state) != lockFree;
  }
  return n;
}

}  // namespace vault
