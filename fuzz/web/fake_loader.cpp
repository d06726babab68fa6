// fake_loader.cpp: the core's module loader for the configuration fuzzer.
// It opens no library: only the name "fake" loads, and its four entries are
// the stubs below, so fuzzed Transport lines can never reach dlopen.
#include <cstring>

#include "kovwsi.h"

static int fakeInit(KovWsiTransaction* trans, KovWsiConfig* config, KovWsiTransportRecord* record) {
  if (record->initData && record->initData[0] == '!') {
    KovWscError(trans, "init of '%s' failed", record->name, "", "");
    return -1;
  }
  record->data = config->adapter.cmalloc(trans, 16);
  return record->data ? 0 : -1;
}
static int fakeSend(KovWsiTransaction*) { return 0; }
static int fakeGet(KovWsiTransaction*) { return 0; }
static int fakeReset(KovWsiTransaction*) { return 0; }

static int handleTag;

extern "C" int KovWscLoadModule(const char* moduleName, KovModuleHandle* moduleHandle) {
  if (moduleHandle) *moduleHandle = nullptr;
  if (!moduleName || !moduleHandle || strcmp(moduleName, "fake") != 0) return 1;
  *moduleHandle = &handleTag;
  return 0;
}

extern "C" int KovWscLoadFunction(KovModuleHandle moduleHandle, const char* functionName,
                                  KovFunctionPointer* functionPointer) {
  if (functionPointer) *functionPointer = nullptr;
  if (moduleHandle != &handleTag || !functionName || !functionPointer) return 1;
  struct Entry {
    const char* name;
    void* function;
  } entries[] = {{"KovWstInit", reinterpret_cast<void*>(fakeInit)},
                 {"KovWstSendRequest", reinterpret_cast<void*>(fakeSend)},
                 {"KovWstGetResponse", reinterpret_cast<void*>(fakeGet)},
                 {"KovWstResetTransport", reinterpret_cast<void*>(fakeReset)}};
  for (const auto& e : entries)
    if (strcmp(e.name, functionName) == 0) {
      *functionPointer = e.function;
      return 0;
    }
  return 1;
}
