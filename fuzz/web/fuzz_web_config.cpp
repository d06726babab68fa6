// fuzz_web_config: the configuration reader on arbitrary file contents,
// then routing and the error page on what it built. Invariants: no crash,
// no leak, and no raw '<' from the request's PATH_INFO on the error page.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kovwsi.h"

static std::string folder, base;

static void removeFolder() {
  unlink((base + ".cnf").c_str());
  rmdir(folder.c_str());
}

static void* fuzzMalloc(KovWsiTransaction*, size_t size) { return malloc(size ? size : 1); }
static void* fuzzCalloc(KovWsiTransaction*, size_t size) { return calloc(1, size ? size : 1); }
static void fuzzFree(KovWsiTransaction*, void* p) { free(p); }
static void fuzzDebug(KovWsiTransaction*, const char*, const char*) {}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/fuzz-web-config-XXXXXX";
  if (!mkdtemp(dir)) abort();
  folder = dir;
  base = folder + "/site";
  atexit(removeFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = fopen((base + ".cnf").c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  auto* config = static_cast<KovWsiConfig*>(calloc(1, sizeof(KovWsiConfig)));
  config->adapter = {fuzzDebug, fuzzMalloc, fuzzCalloc, fuzzFree};
  KovWsiTransaction* trans = nullptr;
  KovWscAllocateTransaction(&trans, fuzzCalloc);
  KovWscInit(trans, base.c_str(), config);
  // Route a hostile PATH_INFO through whatever links were read.
  KovWscCreateProperty(trans, "PATH_INFO", "/<x>\r\n", &trans->req.data);
  if (!trans->error) KovWscSendRequest(trans);
  if (trans->error) {
    char* page = KovWscFormatHtmlError(trans);
    if (page && strstr(page, "/<x>")) abort();  // request text must be escaped
    free(page);
  }
  free(trans->error);
  trans->error = nullptr;
  KovWscFreeTransaction(trans);
  KovWscEnd(nullptr);
  return 0;
}
