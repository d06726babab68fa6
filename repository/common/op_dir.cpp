// Directory requests: listings (plain and with sizes), the current
// directory (read and change), the volume's free space, the path
// separators, and the find requests that only log. The current directory
// is the connection's own (one process per connection), kept relative to
// the served root; it is reported as the absolute host path, which the
// server accepts back in later requests.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "vault/confine.h"
#include "vault/fsys.h"
#include "vault/handlers.h"
#include "vault/logging.h"
#include "vault/protocol.h"
#include "vault/results.h"
#include "vault/shared.h"

namespace vault {
namespace {

// Longest current directory a reply reports.
constexpr size_t kMaxCwdText = 255;

const char* pathParam(const Request& rq) {
  return rq.paramlen > 0 ? reinterpret_cast<const char*>(rq.params) : "";
}

void logMessageLine(const char* function, const ConnectionEntry* e) {
  logInfoMessage(function, "MESSAGE %s[%s]", "PID", e->pidText);
}

// Changes the current directory to a client path. -228 is final (bad name,
// drive letter, a directory too long to report); -2 and -5 let the caller
// try the path as a file or a pattern.
int32_t changeDirectory(const char* path) {
  std::string relative;
  if (int32_t rc = confinePath(path, &relative); rc != 0) return rc;
  if (hostPath(relative).size() > kMaxCwdText) return kFileNotFound;
  int fd = openBeneath(relative, O_PATH | O_DIRECTORY, 0);
  if (fd < 0) return fd == -EACCES || fd == -EXDEV ? kAccessDenied : kPathNotFound;
  close(fd);
  setConfinedCwd(relative);
  return 0;
}

uint32_t putText(uint8_t* data, uint32_t at, const std::string& text) {
  memcpy(data + at, text.c_str(), text.size() + 1);
  return at + uint32_t(text.size()) + 1;
}

int32_t listing(Request& rq, const char* function, bool detailed) {
  const char* pattern = pathParam(rq);
  char safe[600];
  logInfoMessage(function, "MESSAGE %s[%s] path is %s", "PID", rq.entry->pidText, logSafe(pattern, safe, sizeof safe));
  int32_t n = basicGetDirList(rq.entry, pattern, rq.data + 4, kDataArea - 4, detailed);
  putWireWord(rq.data, uint32_t(n));
  *rq.datalen = n >= 0 ? 4 + uint32_t(n) : 4;
  return 0;
}

}  // namespace

int32_t operationGetCWD(Request& rq) {
  logMessageLine("operationGetCWD", rq.entry);
  std::string text = hostPath(confinedCwd());
  if (text.size() > kMaxCwdText) {
    *rq.datalen = 0;
    return 0;
  }
  uint32_t n = putText(rq.data, 4, text);
  putWireWord(rq.data, n);
  *rq.datalen = n;
  return 0;
}

int32_t operationSetCWD(Request& rq) {
  const char* path = pathParam(rq);
  logMessageLine("operationSetCWD", rq.entry);
  const std::string saved = confinedCwd();
  int32_t rc = changeDirectory(path);
  if (rc == 0) {
    putWireWord(rq.data, 0);
    *rq.datalen = putText(rq.data, 4, hostPath(confinedCwd()));
    return 0;
  }
  if (rc == kFileNotFound) return kFileNotFound;
  long sep = getLastPathSeparator(path);
  const char* name = path;
  if (sep >= 0) {
    std::string directory(path, size_t(sep) + 1);
    if (changeDirectory(directory.c_str()) != 0) return kFileNotFound;
    name = path + sep + 1;
  }
  std::string cwdText = hostPath(confinedCwd());
  std::string relative;
  bool confined = confinePath(name, &relative) == 0;
  if (confined && basicCheckRegFile(relative, name) == 0) {
    char full[600];
    snprintf(full, sizeof full, "%s", cwdText.c_str());
    appendPaths(full, sizeof full, name);
    putWireWord(rq.data, 1);
    *rq.datalen = putText(rq.data, 4, full);
    return 0;
  }
  if (hasWildcard(path)) {
    putWireWord(rq.data, 2);
    *rq.datalen = putText(rq.data, putText(rq.data, 4, cwdText), name);
    return 0;
  }
  setConfinedCwd(saved);
  return kFileNotFound;
}

int32_t operationGetDirList(Request& rq) { return listing(rq, "operationGetDirList", false); }
int32_t operationGetDetailedDirList(Request& rq) { return listing(rq, "operationDetailedDirList", true); }

int32_t operationGetVolumeSpace(Request& rq) {
  const char* path = pathParam(rq);
  char safe[600];
  logMessageLine("operationGetVolumeSpace", rq.entry);
  logInfoMessage("operationGetVolumeSpace", "Pathname is [%s]", logSafe(path, safe, sizeof safe));
  *rq.datalen = 0;
  // The drive of a path is all that counts: an empty path or a drive
  // names the served tree's volume.
  std::string relative = ".";
  bool drive = path[0] && path[1] == ':';
  if (path[0] && !drive && confinePath(path, &relative) != 0) return kFailed;
  uint64_t units = 0;
  uint32_t unitSize = 0;
  if (basicGetVolumeSpaceBeneath(relative, &units, &unitSize) != 0) return kFailed;
  if (unitSize == 0) {
    unitSize = 512;
    logWarningMessage("operationGetVolumeSpace", "Bytes per block is 0.  Using %lu.", 512ul);
  }
  uint64_t kb = units * unitSize / 1024;  // both fit 32 bits: no overflow in 64
  logDebugMessage("operationGetVolumeSpace", "Block size = [%u] bytes", unitSize);
  logInfoMessage("operationGetVolumeSpace", "Free space = [%u] kilobytes", unsigned(kb > UINT32_MAX ? UINT32_MAX : kb));
  putWireWord(rq.data, uint32_t(units));
  putWireWord(rq.data + 4, unitSize);
  *rq.datalen = 8;
  return 0;
}

int32_t operationFileSystemInfo(Request& rq) {
  logMessageLine("operationFileSystemInfo", rq.entry);
  static const uint8_t reply[7] = {0, 0, 0, 0, '\\', '/', 0};
  memcpy(rq.data, reply, sizeof reply);
  *rq.datalen = sizeof reply;
  return 0;
}

int32_t operationFindFirst(Request& rq) {
  logMessageLine("operationFindFirst", rq.entry);
  return 0;
}

int32_t operationFindNext(Request& rq) {
  logMessageLine("operationFindNext", rq.entry);
  return 0;
}

}  // namespace vault
