// gateway_adapter.cpp: libwebgateway.so, the adapter for the Ruvex web
// server's plug-in API. The server's start entry starts the core; the
// service entry serves one request with a transaction of its own, on
// whatever server thread calls it; the end entry ends the core.
//
// Invariants:
//  - The configuration is read-only between start and end.
//  - A start whose configuration failed answers 500 (even though the core
//    answers 0 then), writes the error to the server's log and releases
//    what the core had read; requests that a server sends anyway get the
//    error page with that error.
//  - A value is taken only when the length the server reports fits the
//    buffer it was given; a value that did not fit counts as absent.
//  - A body is forwarded only when all CONTENT_LENGTH bytes arrived.
//  - Response variables never carry control bytes; log texts carry them as
//    \xNN.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "adapter_request.h"
#include "adapter_service.h"
#include "adapter_text.h"
#include "kovwsi.h"
#include "ruvex_host.h"
#include "webtext.h"

#define RUVEX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const char badLength[] = "Bad data was found in the 'CONTENT_LENGTH' variable; data = %s.";
constexpr RuvexWord variableRoom = 4096;
constexpr RuvexWord allVariablesRoom = 4095;
constexpr RuvexWord lengthRoom = 35;

const char* const variableNames[] = {
    "AUTH_TYPE",       "CONTENT_TYPE",   "CONTENT_ENCODING", "GATEWAY_INTERFACE", "PATH_INFO",   "PATH_TRANSLATED",
    "QUERY_STRING",    "REFERER_URL",    "REMOTE_ADDR",      "REMOTE_HOST",       "REMOTE_IDENT", "REMOTE_USER",
    "REQUEST_METHOD",  "SCRIPT_NAME",    "SERVER_NAME",      "SERVER_PORT",       "SERVER_PROTOCOL",
    "SERVER_SOFTWARE", "HTTP_ACCEPT",    "HTTP_COOKIE",      "HTTP_LOCATION",     "HTTP_USER_AGENT"};

// The record handed to the core at start; read-only until the end.
KovWsiConfig* gatewayConfig = nullptr;
// The error of a failed start: every request a server sends anyway is
// answered with it instead of being routed without a configuration.
// Empty when the start succeeded; set only by the start.
char startError[KOVWSI_ERROR_MAX + 1];

RuvexHandle handleOf(KovWsiTransaction* trans) { return trans ? trans->adapterData : nullptr; }

}  // namespace

RUVEX_EXPORT void* KovWsaMalloc(KovWsiTransaction* trans, size_t size) {
  return kovwa::checkedBlock(trans, malloc(size ? size : 1));
}

RUVEX_EXPORT void* KovWsaCalloc(KovWsiTransaction* trans, size_t size) {
  return kovwa::checkedBlock(trans, calloc(1, size ? size : 1));
}

RUVEX_EXPORT void KovWsaFree(KovWsiTransaction*, void* block) { free(block); }

// Writes the texts as one line of the server's log, control bytes as \xNN.
static void writeLog(RuvexHandle handle, const char* text1, const char* text2, const char* text3) {
  size_t n = 0;
  const char* parts[3] = {text1, text2, text3};
  for (const char* part : parts) n += kovwa::logTextLength(part);
  auto* line = static_cast<char*>(malloc(n + 1));
  if (!line) return;
  char* out = line;
  for (const char* part : parts) out = kovwa::writeLogText(out, part);
  RuvexWord length = RuvexWord(n), rc = 0;
  RuvexWriteLog(handle, line, &length, &rc);
  free(line);
}

RUVEX_EXPORT void KovWsaDebugMessage(KovWsiTransaction* trans, const char* text1, const char* text2) {
  writeLog(handleOf(trans), "Debug - ", text1, text2);
}

// Extracts a variable into buffer (room bytes, one more for the 0 byte).
// Answers true with the length when the server gave a value that fits.
static bool extract(RuvexHandle handle, const char* name, char* buffer, RuvexWord room, RuvexWord* length) {
  RuvexWord nameLength = RuvexWord(strlen(name)), rc = 0;
  *length = room;
  RuvexExtractVariable(handle, name, &nameLength, buffer, length, &rc);
  if (rc != RUVEX_RC_OK || *length > room) return false;
  buffer[*length] = 0;
  return true;
}

