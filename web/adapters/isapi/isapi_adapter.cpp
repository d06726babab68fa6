// isapi_adapter.cpp: libwebisapi.so, the adapter for web servers that load
// ISAPI extensions. The load entry starts the core once for the process;
// each HttpExtensionProc call serves one request with a transaction of its
// own, on whatever server thread calls it; the unload entry ends the core.
//
// Invariants:
//  - The configuration is read-only between load and unload; requests share
//    only it and the core's atomic id counter.
//  - A start whose configuration failed refuses the load (even though the
//    core answers 0 then), writes the error to the log file, and releases
//    what the core had read.
//  - The status text and the header block never carry control bytes, so an
//    error that quotes a decoded PATH_INFO cannot add a header line; the
//    request log field is cut to 79 bytes and always terminated.
//  - A body that cannot be read whole is not forwarded.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "adapter_request.h"
#include "adapter_service.h"
#include "adapter_text.h"
#include "isapi_host.h"
#include "kovwsi.h"
#include "webtext.h"

#define ISAPI_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr size_t variableRoom = 4096;

const char* const serverVariableNames[] = {
    "AUTH_TYPE",   "REMOTE_ADDR", "REMOTE_HOST",        "REMOTE_USER",     "UNMAPPED_REMOTE_USER", "SCRIPT_NAME",
    "SERVER_NAME", "SERVER_PORT", "SERVER_PORT_SECURE", "SERVER_PROTOCOL", "SERVER_SOFTWARE",      "HTTP_ACCEPT"};

// The record handed to the core at load; read-only until unload.
KovWsiConfig* isapiConfig = nullptr;

EXTENSION_CONTROL_BLOCK* ecbOf(KovWsiTransaction* trans) {
  return trans ? static_cast<EXTENSION_CONTROL_BLOCK*>(trans->adapterData) : nullptr;
}

}  // namespace

ISAPI_EXPORT void* KovWsaMalloc(KovWsiTransaction* trans, size_t size) {
  return kovwa::checkedBlock(trans, malloc(size ? size : 1));
}

ISAPI_EXPORT void* KovWsaCalloc(KovWsiTransaction* trans, size_t size) {
  return kovwa::checkedBlock(trans, calloc(1, size ? size : 1));
}

ISAPI_EXPORT void KovWsaFree(KovWsiTransaction*, void* block) { free(block); }

// The configured log file when logging is on, else kovwsi.log in the
// server's current folder; null when neither opens.
static FILE* openLogFile() {
  FILE* f = nullptr;
  if (isapiConfig && isapiConfig->log == 1 && isapiConfig->logFile) f = fopen(isapiConfig->logFile, "a+");
  if (!f) f = fopen("kovwsi.log", "a+");
  return f;
}

ISAPI_EXPORT void KovWsaDebugMessage(KovWsiTransaction* trans, const char* text1, const char* text2) {
  FILE* f = openLogFile();
  if (!f) return;
  kovwa::writeDebugEntry(f, trans, "\n", text1, text2);
  fclose(f);
}

// A failed start has no request log to go to: its error becomes a log entry
// in the configured log file, else kovwsi.log, else standard error.
static void logStartError(KovWsiTransaction* trans) {
  FILE* f = nullptr;
  if (isapiConfig && isapiConfig->logFile) f = fopen(isapiConfig->logFile, "a+");
  if (!f) f = fopen("kovwsi.log", "a+");
  kovwa::writeErrorEntry(f ? f : stderr, trans, trans->error);
  if (f) fclose(f);
}

static int readBody(KovWsiTransaction* trans, EXTENSION_CONTROL_BLOCK* ecb) {
  uint32_t total = ecb->cbTotalBytes;
  if (total == 0) return 0;
  auto* body = static_cast<unsigned char*>(KovWsaMalloc(trans, size_t(total) + 1));
  if (!body) return -1;
  body[total] = 0;
  trans->req.data.contentData = body;
  trans->req.data.contentLength = total;
  uint32_t have = 0;
  if (ecb->lpbData) {
    have = ecb->cbAvailable < total ? ecb->cbAvailable : total;
    memcpy(body, ecb->lpbData, have);
  }
  while (have < total) {
    DWORD size = total - have;
    if (!ecb->ReadClient(ecb->ConnID, body + have, &size) || size == 0 || size > total - have) return -1;
    have += size;
  }
  return 0;
}

