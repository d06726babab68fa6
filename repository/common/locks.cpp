// Byte-range locks (see locks.h). The operating-system side uses
// open-file-description locks, which belong to the connection's open file
// and conflict with every other connection program; a timed wait polls
// every few milliseconds. The process keeps a private list of the ranges it
// holds, which decides exact-match unlocks and self-overlaps, also for locks
// held beyond a full chain.
#include "vault/locks.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "vault/logging.h"
#include "vault/oserror.h"
#include "vault/results.h"
#include "vault/shared.h"

namespace vault {
namespace {

// One range this process holds, kept exactly as it was requested, because an unlock must name the
// same offset and length. Neighbouring ranges are not merged, and zero-length entries are allowed.
struct Held {
  uint64_t offset, length;
};
// By slot: a connection program serves one slot; tests and tools that drive
// several connections in one process keep them apart.
std::unordered_map<uint32_t, std::vector<Held>> heldBySlot;

// Upper bound of one pause between attempts, so a freed range is noticed within about 5 ms.
constexpr uint32_t kPollMs = 5;
constexpr int32_t os2NotLocked = 158;

// Joins two 32-bit words into one 64-bit value: high 1 and low 0 give 4294967296.
uint64_t offsetOf(const LockRange& r) { return (uint64_t(r.offsetHigh) << 32) | r.offsetLow; }
uint64_t lengthOf(const LockRange& r) { return (uint64_t(r.lengthHigh) << 32) | r.lengthLow; }

// Half-open comparison: 0 to 100 and 100 to 150 only touch and do not overlap. An empty range
// overlaps nothing. The sums cannot wrap, since basicLock limits the ends of its ranges to
// INT64_MAX first.
bool overlaps(uint64_t aOff, uint64_t aLen, uint64_t bOff, uint64_t bLen) {
  return aLen && bLen && aOff < bOff + bLen && bOff < aOff + aLen;
}

// Makes one attempt without waiting and answers 0 or the errno. Callers must keep length 0 away
// from here, because fcntl reads it as "to the end of the file, however far it grows".
int setLock(int fd, short type, uint64_t offset, uint64_t length) {
  struct flock fl;
  // Zeroing also sets l_pid to 0, which the F_OFD commands require; otherwise they fail with
  // EINVAL.
  memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(offset);
  fl.l_len = off_t(length);
  return fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 0 : errno;
}

LockEntry* next(const LockEntry* l) { return l->next == kNoLink ? nullptr : lockAt(l->next); }

const char* repositoryOf(ConnectionEntry* e, char* safe, unsigned size) {
  return logSafe(e->repositoryPath, safe, size);
}

}  // namespace

// Tests a range without taking it: 1 for a conflict, 0 for none, a negated errno on failure. Locks
// held through the same open file never count as conflicts. With forWrite false only write locks
// of others conflict. Empty or unrepresentable ranges answer 0 without a system call.
int probeForeignLock(int handle, uint64_t offset, uint64_t length, bool forWrite) {
  if (length == 0 || offset > uint64_t(INT64_MAX) || length > uint64_t(INT64_MAX) - offset) return 0;
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = forWrite ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(offset);
  fl.l_len = off_t(length);
  if (fcntl(handle, F_OFD_GETLK, &fl) != 0) return -errno;
  return fl.l_type == F_UNLCK ? 0 : 1;
}

// Drops only the private list; no system lock is released here and the shared table stays as it
// is.
void forgetHeldLocks(ConnectionEntry* entry) { heldBySlot.erase(entry->slot); }
uint32_t heldLockCount(ConnectionEntry* entry) {
  // Uses find, not the index operator, so that a mere count does not create an empty list for the
  // slot.
  auto it = heldBySlot.find(entry->slot);
  return it == heldBySlot.end() ? 0 : uint32_t(it->second.size());
}

// Collects the outcome in os2, where 0 means granted, and turns it into a result code at the end.
// Own ranges are checked first, because the system would grant an overlapping lock on the same
// open file instead of refusing it.
int32_t basicLock(ConnectionEntry* entry, const LockRange& r, uint64_t timeoutMs) {
  logDebugMessage("basicLock", "PARAMETERS: %lu:%09lu", (unsigned long)r.offsetHigh, (unsigned long)r.offsetLow);
  logDebugMessage("basicLock", "    Range: %lu:%09lu", (unsigned long)r.lengthHigh, (unsigned long)r.lengthLow);
  uint64_t off = offsetOf(r), len = lengthOf(r);
  std::vector<Held>& held = heldBySlot[entry->slot];
  char safe[600];
  int32_t os2 = 0;
  if (entry->fileHandle < 0) {
    os2 = os2InvalidHandle;
  } else if (off > uint64_t(INT64_MAX) || len > uint64_t(INT64_MAX) - off) {
    os2 = os2InvalidParameter;  // a range past the largest file position
  } else {
    for (const Held& h : held) {
      // Two empty ranges never overlap, so the second test refuses a repeated empty lock at the
      // same offset.
      if (overlaps(off, len, h.offset, h.length) || (len == 0 && h.length == 0 && h.offset == off)) {
        os2 = os2LockViolation;  // the connection's own lock: waiting cannot help
        break;
      }
    }
  }
  // An empty range takes no system lock; it is only recorded in the private list.
  if (os2 == 0 && len > 0) {
    auto start = std::chrono::steady_clock::now();
    for (;;) {
      int e = setLock(entry->fileHandle, F_WRLCK, off, len);
      if (e == 0) break;
      // EAGAIN and EACCES mean that another holder has the range and waiting may help; other
      // errors end the loop at once.
      if (e != EAGAIN && e != EACCES) {
        os2 = os2ErrorFromErrno(e, ErrnoContext::Lock);
        break;
      }
      uint64_t waited = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - start).count());
      // Checked after the attempt, so a timeout of 0 still gets one try.
      if (waited >= timeoutMs) {
        os2 = os2LockViolation;
        break;
      }
      // The last pause is cut to the time left: with a 12 ms timeout and 10 ms gone it sleeps 2
      // ms, then tries once more.
      usleep(uint32_t(std::min<uint64_t>(kPollMs, timeoutMs - waited)) * 1000);
    }
  }
  if (os2 == 0) {
    held.push_back({off, len});
    UpdateStatistic(entry, stLockGranted);
    return 0;
  }
  OS2_errno = os2;
  logInfoMessage("basicLock", "Failed obtaining a lock on repository: %s (rc = %d).",
                 repositoryOf(entry, safe, sizeof safe), int(os2));
  if (os2 == os2AccessDenied) return kAccessDenied;
  if (os2 == os2LockViolation) return kLocked;
  logErrorMessage("basicLock", "Failed obtaining a lock on repository. rc is %lu.", (unsigned long)os2);
  // A failure must never read as success: other errors answer their result
  // code (negative), where the original answered the positive number.
  return mapOs2Error(os2);
}

