// File-system routines of the OS layer for the file-system requests: stat,
// regular-file check, full-path compare, copy, rename, make directory and
// recursive delete. Paths are confined relative paths (confine.h). Each
// routine opens the parent directory beneath the served root (openat2 with
// RESOLVE_BENEATH) and works on the last component with the *at calls, so
// neither a ".." nor a symbolic link on the way can lead out of the tree;
// the recursive delete walks by descriptor, never follows a link and
// removes a link itself rather than what it points to. A file that a
// connection has open as its repository is not deleted (sharing violation).

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vault/confine.h"
#include "vault/fsys.h"
#include "vault/logging.h"
#include "vault/oserror.h"
#include "vault/results.h"

namespace vault {
namespace {

// Deepest directory nesting a recursive delete walks (one descriptor per
// level); deeper trees are refused as a name out of range.
constexpr int kMaxDeleteDepth = 128;
// Longest full path the compare request expands to.
constexpr size_t kMaxFullPath = 260;

int openParent(const std::string& relative, std::string* leaf) {
  std::string parent;
  splitParent(relative, &parent, leaf);
  return openBeneath(parent, O_PATH | O_DIRECTORY, 0);
}

// A parent that cannot be reached: a missing or non-directory component is
// "not found"; a link leading out of the tree is "access denied".
int32_t parentError(int negErrno) {
  if (negErrno == -ENOENT || negErrno == -ENOTDIR) return kFileNotFound;
  return mapErrno(-negErrno);
}

struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// True when a connection has the file open as its repository (its share
// lock is held). Deleting it would lose every later write of that
// connection, which goes to a file no longer in the tree.
bool inUse(int dirFd, const char* name) {
  int fd = openat(dirFd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool busy = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return busy;
}

int32_t deleteAt(int dirFd, const char* name, int depth) {
  struct stat st;
  if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? kFileNotFound : mapErrno(errno);
  if (!S_ISDIR(st.st_mode)) {
    if (S_ISREG(st.st_mode) && inUse(dirFd, name)) {
      OS2_errno = os2SharingViolation;
      return OSMappedError();
    }
    if (unlinkat(dirFd, name, 0) != 0) return mapErrno(errno);
    return 0;
  }
  if (depth >= kMaxDeleteDepth) {
    OS2_errno = os2FilenameExceedRange;
    return OSMappedError();
  }
  int d = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (d < 0) return mapErrno(errno);
  DIR* dir = fdopendir(d);
  if (!dir) {
    int e = errno;
    close(d);
    return mapErrno(e);
  }
  // The names are gathered first: removing entries while reading the
  // directory may make readdir skip some.
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;  // ".", ".." and hidden entries are not found
    names.emplace_back(e->d_name);
  }
  int32_t rc = errno != 0 ? mapErrno(errno) : 0;
  for (size_t i = 0; rc == 0 && i < names.size(); ++i) rc = deleteAt(dirfd(dir), names[i].c_str(), depth + 1);
  closedir(dir);
  if (rc != 0) return rc;
  // A directory still holding hidden entries cannot be removed (-5).
  if (unlinkat(dirFd, name, AT_REMOVEDIR) != 0) return mapErrno(errno);
  return 0;
}

int32_t copyBytes(int from, int to) {
  bool plain = false;
  for (;;) {
    ssize_t n;
    if (!plain) {
      n = copy_file_range(from, nullptr, to, nullptr, 1 << 20, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        plain = true;
        continue;
      }
    } else {
      char buffer[65536];
      n = read(from, buffer, sizeof buffer);
      for (ssize_t done = 0; n > 0 && done < n;) {
        ssize_t w = write(to, buffer + done, size_t(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return w == 0 ? int32_t(kDiskFull) : mapErrno(errno);
        done += w;
      }
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return mapErrno(errno);
    if (n == 0) return 0;
  }
}

}  // namespace

bool isProtectedPath(const std::string& relative) { return relative == "." || relative == "passwd.dat"; }

std::string hostPath(const std::string& relative) {
  std::string root = servedRoot();
  if (relative == ".") return root;
  return root == "/" ? "/" + relative : root + "/" + relative;
}

void splitParent(const std::string& relative, std::string* parent, std::string* leaf) {
  size_t cut = relative.find_last_of('/');
  if (cut == std::string::npos) {
    *parent = ".";
    *leaf = relative;
  } else {
    *parent = relative.substr(0, cut);
    *leaf = relative.substr(cut + 1);
  }
}

int32_t basicStat(const std::string& relative, const char* clientText) {
  char safe[600];
  logDebugMessage("basicStat", "stat( %s )", logSafe(*clientText ? clientText : relative.c_str(), safe, sizeof safe));
  if (hasWildcard(clientText)) return statNone;
  Fd fd(openBeneath(relative, O_PATH, 0));
  struct stat st;
  if (fd.fd < 0 || fstat(fd.fd, &st) != 0) return statNone;
  return S_ISDIR(st.st_mode) ? statDirectory : statFile;
}

int32_t basicCheckRegFile(const std::string& relative, const char* clientText) {
  if (hasWildcard(clientText)) return -1;
  Fd fd(openBeneath(relative, O_PATH, 0));
  struct stat st;
  if (fd.fd < 0 || fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return 0;
}

int32_t basicFileCompare(const char* path1, const char* path2) {
  std::string full[2];
  const char* paths[2] = {path1, path2};
  for (int i = 0; i < 2; ++i) {
    std::string relative;
    int32_t rc = confinePath(paths[i], &relative);
    if (rc != 0) return rc;
    full[i] = hostPath(relative);
    if (full[i].size() > kMaxFullPath) {
      logDebugMessage("basicFileCompare", "_fullpath error, rc = %d.\n", ERANGE);
      OS2_errno = os2FilenameExceedRange;
      return OSMappedError();
    }
  }
  return full[0] == full[1] ? 1 : 0;
}

int32_t basicCopy(const std::string& source, const std::string& target) {
  Fd from(openBeneath(source, O_RDONLY | O_NONBLOCK, 0));
  if (from.fd < 0) return mapErrno(-from.fd, ErrnoContext::Open);
  struct stat s;
  if (fstat(from.fd, &s) != 0 || !S_ISREG(s.st_mode)) return kPathNotFound;
  Fd to(openBeneath(target, O_WRONLY | O_CREAT | O_NONBLOCK, 0644));
  if (to.fd == -ENXIO) return mapErrno(EACCES);  // a FIFO nobody reads
  if (to.fd < 0) return mapErrno(-to.fd, ErrnoContext::Create);
  struct stat t;
  if (fstat(to.fd, &t) != 0 || !S_ISREG(t.st_mode)) return mapErrno(EACCES);
  // Copying a file onto itself (under any name) would empty it first.
  if (t.st_dev == s.st_dev && t.st_ino == s.st_ino) return mapErrno(EACCES);
  // A repository that a connection has open is not replaced under it.
  if (flock(to.fd, LOCK_EX | LOCK_NB) != 0) {
    OS2_errno = os2SharingViolation;
    return OSMappedError();
  }
  if (ftruncate(to.fd, 0) != 0) return mapErrno(errno);
  fcntl(from.fd, F_SETFL, fcntl(from.fd, F_GETFL) & ~O_NONBLOCK);
  fcntl(to.fd, F_SETFL, fcntl(to.fd, F_GETFL) & ~O_NONBLOCK);
  return copyBytes(from.fd, to.fd);
}

int32_t basicRename(const std::string& from, const std::string& to) {
  std::string leafFrom, leafTo;
  Fd a(openParent(from, &leafFrom));
  if (a.fd < 0) return parentError(a.fd);
  Fd b(openParent(to, &leafTo));
  if (b.fd < 0) return parentError(b.fd);
  // No replacing: a target that appeared since the stat check still wins.
  int rc = renameat2(a.fd, leafFrom.c_str(), b.fd, leafTo.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && errno == EINVAL) {
    struct stat st;
    if (fstatat(b.fd, leafTo.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return kFileExists;
    rc = renameat(a.fd, leafFrom.c_str(), b.fd, leafTo.c_str());
  }
  if (rc != 0) return mapErrno(errno);
  return 0;
}

int32_t basicMakeDirectory(const std::string& relative) {
  char safe[600];
  logDebugMessage("basicMakeDirectory", "%s", logSafe(relative.c_str(), safe, sizeof safe));
  std::string leaf;
  Fd parent(openParent(relative, &leaf));
  if (parent.fd < 0) return parentError(parent.fd);
  if (mkdirat(parent.fd, leaf.c_str(), 0755) != 0) return mapErrno(errno);
  return 0;
}

int32_t basicDelete(const std::string& relative) {
  char safe[600];
  logDebugMessage("basicDelete", "%s", logSafe(relative.c_str(), safe, sizeof safe));
  if (isProtectedPath(relative)) return kAccessDenied;
  std::string leaf;
  Fd parent(openParent(relative, &leaf));
  if (parent.fd < 0) return parentError(parent.fd);
  return deleteAt(parent.fd, leaf.c_str(), 0);
}

}  // namespace vault