ISAPI_EXPORT int KovWsaSendRequest(KovWsiTransaction* trans) {
  EXTENSION_CONTROL_BLOCK* ecb = ecbOf(trans);
  if (!ecb) return -1;
  KovWsiMessageData* req = &trans->req.data;
  KovWscCreateProperty(trans, "REQUEST_METHOD", ecb->lpszMethod, req);
  KovWscCreateProperty(trans, "QUERY_STRING", ecb->lpszQueryString, req);
  KovWscCreateProperty(trans, "PATH_INFO", ecb->lpszPathInfo, req);
  KovWscCreateProperty(trans, "PATH_TRANSLATED", ecb->lpszPathTranslated, req);
  KovWscCreateProperty(trans, "CONTENT_TYPE", ecb->lpszContentType, req);
  char buffer[variableRoom];
  for (const char* name : serverVariableNames) {
    DWORD size = variableRoom;
    if (!ecb->GetServerVariable(ecb->ConnID, name, buffer, &size)) continue;
    buffer[variableRoom - 1] = 0;
    if (KovWscCreateProperty(trans, name, buffer, req) != 0) return -1;
  }
  DWORD size = variableRoom;
  if (ecb->GetServerVariable(ecb->ConnID, "ALL_HTTP", buffer, &size)) {
    buffer[variableRoom - 1] = 0;
    if (kovwa::addLinesAsProperties(trans, buffer, ':') != 0) return -1;
  }
  if (readBody(trans, ecb) != 0) return -1;
  return KovWscSendRequest(trans);
}

using kovwa::append;
using kovwa::Text;

static uint32_t statusNumber(const char* text) {
  return uint32_t(strtoul(kovwa::skipBlanks(text), nullptr, 10));
}

static int sendResponseHeaders(KovWsiTransaction* trans, EXTENSION_CONTROL_BLOCK* ecb) {
  KovWsiMessageData* resp = &trans->resp.data;
  Text status, headers;
  if (const char* code = KovWscFindProperty(trans, KOVWSI_STATUS_CODE, resp)) {
    append(status, code, true);
    if (const char* text = KovWscFindProperty(trans, KOVWSI_STATUS_TEXT, resp)) {
      append(status, " ", false);
      append(status, text, true);
    }
    ecb->dwHttpStatusCode = statusNumber(code);
  } else {
    ecb->dwHttpStatusCode = 200;
  }
  for (const KovWsiElement* e = resp->firstProperty; e; e = e->next) {
    const char* name = e->prop.name;
    if (strcmp(name, KOVWSI_STATUS_CODE) == 0 || strcmp(name, KOVWSI_STATUS_TEXT) == 0) continue;
    if (strcmp(name, KOVWSI_CONTENT_TYPE) == 0)
      append(headers, "Content-type", false);
    else if (strcmp(name, KOVWSI_LOCATION) == 0)
      append(headers, "Location", false);
    else
      append(headers, name, true);
    append(headers, ": ", false);
    append(headers, e->prop.value, true);
    append(headers, "\n", false);
  }
  if (headers.length) append(headers, "\n", false);
  int rc = 0;
  if (status.failed || headers.failed) {
    rc = -1;
  } else {
    DWORD length = headers.length ? DWORD(headers.length + 1) : 0;
    if (!ecb->ServerSupportFunction(ecb->ConnID, ISAPI_REQ_SEND_RESPONSE_HEADER, status.bytes, &length,
                                    headers.bytes))
      rc = -1;
  }
  free(status.bytes);
  free(headers.bytes);
  return rc;
}

static int writeClient(EXTENSION_CONTROL_BLOCK* ecb, const void* data, size_t length) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (length) {
    DWORD n = length > 0x40000000u ? 0x40000000u : DWORD(length);
    if (!ecb->WriteClient(ecb->ConnID, p, &n, ISAPI_IO_SYNC) || n == 0) return -1;
    p += n;
    length -= n;
  }
  return 0;
}

