// vaultconn: serves one client. Started by vaultd with one argument, the
// suffix "<listener pid>-<slot>" that names the fork data and the event of
// the hand-over. It copies the fork data (client socket, settings, the
// shared segment's descriptor), removes the block at once since it carries
// the start password, confirms through the event, takes its slot over from
// the listener's reservation, and runs the request loop.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os.h"
#include "vault/confine.h"
#include "vault/conn.h"
#include "vault/dispatch.h"
#include "vault/forkdata.h"
#include "vault/logging.h"
#include "vault/lusocket.h"
#include "vault/options.h"
#include "vault/oslayer.h"
#include "vault/shared.h"

using namespace vault;

namespace {

[[noreturn]] void failedToAccept(const char* function, const char* format, unsigned long rc) {
  logErrorMessage(function, format, rc);
  logErrorMessage(function, "VAULTD has failed to accept a connection.");
  _exit(1);
}

int GetForkDataAndInitializePrivateGlobals(const char* suffix) {
  kov::os::SharedMemory fork;
  int rc = kov::os::openSharedMemory(forkMemoryName(suffix), &fork);
  if (rc != 0) return -rc;
  if (fork.size < kForkDataSize) {
    kov::os::closeSharedMemory(&fork);
    return EINVAL;
  }
  uint8_t* block = static_cast<uint8_t*>(fork.base);
  int sharedFd = decodeForkData(block, psoOptions);
  explicit_bzero(block + 595, 53);
  kov::os::unlinkSharedMemory(fork);
  kov::os::closeSharedMemory(&fork);
  setClientSocket(psoOptions->clientSocket);
  installEndConnectionHandler(psoOptions->clientSocket);

  kov::os::Event event;
  rc = kov::os::openEvent(forkEventName(suffix), &event);
  if (rc != 0) return -rc;
  kov::os::postEvent(event);

  if ((rc = attachSharedMemory(sharedFd)) != 0)
    failedToAccept("GetForkDataAndInitializePrivateGlobals", "Failed to get shared memory.  rc is %lu.", rc);
  if ((rc = attachTables()) != 0)
    failedToAccept("GetForkDataAndInitializePrivateGlobals", "Failed to get connection table shared memory.  rc is %lu.", rc);
  if (psoOptions->slot < 0 || uint32_t(psoOptions->slot) >= maxConnections())
    failedToAccept("GetForkDataAndInitializePrivateGlobals", "Failed to get connection table shared memory.  rc is %lu.", EINVAL);
  pci = &connectionTable()[psoOptions->slot];
  storeShared(pci->pid, uint32_t(getpid()));
  // Take the slot over from the listener's reservation; when the listener
  // gave up waiting it has freed the slot, and this program must not serve.
  uint32_t expected = slotReserved;
  if (!std::atomic_ref<uint32_t>(pci->state).compare_exchange_strong(expected, slotInUse)) {
    kov::os::closeEvent(&event);
    _exit(1);
  }
  kov::os::closeEvent(&event);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    printf("%s can only be executed by VAULTD.EXE", "VAULTCONN.MOD");
    fflush(stdout);
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);
  // The listener receives the console's interrupt and break keys.
  signal(SIGINT, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);
  InitializePrivateGlobals();
  int rc = GetForkDataAndInitializePrivateGlobals(argv[1]);
  if (rc != 0) {
    printf("Failed to get fork data or initialize global data.  rc is %lu.", (unsigned long)rc);
    printf("VAULTD has failed to accept a connection.");
    fflush(stdout);
    return 1;
  }
  ThreadBegun();
  if (socketInitialize() != 0)
    failedToAccept("VAULTD main", "Failed to initialize socket services.  rc is %ld.", (unsigned long)SocketErrorNumber());
  if (setServedRoot(psoOptions->workingDirectory) != 0 || SetClientThreadContext() != 0) {
    shutDownClient(pci);
    return 0;
  }
  pci->slot = uint32_t(psoOptions->slot);
  snprintf(pci->pidText, sizeof pci->pidText, "%d", int(getpid()));
  processClientConnection(pci);
  return 0;
}
