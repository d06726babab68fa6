// Module loading by name over dlopen: lib<m>.so in the program's folder
// first, then on the loader's path; a name with '/' is a path.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>

#include "common/paths.h"
#include "common/text.h"
#include "os.h"

namespace kov::os {

std::string moduleFileName(std::string_view name) {
  return "lib" + toLowerAscii(name) + ".so";
}

static bool fileExists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int loadModule(std::string_view name, Module* out, std::string* error) {
  *out = Module{};
  if (name.empty()) return -ENOENT;
  std::string candidates[2];
  int count = 0;
  if (name.find('/') != std::string_view::npos) {
    candidates[count++] = std::string(name);
  } else {
    std::string file = moduleFileName(name);
    std::string dir = programDirectory();
    if (!dir.empty()) candidates[count++] = joinPath(dir, file);
    candidates[count++] = file;
  }
  bool sawFile = false;
  std::string lastError;
  for (int i = 0; i < count; ++i) {
    const std::string& c = candidates[i];
    bool isPath = c.find('/') != std::string::npos;
    if (isPath && !fileExists(c)) continue;
    void* h = dlopen(c.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h) {
      out->handle = h;
      out->path = c;
      return 0;
    }
    const char* e = dlerror();
    lastError = e ? e : "dlopen failed";
    // A bare name that the loader could not find is "no such module"; any
    // file we saw that would not load is "not loadable".
    if (isPath || lastError.find("No such file") == std::string::npos) sawFile = true;
  }
  if (error) *error = lastError.empty() ? "module not found" : lastError;
  return sawFile ? -ENOEXEC : -ENOENT;
}

void* moduleSymbol(const Module& m, const char* name) {
  if (!m.handle || !name) return nullptr;
  return dlsym(m.handle, name);
}

void freeModule(Module* m) {
  if (m->handle) dlclose(m->handle);
  *m = Module{};
}

}  // namespace kov::os
