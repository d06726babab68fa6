// transaction.cpp: transactions, their property lists, the error slot and
// the status rule.
//
// Property lists keep insertion order, hold no empty names or values, and no
// two names equal without regard to case (the first one stays). A list owns
// its names, values and elements. A transaction keeps only its first error;
// an error sets status 500 unless a status property is present already, so a
// status the application server sent wins over a later error.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core_memory.h"
#include "kovwsi.h"

KovWsiConfig* Config = nullptr;

static std::atomic<uint32_t> ID{0};

void* coreMalloc(KovWsiTransaction* trans, size_t size) {
  if (Config && Config->adapter.cmalloc) return Config->adapter.cmalloc(trans, size);
  return malloc(size ? size : 1);
}

void* coreCalloc(KovWsiTransaction* trans, size_t size) {
  if (Config && Config->adapter.ccalloc) return Config->adapter.ccalloc(trans, size);
  return calloc(1, size ? size : 1);
}

void coreFree(KovWsiTransaction* trans, void* block) {
  if (!block) return;
  if (Config && Config->adapter.cfree) {
    Config->adapter.cfree(trans, block);
    return;
  }
  free(block);
}

char* coreDup(KovWsiTransaction* trans, const char* text, size_t length) {
  char* copy = static_cast<char*>(coreMalloc(trans, length + 1));
  if (!copy) return nullptr;
  if (length) memcpy(copy, text, length);
  copy[length] = 0;
  return copy;
}

void coreDebug(KovWsiTransaction* trans, const char* text1, const char* text2) {
  if (Config && Config->debug && Config->adapter.debugMessage)
    Config->adapter.debugMessage(trans, text1, text2 ? text2 : "");
}

extern "C" {

void KovWscAllocateTransaction(KovWsiTransaction** transPtr, KovCalloc mem_alloc) {
  if (!transPtr) return;
  *transPtr = nullptr;
  if (!mem_alloc) return;
  auto* trans = static_cast<KovWsiTransaction*>(mem_alloc(nullptr, sizeof(KovWsiTransaction)));
  *transPtr = trans;
  if (!trans) return;
  trans->req.hdr.cookie = KOVWSI_COOKIE;
  trans->req.hdr.major = KOVWSI_MAJOR;
  trans->req.hdr.minor = KOVWSI_MINOR;
  trans->req.hdr.id = ID.fetch_add(1, std::memory_order_relaxed) + 1;
  trans->req.hdr.type = KOVWSI_TYPE;
  trans->req.hdr.codePage = nullptr;
}

static void freeMessage(KovWsiTransaction* trans, KovWsiMessageData* data) {
  KovWsiElement* e = data->firstProperty;
  while (e) {
    KovWsiElement* next = e->next;
    coreFree(trans, e->prop.name);
    coreFree(trans, e->prop.value);
    coreFree(trans, e);
    e = next;
  }
  data->firstProperty = data->lastProperty = nullptr;
  data->propertyCount = 0;
  coreFree(trans, data->contentData);
  data->contentData = nullptr;
  data->contentLength = 0;
}

void KovWscFreeTransaction(KovWsiTransaction* trans) {
  if (!trans) return;
  freeMessage(trans, &trans->req.data);
  freeMessage(trans, &trans->resp.data);
  // The code page is the transaction's own copy of the CodePage line.
  coreFree(trans, trans->req.hdr.codePage);
  coreFree(nullptr, trans);
}

int KovWscAddProperty(KovWsiTransaction* trans, char* name, char* value, KovWsiMessageData* data) {
  if (!data || !name || !*name || !value || !*value || KovWscFindProperty(trans, name, data)) {
    // The blocks were handed over: release them whatever they hold, so an
    // empty name or value from a peer does not leak in a long-lived server.
    coreFree(trans, name);
    coreFree(trans, value);
    return 0;
  }
  auto* e = static_cast<KovWsiElement*>(coreMalloc(trans, sizeof(KovWsiElement)));
  if (!e) {
    coreFree(trans, name);
    coreFree(trans, value);
    return -1;
  }
  e->prop.name = name;
  e->prop.value = value;
  e->next = nullptr;
  if (!data->firstProperty)
    data->firstProperty = e;
  else
    data->lastProperty->next = e;
  data->lastProperty = e;
  data->propertyCount++;
  return 0;
}

int KovWscCreateProperty(KovWsiTransaction* trans, const char* name, const char* value, KovWsiMessageData* data) {
  if (!name || !value) return 0;
  if (!*value) value = " ";
  char* n = coreDup(trans, name, strlen(name));
  if (!n) return -1;
  char* v = coreDup(trans, value, strlen(value));
  if (!v) {
    coreFree(trans, n);
    return -1;
  }
  KovWscAddProperty(trans, n, v, data);
  return 0;
}

char* KovWscFindProperty(KovWsiTransaction*, const char* name, KovWsiMessageData* data) {
  if (!name || !data) return nullptr;
  for (KovWsiElement* e = data->firstProperty; e; e = e->next)
    if (KovStricmp(e->prop.name, name) == 0) return e->prop.value;
  return nullptr;
}

// Formats a message whose only conversions are "%s", taken in order from
// args; the message formats are the core's and the transports' own, the
// arguments may come from anywhere and are never read as formats.
static size_t formatMessage(char* out, size_t size, const char* format, const char* const args[3]) {
  size_t n = 0;
  int next = 0;
  auto put = [&](const char* s, size_t len) {
    for (size_t i = 0; i < len && n + 1 < size; ++i) out[n++] = s[i];
  };
  for (const char* p = format; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      const char* a = next < 3 ? args[next] : nullptr;
      ++next;
      if (a) put(a, strlen(a));
      ++p;
    } else {
      put(p, 1);
    }
  }
  out[n] = 0;
  return n;
}

void KovWscError(KovWsiTransaction* trans, const char* str1, const char* str2, const char* str3, const char* str4) {
  if (!trans || trans->error) return;
  char buffer[KOVWSI_ERROR_MAX + 1];
  const char* args[3] = {str2, str3, str4};
  formatMessage(buffer, sizeof buffer, str1 ? str1 : "", args);
  KovWscAddToString(trans, &trans->error, buffer);
  KovWscSetStatus(trans, 500, trans->error);
}

int KovWscSetStatus(KovWsiTransaction* trans, int code, const char* text) {
  if (!trans) return -1;
  if (KovWscFindProperty(trans, KOVWSI_STATUS_CODE, &trans->resp.data)) return 0;
  char number[16];
  snprintf(number, sizeof number, "%d", code);
  if (KovWscCreateProperty(trans, KOVWSI_STATUS_CODE, number, &trans->resp.data) != 0) return -1;
  if (text && KovWscCreateProperty(trans, KOVWSI_STATUS_TEXT, text, &trans->resp.data) != 0) return -1;
  return 0;
}

char* KovWscAddToString(KovWsiTransaction* trans, char** oldStringPtr, const char* addString) {
  if (!oldStringPtr) return nullptr;
  char* old = *oldStringPtr;
  size_t oldLength = old ? strlen(old) : 0;
  size_t addLength = addString ? strlen(addString) : 0;
  char* grown = static_cast<char*>(coreCalloc(trans, oldLength + addLength + 1));
  if (!grown) return old;
  if (oldLength) memcpy(grown, old, oldLength);
  if (addLength) memcpy(grown + oldLength, addString, addLength);
  grown[oldLength + addLength] = 0;
  coreFree(trans, old);
  *oldStringPtr = grown;
  return grown;
}

}  // extern "C"
