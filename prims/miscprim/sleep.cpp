// sleep.cpp: kovSleep, a plain call-out that blocks the calling thread. The
// wait is the whole time even when signals interrupt it; 0 gives up the
// processor once, as a zero-length sleep did on the original platform.
#include <errno.h>
#include <sched.h>
#include <time.h>

#include "miscprim.h"

namespace {

void dosSleep(uint32_t milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  struct timespec left;
  left.tv_sec = time_t(milliseconds / 1000);
  left.tv_nsec = long(milliseconds % 1000) * 1000000L;
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

extern "C" uint32_t kovSleep(uint32_t milliseconds) {
  dosSleep(milliseconds);
  return milliseconds;
}
