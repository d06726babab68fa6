// Ending a connection from any server process (see conn.h).
#include "vault/conn.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "vault/logging.h"
#include "vault/shared.h"

namespace vault {
namespace {

volatile sig_atomic_t endSocket = -1;

// Through syscall(2): the C library's header of these lacks C linkage.
int pidfdOpen(pid_t pid) { return int(syscall(SYS_pidfd_open, pid, 0)); }
int pidfdSendSignal(int pfd, int sig) { return int(syscall(SYS_pidfd_send_signal, pfd, sig, nullptr, 0)); }

void onEndRequest(int) {
  int saved = errno;
  if (endSocket >= 0) shutdown(endSocket, SHUT_RDWR);
  errno = saved;
}

}  // namespace

int endConnection(ConnectionEntry* entry) {
  pid_t pid = pid_t(loadShared(entry->pid));
  int rc = -1;
  if (pid > 0 && pid != getpid()) {
    int pfd = pidfdOpen(pid);
    // Re-check after pinning the process: the slot may have been handed to
    // another program meanwhile, and that one must not be hit.
    if (pfd >= 0) {
      if (loadShared(entry->state) != slotFree && pid_t(loadShared(entry->pid)) == pid)
        rc = pidfdSendSignal(pfd, SIGUSR1) == 0 ? 0 : -1;
      close(pfd);
    }
  }
  std::atomic_ref<int32_t>(entry->socket).store(-1);
  return rc;
}

int killConnection(ConnectionEntry* entry) {
  logInfoMessage("killConnection", "Terminating [%d:%d]", int(entry->slot), int(entry->socket));
  int rc = endConnection(entry);
  if (rc != 0) logErrorMessage("killConnection", "Error %d closing socket.", errno);
  return 0;
}

void forgetEndConnectionSocket() { endSocket = -1; }

void installEndConnectionHandler(int socket) {
  endSocket = socket;
  struct sigaction sa{};
  sa.sa_handler = onEndRequest;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &sa, nullptr);
}

}  // namespace vault
