// The directory search of a connection and the volume query. A search is
// started by a listing request and may span several replies: the open
// directory and the one entry that did not fit stay in this process (the
// connection's find buffer) until the listing is exhausted or fails. The
// directory is opened beneath the served root; entries are matched with
// fnmatch on the pattern's last component (case-sensitive, "*.*" matches
// every name); names starting with '.' other than "." and ".." are hidden
// and never listed. A link is described by what it leads to inside the
// tree; a link leading out (or nowhere) is shown as an empty file and never
// followed out.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/bytes.h"
#include "vault/confine.h"
#include "vault/fsys.h"
#include "vault/logging.h"
#include "vault/oserror.h"
#include "vault/results.h"
#include "vault/shared.h"

namespace vault {
namespace {

// The original platform's "no more files".
constexpr int32_t os2NoMoreFiles = 18;

struct Found {
  std::string name;
  bool directory = false;
  uint64_t size = 0;
};

struct Search {
  DIR* dir = nullptr;
  const ConnectionEntry* owner = nullptr;
  std::string directory;  // confined path of the listed directory
  std::string pattern;    // last component of the request's pattern
  Found pending;          // fetched, not yet written
};

Search search;
int64_t unitOverride = -1;

void endSearch(ConnectionEntry* entry) {
  if (search.dir) closedir(search.dir);
  search = Search();
  if (entry) {
    entry->findHandle = 0;
    entry->findBuffer = 0;
  }
}

void describe(const char* name, Found* f) {
  f->name = name;
  f->size = 0;
  f->directory = false;
  if (!strcmp(name, ".") || !strcmp(name, "..")) {
    f->directory = true;
    return;
  }
  struct stat st;
  if (fstatat(dirfd(search.dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (S_ISLNK(st.st_mode)) {
    std::string target = search.directory == "." ? name : search.directory + "/" + name;
    int fd = openBeneath(target, O_PATH, 0);
    bool ok = fd >= 0 && fstat(fd, &st) == 0;
    if (fd >= 0) close(fd);
    if (!ok) return;
  }
  f->directory = S_ISDIR(st.st_mode);
  f->size = S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
}

// Case-sensitive match of the pattern's last component. As on the original
// platform a trailing ".*" also matches names without an extension, so
// "*.*" matches every name.
bool matches(const std::string& pattern, const char* name) {
  if (fnmatch(pattern.c_str(), name, 0) == 0) return true;
  size_t n = pattern.size();
  return n >= 2 && pattern.compare(n - 2, 2, ".*") == 0 && !strchr(name, '.') &&
         fnmatch(pattern.substr(0, n - 2).c_str(), name, 0) == 0;
}

// 1 found, 0 no more entries, negative errno on failure.
int fetch(Found* f) {
  for (;;) {
    errno = 0;
    dirent* e = readdir(search.dir);
    if (!e) return errno ? -errno : 0;
    const char* n = e->d_name;
    bool hidden = n[0] == '.' && strcmp(n, ".") != 0 && strcmp(n, "..") != 0;
    if (hidden || !matches(search.pattern, n)) continue;
    describe(n, f);
    return 1;
  }
}

uint32_t put(uint8_t* out, uint32_t at, const Found& f, bool detailed) {
  uint16_t word = uint16_t(f.name.size()) | (f.directory ? 0x8000 : 0);
  kov::writeLe16(out + at, word);
  memcpy(out + at + 2, f.name.data(), f.name.size());
  at += 2 + uint32_t(f.name.size());
  if (detailed && !f.directory) {
    uint64_t kb = f.size / 1024;
    kov::writeLe32(out + at, kb > UINT32_MAX ? UINT32_MAX : uint32_t(kb));
    at += 4;
  }
  return at;
}

int32_t startSearch(ConnectionEntry* entry, const char* pattern) {
  long sep = getLastPathSeparator(pattern);
  std::string dirText = sep < 0 ? "" : std::string(pattern, size_t(sep == 0 ? 1 : sep));
  const char* name = sep < 0 ? pattern : pattern + sep + 1;
  if (!*name) return kFileNotFound;
  std::string relative = ".";
  if (!dirText.empty()) {
    if (int32_t rc = confinePath(dirText.c_str(), &relative); rc != 0) return rc;
  } else if (int32_t rc = confinePath(".", &relative); rc != 0) {
    return rc;
  }
  int err = 0;
  int fd = openBeneath(relative, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) err = -fd;
  else if (!(search.dir = fdopendir(fd))) {
    err = errno;
    close(fd);
  }
  if (err) {
    OS2_errno = (err == ENOENT || err == ENOTDIR) ? int32_t(os2PathNotFound) : os2ErrorFromErrno(err);
    logDebugMessage("basicGetDirList", "DosFindFirst error in GetDirList, rc = %d.\n", int(OS2_errno));
    endSearch(entry);
    return OSMappedError();
  }
  search.directory = relative;
  search.pattern = name;
  int got = fetch(&search.pending);
  if (got <= 0) {
    OS2_errno = got == 0 ? os2NoMoreFiles : os2ErrorFromErrno(-got);
    logDebugMessage("basicGetDirList", "DosFindFirst error in GetDirList, rc = %d.\n", int(OS2_errno));
    endSearch(entry);
    return OSMappedError();
  }
  entry->findHandle = 1;
  search.owner = entry;
  return 0;
}

}  // namespace

void setVolumeUnitOverride(int64_t unitSize) { unitOverride = unitSize; }

void basicFindClose(ConnectionEntry* entry) { endSearch(entry); }

int32_t basicGetDirList(ConnectionEntry* entry, const char* pattern, uint8_t* out, uint32_t space, bool detailed) {
  // A search left by another connection served in this process is over.
  if (search.dir && search.owner != entry) endSearch(nullptr);
  if (!search.dir) {
    if (int32_t rc = startSearch(entry, pattern); rc != 0) return rc;
  }
  // The first entry always fits: a name is at most 255 bytes.
  uint32_t at = put(out, 0, search.pending, detailed);
  for (;;) {
    Found next;
    int got = fetch(&next);
    if (got == 0) {
      kov::writeLe16(out + at, 0x0000);
      endSearch(entry);
      return int32_t(at + 2);
    }
    if (got < 0) {
      OS2_errno = os2ErrorFromErrno(-got);
      logDebugMessage("basicGetDirList", "DosFindNext, error, rc = %d.\n", int(OS2_errno));
      endSearch(entry);
      return OSMappedError();
    }
    // Room for the entry, its size and an end mark, with the reply's
    // leading word counted as the original did.
    if (4 + at + next.name.size() + 8 >= space + 4) {
      search.pending = next;
      kov::writeLe16(out + at, 0xFFFF);
      return int32_t(at + 2);
    }
    at = put(out, at, next, detailed);
  }
}

int basicGetVolumeSpaceBeneath(const std::string& relative, uint64_t* units, uint32_t* unitSize) {
  // A path that does not exist yet is on the volume of its nearest parent.
  std::string at = relative;
  int fd = openBeneath(at, O_PATH, 0);
  while (fd < 0 && at != ".") {
    size_t cut = at.find_last_of('/');
    at = cut == std::string::npos ? "." : at.substr(0, cut);
    fd = openBeneath(at, O_PATH, 0);
  }
  struct statvfs st;
  if (fd < 0 || fstatvfs(fd, &st) != 0) {
    int e = fd < 0 ? -fd : errno;
    if (fd >= 0) close(fd);
    logErrorMessage("basicGetVolumeFreeSpace", "Failed to query available volume space, rc = %lu.",
                    (unsigned long)os2ErrorFromErrno(e));
    return -1;
  }
  close(fd);
  uint64_t u = st.f_bavail;
  uint64_t size = unitOverride >= 0 ? uint64_t(unitOverride) : uint64_t(st.f_frsize);
  // Both answers are 32-bit words: larger units keep the product right on
  // volumes with more than 2^32 free units.
  while (u > UINT32_MAX && size <= UINT32_MAX / 2 && size != 0) {
    u /= 2;
    size *= 2;
  }
  *units = u > UINT32_MAX ? UINT32_MAX : u;
  *unitSize = size > UINT32_MAX ? UINT32_MAX : uint32_t(size);
  return 0;
}

}  // namespace vault
