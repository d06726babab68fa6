// nsapi_adapter.cpp: libwebnsapi.so, the adapter for web servers with the
// NSAPI plug-in interface. The server's start function starts the core; the
// service function serves one request with a transaction of its own, on
// whatever server thread calls it; a server restart ends the core and the
// server starts it again. Every server function is reached through the
// server's table __nsapi30_table, and all memory comes from the server's
// allocator.
//
// Invariants:
//  - The configuration is read-only between start and restart.
//  - A start whose configuration failed answers -1 with the error in the
//    parameter block (even though the core answers 0 then); requests that
//    a server sends anyway get the error page with that error.
//  - A body is forwarded only when all Content-Length bytes arrived.
//  - Status texts and header names and values never carry control bytes;
//    texts for the server's log are passed as data ("%s"), with control
//    bytes written as \xNN.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "adapter_request.h"
#include "adapter_service.h"
#include "adapter_text.h"
#include "kovwsi.h"
#include "nsapi_host.h"
#include "webtext.h"

#define NSAPI_EXPORT extern "C" __attribute__((visibility("default")))
#define NS (__nsapi30_table)

namespace {

const char logName[] = "webnsapi";
const char pathInfoLogName[] = "webnsapi - KovWsiSetPathinfo";

struct NsapiRequestRecord {
  pblock* pb;
  Session* sn;
  Request* rq;
};

// The record handed to the core at start; read-only until restart.
KovWsiConfig* nsapiConfig = nullptr;
// The error of a failed start: every request a server sends anyway is
// answered with it instead of being routed with a half-read configuration.
// Empty when the start succeeded; set only by the start.
char startError[KOVWSI_ERROR_MAX + 1];

NsapiRequestRecord* recordOf(KovWsiTransaction* trans) {
  return trans ? static_cast<NsapiRequestRecord*>(trans->adapterData) : nullptr;
}

}  // namespace

NSAPI_EXPORT void* KovWsaMalloc(KovWsiTransaction* trans, size_t size) {
  return kovwa::checkedBlock(trans, NS->system_malloc(size ? size : 1));
}

NSAPI_EXPORT void* KovWsaCalloc(KovWsiTransaction* trans, size_t size) {
  return kovwa::checkedBlock(trans, NS->system_calloc(size ? size : 1));
}

NSAPI_EXPORT void KovWsaFree(KovWsiTransaction*, void* block) {
  if (block) NS->system_free(block);
}

// A copy of text for a header or status: control bytes become blanks.
static char* headerCopy(KovWsiTransaction* trans, const char* text) {
  size_t n = strlen(text);
  auto* copy = static_cast<char*>(KovWsaMalloc(trans, n + 1));
  if (!copy) return nullptr;
  memcpy(copy, text, n + 1);
  kovwsSanitizeHeaderText(copy);
  return copy;
}

// A copy of text for the server's log: control bytes become \xNN.
static char* logCopy(KovWsiTransaction* trans, const char* text) {
  auto* copy = static_cast<char*>(KovWsaMalloc(trans, kovwa::logTextLength(text) + 1));
  if (!copy) return nullptr;
  kovwa::writeLogText(copy, text);
  return copy;
}

NSAPI_EXPORT void KovWsaDebugMessage(KovWsiTransaction* trans, const char* text1, const char* text2) {
  NsapiRequestRecord* r = recordOf(trans);
  char* t1 = logCopy(nullptr, text1 ? text1 : "");
  char* t2 = logCopy(nullptr, text2 ? text2 : "");
  NS->log_error(NSAPI_LOG_INFORM, logName, r ? r->sn : nullptr, r ? r->rq : nullptr, "%s %s %s", "Debug -",
                t1 ? t1 : "", t2 ? t2 : "");
  KovWsaFree(nullptr, t1);
  KovWsaFree(nullptr, t2);
}

// A parameter-block name as a property name: '-' becomes '_', letters are
// upper case, behind an optional prefix.
static char* propertyName(KovWsiTransaction* trans, const char* prefix, const char* name) {
  size_t p = strlen(prefix), n = strlen(name);
  auto* out = static_cast<char*>(KovWsaMalloc(trans, p + n + 1));
  if (!out) return nullptr;
  memcpy(out, prefix, p);
  for (size_t i = 0; i < n; ++i) {
    char c = name[i];
    out[p + i] = c == '-' ? '_' : (c >= 'a' && c <= 'z') ? char(c - 32) : c;
  }
  out[p + n] = 0;
  return out;
}