ISAPI_EXPORT int KovWsaGetResponse(KovWsiTransaction* trans) {
  int rc = KovWscGetResponse(trans);
  if (rc != 0 || trans->error) return rc;
  EXTENSION_CONTROL_BLOCK* ecb = ecbOf(trans);
  if (sendResponseHeaders(trans, ecb) != 0) return -1;
  if (trans->resp.data.contentLength && trans->resp.data.contentData &&
      writeClient(ecb, trans->resp.data.contentData, trans->resp.data.contentLength) != 0)
    return -1;
  return 0;
}

static void writeErrorResponse(KovWsiTransaction* trans) {
  if (!trans->error) return;
  EXTENSION_CONTROL_BLOCK* ecb = ecbOf(trans);
  if (char* page = KovWscFormatHtmlError(trans)) {
    if (ecb && sendResponseHeaders(trans, ecb) == 0) writeClient(ecb, page, strlen(page));
    KovWsaFree(trans, page);
  }
  if (ecb && isapiConfig && isapiConfig->log == 1) {
    size_t n = strlen(trans->error);
    if (n > ISAPI_LOG_DATA_LEN - 1) n = ISAPI_LOG_DATA_LEN - 1;
    for (size_t i = 0; i < n; ++i) {
      unsigned char c = static_cast<unsigned char>(trans->error[i]);
      ecb->lpszLogData[i] = kovwsIsControl(c) ? ' ' : char(c);
    }
    ecb->lpszLogData[n] = 0;
  }
  KovWsaFree(trans, trans->error);
  trans->error = nullptr;
}

ISAPI_EXPORT BOOL GetExtensionVersion(HSE_VERSION_INFO* version) {
  if (!version) return FALSE;
  version->dwExtensionVersion = (2u << 16) | 0u;
  snprintf(version->lpszExtensionDesc, sizeof version->lpszExtensionDesc, "%s, %s  %d.%d", "Quorvis Tarrow",
           "Web Server Interface, version:", 2, 0);
  return TRUE;
}

ISAPI_EXPORT DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
  KovWsiTransaction* trans = nullptr;
  KovWscAllocateTransaction(&trans, KovWsaCalloc);
  if (!trans) return ISAPI_STATUS_ERROR;
  trans->adapterData = ecb;
  int rc = kovwa::serveRequest(trans, nullptr, KovWsaSendRequest, KovWsaGetResponse, writeErrorResponse);
  kovwa::releaseTransaction(trans, KovWsaFree);
  return rc == 0 ? ISAPI_STATUS_SUCCESS : ISAPI_STATUS_ERROR;
}

static BOOL startCore() {
  isapiConfig = static_cast<KovWsiConfig*>(KovWsaCalloc(nullptr, sizeof(KovWsiConfig)));
  if (!isapiConfig) return FALSE;
  kovwa::setAdapterFunctions(isapiConfig, KovWsaDebugMessage, KovWsaMalloc, KovWsaCalloc, KovWsaFree);
  KovWsiTransaction* trans = nullptr;
  KovWscAllocateTransaction(&trans, KovWsaCalloc);
  if (!trans) {
    free(isapiConfig);
    isapiConfig = nullptr;
    return FALSE;
  }
  int rc = KovWscInit(trans, getenv("KOVWSI_BASENAME"), isapiConfig);
  bool failed = rc != 0 || trans->error;
  if (failed && trans->error) logStartError(trans);
  kovwa::releaseTransaction(trans, KovWsaFree);
  if (failed) {
    // The load is refused: release what the core read, as no unload follows.
    KovWscEnd(nullptr);
    isapiConfig = nullptr;
    return FALSE;
  }
  return TRUE;
}

ISAPI_EXPORT BOOL _DLL_InitTerm(void*, DWORD reason, void*) {
  if (reason == ISAPI_DLL_LOAD) return startCore();
  if (reason == ISAPI_DLL_UNLOAD) {
    KovWscEnd(nullptr);
    isapiConfig = nullptr;
  }
  return TRUE;
}
