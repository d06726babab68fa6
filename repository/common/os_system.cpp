// System information, the working directory, file-system checks and the
// disk-space watcher. There are no drive letters on Linux: a remote drive is
// a directory on a network file system (statfs type), and free space is
// that of the file system holding the working directory.
#include <langinfo.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "vault/logging.h"
#include "vault/oserror.h"
#include "vault/options.h"
#include "vault/oslayer.h"
#include "vault/results.h"
#include "vault/shared.h"

namespace vault {
namespace {

// Answers questions about the host (kernel release, code page, current directory, file-system
// type, free space) and warns when disk space runs low. SetupWorkingDirectory replaces the
// configured directory in psoOptions with the absolute path from getcwd; SetClientThreadContext
// and the disk watcher read it there, so it belongs before them. The watcher is one background
// thread, started by InitializeFreeDiskThresholdChecking and collected by joinDiskThread once the
// stop flag is set.
long fsTypeOverride = 0;
std::thread diskThread;

bool isRemoteType(long t) {
  // Where long has 32 bits, ids such as 0xFF534D42 arrive as negative numbers; the unsigned cast
  // lets them match the constants.
  switch (static_cast<unsigned long>(t)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFE534D42:  // SMB2
    case 0xFF534D42:  // CIFS
    case 0x00C36400:  // CEPH
    case 0x01021997:  // 9P
    case 0x5346414F:  // AFS
    case 0x73757245:  // CODA
    case 0x65735546:  // FUSE
      return true;
    default:
      return false;
  }
}

}  // namespace

void getHostOSInfo(char* text, size_t size) {
  struct utsname u;
  int major = 0, minor = 0;
  // Both numbers must parse; a release of "5.15.0-91" gives 5 and 15, and the rest is ignored.
  if (uname(&u) != 0 || sscanf(u.release, "%d.%d", &major, &minor) != 2) {
    snprintf(text, size, "Operating system: Unknown");
    return;
  }
  snprintf(text, size, "Operating system: Linux %d.%d", major, minor);
}

void getCodePageInfo(char* text, size_t size) {
  const char* cs = nl_langinfo(CODESET);
  long cp = 0;
  if (cs) {
    if (strcmp(cs, "UTF-8") == 0) cp = 1208;
    else if (strcmp(cs, "ISO-8859-1") == 0) cp = 819;
    else if (strcmp(cs, "ANSI_X3.4-1968") == 0) cp = 367;
  }
  if (cp == 0) snprintf(text, size, "Code page: Unknown");
  else snprintf(text, size, "Code page: %lu%s", cp, MB_CUR_MAX > 1 ? " (MBCS)" : "");
}

int IsWarp45() { return 0; }

// Open-file-description locks need Linux 3.15.
int VerifyOSVersion() {
  if (psd && psd->skipOsCheck) return 0;
  struct utsname u;
  int major = 0, minor = 0;
  if (uname(&u) != 0 || sscanf(u.release, "%d.%d", &major, &minor) != 2) {
    logErrorMessage("VerifyOSVersion", "Failed to query operating system version");
    return -1;
  }
  // The major number decides first, so 4.0 passes although its minor is below 15, while 3.14
  // fails.
  return (major > 3 || (major == 3 && minor >= 15)) ? 0 : -1;
}

int basicChdir(const char* path) {
  if (chdir(path) != 0) return mapErrno(errno);
  return 0;
}

int SetClientThreadContext() {
  if (basicChdir(psoOptions->workingDirectory) != 0) {
    logErrorMessage("SetClientThreadContext", "Failed to change to working directory %s",
                    psoOptions->workingDirectory);
    return -1;
  }
  return 0;
}

int SetupWorkingDirectory() {
  ServerOptions* o = psoOptions;
  // An empty setting keeps the directory the process was started in.
  if (o->workingDirectory[0] && basicChdir(o->workingDirectory) != 0) return -1;
  return basicGetCwd(o->workingDirectory, sizeof o->workingDirectory) < 0 ? -1 : 0;
}

int basicGetCwd(char* buffer, size_t size) {
  // The limit of 256 includes the terminating NUL, so a path of more than 255 characters fails
  // even in a larger buffer.
  if (!getcwd(buffer, size > 256 ? 256 : size)) {
    // Saved at once, because printf may change errno.
    int e = errno;
    if (e == ENOENT) return kPathNotFound;
    if (e == EACCES) return kAccessDenied;
    printf("Unexpected OS2 error, errno = %d.", e);
    return -os2ErrorFromErrno(e);
  }
  return 0;
}

void setFileSystemTypeOverride(long type) { fsTypeOverride = type; }

int checkFileSystemForPath(const char* path) {
  // A nonzero override replaces the statfs query altogether, so the path then matters only for the
  // error message.
  long type = fsTypeOverride;
  if (type == 0) {
    struct statfs st;
    std::string p = path && path[0] ? path : ".";
    // The nearest existing directory decides (the file may not exist yet).
    while (statfs(p.c_str(), &st) != 0) {
      size_t cut = p.find_last_of('/');
      if (cut == std::string::npos || p.size() <= 1) {
        logErrorMessage("checkFileSystemForPath", "Error querying disk type, error = %d", errno);
        return os2ErrorFromErrno(errno);
      }
      // "/srv/a/new.dat" is retried as "/srv/a", "/srv" and then "/"; a cut at 0 keeps the slash,
      // and the size test above ends the loop if "/" fails too.
      p.resize(cut == 0 ? 1 : cut);
    }
    type = long(st.f_type);
  }
  if (isRemoteType(type) && !(psd && psd->remoteDrivesAllowed)) {
    char safe[512];
    logErrorMessage("checkFileSystemForPath", "Unsupported remote drive, failed to create or open repository %s",
                    logSafe(path ? path : "", safe, sizeof safe));
    return kRemoteDrive;
  }
  return 0;
}

int basicGetVolumeFreeSpace(const char* path, uint64_t* units, uint32_t* unitSize) {
  struct statvfs st;
  // On failure both outputs stay untouched. On success the count is in f_frsize units and leaves
  // out blocks reserved for privileged users.
  if (statvfs(path && path[0] ? path : ".", &st) != 0) {
    logErrorMessage("basicGetVolumeFreeSpace", "Failed to query available volume space, rc = %lu.",
                    (unsigned long)os2ErrorFromErrno(errno));
    return -1;
  }
  *units = st.f_bavail;
  *unitSize = uint32_t(st.f_frsize);
  return 0;
}

void checkFreeSpaceOnce(uint32_t threshold) {
  uint64_t units = 0;
  uint32_t unitSize = 0;
  if (basicGetVolumeFreeSpace(psoOptions->workingDirectory, &units, &unitSize) != 0) return;
  // The 64-bit product is formed before the division: 1000 units of 4096 bytes give 4000 kB.
  uint64_t kb = units * unitSize / 1024;
  if (kb < threshold)
    logWarningMessage("CheckFreeSpaceThreshold", "Free space in the working directory is %u kBytes.",
                      unsigned(kb > UINT32_MAX ? UINT32_MAX : kb));
}

int InitializeFreeDiskThresholdChecking(uint32_t threshold) {
  try {
    // The threshold is captured by value because the thread outlives this call. Assigning to a
    // thread that is still joinable would terminate the process, so a second start needs a join
    // first.
    diskThread = std::thread([threshold] {
      unsigned passes = 0;
      while (!shuttingDown()) {
        shutdownAwareSleep(2000);
        if (shuttingDown()) break;
        // 151 sleeps of 2 seconds put about 302 seconds between checks, and the first one also
        // comes only after that time.
        if (++passes == 151) {
          passes = 0;
          checkFreeSpaceOnce(threshold);
        }
      }
    });
  } catch (...) {
    logErrorMessage("InitializeFreeDiskThresholdChecking",
                    "Failed to start thread for free disk space checking. rc is %lu.", (unsigned long)EAGAIN);
    return -1;
  }
  return 0;
}

void joinDiskThread() {
  // Blocks until the loop sees the stop flag, so set that first. A thread that was never started
  // or is already joined is skipped.
  if (diskThread.joinable()) diskThread.join();
}

}  // namespace vault