static int addBlock(KovWsiTransaction* trans, pblock* pb, const char* prefix) {
  if (!pb) return 0;
  for (int i = 0; i < pb->hsize; ++i)
    for (pb_entry* e = pb->ht[i]; e; e = e->next) {
      if (!e->param || !e->param->name) continue;
      char* name = propertyName(trans, prefix, e->param->name);
      if (!name) return -1;
      int rc = KovWscCreateProperty(trans, name, e->param->value, &trans->req.data);
      KovWsaFree(trans, name);
      if (rc != 0) return -1;
    }
  return 0;
}

// A server text that the caller releases.
static void createOwned(KovWsiTransaction* trans, const char* name, char* value) {
  if (!value) return;
  KovWscCreateProperty(trans, name, value, &trans->req.data);
  NS->system_free(value);
}

static void collectProperties(KovWsiTransaction* trans, NsapiRequestRecord* r) {
  KovWsiMessageData* req = &trans->req.data;
  Request* rq = r->rq;
  Session* sn = r->sn;
  KovWscCreateProperty(trans, "PATH_INFO", NS->pblock_findval("path-info", rq->vars), req);
  KovWscCreateProperty(trans, "QUERY_STRING", NS->pblock_findval("query", rq->reqpb), req);
  KovWscCreateProperty(trans, "USER_AGENT", NS->pblock_findval("user-agent", rq->headers), req);
  KovWscCreateProperty(trans, "SERVER_PROTOCOL", NS->pblock_findval("protocol", rq->reqpb), req);
  KovWscCreateProperty(trans, "REQUEST_METHOD", NS->pblock_findval("method", rq->reqpb), req);
  createOwned(trans, "SERVER_HOSTNAME", NS->http_uri2url_dynamic("", "", sn, rq));
  createOwned(trans, "SERVER_URL", NS->http_uri2url("", ""));
  KovWscCreateProperty(trans, "REMOTE_ADDR", sn ? NS->pblock_findval("ip", sn->client) : nullptr, req);
  KovWscCreateProperty(trans, "REMOTE_USER", NS->pblock_findval("auth-user", rq->vars), req);
  KovWscCreateProperty(trans, "REMOTE_HOST", sn ? NS->session_dns_lookup(sn, 0) : nullptr, req);
  KovWscCreateProperty(trans, "AUTH_TYPE", NS->pblock_findval("auth-type", rq->vars), req);
  addBlock(trans, r->pb, "");
  addBlock(trans, rq->vars, "");
  addBlock(trans, rq->reqpb, "");
  addBlock(trans, rq->headers, "HTTP_");
  if (!KovWscFindProperty(trans, "PATH_INFO", req))
    if (const char* uri = KovWscFindProperty(trans, "URI", req))
      if (const char* slash = strrchr(uri, '/')) KovWscCreateProperty(trans, "PATH_INFO", slash, req);
}

// Leading white space, then the digits up to the first other character.
// Answers -1 for a value without digits or past the 32-bit length.
static int parseLength(const char* text, uint32_t* length) {
  const char* p = kovwa::skipBlanks(text);
  if (*p < '0' || *p > '9') return -1;
  uint32_t v = 0;
  if (!kovwa::readLengthDigits(p, &v)) return -1;
  *length = v;
  return 0;
}

