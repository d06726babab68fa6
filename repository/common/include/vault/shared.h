// Records shared by the listener and every connection program: the shared
// server record (psd), the connection table and the lock table.
//
// Linux maps shared memory at different addresses per process, so nothing
// here holds an address: all three live in one segment whose descriptor is
// inherited by every connection program, and chain links are indices.
// Counters and high-water marks change only by atomic operations; a
// connection entry is written by its own connection program, by the listener
// when it claims or frees the slot, and by whoever ends the connection.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vault {

enum Counter : uint32_t {
  cTotalConnects = 0, cSpare2, cTotalDisconnects, cUnexpectedCloses,
  cTotalOpens, cTotalCloses, cTotalReads, cTotalWrites, cTotalLocks,
  cTotalUnlocks, cSpare11, cEofQueries, cMaxDataQueries, cOwnAddressQueries,
  cQuits, cReadsFailedOnLock, cSpare17, cLocksFailedOnLock, cLockLimitHit,
  cTotalRequests, cRequestsLastInterval, cRequestsAtLastTick, cMonitorTicks,
  cLargestSent, cLargestReceived, cMostConnections, cMostOpenFiles,
  cSpare28, cSpare29, cMostActiveLocks, cActiveFiles, cActiveConnections,
  cActiveLocks, cFailedOpens, cSpare35, cSpare36, kCounterCount
};
static_assert(kCounterCount == 36);

enum StatCode : uint32_t {
  stConnect = 1001, stDisconnect = 1003, stUnexpectedClose = 1005,
  stLockConflict = 1008, stMonitorInterval = 1013, stLockGranted = 1014,
  stLockReleased = 1015, stOpenFailed = 1020, stOpened = 1021,
  stClosed = 1022, stInserted = 1023,
};

struct SharedServerRecord {
  uint32_t shutdownFlag;
  uint32_t skipOsCheck;
  uint32_t statisticsInterval;
  uint32_t remoteDrivesAllowed;
  uint32_t logLevel;
  uint32_t lockSleep;
  uint32_t counters[kCounterCount];
  uint64_t connectionTableOffset;  // from the segment's start
  uint32_t maxConnections;
  char pathSeparators[2];
  char reserved1[2];
  uint64_t lockTableOffset;        // from the segment's start
  char startTimeText[81];
  char reserved2[7];
  uint64_t tablesSize;             // size of the whole segment
  int32_t tablesFd;                // the segment's descriptor, same in every server process
  uint32_t listenerPid;
};
static_assert(sizeof(SharedServerRecord) == 296);

enum SlotState : uint32_t { slotFree = 0, slotInUse = 1, slotReserved = 2 };

struct ConnectionEntry {
  uint32_t state;
  uint32_t fileFlag;
  uint32_t pid;
  int32_t socket;
  int32_t fileHandle;
  uint8_t peerAddress[16];
  uint32_t reserved0;
  double lastRequestTime;
  uint32_t readLockFlag;
  uint32_t findHandle;
  uint64_t findBuffer;
  uint32_t slot;
  uint32_t wideText;
  char pidText[20];
  char peerText[20];
  char peerHost[100];
  char repositoryPath[256];
  uint32_t opens, closes, reads, writes, locks, unlocks, creates, eofQueries;
  uint32_t currentLocks;
  uint32_t mostLocks;
  uint32_t largestReply;
  uint32_t largestRequest;
  uint32_t openMode;
  uint32_t verified;               // set by a successful password verification
};
static_assert(sizeof(ConnectionEntry) == 528);

enum LockState : uint32_t { lockFree = 0, lockPending = 1, lockGranted = 2 };
constexpr uint32_t kNoLink = 0xFFFFFFFFu;
constexpr uint32_t kLocksPerSlot = 512;

struct LockEntry {
  uint32_t offsetHigh, offsetLow, lengthHigh, lengthLow;
  uint32_t state;
  uint32_t next;                   // index into the lock table, kNoLink for none
};
static_assert(sizeof(LockEntry) == 24);
constexpr size_t kLockBytesPerSlot = kLocksPerSlot * sizeof(LockEntry);  // 12288
static_assert(kLockBytesPerSlot == 12288);

extern SharedServerRecord* psd;
extern ConnectionEntry* pci;   // a connection program's own entry

// The listener's allocation (memfd segments) and any process's attachment.
int AllocateAndInitializeSharedMemory();
int AllocateConnectionTable();     // also sizes the segment for the lock table
int AllocateLockTable();
int attachSharedMemory(int sharedFd);
int sharedSegmentFd();
int attachTables();
void FreeLockStatisticsTable();
void FreeConnectionTable();
void FreeSharedMemory();

ConnectionEntry* connectionTable();
LockEntry* lockTable();
uint32_t maxConnections();

int32_t AllocateConnection(int socket, uint32_t state);
ConnectionEntry* nextConnectionLocation(uint32_t* position);
ConnectionEntry* getConnectionByNum(uint32_t n);
uint32_t NumActiveConnections();
uint32_t NumActiveFiles();
uint32_t NumActiveLocks();
LockEntry* lockChainHead(uint32_t slot);
LockEntry* lockAt(uint32_t index);

// Atomic helpers over shared words.
inline void inc(uint32_t& c) { std::atomic_ref<uint32_t>(c).fetch_add(1, std::memory_order_relaxed); }
void dec(uint32_t& c);
void raise(uint32_t& c, uint32_t value);
inline uint32_t loadShared(const uint32_t& c) {
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(c)).load(std::memory_order_relaxed);
}
inline void storeShared(uint32_t& c, uint32_t v) {
  std::atomic_ref<uint32_t>(c).store(v, std::memory_order_relaxed);
}
inline bool shuttingDown() { return psd && loadShared(psd->shutdownFlag) != 0; }

void UpdateStatistic(ConnectionEntry* entry, uint32_t code);
void notePacketReceived(ConnectionEntry* entry, uint32_t n);
void notePacketSent(ConnectionEntry* entry, uint32_t n);

}  // namespace vault
