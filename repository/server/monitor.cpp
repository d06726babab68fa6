// The listener's monitor thread: a one-second tick that counts the interval
// statistics, reaps ended connection programs, ends idle connections that
// hold locks, and wakes the blocked accept when the server stops.
#include <sys/socket.h>

#include <thread>

#include "listener.h"
#include "vault/conn.h"
#include "vault/logging.h"
#include "vault/options.h"
#include "vault/oslayer.h"
#include "vault/shared.h"

namespace vault {
namespace {

std::thread monitorThread;

void MonitorInactiveConnections() {
  ThreadBegun();
  unsigned pass = 0;
  while (!shuttingDown()) {
    shutdownAwareSleep(1000);
    if (shuttingDown()) break;
    inc(psd->counters[cMonitorTicks]);
    if (++pass % 2 == 0) UpdateStatistic(nullptr, stMonitorInterval);
    reapChildren();
    double now = currentTime();
    uint32_t position = 0;
    while (ConnectionEntry* e = nextConnectionLocation(&position)) {
      if (loadShared(e->state) != slotInUse || loadShared(e->currentLocks) == 0) continue;
      if (std::atomic_ref<int32_t>(e->socket).load() == -1) continue;  // already being ended
      double elapsed = now - std::atomic_ref<double>(e->lastRequestTime).load();
      if (elapsed >= psoOptions->inactivitySeconds && elapsed >= 0) {
        logWarningMessage("Monitor", "Terminated inactive connection with a lock %s(%s).", e->peerText, e->peerHost);
        killConnection(e);
      }
    }
  }
  // Wakes the accept of the main thread; the socket is closed once, later.
  if (iServerSocket >= 0) shutdown(iServerSocket, SHUT_RD);
  ThreadExit();
}

}  // namespace

int InitializeMonitor() {
  try {
    monitorThread = std::thread(MonitorInactiveConnections);
  } catch (...) {
    logErrorMessage("InitializeMonitor", "Failed to start monitor thread.  rc is %lu.", 8ul);
    return -1;
  }
  return 0;
}

void joinMonitor() {
  if (monitorThread.joinable()) monitorThread.join();
}

}  // namespace vault
