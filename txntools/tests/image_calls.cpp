// libtxnimagecalls.so: what a test image calls in place of the VM's
// call-out to a transaction program and to txnterm. Each primitive loads the
// module by name (or path), finds the export and calls it as an image would,
// printing the outcome on stdout so process tests can read it.
//
//   callprim PATH cicsSend MODULE "text"       SEND2 through CALLCICS
//   callprim PATH cicsWriteq MODULE "Q" "text" WRITEQTD through CALLCICS
//   callprim PATH cicsReturn MODULE            RETURN through CALLCICS
//   callprim PATH cicsVerb MODULE "NAME" N     a verb without options
//   callprim PATH cicsAddress MODULE           ADDRESS; prints area3
//   callprim PATH cicsFinish MODULE            CALLCICS(null)
//   callprim PATH term "EXPORT" ARG...         a txnterm export
#include <cstdint>
#include <cstring>
#include <string>

#include "lowmem.h"
#include "objengine.h"
#include "os.h"
#include "vmprim.h"

namespace {

using CallCics = int32_t (*)(void*);

bool textArg(VmContext* ctx, int32_t rcvr, int k, std::string* out) {
  ObjectRef r = ry::argumentOf(ctx, rcvr, k);
  if (!ry::isObject(r) || !ry::isByteObject(r)) return false;
  out->assign(ry::bytesOf(r), ry::elementCount(r));
  return true;
}

void* findExport(const std::string& module, const char* name) {
  kov::os::Module m;
  if (kov::os::loadModule(module, &m) != 0) return nullptr;
  return kov::os::moduleSymbol(m, name);  // stays loaded: the program holds it
}

CallCics callCics(VmContext* ctx, int32_t rcvr) {
  std::string module;
  if (!textArg(ctx, rcvr, 1, &module)) return nullptr;
  return reinterpret_cast<CallCics>(findExport(module, "CALLCICS"));
}

// An EPCALL_BLOCK in low memory with room for the argument area.
struct Block {
  uint8_t* p = static_cast<uint8_t*>(lowAlloc(0xC8 + 256));
  ~Block() { lowFree(p); }
  void verb(uint32_t number, const char* name, uint32_t options) {
    memcpy(p + 0x08, &number, 4);
    memcpy(p + 0x0C, &options, 4);
    uint32_t length = 256;
    memcpy(p + 0x10, &length, 4);
    strncpy(reinterpret_cast<char*>(p + 0x3C), name, 51);
    for (uint32_t i = 0; i < options && i < 76; ++i) p[0x7C + i] = 1;
  }
  uint8_t* args() { return p + 0xC8; }
  uint32_t resp() const { uint32_t v; memcpy(&v, p + 0x14, 4); return v; }
};

int32_t finish(VmContext* ctx, int32_t rcvr, const char* what, int32_t result, uint32_t resp) {
  RyPrintf("CALLCICS %s -> %d resp %u\n", what, int(result), unsigned(resp));
  return ry::primAnswer(ctx, rcvr, ry::makeSmallInteger(result));
}

// Keeps a text in low memory for a 32-bit address field.
char* lowText(const std::string& s) {
  char* t = static_cast<char*>(lowAlloc(s.size() + 1));
  if (t) memcpy(t, s.c_str(), s.size() + 1);
  return t;
}

using TermFn = int32_t (*)(...);

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t cicsSend(VmContext* ctx, int32_t argc, int32_t rcvr) {
  std::string text;
  CallCics call = argc == 2 ? callCics(ctx, rcvr) : nullptr;
  if (!call || !textArg(ctx, rcvr, 2, &text)) return ry::primFail(ctx, 1, 1);
  Block b;
  char* low = lowText(text);
  b.verb(20, "SEND2", 2);
  uint32_t address = lowAddress(low);
  uint16_t length = uint16_t(text.size());
  memcpy(b.args(), &address, 4);
  memcpy(b.args() + 4, &length, 2);
  int32_t r = call(b.p);
  lowFree(low);
  return finish(ctx, rcvr, "SEND2", r, b.resp());
}

__attribute__((visibility("default"))) int32_t cicsWriteq(VmContext* ctx, int32_t argc, int32_t rcvr) {
  std::string queue, text;
  CallCics call = argc == 3 ? callCics(ctx, rcvr) : nullptr;
  if (!call || !textArg(ctx, rcvr, 2, &queue) || !textArg(ctx, rcvr, 3, &text)) return ry::primFail(ctx, 1, 1);
  Block b;
  char* low = lowText(text);
  b.verb(26, "WRITEQTD", 3);
  memset(b.args(), ' ', 4);
  memcpy(b.args(), queue.data(), queue.size() < 4 ? queue.size() : 4);
  uint32_t address = lowAddress(low);
  uint16_t length = uint16_t(text.size());
  memcpy(b.args() + 8, &address, 4);
  memcpy(b.args() + 12, &length, 2);
  int32_t r = call(b.p);
  lowFree(low);
  return finish(ctx, rcvr, "WRITEQTD", r, b.resp());
}

__attribute__((visibility("default"))) int32_t cicsReturn(VmContext* ctx, int32_t argc, int32_t rcvr) {
  CallCics call = argc == 1 ? callCics(ctx, rcvr) : nullptr;
  if (!call) return ry::primFail(ctx, 1, 1);
  Block b;
  b.verb(15, "RETURN", 0);
  return finish(ctx, rcvr, "RETURN", call(b.p), b.resp());
}

__attribute__((visibility("default"))) int32_t cicsVerb(VmContext* ctx, int32_t argc, int32_t rcvr) {
  std::string name;
  int32_t number = 0;
  CallCics call = argc == 3 ? callCics(ctx, rcvr) : nullptr;
  if (!call || !textArg(ctx, rcvr, 2, &name) ||
      !ry::integerArgument(ctx, ry::argumentOf(ctx, rcvr, 3), &number))
    return ry::primFail(ctx, 1, 1);
  Block b;
  b.verb(uint32_t(number), name.c_str(), 0);
  return finish(ctx, rcvr, name.c_str(), call(b.p), b.resp());
}

__attribute__((visibility("default"))) int32_t cicsAddress(VmContext* ctx, int32_t argc, int32_t rcvr) {
  CallCics call = argc == 1 ? callCics(ctx, rcvr) : nullptr;
  if (!call) return ry::primFail(ctx, 1, 1);
  Block b;
  b.verb(35, "ADDRESS", 5);
  int32_t r = call(b.p);
  uint32_t area3;
  memcpy(&area3, b.args() + 12, 4);
  RyPrintf("ADDRESS area3=%#x\n", unsigned(area3));
  return finish(ctx, rcvr, "ADDRESS", r, b.resp());
}

__attribute__((visibility("default"))) int32_t cicsFinish(VmContext* ctx, int32_t argc, int32_t rcvr) {
  CallCics call = argc == 1 ? callCics(ctx, rcvr) : nullptr;
  if (!call) return ry::primFail(ctx, 1, 1);
  return finish(ctx, rcvr, "null", call(nullptr), 0);
}

// term "EXPORT" ARG...: integers and texts, passed in order.
__attribute__((visibility("default"))) int32_t term(VmContext* ctx, int32_t argc, int32_t rcvr) {
  std::string name;
  if (argc < 1 || argc > 6 || !textArg(ctx, rcvr, 1, &name)) return ry::primFail(ctx, 1, 1);
  auto fn = reinterpret_cast<TermFn>(findExport("TXNTERM", name.c_str()));
  if (!fn) return ry::primFail(ctx, 2, 1);
  std::string texts[5];
  intptr_t a[5] = {};
  for (int k = 2; k <= argc; ++k) {
    int32_t v = 0;
    ObjectRef r = ry::argumentOf(ctx, rcvr, k);
    if (r == RY_NIL) a[k - 2] = 0;
    else if (ry::integerArgument(ctx, r, &v)) a[k - 2] = v;
    else if (textArg(ctx, rcvr, k, &texts[k - 2])) a[k - 2] = reinterpret_cast<intptr_t>(texts[k - 2].c_str());
    else return ry::primFail(ctx, 1, k);
  }
  int32_t r = fn(a[0], a[1], a[2], a[3], a[4]);
  RyPrintf("%s -> %d\n", name.c_str(), int(r));
  return ry::primAnswer(ctx, rcvr, ry::makeSmallInteger(r));
}

}  // extern "C"
