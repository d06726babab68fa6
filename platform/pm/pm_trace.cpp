// The trace file of the stand-in and the small settings it reads. Each line
// is written with one write() on an O_APPEND descriptor, so lines from
// several threads or processes never interleave within a line.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pm_state.h"

namespace pm {

namespace {
std::mutex traceMutex;
std::string tracePath;
bool traceSet = false;  // PmSetTraceFile was called
}  // namespace

void trace(const char* format, ...) {
  std::string path;
  {
    std::lock_guard<std::mutex> g(traceMutex);
    if (traceSet) {
      path = tracePath;
    } else {
      const char* env = getenv("PM_TRACE");
      if (env) path = env;
    }
  }
  if (path.empty()) return;
  char line[512];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(line, sizeof line - 1, format, ap);
  va_end(ap);
  if (n < 0) return;
  if (n > int(sizeof line) - 2) n = int(sizeof line) - 2;
  line[n++] = '\n';
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t w = write(fd, line, size_t(n));
  (void)w;
  close(fd);
}

void sizeSetting(const char* name, LONG defaultW, LONG defaultH, LONG* w, LONG* h) {
  *w = defaultW;
  *h = defaultH;
  const char* env = getenv(name);
  if (!env) return;
  long a = 0, b = 0;
  if (sscanf(env, "%ldx%ld", &a, &b) == 2 && a >= 0 && b >= 0 && a < 100000 && b < 100000) {
    *w = LONG(a);
    *h = LONG(b);
  }
}

}  // namespace pm

extern "C" void PmSetTraceFile(const char* path) {
  std::lock_guard<std::mutex> g(pm::traceMutex);
  pm::traceSet = path != nullptr;
  pm::tracePath = path ? path : "";
}