// Only an exact match is released: after locking offset 256, length 100, an unlock of 256, length
// 50 fails. If the system call fails, the range stays in the private list.
int32_t basicUnlock(ConnectionEntry* entry, const LockRange& r) {
  logDebugMessage("basic Unock", "%lu:%09lu", (unsigned long)r.offsetHigh, (unsigned long)r.offsetLow);
  logDebugMessage("basic Unock", "Unlock Offset is: %d\tRange is: %d.", int(r.offsetLow), int(r.lengthLow));
  uint64_t off = offsetOf(r), len = lengthOf(r);
  std::vector<Held>& held = heldBySlot[entry->slot];
  auto it = std::find_if(held.begin(), held.end(), [&](const Held& h) { return h.offset == off && h.length == len; });
  int e = 0;
  if (it == held.end()) e = -1;
  else if (len > 0 && entry->fileHandle >= 0) e = setLock(entry->fileHandle, F_UNLCK, off, len);
  if (e != 0) {
    char safe[600];
    logWarningMessage("basicUnlock", "Failed releasing lock on repository: %s (rc = %d).",
                      repositoryOf(entry, safe, sizeof safe), e < 0 ? int(os2NotLocked) : int(os2ErrorFromErrno(e)));
    return kFailed;
  }
  held.erase(it);
  UpdateStatistic(entry, stLockReleased);
  return 0;
}

// Reuses the first free entry of the slot's preallocated chain. A null answer means the chain is
// full; lockRange still takes the lock, which is then missing from the shared table.
LockEntry* AddLockToLockList(ConnectionEntry* entry, const LockRange& r) {
  for (LockEntry* l = lockChainHead(entry->slot); l; l = next(l)) {
    if (loadShared(l->state) != lockFree) continue;
    l->offsetHigh = r.offsetHigh;
    l->offsetLow = r.offsetLow;
    l->lengthHigh = r.lengthHigh;
    l->lengthLow = r.lengthLow;
    storeShared(l->state, lockPending);
    return l;
  }
  logErrorMessage("AddLockToLockList", "Out of memory in the lock table.");
  return nullptr;
}

