// module_linux.cpp: loading transport libraries for the core.
//
// Libraries are opened with lazy binding and global symbols, so that a
// transport's own references resolve against this core. A name with a '/'
// is a path and is opened as it stands. A bare name is looked for in the
// folder of this core library first (where the transports are installed
// beside it), then on the loader's path; at each place the name as written
// is tried, then lib<name>.so in lower case, so 'Transport t webtcp ...'
// finds libwebtcp.so. Both operations answer 1 on failure, as the
// configuration messages expect.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "kovwsi.h"

// The folder of this library, with its trailing '/', or "" when unknown.
static void coreFolder(char* out, size_t size) {
  out[0] = 0;
  Dl_info info;
  if (!dladdr(reinterpret_cast<void*>(&KovWscLoadModule), &info) || !info.dli_fname) return;
  const char* slash = strrchr(info.dli_fname, '/');
  if (!slash) return;
  size_t n = size_t(slash - info.dli_fname) + 1;
  if (n >= size) return;
  memcpy(out, info.dli_fname, n);
  out[n] = 0;
}

static void* openAt(const char* folder, const char* name) {
  char path[4096];
  if (snprintf(path, sizeof path, "%s%s", folder, name) >= int(sizeof path)) return nullptr;
  void* handle = dlopen(path, RTLD_LAZY | RTLD_GLOBAL);
  if (handle) return handle;
  char lower[512];
  size_t n = strlen(name);
  if (n + 7 > sizeof lower) return nullptr;
  for (size_t i = 0; i <= n; ++i) lower[i] = (name[i] >= 'A' && name[i] <= 'Z') ? char(name[i] + 32) : name[i];
  if (snprintf(path, sizeof path, "%slib%s.so", folder, lower) >= int(sizeof path)) return nullptr;
  return dlopen(path, RTLD_LAZY | RTLD_GLOBAL);
}

extern "C" {

int KovWscLoadModule(const char* moduleName, KovModuleHandle* moduleHandle) {
  if (moduleHandle) *moduleHandle = nullptr;
  if (!moduleName || !*moduleName || !moduleHandle) return 1;
  void* handle = nullptr;
  if (strchr(moduleName, '/')) {
    handle = dlopen(moduleName, RTLD_LAZY | RTLD_GLOBAL);
  } else {
    char folder[4096];
    coreFolder(folder, sizeof folder);
    if (folder[0]) handle = openAt(folder, moduleName);
    if (!handle) handle = openAt("", moduleName);
  }
  if (!handle) return 1;
  *moduleHandle = handle;
  return 0;
}

int KovWscLoadFunction(KovModuleHandle moduleHandle, const char* functionName, KovFunctionPointer* functionPointer) {
  if (functionPointer) *functionPointer = nullptr;
  if (!moduleHandle || !functionName || !*functionName || !functionPointer) return 1;
  void* entry = dlsym(moduleHandle, functionName);
  if (!entry) return 1;
  *functionPointer = entry;
  return 0;
}

}  // extern "C"
