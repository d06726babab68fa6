// vaultd: the repository server's listener. It reads its options, creates
// the shared records, opens the log, binds the port, and then accepts
// clients one after another; each client is handed to a new vaultconn
// through the fork data (named shared memory) and confirmed through a named
// event, with a 5-second wait. Beside the accept loop run the monitor and
// the disk-space thread.
//
// Signals: SIGINT and SIGQUIT (the console's interrupt and break keys) are
// refused with a warning; SIGTERM, what a service manager sends, stops the
// server in order, as a stop request does.
#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "listener.h"
#include "os.h"
#include "vault/confine.h"
#include "vault/conn.h"
#include "vault/forkdata.h"
#include "vault/logging.h"
#include "vault/lusocket.h"
#include "vault/options.h"
#include "vault/oslayer.h"
#include "vault/shared.h"

namespace vault {

// Descriptor of the listening socket, -1 while there is none. The accept loop, the SIGTERM handler
// and ShutdownServer share it; the handler tests it because the signal can arrive before main has
// created the socket.
int iServerSocket = -1;

namespace {

// Set by the first StartupFailure and never cleared. The guarded steps in main test it, so once
// one fails the rest are skipped and control still reaches ShutdownServer.
bool startupFailed = false;

// Prints only the first failure; an empty format leaves just the fixed line. It returns to the
// caller rather than exiting, and raises the shutdown flag so that main runs down through the
// common teardown.
void StartupFailure(const char* format, ...) {
  if (!startupFailed) {
    va_list ap;
    va_start(ap, format);
    if (format[0]) {
      vprintf(format, ap);
      printf("\r\n");
    }
    va_end(ap);
    printf("VAULTD failed to startup.\r\n");
    fflush(stdout);
  }
  startupFailed = true;
  if (psd) storeShared(psd->shutdownFlag, 1);
}

// Uses write because printf may not be called from a signal handler. errno is restored since the
// interrupted code may be about to read it.
void onConsoleSignal(int) {
  static const char text[] = "WARNING: VAULTD for OS/2 can only be shutdown using 'VAULTCTL stop'.\r\n";
  int saved = errno;
  ssize_t ignored = write(STDOUT_FILENO, text, sizeof text - 1);
  (void)ignored;
  errno = saved;
}

void onTerminate(int) {
  int saved = errno;
  // The flag must be stored before the socket is shut down: the accept that this wakes fails, and
  // main then asks shuttingDown() whether to leave the loop.
  if (psd) std::atomic_ref<uint32_t>(psd->shutdownFlag).store(1);
  // Wakes an accept that the signal itself does not interrupt, as when another thread receives the
  // signal or it lands just before main enters the call.
  if (iServerSocket >= 0) shutdown(iServerSocket, SHUT_RD);
  errno = saved;
}

// Answers 0, or the errno of the first sigaction that failed.
int TrapAllExceptions() {
  struct sigaction sa{};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = onConsoleSignal;
  // A refused key press should not disturb a blocked accept, so interrupted calls are restarted
  // where the system allows it.
  sa.sa_flags = SA_RESTART;
  if (sigaction(SIGINT, &sa, nullptr) != 0 || sigaction(SIGQUIT, &sa, nullptr) != 0) return errno;
  sa.sa_handler = onTerminate;
  sa.sa_flags = 0;  // let a blocked accept return
  if (sigaction(SIGTERM, &sa, nullptr) != 0) return errno;
  // Writing to a client that has gone then fails with EPIPE instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGUSR1, SIG_IGN);
  return 0;
}

// Errors that main answers by accepting again at once, without a log entry or a pause. They
// concern one connection or a passing network state, such as ECONNABORTED; running out of
// descriptors (EMFILE) falls to the default and is logged and slept on.
bool retriedAcceptError(int e) {
  switch (e) {
    case EAGAIN: case EINTR: case ECONNABORTED: case EPROTO: case ENETDOWN: case ENOPROTOOPT:
    case EHOSTDOWN: case ENONET: case EHOSTUNREACH: case EOPNOTSUPP: case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

void failedToAccept() { logErrorMessage("VAULTD main", "VAULTD has failed to accept a connection."); }

// Frees the slot only while it is still reserved. The connection program claims it with the same
// compare-exchange, from reserved to in use, so exactly one side wins and a slot already being
// served is left alone.
void freeReservedSlot(int32_t slot) {
  uint32_t expected = slotReserved;
  std::atomic_ref<uint32_t>(connectionTable()[slot].state).compare_exchange_strong(expected, slotFree);
}

// Hands one accepted client to a new connection program.
void handOver(int client, const std::string& programPath) {
  // A socket option that cannot be set costs only a warning; the client is still handed over.
  if (socketNoDelay(client) != 0)
    logWarningMessage("VAULTD main", "Failed to set disable Nagle Algorithm on server socket.  rc is %d.", errno);
  if (socketReuse(client) != 0)
    logWarningMessage("VAULTD main", "Failed to set client socket to reuse addresses.  rc is %d.", errno);
  if (socketKeepAlive(client) != 0)
    logWarningMessage("VAULTD main", "Failed to set client socket to use KEEPALIVE timer.  rc is %d.", errno);
  if (socketLinger(client) != 0)
    logWarningMessage("VAULTD main", "Failed to set client socket to linger.  rc is %d.", errno);

  // From here on, a failing path has to give back both the reserved slot and the client
  // descriptor.
  int32_t slot = reserveSlot(client);
  if (slot < 0) {
    logErrorMessage("VAULTD main", "Failed to allocate entry in connection table.");
    logErrorMessage("VAULTD main", "VAULTD has failed to allocate an entry in the connection table.");
    socketClose(client);
    return;
  }
  std::string suffix = forkSuffix((unsigned long)getpid(), long(slot));
  kov::os::SharedMemory fork;
  kov::os::Event event;
  int rc = kov::os::createSharedMemory(forkMemoryName(suffix), kForkDataSize, &fork);
  if (rc == 0) {
    encodeForkData(static_cast<uint8_t*>(fork.base), *psoOptions, sharedSegmentFd(), slot, client);
    // The event has to exist before the program starts, because the program opens it by name and
    // gives up when it is not there.
    rc = kov::os::createEvent(forkEventName(suffix), &event);
  }
  if (rc != 0) {
    // The calls answer negated error numbers, so an rc of -12 is logged as 12.
    logErrorMessage("VAULTD main", "Failed to allocate or initialize shared memory for client connection.  rc is %lu.",
                    (unsigned long)-rc);
    failedToAccept();
    kov::os::closeSharedMemory(&fork);
    freeReservedSlot(slot);
    socketClose(client);
    return;
  }
  // The fork data carries these descriptors as plain numbers and the connection program uses them
  // as they are, so they must stay open under the same numbers in the child.
  int keep[] = {client, psoOptions->logFileHandle, sharedSegmentFd()};
  pid_t child = startConnectionProgram(programPath, suffix, keep, 3);
  if (child < 0) {
    logErrorMessage("VAULTD main", "Failed to fork child process for client connection.  rc is %lu.",
                    (unsigned long)-child);
    failedToAccept();
  } else {
    noteChild(uint32_t(slot), child);
    // Blocks the accept loop for up to 5 seconds. The program posts once it has copied the block
    // but before it claims its slot, so 0 means the block may be cleared, not that the client is
    // being served yet.
    rc = kov::os::waitEvent(event, 5000);
    if (rc == -ETIMEDOUT) {
      logErrorMessage("VAULTD main", "Child process for client connection failed to get fork data.  rc is %lu.", 640ul);
      failedToAccept();
    } else if (rc != 0) {
      logErrorMessage("VAULTD main",
                      "Failed to wait on semaphore for child process to get shared memory.  rc is %lu.",
                      (unsigned long)-rc);
      failedToAccept();
    }
  }
  // After a time-out the program may still be running. If this call comes first, the program finds
  // the slot no longer reserved and exits with 1; if the program claimed it first, this call
  // changes nothing.
  if (child < 0 || rc != 0) freeReservedSlot(slot);
  // The block carries the start password: clear it before the name goes.
  explicit_bzero(fork.base, kForkDataSize);
  kov::os::closeSharedMemory(&fork);
  kov::os::closeEvent(&event);
  // The connection program has its own descriptor of the client.
  socketClose(client);
}

// Asks each active connection to end, waits for the programs, and only then resets the table,
// since a running program still uses its entry.
void TerminateAllConnections() {
  bool warned = false;
  uint32_t position = 0;
  while (ConnectionEntry* e = nextConnectionLocation(&position)) {
    if (!warned) {
      logWarningMessage("TerminateAllConnections", "VAULTD was terminated with active connections.");
      warned = true;
    }
    logDebugMessage("TerminateAllConnections", "Terminating connection %u", unsigned(e->slot));
    endConnection(e);
  }
  // Give each connection program time to release its locks and go.
  endAllChildren(3000);
  for (uint32_t s = 0; s < maxConnections(); ++s) {
    ConnectionEntry* e = &connectionTable()[s];
    e->socket = -1;
    e->fileHandle = -1;
    e->findHandle = 0;
    // The state goes last, so a slot is not marked free while it still holds old handles.
    storeShared(e->state, slotFree);
  }
}

// The order matters: the flag is set and sleepers are woken so that the joins need not wait out a
// sleep, and both threads are joined before the tables and shared memory they may use are freed.
// Failed startups come through here too.
[[noreturn]] void ShutdownServer() {
  if (psd) storeShared(psd->shutdownFlag, 1);
  wakeSleepers();
  joinMonitor();
  joinDiskThread();
  if (iServerSocket >= 0) {
    socketClose(iServerSocket);
    iServerSocket = -1;
  }
  FreeLockStatisticsTable();
  FreeConnectionTable();
  TerminateLogging();
  FreeSharedMemory();
  FreePrivateGlobals();
  closeServedRoot();
  printf("\r\nVAULTD: Unloading...\r\n");
  fflush(stdout);
  ThreadExit();
  exit(1);
}

uint32_t listenAddress() {
  const char* a = getenv("VAULTD_LISTEN_ADDRESS");
  in_addr addr;
  if (a && *a && inet_pton(AF_INET, a, &addr) == 1) return ntohl(addr.s_addr);
  return INADDR_ANY;
}

}  // namespace
}  // namespace vault

using namespace vault;

int main(int argc, char** argv) {
  // Line buffering makes each line appear promptly even when stdout is a file, which would
  // otherwise be fully buffered.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  ThreadBegun();
  std::string programPath = connectionProgramPath();
  // Without the shared segment there is no shutdown flag to raise, so this failure ends main
  // directly.
  if (AllocateAndInitializeSharedMemory() != 0) {
    printf("Failed to allocate or initialize shared memory.  rc is %lu.", (unsigned long)errno);
    printf("VAULTD failed to startup.\r\n");
    return 1;
  }
  InitializePrivateGlobals();
  if (argc > 1 && CheckCommandLineArguments(argc, argv) != 0) return 0;
  // Must follow the parsing, which still needs the arguments; other processes can read a command
  // line.
  scrubPasswordArgument(argc, argv);
  // The log's name must not depend on the directory changes that follow.
  if (fixLogFilePath() != 0) StartupFailure("Failed to initialize logging.  rc is %lu.", 1ul);
  if (!startupFailed && SetupWorkingDirectory() != 0)
    StartupFailure("Failed to change to working directory %s", psoOptions->workingDirectory);
  if (!startupFailed && setServedRoot(psoOptions->workingDirectory) != 0)
    StartupFailure("Failed to change to working directory %s", psoOptions->workingDirectory);
  {
    time_t t = time_t(psoOptions->startTime);
    struct tm tmv;
    localtime_r(&t, &tmv);
    strftime(psd->startTimeText, 81, "Start Time - %H:%M:%S %B %d %Y", &tmv);
  }
  if (int rc = TrapAllExceptions(); rc != 0) {
    printf("Failed to register exception handlers.  rc is %lu.", (unsigned long)rc);
    printf("VAULTD failed to startup.\r\n");
    return 1;
  }
  printf("%s\n%s\n", kVersionText, kNoticeLine);
  if (VerifyOSVersion() != 0) return 0;
  char text[128];
  getHostOSInfo(text, sizeof text);
  printf("%s\n", text);
  getCodePageInfo(text, sizeof text);
  printf("%s\n", text);
  printf("Maximum repository size for HPFS: %d GB (local file systems only)\n", 2);
  printf("Maximum repository size for FAT:  %d GB (local file systems only)\r\n", 2);
  fflush(stdout);

  // The tables exist before any thread walks them.
  if (!startupFailed && AllocateConnectionTable() != 0)
    StartupFailure("Failed to allocate connection table.  rc is %lu.", (unsigned long)8);
  if (!startupFailed && AllocateLockTable() != 0)
    StartupFailure("Failed to allocate or initialize the internal lock table.  rc is %lu.", (unsigned long)8);
  if (!startupFailed && InitializeLogging() != 0)
    StartupFailure("Failed to initialize logging.  rc is %lu.", (unsigned long)1);
  // Held back until here because the log has only now been opened.
  if (!startupFailed && psoOptions->portWarning)
    logWarningMessage("CheckCommandLineArguments", "Port %d may conflict with X servers.", int(psoOptions->port));
  if (!startupFailed && socketInitialize() != 0)
    StartupFailure("Failed to initialize socket services.  rc is %d.", SocketErrorNumber());
  if (!startupFailed && (iServerSocket = socketSocket()) < 0)
    StartupFailure("Failed to create socket. rc is %d", SocketErrorNumber());
  // Has to precede the bind to take effect; it lets a restarted server bind while old connections
  // on the port linger in TIME_WAIT.
  if (!startupFailed && socketReuse(iServerSocket) != 0)
    StartupFailure("Failed to set socket to reuse addresses.  rc is %d.", SocketErrorNumber());
  if (!startupFailed && socketBind(iServerSocket, uint16_t(psoOptions->port), listenAddress()) != 0)
    StartupFailure("Failed to bind socket to address.  rc is %d.", SocketErrorNumber());
  // A deeper backlog than the original's 10: hand-over is sequential, and a
  // burst of clients must not meet one-second SYN retransmits.
  if (!startupFailed && socketListen(iServerSocket, 128) != 0)
    StartupFailure("Failed to listen for connections.  rc is %d.", SocketErrorNumber());
  if (!startupFailed && checkFileSystemForPath(psoOptions->workingDirectory) == -238)
    StartupFailure("The working directory cannot reside on a remote drive.");
  if (!startupFailed) {
    // The settings go into the shared record before the monitor and the disk-space thread start.
    psd->lockSleep = psoOptions->lockSleep;
    psd->maxConnections = psoOptions->maxConnections;
    InitializeMonitor();
    InitializeFreeDiskThresholdChecking(psoOptions->diskThreshold);
  }

  while (!shuttingDown()) {
    int client = socketAccept(iServerSocket);
    if (client < 0) {
      // Read at once, before another call can overwrite the error number.
      int e = SocketErrorNumber();
      // Tested before the error is classified: SIGTERM can surface as EINTR, which would otherwise
      // count as a reason to retry.
      if (shuttingDown()) break;
      if (retriedAcceptError(e)) continue;
      logErrorMessage("VAULTD main", "Failed to accept connection.  rc is %d.", e);
      failedToAccept();
      // A persistent failure (out of descriptors) must not spin.
      shutdownAwareSleep(psoOptions->lockSleep ? psoOptions->lockSleep : 100);
      continue;
    }
    usleep(1000);
    handOver(client, programPath);
  }
  // A startup that failed before the connection table was allocated also arrives here, and then
  // there may be no slots to walk.
  if (maxConnections() > 0) TerminateAllConnections();
  ShutdownServer();
}