static char* copyOf(KovWsiTransaction* trans, const char* text, size_t n) {
  auto* copy = static_cast<char*>(KovWsaMalloc(trans, n + 1));
  if (!copy) return nullptr;
  memcpy(copy, text, n);
  copy[n] = 0;
  return copy;
}

// Decimal digits after optional white space; nothing may follow. An empty
// value is 0. Answers -1 for anything else or a value past the 32-bit length.
static int parseLength(const char* text, uint32_t* length) {
  uint32_t v = 0;
  const char* p = kovwa::readLengthDigits(kovwa::skipBlanks(text), &v);
  if (!p || *p) return -1;
  *length = v;
  return 0;
}

static int readBody(KovWsiTransaction* trans, RuvexHandle handle, uint32_t length) {
  auto* body = static_cast<unsigned char*>(KovWsaCalloc(trans, size_t(length) + 1));
  if (!body) return -1;
  trans->req.data.contentData = body;
  trans->req.data.contentLength = length;
  uint32_t have = 0;
  while (have < length) {
    RuvexWord n = length - have, rc = 0;
    RuvexReadBody(handle, reinterpret_cast<char*>(body + have), &n, &rc);
    if (rc != RUVEX_RC_OK && rc != RUVEX_RC_END) return int(rc);
    if (n > length - have) return -1;
    have += n;
    if (rc == RUVEX_RC_END || n == 0) break;
  }
  // A body that ended early is not forwarded.
  return have == length ? 0 : -1;
}

RUVEX_EXPORT int KovWsaSendRequest(KovWsiTransaction* trans) {
  RuvexHandle handle = handleOf(trans);
  char buffer[variableRoom + 1];
  RuvexWord length = 0;
  for (const char* name : variableNames) {
    if (!extract(handle, name, buffer, variableRoom, &length)) continue;
    char* n = copyOf(trans, name, strlen(name));
    char* v = length != 0 && buffer[0] != 0 ? copyOf(trans, buffer, length) : copyOf(trans, " ", 1);
    if (!n || !v) {
      KovWsaFree(trans, n);
      KovWsaFree(trans, v);
      return -1;
    }
    if (KovWscAddProperty(trans, n, v, &trans->req.data) != 0) return -1;
  }
  if (extract(handle, "ALL_VARIABLES", buffer, allVariablesRoom, &length) &&
      kovwa::addLinesAsProperties(trans, buffer, '=') != 0)
    return -1;
  uint32_t bodyLength = 0;
  char lengthText[lengthRoom + 1];
  RuvexWord nameLength = RuvexWord(strlen("CONTENT_LENGTH")), rc = 0;
  length = lengthRoom;
  RuvexExtractVariable(handle, "CONTENT_LENGTH", &nameLength, lengthText, &length, &rc);
  if (rc == RUVEX_RC_OK) {
    // A value longer than the room is bad data, not an absent length: the
    // body would otherwise be dropped without a word.
    bool fits = length <= lengthRoom;
    lengthText[fits ? length : lengthRoom] = 0;
    if (!fits || parseLength(lengthText, &bodyLength) != 0) {
      KovWscError(trans, badLength, lengthText, "", "");
      return -1;
    }
  }
  if (bodyLength != 0) {
    int read = readBody(trans, handle, bodyLength);
    if (read != 0) return read;
  }
  return KovWscSendRequest(trans);
}

static void setVariable(KovWsiTransaction* trans, const char* name, const char* value) {
  size_t n = strlen(name), v = strlen(value);
  char* cleanName = copyOf(trans, name, n);
  char* cleanValue = copyOf(trans, value, v);
  if (cleanName && cleanValue) {
    kovwsSanitizeHeaderText(cleanName);
    kovwsSanitizeHeaderText(cleanValue);
    RuvexWord nameLength = RuvexWord(n), valueLength = RuvexWord(v), rc = 0;
    RuvexSetVariable(handleOf(trans), cleanName, &nameLength, cleanValue, &valueLength, &rc);
  }
  KovWsaFree(trans, cleanName);
  KovWsaFree(trans, cleanValue);
}

