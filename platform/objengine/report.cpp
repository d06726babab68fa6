// report.cpp: the VM console (RyPrintf), error reports with the host's
// string resources, the splash shutdown, version and process id.
//
// Error texts belong to the host program: it exports a StringResource table
// under the C name hostStringResources (found with dlsym in the process's
// global scope) or hands one over with OeSetStringResources.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "engine.h"

namespace oe {
namespace {

std::atomic<const StringResource*> gResources{nullptr};

const StringResource* resources() {
  const StringResource* t = gResources.load();
  if (!t) t = static_cast<const StringResource*>(dlsym(RTLD_DEFAULT, "hostStringResources"));
  return t;
}

constexpr uint32_t kWmQuit = 0x002A;

}  // namespace

void diag(const char* format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n < 0) return;
  size_t len = size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1;
  fflush(stdout);
  (void)!write(2, buf, len);
}

}  // namespace oe

using namespace oe;

extern "C" {

int RyPrintf(const char* format, ...) {
  if (!format) return 0;
  va_list ap;
  va_start(ap, format);
  int n = vprintf(format, ap);
  va_end(ap);
  fflush(stdout);
  return n;
}

void OeSetStringResources(const StringResource* table) { gResources.store(table); }

const char* OeLoadString(uint32_t id) {
  const StringResource* t = resources();
  for (; t && t->text; ++t)
    if (t->id == id) return t->text;
  return nullptr;
}

void RyReportError(int32_t code, ImageRecord*) {
  const char* text = OeLoadString(uint32_t(1000 + code));
  fflush(stdout);
  if (text)
    fprintf(stderr, "%s\n", text);
  else
    fprintf(stderr, "Exit due to error: %d\n", code);
  fflush(stderr);
}

// Ends the splash dialog's message loop: WM_QUIT to splashWindow through
// the Presentation Manager layer of the process, when it has one.
void RySplashShutDown(ImageRecord* image) {
  if (!image || image->splashWindow == 0) return;
  // Window handles and message parameters are 32-bit words.
  using PostMsg = uint32_t (*)(uint32_t, uint32_t, uint32_t, uint32_t);
  auto post = reinterpret_cast<PostMsg>(dlsym(RTLD_DEFAULT, "WinPostMsg"));
  if (post) post(uint32_t(image->splashWindow), kWmQuit, 0, 0);
}

const char* RyVMVersionString(void) { return "objengine stand-in 1.0"; }

int32_t RyVMpid(void) { return int32_t(getpid()); }

}  // extern "C"
