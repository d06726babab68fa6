// The listener's connection programs: starting vaultconn with the client's
// descriptors inherited, and reaping the ones that ended. A connection
// program that dies without freeing its slot (a crash, SIGKILL) has its
// slot freed here; its byte-range locks went with its descriptors.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "listener.h"
#include "vault/logging.h"
#include "vault/shared.h"

extern char** environ;

namespace vault {
namespace {

std::mutex childMutex;
std::vector<pid_t> childOfSlot;  // by slot; 0 none

void freeSlotOf(pid_t pid) {
  uint32_t m = maxConnections();
  for (uint32_t s = 0; s < childOfSlot.size() && s < m; ++s) {
    if (childOfSlot[s] != pid) continue;
    childOfSlot[s] = 0;
    ConnectionEntry* e = &connectionTable()[s];
    uint32_t state = loadShared(e->state);
    if (state == slotFree) return;
    if (state == slotInUse && pid_t(loadShared(e->pid)) != pid) return;
    logWarningMessage("reapChildren", "Connection program %d of connection %u ended without releasing it.", int(pid), s);
    for (LockEntry* l = lockChainHead(s); l; l = l->next == kNoLink ? nullptr : lockAt(l->next))
      storeShared(l->state, lockFree);
    e->socket = -1;
    e->fileHandle = -1;
    storeShared(e->state, slotFree);
    return;
  }
}

}  // namespace

std::string connectionProgramPath() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "vaultconn";
  self[n] = 0;
  std::string p(self);
  size_t cut = p.find_last_of('/');
  return p.substr(0, cut + 1) + "vaultconn";
}

pid_t startConnectionProgram(const std::string& path, const std::string& suffix, const int* keepFds, int count) {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  // dup2 of a descriptor onto itself clears close-on-exec in the child only.
  for (int i = 0; i < count; ++i)
    if (keepFds[i] >= 0) posix_spawn_file_actions_adddup2(&fa, keepFds[i], keepFds[i]);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string name = "vaultconn";
  char* argv[] = {name.data(), const_cast<char*>(suffix.c_str()), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &fa, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -rc;
}

int32_t reserveSlot(int client) {
  // Under the reaper's lock: between the claim and forgetting the slot's
  // previous program, a late reap of that program must not free the claim.
  std::lock_guard<std::mutex> g(childMutex);
  int32_t slot = AllocateConnection(client, slotReserved);
  if (slot >= 0) {
    if (childOfSlot.size() <= uint32_t(slot)) childOfSlot.resize(size_t(slot) + 1, 0);
    childOfSlot[size_t(slot)] = 0;
  }
  return slot;
}

void noteChild(uint32_t slot, pid_t pid) {
  std::lock_guard<std::mutex> g(childMutex);
  if (childOfSlot.size() <= slot) childOfSlot.resize(slot + 1, 0);
  childOfSlot[slot] = pid;
}

void reapChildren() {
  std::lock_guard<std::mutex> g(childMutex);
  int status;
  pid_t pid;
  while ((pid = waitpid(-1, &status, WNOHANG)) > 0) freeSlotOf(pid);
}

void endAllChildren(int graceMs) {
  for (int waited = 0;; waited += 20) {
    reapChildren();
    bool any = false;
    {
      std::lock_guard<std::mutex> g(childMutex);
      for (pid_t p : childOfSlot) any = any || p > 0;
      if (any && waited >= graceMs)
        for (pid_t p : childOfSlot)
          if (p > 0) kill(p, SIGKILL);
    }
    if (!any) return;
    if (waited >= graceMs + 2000) return;
    usleep(20 * 1000);
  }
}

}  // namespace vault