static int readBody(KovWsiTransaction* trans, NsapiRequestRecord* r) {
  uint32_t length = 0;
  char* value = nullptr;
  if (NS->request_header("content-length", &value, r->sn, r->rq) != -1 && value &&
      parseLength(value, &length) != 0) {
    KovWscError(trans, "Bad data was found in the 'CONTENT_LENGTH' variable; data = %s.", value, "", "");
    return -1;
  }
  if (length == 0) return 0;
  auto* body = static_cast<unsigned char*>(KovWsaCalloc(trans, size_t(length) + 1));
  if (!body) return -1;
  trans->req.data.contentData = body;
  trans->req.data.contentLength = length;
  size_t have = 0;
  if (netbuf* in = r->sn->inbuf; in && in->inbuf && in->cursize > in->pos) {
    size_t held = size_t(in->cursize - in->pos);
    have = held < length ? held : length;
    memcpy(body, in->inbuf + in->pos, have);
    in->pos += int(have);
  }
  // The rest comes in as many reads as the network needs; a body that ends
  // early is not forwarded.
  while (have < length) {
    long n = NS->net_read(r->sn->csd, body + have, length - have, 100);
    if (n <= 0 || size_t(n) > length - have) return -1;
    have += size_t(n);
  }
  return 0;
}

NSAPI_EXPORT int KovWsaSendRequest(KovWsiTransaction* trans) {
  NsapiRequestRecord* r = recordOf(trans);
  if (!r || !r->rq || !r->sn) return -1;
  collectProperties(trans, r);
  if (readBody(trans, r) != 0) return -1;
  return KovWscSendRequest(trans);
}

static void insertHeader(KovWsiTransaction* trans, const char* name, const char* value, pblock* pb) {
  char* n = headerCopy(trans, name);
  char* v = headerCopy(trans, value);
  if (n && v) NS->pblock_nvinsert(n, v, pb);
  KovWsaFree(trans, n);
  KovWsaFree(trans, v);
}

static void setStatus(KovWsiTransaction* trans, NsapiRequestRecord* r) {
  KovWsiMessageData* resp = &trans->resp.data;
  if (const char* code = KovWscFindProperty(trans, KOVWSI_STATUS_CODE, resp)) {
    const char* text = KovWscFindProperty(trans, KOVWSI_STATUS_TEXT, resp);
    char* reason = text ? headerCopy(trans, text) : nullptr;
    NS->protocol_status(r->sn, r->rq, atoi(code), reason);
    KovWsaFree(trans, reason);
  } else {
    NS->protocol_status(r->sn, r->rq, 200, "OK");
  }
  if (const char* location = KovWscFindProperty(trans, KOVWSI_LOCATION, resp))
    insertHeader(trans, "Location", location, r->rq->srvhdrs);
  if (const char* type = KovWscFindProperty(trans, KOVWSI_CONTENT_TYPE, resp)) {
    if (pb_param* old = NS->pblock_remove("content-type", r->rq->srvhdrs)) NS->param_free(old);
    insertHeader(trans, "content-type", type, r->rq->srvhdrs);
  }
}

static int writeClient(NsapiRequestRecord* r, const void* data, size_t length) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (length) {
    long n = NS->net_write(r->sn->csd, p, length);
    if (n <= 0) return -1;
    p += n;
    length -= size_t(n);
  }
  return 0;
}

NSAPI_EXPORT int KovWsaGetResponse(KovWsiTransaction* trans) {
  int rc = KovWscGetResponse(trans);
  if (rc != 0 || trans->error) return rc;
  NsapiRequestRecord* r = recordOf(trans);
  setStatus(trans, r);
  for (const KovWsiElement* e = trans->resp.data.firstProperty; e; e = e->next)
    if (!kovwa::isInterpretedProperty(e->prop.name)) insertHeader(trans, e->prop.name, e->prop.value, r->rq->srvhdrs);
  int start = NS->protocol_start_response(r->sn, r->rq);
  if (start == NSAPI_REQ_NOACTION) return 0;
  if (start != NSAPI_REQ_PROCEED) return start;
  if (trans->resp.data.contentLength && trans->resp.data.contentData &&
      writeClient(r, trans->resp.data.contentData, trans->resp.data.contentLength) != 0)
    return -1;
  return 0;
}

static void writeErrorResponse(KovWsiTransaction* trans) {
  if (!trans->error) return;
  NsapiRequestRecord* r = recordOf(trans);
  if (char* page = KovWscFormatHtmlError(trans)) {
    setStatus(trans, r);
    if (NS->protocol_start_response(r->sn, r->rq) != NSAPI_REQ_NOACTION) writeClient(r, page, strlen(page));
    KovWsaFree(trans, page);
  }
  if (nsapiConfig && nsapiConfig->log == 1) {
    char* text = logCopy(trans, trans->error);
    NS->log_error(NSAPI_LOG_FAILURE, logName, r->sn, r->rq, "%s", text ? text : "");
    KovWsaFree(trans, text);
  }
  KovWsaFree(trans, trans->error);
  trans->error = nullptr;
}