void MarkLockGrantedInLockList(ConnectionEntry*, LockEntry* lock) {
  if (!lock) return;
  if (loadShared(lock->state) != lockPending)
    logWarningMessage("MarkLockGrantedInLockList", "Marked lock as granted but was never marked as pending.");
  storeShared(lock->state, lockGranted);
}

void RemoveLockUsingLockHandle(ConnectionEntry*, LockEntry* lock) {
  if (!lock) return;
  if (loadShared(lock->state) == lockFree)
    logWarningMessage("RemoveLockUsingLockHandle", "Marked lock as available but was never marked as pending/granted.");
  storeShared(lock->state, lockFree);
}

// Frees the first entry with the same four words. Finding none is no error, as a lock taken on a
// full chain has no entry.
void RemoveLockUsingUnlockParams(ConnectionEntry* entry, const LockRange& r) {
  for (LockEntry* l = lockChainHead(entry->slot); l; l = next(l)) {
    if (loadShared(l->state) != lockFree && l->offsetHigh == r.offsetHigh && l->offsetLow == r.offsetLow &&
        l->lengthHigh == r.lengthHigh && l->lengthLow == r.lengthLow) {
      storeShared(l->state, lockFree);
      return;
    }
  }
}

// Resets the shared table only; system locks and the private list are untouched.
void clearAllLocks(ConnectionEntry* entry) {
  for (LockEntry* l = lockChainHead(entry->slot); l; l = next(l)) storeShared(l->state, lockFree);
}

void ReleaseAllLocksForConnection(ConnectionEntry* entry) {
  for (LockEntry* l = lockChainHead(entry->slot); l; l = next(l)) {
    if (loadShared(l->state) == lockFree) continue;
    // Freed before the unlock, so the entry becomes available even if that fails. Only the state
    // changes, so the range words can still be read below.
    storeShared(l->state, lockFree);
    LockRange r{l->offsetHigh, l->offsetLow, l->lengthHigh, l->lengthLow};
    if (basicUnlock(entry, r) != 0) logErrorMessage("ReleaseAllLocksForConnection", "Unlock failed.");
  }
}

int32_t lockRange(const LockRange& r, ConnectionEntry* entry, uint32_t type, uint32_t factor) {
  // Read lock types succeed without touching any lock.
  if (type == lockTypeRead || type == lockTypeReadUnlock) return 0;
  if (type == lockTypeUnlock) {
    int32_t rc = basicUnlock(entry, r);
    if (rc == 0) RemoveLockUsingUnlockParams(entry, r);
    return rc;
  }
  uint64_t sleep = psd ? loadShared(psd->lockSleep) : 100;
  // Factor 0 or 1 means a single attempt; factor 4 with a sleep of 100 waits up to 300 ms. Testing
  // for 0 keeps factor - 1 from wrapping.
  uint64_t timeout = factor > 0 ? uint64_t(factor - 1) * sleep : 0;
  // Entered as pending before the wait, so the shared table shows the request while it is blocked.
  LockEntry* lock = AddLockToLockList(entry, r);
  int32_t rc = basicLock(entry, r, timeout);
  if (rc != 0) {
    if (rc == kLocked) UpdateStatistic(entry, stLockConflict);
    RemoveLockUsingLockHandle(entry, lock);
    return rc;
  }
  MarkLockGrantedInLockList(entry, lock);
  return 0;
}

// Takes offset and length as one word each; {256, 24} covers bytes 256 to 279.
int32_t genericLock(const uint32_t range2[2], ConnectionEntry* entry, uint32_t type, uint32_t factor) {
  return lockRange({0, range2[0], 0, range2[1]}, entry, type, factor);
}
// Three words: offset high, offset low, length. The length stays below 4 GB.
int32_t generic16GbLock(const uint32_t range3[3], ConnectionEntry* entry, uint32_t type, uint32_t factor) {
  return lockRange({range3[0], range3[1], 0, range3[2]}, entry, type, factor);
}
int32_t generic16GbLargeLock(const uint32_t range4[4], ConnectionEntry* entry, uint32_t type, uint32_t factor) {
  return lockRange({range4[0], range4[1], range4[2], range4[3]}, entry, type, factor);
}

}  // namespace vault
