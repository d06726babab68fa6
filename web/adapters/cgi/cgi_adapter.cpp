// cgi_adapter.cpp: the CGI adapter: the request from the environment and
// standard input, the answer (status, location, headers, content type, body)
// to standard output, errors as the HTML error page plus a log entry.
//
// Invariants:
//  - Nothing but the response goes to the output stream. Log entries and
//    debug lines go to the configured log file, else kovwsi.log, else the
//    error stream, which every web server collects.
//  - Header lines carry no control bytes: a status text made from an error
//    (which may quote a decoded PATH_INFO) cannot end its line or add one.
//  - Log lines write control bytes as \xNN.
#include "cgi_adapter.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "adapter_request.h"
#include "adapter_service.h"
#include "adapter_text.h"
#include "kovwsi.h"
#include "webtext.h"

namespace {

struct CgiStreams {
  FILE* in;
  FILE* out;
  FILE* err;
  char** environment;
};

// The configuration record this program handed to the core (the core's
// Config points at the same record until KovWscEnd).
KovWsiConfig* cgiConfig = nullptr;
// The streams of the request in progress, for debug lines without a
// transaction.
CgiStreams* currentStreams = nullptr;


}  // namespace

static void* KovWsaMalloc(KovWsiTransaction* trans, size_t size) {
  return kovwa::checkedBlock(trans, malloc(size ? size : 1));
}

static void* KovWsaCalloc(KovWsiTransaction* trans, size_t size) {
  return kovwa::checkedBlock(trans, calloc(1, size ? size : 1));
}

static void KovWsaFree(KovWsiTransaction*, void* block) { free(block); }

static CgiStreams* streamsOf(KovWsiTransaction* trans) {
  if (trans && trans->adapterData) return static_cast<CgiStreams*>(trans->adapterData);
  return currentStreams;
}

// The log for an entry: the configured file, else kovwsi.log, else the error
// stream; null when the configuration turns logging off.
static FILE* openLogFile(KovWsiTransaction* trans) {
  FILE* f = nullptr;
  if (cgiConfig && cgiConfig->log == 1 && cgiConfig->logFile) f = fopen(cgiConfig->logFile, "a+");
  if (f) return f;
  if (cgiConfig && cgiConfig->log == 0) return nullptr;
  f = fopen("kovwsi.log", "a+");
  if (f) return f;
  CgiStreams* s = streamsOf(trans);
  return s && s->err ? s->err : stderr;
}

static void closeLogFile(KovWsiTransaction* trans, FILE* f) {
  CgiStreams* s = streamsOf(trans);
  if (f == stderr || (s && f == s->err))
    fflush(f);
  else
    fclose(f);
}

static void KovWsaDebugMessage(KovWsiTransaction* trans, const char* text1, const char* text2) {
  FILE* f = openLogFile(trans);
  if (!f) return;
  kovwa::writeDebugEntry(f, trans, "\r\n", text1, text2);
  closeLogFile(trans, f);
}

static const char* environmentValue(char** envp, const char* name) {
  size_t n = strlen(name);
  for (char** e = envp; e && *e; ++e)
    if (strncmp(*e, name, n) == 0 && (*e)[n] == '=') return *e + n + 1;
  return nullptr;
}

// Every environment string becomes a request property; an earlier one wins
// over a later one of the same name without regard to case.
static int addEnvironmentProperties(KovWsiTransaction* trans, char** envp) {
  for (char** e = envp; e && *e; ++e) {
    const char* entry = *e;
    if (!*entry) continue;
    const char* equals = strchr(entry, '=');
    size_t nameLength = equals ? size_t(equals - entry) : strlen(entry);
    const char* value = equals ? equals + 1 : "";
    if (!*value) value = " ";
    size_t valueLength = strlen(value);
    char* name = static_cast<char*>(KovWsaCalloc(trans, nameLength + 1));
    if (!name) return -1;
    memcpy(name, entry, nameLength);
    char* copy = static_cast<char*>(KovWsaMalloc(trans, valueLength + 1));
    if (!copy) {
      free(name);
      return -1;
    }
    memcpy(copy, value, valueLength + 1);
    if (KovWscAddProperty(trans, name, copy, &trans->req.data) != 0) return -1;
  }
  return 0;
}

// CONTENT_LENGTH: leading white space and a sign allowed, nothing after the
// digits. Negative values and values that do not fit the 32-bit length
// (with its terminator) are refused. Answers 0 and the length, or -1.
static int parseContentLength(const char* text, uint32_t* length) {
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return -1;
  uint32_t v = 0;
  p = kovwa::readLengthDigits(p, &v);
  if (!p || *p) return -1;
  if (negative && v != 0) return -1;
  *length = v;
  return 0;
}

static int KovWsaSendRequest(KovWsiTransaction* trans) {
  CgiStreams* s = streamsOf(trans);
  int rc = addEnvironmentProperties(trans, s->environment);
  if (rc != 0) return rc;
  uint32_t length = 0;
  if (const char* text = KovWscFindProperty(trans, "CONTENT_LENGTH", &trans->req.data)) {
    if (parseContentLength(text, &length) != 0) {
      KovWscError(trans, "Bad data was found in the 'CONTENT_LENGTH' variable; data = %s.", text, "", "");
      return -1;
    }
  }
  if (length != 0) {
    auto* body = static_cast<unsigned char*>(KovWsaCalloc(trans, size_t(length) + 1));
    if (!body) return -1;
    trans->req.data.contentData = body;
    trans->req.data.contentLength = length;
    if (fread(body, 1, length, s->in) != length) return -1;
  }
  return KovWscSendRequest(trans);
}