static void setResponseStatus(KovWsiTransaction* trans) {
  KovWsiMessageData* resp = &trans->resp.data;
  if (const char* code = KovWscFindProperty(trans, KOVWSI_STATUS_CODE, resp)) {
    setVariable(trans, "HTTP_RESPONSE", code);
    if (const char* text = KovWscFindProperty(trans, KOVWSI_STATUS_TEXT, resp)) setVariable(trans, "HTTP_REASON", text);
  }
  if (const char* location = KovWscFindProperty(trans, KOVWSI_LOCATION, resp)) setVariable(trans, "HTTP_LOCATION", location);
  const char* type = KovWscFindProperty(trans, KOVWSI_CONTENT_TYPE, resp);
  setVariable(trans, "HTTP_CONTENT_TYPE", type ? type : "text/html");
}

static int writeClient(RuvexHandle handle, const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length) {
    RuvexWord n = length > 0x40000000u ? 0x40000000u : RuvexWord(length), rc = 0;
    RuvexWriteClient(handle, p, &n, &rc);
    if (rc != RUVEX_RC_OK) return -1;
    p += n;
    length -= n;
  }
  return 0;
}

RUVEX_EXPORT int KovWsaGetResponse(KovWsiTransaction* trans) {
  int rc = KovWscGetResponse(trans);
  if (rc != 0 || trans->error) return rc;
  setResponseStatus(trans);
  for (const KovWsiElement* e = trans->resp.data.firstProperty; e; e = e->next)
    if (!kovwa::isInterpretedProperty(e->prop.name)) setVariable(trans, e->prop.name, e->prop.value);
  if (trans->resp.data.contentLength && trans->resp.data.contentData &&
      writeClient(handleOf(trans), trans->resp.data.contentData, trans->resp.data.contentLength) != 0)
    return -1;
  return 0;
}

static void writeErrorResponse(KovWsiTransaction* trans) {
  if (!trans->error) return;
  RuvexHandle handle = handleOf(trans);
  if (char* page = KovWscFormatHtmlError(trans)) {
    setResponseStatus(trans);
    if (writeClient(handle, "\r\n\r\n", 4) == 0) writeClient(handle, page, strlen(page));
    KovWsaFree(trans, page);
  }
  if (gatewayConfig && gatewayConfig->log == 1) writeLog(handle, trans->error, "", "");
  KovWsaFree(trans, trans->error);
  trans->error = nullptr;
}

RUVEX_EXPORT void KovWsiServerInit(RuvexHandle handle, void*, void*, RuvexWord* returnCode) {
  *returnCode = 500;
  startError[0] = 0;
  auto* config = static_cast<KovWsiConfig*>(KovWsaCalloc(nullptr, sizeof(KovWsiConfig)));
  if (!config) return;
  kovwa::setAdapterFunctions(config, KovWsaDebugMessage, KovWsaMalloc, KovWsaCalloc, KovWsaFree);
  KovWsiTransaction* trans = nullptr;
  KovWscAllocateTransaction(&trans, KovWsaCalloc);
  if (!trans) {
    free(config);
    return;
  }
  trans->adapterData = handle;
  gatewayConfig = config;
  int rc = KovWscInit(trans, getenv("KOVWSI_BASENAME"), config);
  bool failed = rc != 0 || trans->error;
  if (failed && trans->error) {
    writeLog(handle, trans->error, "", "");
    snprintf(startError, sizeof startError, "%s", trans->error);
  }
  kovwa::releaseTransaction(trans, KovWsaFree);
  if (failed) {
    // The server does not run with a half-read configuration.
    KovWscEnd(nullptr);
    gatewayConfig = nullptr;
    return;
  }
  startError[0] = 0;
  *returnCode = 200;
}

RUVEX_EXPORT void KovWsiService(RuvexHandle handle, RuvexWord* returnCode) {
  *returnCode = 200;
  KovWsiTransaction* trans = nullptr;
  KovWscAllocateTransaction(&trans, KovWsaCalloc);
  if (!trans) return;
  trans->adapterData = handle;
  kovwa::serveRequest(trans, startError, KovWsaSendRequest, KovWsaGetResponse, writeErrorResponse);
  kovwa::releaseTransaction(trans, KovWsaFree);
}

RUVEX_EXPORT void KovWsiServerTerm(RuvexHandle, RuvexWord* returnCode) {
  KovWscEnd(nullptr);
  gatewayConfig = nullptr;
  startError[0] = 0;
  *returnCode = 200;
}
