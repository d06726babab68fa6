// Confinement of client paths to the served directory (see confine.h).
// The lexical pass refuses what can be seen in the text; openat2 with
// RESOLVE_BENEATH refuses what symbolic links would do; a final identity
// check refuses the password file under any other name (hard or symbolic
// link inside the tree).
#include "vault/confine.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "vault/oslayer.h"
#include "vault/results.h"

namespace vault {
namespace {

std::string rootPath;
std::string passwordPath;
int rootFd = -1;
std::string cwdRelative = ".";

bool isPasswordFile(int fd) {
  struct stat a, b;
  if (stat(passwordPath.c_str(), &b) != 0) return false;
  return fstat(fd, &a) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

int setServedRoot(const char* root) {
  closeServedRoot();
  int fd = open(root, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  rootFd = fd;
  rootPath = root;
  cwdRelative = ".";
  while (rootPath.size() > 1 && rootPath.back() == '/') rootPath.pop_back();
  passwordPath = rootPath + (rootPath == "/" ? "" : "/") + "passwd.dat";
  return 0;
}

void closeServedRoot() {
  if (rootFd >= 0) close(rootFd);
  rootFd = -1;
}

const char* servedRoot() { return rootPath.c_str(); }
int servedRootFd() { return rootFd; }
const char* passwordFilePath() { return passwordPath.c_str(); }
const std::string& confinedCwd() { return cwdRelative; }
void setConfinedCwd(const std::string& relative) { cwdRelative = relative.empty() ? "." : relative; }

int confinePath(const char* clientPath, std::string* relative) {
  size_t n = strlen(clientPath);
  if (n == 0 || n > kMaxRepositoryPath) return kFileNotFound;
  // Control characters name no file the original platform could hold, and
  // kept out of paths they cannot forge log lines either.
  for (size_t i = 0; i < n; ++i)
    if (static_cast<unsigned char>(clientPath[i]) < 0x20 || clientPath[i] == 0x7f) return kFileNotFound;
  std::string p(clientPath, n);
  for (char& c : p) if (c == '\\') c = '/';
  // A drive letter names nothing on this host: the original's invalid drive.
  if (p.size() >= 2 && p[1] == ':') return kFileNotFound;
  std::string rest;
  if (p[0] == '/') {
    // An absolute path is served only when it lies under the root, so that
    // paths the server reported back (its working directory) still work.
    const std::string& r = rootPath;
    if (r == "/") rest = p.substr(1);
    else if (p.compare(0, r.size(), r) == 0 && (p.size() == r.size() || p[r.size()] == '/'))
      rest = p.substr(r.size());
    else return kAccessDenied;
  } else {
    rest = cwdRelative == "." ? p : cwdRelative + "/" + p;
  }
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= rest.size()) {
    size_t j = rest.find('/', i);
    if (j == std::string::npos) j = rest.size();
    std::string part = rest.substr(i, j - i);
    if (part == "..") {
      if (parts.empty()) return kAccessDenied;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  if (out.empty()) out.push_back('.');
  if (out == "passwd.dat") return kAccessDenied;
  *relative = out;
  return 0;
}

int openBeneath(const std::string& relative, int flags, int mode) {
  if (rootFd < 0) return -EBADF;
  struct open_how how;
  memset(&how, 0, sizeof how);
  how.flags = uint64_t(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) ? uint64_t(mode) : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  int fd = int(syscall(SYS_openat2, rootFd, relative.c_str(), &how, sizeof how));
  if (fd < 0) return errno == EXDEV ? -EACCES : -errno;
  if (isPasswordFile(fd)) {
    close(fd);
    return -EACCES;
  }
  return fd;
}

}  // namespace vault