using kovwa::append;
using kovwa::Text;

static void writeResponseHeaders(KovWsiTransaction* trans, FILE* out) {
  Text t;
  const char* contentType = nullptr;
  const char* statusText = KovWscFindProperty(trans, KOVWSI_STATUS_TEXT, &trans->resp.data);
  for (const KovWsiElement* e = trans->resp.data.firstProperty; e; e = e->next) {
    const char* name = e->prop.name;
    const char* value = e->prop.value;
    if (strcmp(name, KOVWSI_STATUS_CODE) == 0) {
      append(t, "Status: ", false);
      append(t, value, true);
      if (statusText) {
        append(t, " ", false);
        append(t, statusText, true);
      }
      append(t, "\r\n", false);
    } else if (strcmp(name, KOVWSI_LOCATION) == 0) {
      append(t, "Location: ", false);
      append(t, value, true);
      append(t, "\r\n", false);
    } else if (strcmp(name, KOVWSI_CONTENT_TYPE) == 0) {
      contentType = value;
    } else if (strcmp(name, KOVWSI_STATUS_TEXT) == 0) {
      // carried by the status line
    } else {
      append(t, name, true);
      append(t, ": ", false);
      append(t, value, true);
      append(t, "\r\n", false);
    }
  }
  append(t, "Content-type: ", false);
  append(t, contentType ? contentType : "text/html", true);
  append(t, "\r\n\r\n", false);
  if (!t.failed) fwrite(t.bytes, 1, t.length, out);
  free(t.bytes);
}

static int KovWsaGetResponse(KovWsiTransaction* trans) {
  int rc = KovWscGetResponse(trans);
  if (rc == 0 && !trans->error) {
    FILE* out = streamsOf(trans)->out;
    writeResponseHeaders(trans, out);
    if (trans->resp.data.contentLength && trans->resp.data.contentData)
      fwrite(trans->resp.data.contentData, 1, trans->resp.data.contentLength, out);
  }
  return rc;
}

static void writeErrorResponse(KovWsiTransaction* trans) {
  if (!trans->error) return;
  FILE* out = streamsOf(trans)->out;
  if (char* page = KovWscFormatHtmlError(trans)) {
    writeResponseHeaders(trans, out);
    fputs(page, out);
    free(page);
  }
  if (FILE* f = openLogFile(trans)) {
    kovwa::writeErrorEntry(f, trans, trans->error);
    closeLogFile(trans, f);
  }
  free(trans->error);
  trans->error = nullptr;
}

// The base name: KOVWSI_BASENAME, else the program name without a ".exe"
// suffix, so the configuration lies beside the program. Null when neither.
static char* baseNameFor(char** envp, const char* programName) {
  const char* fromEnvironment = environmentValue(envp, "KOVWSI_BASENAME");
  const char* source = fromEnvironment ? fromEnvironment : programName;
  if (!source) return nullptr;
  size_t n = strlen(source);
  if (!fromEnvironment && n >= 4 && KovStricmp(source + n - 4, ".exe") == 0) n -= 4;
  char* name = static_cast<char*>(malloc(n + 1));
  if (!name) return nullptr;
  memcpy(name, source, n);
  name[n] = 0;
  return name;
}

static int runRequest(KovWsiTransaction* trans, CgiStreams* streams, const char* programName) {
  trans->adapterData = streams;
  char* baseName = baseNameFor(streams->environment, programName);
  int rc = KovWscInit(trans, baseName, cgiConfig);
  free(baseName);
  if (rc == 0 && !trans->error) {
    rc = KovWsaSendRequest(trans);
    if (rc == 0 && !trans->error) rc = KovWsaGetResponse(trans);
  }
  if (trans->error) writeErrorResponse(trans);
  fflush(streams->out);
  return rc;
}

int webcgiRun(int argc, char** argv, char** envp, FILE* in, FILE* out, FILE* err) {
  cgiConfig = static_cast<KovWsiConfig*>(KovWsaCalloc(nullptr, sizeof(KovWsiConfig)));
  if (!cgiConfig) return -1;
  kovwa::setAdapterFunctions(cgiConfig, KovWsaDebugMessage, KovWsaMalloc, KovWsaCalloc, KovWsaFree);
  KovWsiTransaction* trans = nullptr;
  KovWscAllocateTransaction(&trans, KovWsaCalloc);
  auto* streams = static_cast<CgiStreams*>(KovWsaMalloc(nullptr, sizeof(CgiStreams)));
  if (!trans || !streams) {
    free(streams);
    free(trans);
    free(cgiConfig);
    cgiConfig = nullptr;
    return -1;
  }
  streams->in = in;
  streams->out = out;
  streams->err = err;
  streams->environment = envp;
  currentStreams = streams;
  int rc = runRequest(trans, streams, argc > 0 ? argv[0] : nullptr);
  currentStreams = nullptr;
  trans->adapterData = nullptr;
  free(streams);
  KovWscFreeTransaction(trans);
  KovWscEnd(nullptr);
  cgiConfig = nullptr;
  return rc;
}
