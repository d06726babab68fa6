// Second process for the os tests.
//   os_helper mutex NAME READYFILE   take the mutex, create READYFILE, sleep
//   os_helper post NAME              post the named event
//   os_helper shm NAME TEXT          write TEXT at the start of the segment
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "os.h"

using namespace kov::os;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string cmd = argv[1];
  if (cmd == "mutex" && argc == 4) {
    int fd;
    int r = tryAcquireNamedMutex(argv[2], &fd);
    if (r != 0) return 10 + (r < 0 ? 0 : r);
    int f = open(argv[3], O_CREAT | O_WRONLY, 0600);
    if (f >= 0) close(f);
    for (;;) pause();
  }
  if (cmd == "post") {
    Event e;
    if (openEvent(argv[2], &e) != 0) return 3;
    int r = postEvent(e);
    closeEvent(&e);
    return r == 0 ? 0 : 4;
  }
  if (cmd == "shm" && argc == 4) {
    SharedMemory m;
    if (openSharedMemory(argv[2], &m) != 0) return 5;
    std::strncpy(static_cast<char*>(m.base), argv[3], m.size - 1);
    closeSharedMemory(&m);
    return 0;
  }
  return 2;
}
