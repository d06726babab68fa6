// Threads of the listener and the stop flag: a registered-thread count that
// shutdown waits on, and sleeps that end early when the server stops so
// that the monitor and disk threads notice a stop at once.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "vault/oslayer.h"
#include "vault/shared.h"

namespace vault {
namespace {

std::atomic<int> ThreadCount{0};
std::mutex sleepMutex;
std::condition_variable sleepCv;

struct ThreadStart {
  void (*function)(void*);
  void* argument;
};

void* threadMain(void* p) {
  ThreadStart s = *static_cast<ThreadStart*>(p);
  delete static_cast<ThreadStart*>(p);
  s.function(s.argument);
  return nullptr;
}

}  // namespace

int ThreadBegin(void (*function)(void*), void* argument) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The original's 40960-byte stacks are too small for the C library's
  // formatted output with sanitizers; keep the default size.
  pthread_t t;
  auto* start = new ThreadStart{function, argument};
  int rc = pthread_create(&t, &attr, threadMain, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    return rc;
  }
  pthread_detach(t);
  return 0;
}

void ThreadBegun() { ThreadCount.fetch_add(1); }
void ThreadExit() { ThreadCount.fetch_sub(1); }
void ThreadStartup() {}
int threadCount() { return ThreadCount.load(); }

void WaitForAllThreadsToDie() {
  while (ThreadCount.load() > 1) usleep(100 * 1000);
}

void processOpcodeStop() {
  if (psd) storeShared(psd->shutdownFlag, 1);
  ThreadCount.fetch_sub(1);
  wakeSleepers();
}

void shutdownAwareSleep(uint32_t ms) {
  std::unique_lock<std::mutex> lock(sleepMutex);
  sleepCv.wait_for(lock, std::chrono::milliseconds(ms), [] { return shuttingDown(); });
}

void wakeSleepers() {
  std::lock_guard<std::mutex> lock(sleepMutex);
  sleepCv.notify_all();
}

uint32_t basicGetPIDorTID() { return uint32_t(getpid()); }

double currentTime() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace vault
