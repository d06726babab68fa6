// Statistics: every counted event adds to total requests serviced and has
// its own effect on the shared counters and the connection's counters.
// Every change of a shared counter is one atomic operation; recomputed
// values are single stores. Nothing is counted once the server is stopping.
#include <atomic>

#include "vault/shared.h"

namespace vault {

// Keeps the usage figures in the shared record and in the connection entries current.
// UpdateStatistic takes event codes, while notePacketReceived and notePacketSent track the largest
// sizes. They rest on two compare-and-swap helpers: dec, which stops at zero instead of wrapping,
// and raise, which keeps a maximum. Some active totals are recounted from the connection and lock
// tables, so they reflect the tables as they stand at the call.
void dec(uint32_t& c) {
  std::atomic_ref<uint32_t> a(c);
  uint32_t v = a.load(std::memory_order_relaxed);
  while (v != 0 && !a.compare_exchange_weak(v, v - 1, std::memory_order_relaxed)) {}
}

// A failed exchange reloads v, so a larger value stored meanwhile wins: raising 5 to 8 while
// another thread stores 9 leaves 9.
void raise(uint32_t& c, uint32_t value) {
  std::atomic_ref<uint32_t> a(c);
  uint32_t v = a.load(std::memory_order_relaxed);
  while (v < value && !a.compare_exchange_weak(v, value, std::memory_order_relaxed)) {}
}

static void LuUpdateStatistics(const uint32_t*) {}

// A null entry is allowed; then only the shared counters change.
void UpdateStatistic(ConnectionEntry* e, uint32_t code) {
  if (!psd || shuttingDown()) return;
  uint32_t* c = psd->counters;
  inc(c[cTotalRequests]);
  switch (code) {
    case 3: case 22: case 27: case 34: case 36: case 37:
      inc(c[cTotalReads]);
      if (e) inc(e->reads);
      break;
    case 4: case 39:
      inc(c[cTotalWrites]);
      if (e) inc(e->writes);
      break;
    case 7:
      if (e) inc(e->creates);
      storeShared(c[cActiveFiles], NumActiveFiles());
      break;
    case 8:
      inc(c[cEofQueries]);
      if (e) inc(e->eofQueries);
      break;
    case 9: inc(c[cMaxDataQueries]); break;
    case 10: inc(c[cQuits]); break;
    case 12: inc(c[cOwnAddressQueries]); break;
    case stConnect:
      inc(c[cTotalConnects]);
      inc(c[cActiveConnections]);
      // The active count goes up first, so the peak includes the new connection.
      raise(c[cMostConnections], loadShared(c[cActiveConnections]));
      break;
    case stDisconnect:
      inc(c[cTotalDisconnects]);
      storeShared(c[cActiveFiles], NumActiveFiles());
      storeShared(c[cActiveLocks], NumActiveLocks());
      dec(c[cActiveConnections]);
      break;
    case stUnexpectedClose:
      inc(c[cUnexpectedCloses]);
      storeShared(c[cActiveFiles], NumActiveFiles());
      storeShared(c[cActiveLocks], NumActiveLocks());
      // Recounted rather than decremented: this connection drops out only if its slot has already
      // left slotInUse.
      storeShared(c[cActiveConnections], NumActiveConnections());
      break;
    case stLockConflict: inc(c[cLocksFailedOnLock]); break;
    case stMonitorInterval: {
      uint32_t total = loadShared(c[cTotalRequests]);
      // The tick itself was counted above: with 100 at the last tick and 120 now, the interval
      // shows 20, this tick included. Unsigned subtraction stays right across a wrap of the total.
      storeShared(c[cRequestsLastInterval], total - loadShared(c[cRequestsAtLastTick]));
      storeShared(c[cRequestsAtLastTick], total);
      break;
    }
    case stLockGranted:
      if (e) {
        inc(e->locks);
        inc(e->currentLocks);
        raise(e->mostLocks, loadShared(e->currentLocks));
      }
      inc(c[cTotalLocks]);
      inc(c[cActiveLocks]);
      raise(c[cMostActiveLocks], loadShared(c[cActiveLocks]));
      break;
    case stLockReleased:
      inc(c[cTotalUnlocks]);
      if (e) {
        inc(e->unlocks);
        dec(e->currentLocks);
      }
      dec(c[cActiveLocks]);
      break;
    case stOpenFailed: inc(c[cFailedOpens]); break;
    case stOpened:
      inc(c[cActiveFiles]);
      inc(c[cTotalOpens]);
      if (e) inc(e->opens);
      raise(c[cMostOpenFiles], loadShared(c[cActiveFiles]));
      break;
    case stClosed:
      inc(c[cTotalCloses]);
      if (e) inc(e->closes);
      dec(c[cActiveFiles]);
      // The recount skips connections whose fileHandle is -1, so the closed file's locks drop out
      // only once the handle is cleared.
      storeShared(c[cActiveLocks], NumActiveLocks());
      break;
    case stInserted:
      inc(c[cTotalWrites]);
      if (e) inc(e->writes);
      break;
    default: break;
  }
  // Each thread counts its own calls, so no atomic is needed.
  static thread_local uint32_t calls = 0;
  if (++calls >= psd->statisticsInterval) {
    calls = 1;
    LuUpdateStatistics(c);
  }
}

// The stop flag is not tested here, so sizes are still recorded during a stop.
void notePacketReceived(ConnectionEntry* e, uint32_t n) {
  if (!psd) return;
  raise(psd->counters[cLargestReceived], n);
  if (e) raise(e->largestRequest, n);
}

// Works like notePacketReceived, for the sending side.
void notePacketSent(ConnectionEntry* e, uint32_t n) {
  if (!psd) return;
  raise(psd->counters[cLargestSent], n);
  if (e) raise(e->largestReply, n);
}

}  // namespace vault
