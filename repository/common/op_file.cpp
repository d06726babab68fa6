// The connection's repository file: open, close, flush and create.
// Every path is confined to the served directory first (confine.h); the
// connection keeps the confined form privately so that a flush reopens
// exactly the file that was opened.
#include <unistd.h>

#include <cstring>
#include <string>

#include "vault/confine.h"
#include "vault/handlers.h"
#include "vault/locks.h"
#include "vault/logging.h"
#include "vault/options.h"
#include "vault/oslayer.h"
#include "vault/results.h"
#include "vault/shared.h"

namespace vault {
namespace {

std::string openRelative;  // confined path of the open repository

const char* pathParam(const Request& rq, unsigned skip) {
  return rq.paramlen > skip ? reinterpret_cast<const char*>(rq.params + skip) : "";
}

void countHeldLocksReleased(ConnectionEntry* e) {
  for (uint32_t n = loadShared(e->currentLocks); n > 0; --n) UpdateStatistic(e, stLockReleased);
  storeShared(e->currentLocks, 0);
}

// Steps of a close; also used by an open that replaces the current file.
int32_t closeRepository(ConnectionEntry* e) {
  int32_t rc = basicClose(e);
  if (rc != 0) return rc;
  int32_t old = e->fileHandle;
  UpdateStatistic(e, stClosed);
  countHeldLocksReleased(e);
  clearAllLocks(e);
  logInfoMessage("operationClose", "Close file handle=[%d], %s[%s]", int(old), "PID", e->pidText);
  e->fileHandle = -1;
  e->fileFlag = 0;
  e->repositoryPath[0] = 0;
  openRelative.clear();
  return 0;
}

}  // namespace

int32_t operationOpen(Request& rq) {
  if (rq.paramlen < 4) return kBadParamLength;
  ConnectionEntry* e = rq.entry;
  uint32_t mode = wireWord(rq.params);
  const char* path = pathParam(rq, 4);
  char safe[600];
  logInfoMessage("operationOpen", "PARAMETERS pathname=[%s] mode=[%d] %s[%s]", logSafe(path, safe, sizeof safe),
                 int(mode), "PID", e->pidText);
  std::string relative;
  int32_t rc = confinePath(path, &relative);
  if (rc == 0) rc = checkFileSystemForPath(servedRoot());
  if (rc != 0) {
    UpdateStatistic(e, stOpenFailed);
    return rc;
  }
  if (e->fileHandle != -1) closeRepository(e);
  snprintf(e->repositoryPath, kMaxRepositoryPath + 1, "%s", path);
  e->openMode = mode;
  rc = basicOPEN(e, relative.c_str());
  if (rc < 0) {
    logErrorMessage("operationOpen", "Failed open pathname=[%s]", safe);
    e->repositoryPath[0] = 0;
    e->fileHandle = -1;
    return rc;
  }
  openRelative = relative;
  UpdateStatistic(e, stOpened);
  return 0;
}

int32_t operationClose(Request& rq) { return closeRepository(rq.entry); }

int32_t operationFlush(Request& rq) {
  ConnectionEntry* e = rq.entry;
  if (e->fileHandle == -1) return kInvalidHandle;
  // Closing alone does not write through on Linux.
  fsync(e->fileHandle);
  int32_t rc = basicClose(e);
  if (rc != 0) return rc;
  countHeldLocksReleased(e);
  clearAllLocks(e);
  e->fileHandle = -1;
  rc = basicOPEN(e, openRelative.c_str());
  if (rc < 0) {
    char safe[600];
    logErrorMessage("operationFlush", "Failed to open pathname=[%s]", logSafe(e->repositoryPath, safe, sizeof safe));
    e->fileHandle = -1;
    e->fileFlag = 0;
    return rc;
  }
  e->fileFlag = 1;
  logDebugMessage("operationFlush", "Open file handle=[%d]", int(e->fileHandle));
  return 0;
}

int32_t operationCreate(Request& rq) {
  if (rq.paramlen < 4) return kBadParamLength;
  const char* path = pathParam(rq, 4);
  char safe[600];
  logInfoMessage("operationCreate", "PARAMETERS pathname=[%s] %s[%s]", logSafe(path, safe, sizeof safe), "PID",
                 rq.entry->pidText);
  std::string relative;
  int32_t rc = confinePath(path, &relative);
  if (rc == 0) rc = checkFileSystemForPath(servedRoot());
  if (rc != 0) return rc;
  int32_t fd = basicCreate(relative.c_str(), psoOptions->allowTruncation != 0);
  if (fd < 0) return fd;
  close(fd);
  return 0;
}

}  // namespace vault
