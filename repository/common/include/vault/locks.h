// Byte-range locks of a connection: open-file-description locks on the
// connection's repository handle, so that locks of different connection
// programs exclude each other, recorded in the connection's lock chain in
// the shared lock table so that others can list them and the connection's
// own end releases them.
//
// Where Linux differs from the original's per-handle locks, this layer keeps
// the original rules: a range that overlaps one of the connection's own
// granted locks is refused as a conflict (Linux would merge them); an unlock
// must name exactly a range this connection holds (Linux would accept any);
// a zero length locks nothing (Linux would lock to the end of the file);
// reads and writes probe for a foreign lock first (Linux locks are advisory).
#pragma once
#include <cstdint>

namespace vault {

struct ConnectionEntry;
struct LockEntry;

struct LockRange {
  uint32_t offsetHigh, offsetLow, lengthHigh, lengthLow;
};

enum LockType : uint32_t { lockTypeLock = 1, lockTypeRead = 2, lockTypeUnlock = 3, lockTypeReadUnlock = 4 };
constexpr uint32_t kWaitFactor = 11;

int32_t genericLock(const uint32_t range2[2], ConnectionEntry* entry, uint32_t type, uint32_t factor);
int32_t generic16GbLock(const uint32_t range3[3], ConnectionEntry* entry, uint32_t type, uint32_t factor);
int32_t generic16GbLargeLock(const uint32_t range4[4], ConnectionEntry* entry, uint32_t type, uint32_t factor);
int32_t lockRange(const LockRange& r, ConnectionEntry* entry, uint32_t type, uint32_t factor);

int32_t basicLock(ConnectionEntry* entry, const LockRange& r, uint64_t timeoutMs);
int32_t basicUnlock(ConnectionEntry* entry, const LockRange& r);

LockEntry* AddLockToLockList(ConnectionEntry* entry, const LockRange& r);
void MarkLockGrantedInLockList(ConnectionEntry* entry, LockEntry* lock);
void RemoveLockUsingLockHandle(ConnectionEntry* entry, LockEntry* lock);
void RemoveLockUsingUnlockParams(ConnectionEntry* entry, const LockRange& r);
void clearAllLocks(ConnectionEntry* entry);
void ReleaseAllLocksForConnection(ConnectionEntry* entry);

// The private list of OS locks a connection holds on its repository handle
// (also those beyond a full chain). Cleared when the file is closed.
void forgetHeldLocks(ConnectionEntry* entry);
uint32_t heldLockCount(ConnectionEntry* entry);

// Probes for a lock of another open file description over [offset, offset+len).
// 1 conflict, 0 none, negative errno on failure.
int probeForeignLock(int handle, uint64_t offset, uint64_t length, bool forWrite);

}  // namespace vault
