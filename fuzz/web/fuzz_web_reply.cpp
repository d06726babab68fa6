// fuzz_web_reply: the TCP transport's reply reader on arbitrary bytes,
// delivered in receive calls of sizes the input also chooses. Invariants:
// no crash or leak, nothing allocated past the limits (the body limit is
// set low here), a successful read leaves a terminated body, and the
// transaction is always freeable.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kovwsi.h"
#include "webtcp.h"

static const uint8_t* input;
static size_t inputLeft;
static size_t step;

static ssize_t fuzzReceive(int, void* bytes, size_t length) {
  if (inputLeft == 0) return 0;  // the peer closed
  size_t n = length < step ? length : step;
  if (n > inputLeft) n = inputLeft;
  memcpy(bytes, input, n);
  input += n;
  inputLeft -= n;
  return ssize_t(n);
}

static void* fuzzMalloc(KovWsiTransaction*, size_t size) { return malloc(size ? size : 1); }
static void* fuzzCalloc(KovWsiTransaction*, size_t size) { return calloc(1, size ? size : 1); }
static void fuzzFree(KovWsiTransaction*, void* p) { free(p); }
static void fuzzDebug(KovWsiTransaction*, const char*, const char*) {}

static KovWsiConfig config;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("KOVWSI_MAX_BODY", "65536", 1);
  config.adapter = {fuzzDebug, fuzzMalloc, fuzzCalloc, fuzzFree};
  config.debug = 1;
  KovWsiTransportRecord record{};
  record.name = const_cast<char*>("t");
  record.initData = const_cast<char*>("127.0.0.1 1");
  KovWsiTransaction* trans = nullptr;
  KovWscAllocateTransaction(&trans, fuzzCalloc);
  KovWstResetTransport(trans);
  if (KovWstInit(trans, &config, &record) != 0) abort();
  free(record.data);
  KovWscFreeTransaction(trans);
  webtcpSetIoFunctions(nullptr, fuzzReceive);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  step = size_t(data[0] % 16) + 1;
  input = data + 1;
  inputLeft = size - 1;
  KovWsiTransaction* trans = nullptr;
  KovWscAllocateTransaction(&trans, fuzzCalloc);
  if (webtcpAttachSocket(trans, -1) != 0) abort();
  int rc = KovWstGetResponse(trans);
  if (rc == 0) {
    if (trans->error || !trans->resp.data.contentData) abort();
    if (trans->resp.data.contentData[trans->resp.data.contentLength] != 0) abort();
  } else if (!trans->error) {
    abort();  // every failure is reported
  }
  if (trans->transData) abort();
  free(trans->error);
  trans->error = nullptr;
  KovWscFreeTransaction(trans);
  return 0;
}
