// Named mutex (flock on a lock file), named events (POSIX semaphores) and
// named shared memory (shm_open).
#include <fcntl.h>
#include <semaphore.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "os.h"

namespace kov::os {

std::string mutexFilePath(std::string_view os2Name) {
  std::string n = posixName(os2Name);  // "/X.Y"
  // substr(1) drops the leading slash, so with neither runtime variable set "\SEM32\X\Y" gives
  // "/tmp/kov-X.Y.lock".
  return runtimeDirectory() + "/kov-" + n.substr(1) + ".lock";
}

int tryAcquireNamedMutex(std::string_view os2Name, int* fd) {
  *fd = -1;
  std::string path = mutexFilePath(os2Name);
  int f = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (f < 0) return -errno;
  // LOCK_NB makes a held lock fail with EWOULDBLOCK instead of waiting. The lock belongs to this
  // open of the file, so a second call in the same process is refused with 1 too.
  if (flock(f, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because close may overwrite errno.
    int e = errno;
    close(f);
    return e == EWOULDBLOCK ? 1 : -e;
  }
  *fd = f;
  return 0;
}

void releaseNamedMutex(int fd) {
  // The lock file stays: unlinking it would let a newcomer lock a fresh
  // file while another process still holds the old one.
  if (fd >= 0) close(fd);
}

int createEvent(std::string_view os2Name, Event* out) {
  *out = Event{};
  std::string n = posixName(os2Name);
  // O_EXCL turns a taken name into -EEXIST, and the starting count of 0 makes the first wait block
  // until a post.
  sem_t* s = sem_open(n.c_str(), O_CREAT | O_EXCL, 0600, 0);
  if (s == SEM_FAILED) return -errno;
  out->sem = s;
  out->name = n;
  out->owner = true;
  return 0;
}

int openEvent(std::string_view os2Name, Event* out) {
  *out = Event{};
  std::string n = posixName(os2Name);
  sem_t* s = sem_open(n.c_str(), 0);
  if (s == SEM_FAILED) return -errno;
  out->sem = s;
  out->name = n;
  return 0;
}

int postEvent(Event& e) {
  if (!e.sem) return -EINVAL;
  return sem_post(static_cast<sem_t*>(e.sem)) == 0 ? 0 : -errno;
}

// Each successful wait uses up one post, so two posts satisfy two waits and the event does not
// stay posted.
int waitEvent(Event& e, int timeoutMs) {
  if (!e.sem) return -EINVAL;
  auto s = static_cast<sem_t*>(e.sem);
  if (timeoutMs < 0) {
    while (sem_wait(s) != 0)
      if (errno != EINTR) return -errno;
    return 0;
  }
  timespec until;
  // sem_timedwait takes an absolute CLOCK_REALTIME time, so a retry after a signal keeps the same
  // deadline rather than starting the time-out again.
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += timeoutMs / 1000;
  until.tv_nsec += long(timeoutMs % 1000) * 1000000L;
  // tv_nsec must stay below one second. With 1500 ms added at 10.7 s, the sums are 11 s and
  // 1200000000 ns, which carry to 12 s and 200000000 ns.
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  while (sem_timedwait(s, &until) != 0) {
    if (errno == EINTR) continue;
    return -errno;  // -ETIMEDOUT on time-out
  }
  return 0;
}

void closeEvent(Event* e) {
  if (e->sem) sem_close(static_cast<sem_t*>(e->sem));
  if (e->owner && !e->name.empty()) sem_unlink(e->name.c_str());
  *e = Event{};
}

int createSharedMemory(std::string_view os2Name, size_t size, SharedMemory* out) {
  *out = SharedMemory{};
  if (size == 0) return -EINVAL;
  std::string n = posixName(os2Name);
  int fd = shm_open(n.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return -errno;
  // A new segment has length 0; this gives it its size, zero filled, before the mapping is used.
  if (ftruncate(fd, off_t(size)) != 0) {
    int e = errno;
    close(fd);
    shm_unlink(n.c_str());
    return -e;
  }
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // Taken before close can change it; it means something only when mmap failed. The mapping
  // outlives the descriptor.
  int e = errno;
  close(fd);
  if (p == MAP_FAILED) {
    shm_unlink(n.c_str());
    return -e;
  }
  out->base = p;
  out->size = size;
  out->name = n;
  out->owner = true;
  return 0;
}

int openSharedMemory(std::string_view os2Name, SharedMemory* out) {
  *out = SharedMemory{};
  std::string n = posixName(os2Name);
  int fd = shm_open(n.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return -errno;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size <= 0) {
    int e = st.st_size <= 0 ? EINVAL : errno;
    close(fd);
    return -e;
  }
  void* p = mmap(nullptr, size_t(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  int e = errno;
  close(fd);
  if (p == MAP_FAILED) return -e;
  out->base = p;
  out->size = size_t(st.st_size);
  out->name = n;
  return 0;
}

int unlinkSharedMemory(SharedMemory& m) {
  if (m.name.empty()) return -EINVAL;
  int r = shm_unlink(m.name.c_str()) == 0 ? 0 : -errno;
  // Giving up ownership keeps closeSharedMemory from unlinking again, which could remove a newer
  // segment created under the same name.
  m.owner = false;
  return r;
}

void closeSharedMemory(SharedMemory* m) {
  if (m->base) munmap(m->base, m->size);
  if (m->owner && !m->name.empty()) shm_unlink(m->name.c_str());
  *m = SharedMemory{};
}

}  // namespace kov::os