// Releases a transaction with its record and any error text left.
static void releaseTransaction(KovWsiTransaction* trans) {
  if (!trans) return;
  KovWsaFree(trans, trans->adapterData);
  kovwa::releaseTransaction(trans, KovWsaFree);
}

// A transaction for (pb, sn, rq), or null.
static KovWsiTransaction* newTransaction(pblock* pb, Session* sn, Request* rq) {
  auto* record = static_cast<NsapiRequestRecord*>(KovWsaMalloc(nullptr, sizeof(NsapiRequestRecord)));
  if (!record) return nullptr;
  record->pb = pb;
  record->sn = sn;
  record->rq = rq;
  KovWsiTransaction* trans = nullptr;
  KovWscAllocateTransaction(&trans, KovWsaCalloc);
  if (!trans) {
    KovWsaFree(nullptr, record);
    return nullptr;
  }
  trans->adapterData = record;
  return trans;
}

NSAPI_EXPORT void KovWsiRestart(void*) {
  KovWscEnd(nullptr);
  nsapiConfig = nullptr;
  startError[0] = 0;
}

NSAPI_EXPORT int KovWsiServerInit(pblock* pb, Session* sn, Request* rq) {
  auto* config = static_cast<KovWsiConfig*>(KovWsaCalloc(nullptr, sizeof(KovWsiConfig)));
  if (!config) return NSAPI_REQ_ABORTED;
  kovwa::setAdapterFunctions(config, KovWsaDebugMessage, KovWsaMalloc, KovWsaCalloc, KovWsaFree);
  KovWsiTransaction* trans = newTransaction(pb, sn, rq);
  if (!trans) {
    NS->pblock_nvinsert("error", "An error occurred allocating the WSI transaction object", pb);
    KovWsaFree(nullptr, config);
    return NSAPI_REQ_ABORTED;
  }
  nsapiConfig = config;
  int rc = KovWscInit(trans, getenv("KOVWSI_BASENAME"), config);
  bool failed = rc != 0 || trans->error;
  startError[0] = 0;
  if (failed && trans->error) {
    NS->pblock_nvinsert("error", trans->error, pb);
    snprintf(startError, sizeof startError, "%s", trans->error);
  }
  NS->magnus_atrestart(KovWsiRestart, nullptr);
  releaseTransaction(trans);
  // After a failed start the core keeps its (half-read) configuration, so
  // that its blocks still come from and go back to the server's allocator,
  // but no request is routed with it; the restart releases it.
  return failed ? NSAPI_REQ_ABORTED : NSAPI_REQ_PROCEED;
}

NSAPI_EXPORT int KovWsiService(pblock* pb, Session* sn, Request* rq) {
  KovWsiTransaction* trans = newTransaction(pb, sn, rq);
  if (!trans) return NSAPI_REQ_EXIT;
  int rc = kovwa::serveRequest(trans, startError, KovWsaSendRequest, KovWsaGetResponse, writeErrorResponse);
  releaseTransaction(trans);
  return rc == 0 ? NSAPI_REQ_PROCEED : NSAPI_REQ_EXIT;
}

NSAPI_EXPORT int KovWsiSetPathInfo(pblock* pb, Session* sn, Request* rq) {
  const char* separator = NS->pblock_findval("separator", pb);
  const char* ppath = rq ? NS->pblock_findval("ppath", rq->vars) : nullptr;
  if (!separator) {
    NS->log_error(NSAPI_LOG_MISCONFIG, pathInfoLogName, sn, rq, "%s", "Missing parameter - separator");
    return NSAPI_REQ_ABORTED;
  }
  size_t n = strlen(separator);
  if (ppath && n) {
    if (const char* hit = strstr(ppath, separator)) {
      const char* start = hit + n;
      if (*start != '/' && separator[n - 1] == '/') start -= 1;
      NS->pblock_nvinsert("path-info", start, rq->vars);
    }
  }
  return NSAPI_REQ_NOACTION;
}
