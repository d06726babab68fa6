// File-system requests beyond the connection's own repository: compare,
// delete, make directory, rename, stat, create resource and copy resource.
// Every client path is confined first (confine.h) and resolved against the
// connection's current directory; the root of the served tree and the
// password file can never be deleted, replaced, renamed or made a
// directory. Failures leave the connection usable.
#include <unistd.h>

#include <cstring>
#include <string>

#include "vault/confine.h"
#include "vault/fsys.h"
#include "vault/handlers.h"
#include "vault/logging.h"
#include "vault/oslayer.h"
#include "vault/results.h"
#include "vault/shared.h"

namespace vault {
namespace {

const char* pathParam(const Request& rq, unsigned skip) {
  return rq.paramlen > skip ? reinterpret_cast<const char*>(rq.params + skip) : "";
}
// The two paths of a two-path request (the dispatcher checked the lengths).
const char* firstPath(const Request& rq) { return reinterpret_cast<const char*>(rq.params + 8); }
const char* secondPath(const Request& rq) { return reinterpret_cast<const char*>(rq.params + 8 + wireWord(rq.params)); }

void logMessageLine(const char* function, const ConnectionEntry* e) {
  logInfoMessage(function, "MESSAGE %s[%s]", "PID", e->pidText);
}

void logPathLine(const char* function, const char* path, const ConnectionEntry* e) {
  char safe[600];
  logInfoMessage(function, "PARAMETERS pathname=[%s] %s[%s]", logSafe(path, safe, sizeof safe), "PID", e->pidText);
}

void logTwoPathLine(const char* function, const char* a, const char* b, const ConnectionEntry* e) {
  char sa[600], sb[600];
  logInfoMessage(function, "PARAMETERS pathname=[%s] newPathName = [%s] %s[%s]", logSafe(a, sa, sizeof sa),
                 logSafe(b, sb, sizeof sb), "PID", e->pidText);
}

// Confinement, then the remote-drive check of the path's host form.
int32_t confineAndCheck(const char* path, std::string* relative) {
  if (int32_t rc = confinePath(path, relative); rc != 0) return rc;
  return checkFileSystemForPath(hostPath(*relative).c_str());
}

// Makes every missing directory of a confined path; a file in the way is
// deleted. Directories made before a failure stay.
int32_t makeDirectories(const std::string& relative) {
  if (relative == ".") return 0;
  size_t from = 0;
  for (;;) {
    size_t cut = relative.find('/', from);
    std::string prefix = relative.substr(0, cut);
    if (isProtectedPath(prefix)) return kAccessDenied;
    // The entry itself decides here: a name holding '*' may exist on Linux.
    int32_t kind = basicStat(prefix, "");
    if (kind != statDirectory) {
      if (kind == statFile) basicDelete(prefix);
      if (int32_t rc = basicMakeDirectory(prefix); rc != 0) return rc;
    }
    if (cut == std::string::npos) return 0;
    from = cut + 1;
  }
}

// The make-directory request's steps on the directory part of `relative`,
// with that request's log lines; nothing when it is a directory already.
int32_t ensureParentDirectory(const std::string& relative, const ConnectionEntry* e) {
  std::string parent, leaf;
  splitParent(relative, &parent, &leaf);
  if (parent == "." || basicStat(parent, "") == statDirectory) return 0;
  logMessageLine("operationMakeDirectory", e);
  logPathLine("operationMakeDirectory", parent.c_str(), e);
  return makeDirectories(parent);
}

}  // namespace

int32_t operationFileCompare(Request& rq) {
  *rq.datalen = 4;
  putWireWord(rq.data, uint32_t(basicFileCompare(firstPath(rq), secondPath(rq))));
  return 0;
}

int32_t operationStat(Request& rq) {
  const char* path = pathParam(rq, 0);
  std::string relative;
  if (int32_t rc = confineAndCheck(path, &relative); rc != 0) return rc;
  return basicStat(relative, path);
}

int32_t operationDelete(Request& rq) {
  const char* path = pathParam(rq, 0);
  logMessageLine("operationDelete", rq.entry);
  logPathLine("operationDelete", path, rq.entry);
  std::string relative;
  if (int32_t rc = confineAndCheck(path, &relative); rc != 0) return rc;
  if (isProtectedPath(relative)) return kAccessDenied;
  int32_t rc = basicDelete(relative);
  return rc < 0 ? rc : 0;
}

int32_t operationMakeDirectory(Request& rq) {
  const char* path = pathParam(rq, 0);
  logMessageLine("operationMakeDirectory", rq.entry);
  logPathLine("operationMakeDirectory", path, rq.entry);
  if (!*path) return 0;
  std::string relative;
  if (int32_t rc = confineAndCheck(path, &relative); rc != 0) return rc;
  return makeDirectories(relative);
}

int32_t operationRename(Request& rq) {
  const char* from = firstPath(rq);
  const char* to = secondPath(rq);
  logMessageLine("operationRename", rq.entry);
  logTwoPathLine("operationRename", from, to, rq.entry);
  std::string a, b;
  if (int32_t rc = confineAndCheck(from, &a); rc != 0) return rc;
  if (int32_t rc = confineAndCheck(to, &b); rc != 0) return rc;
  if (isProtectedPath(a) || isProtectedPath(b)) return kAccessDenied;
  int32_t kind = basicStat(b, to);
  if (kind == statFile || kind == statDirectory) return kFileExists;
  int32_t rc = basicRename(a, b);
  return rc < 0 ? rc : 0;
}

int32_t operationCreateResource(Request& rq) {
  if (rq.paramlen < 4) return kBadParamLength;
  const char* path = pathParam(rq, 4);
  logPathLine("operationCreateResource", path, rq.entry);
  std::string relative;
  if (int32_t rc = confineAndCheck(path, &relative); rc != 0) return rc;
  if (isProtectedPath(relative)) return kAccessDenied;
  if (int32_t rc = ensureParentDirectory(relative, rq.entry); rc < 0) return rc;
  // A resource always replaces what was there, whatever the options say.
  int32_t fd = basicCreate(relative.c_str(), true);
  if (fd < 0) return fd;
  close(fd);
  return 0;
}

int32_t operationCopyResource(Request& rq) {
  const char* from = firstPath(rq);
  const char* to = secondPath(rq);
  logMessageLine("operationCopy", rq.entry);
  logTwoPathLine("operationCopy", from, to, rq.entry);
  std::string source, target;
  if (int32_t rc = confineAndCheck(from, &source); rc != 0) return rc;
  if (int32_t rc = confineAndCheck(to, &target); rc != 0) return rc;
  if (isProtectedPath(target)) return kAccessDenied;
  if (basicStat(source, from) != statFile) return kPathNotFound;
  // A target that is the source or a directory holding it would be
  // deleted with the source before the copy could read it.
  if (target == source || source.compare(0, target.size() + 1, target + "/") == 0) return kAccessDenied;
  if (basicStat(target, "") == statDirectory) basicDelete(target);
  if (int32_t rc = ensureParentDirectory(target, rq.entry); rc < 0) return rc;
  int32_t rc = basicCopy(source, target);
  return rc < 0 ? rc : 0;
}

}  // namespace vault
