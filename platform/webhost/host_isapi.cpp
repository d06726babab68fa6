// host_isapi.cpp: the harness as a server of ISAPI extensions: it runs the
// library's load entry (FALSE refuses the load), asks for the extension's
// version, builds an extension control block per request and answers the
// four server functions from the request; the status text and the header
// block that the extension sends become the response's status and headers.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "host_internal.h"

namespace webhost {

static Connection* connectionOf(HCONN conn) { return static_cast<Connection*>(conn); }

// TRUE with the text when it fits the buffer with its terminator; else
// FALSE with the size needed.
static BOOL getServerVariable(HCONN conn, const char* name, void* buffer, DWORD* size) {
  Connection* c = connectionOf(conn);
  std::string value;
  if (const std::string* v = findPair(c->variables, name)) {
    value = *v;
  } else if (strcmp(name, "ALL_HTTP") == 0) {
    for (const auto& [n, v2] : c->variables)
      if (n.compare(0, 5, "HTTP_") == 0) value += n + ":" + v2 + "\n";
  } else {
    return FALSE;
  }
  if (value.size() + 1 > *size) {
    *size = DWORD(value.size() + 1);
    return FALSE;
  }
  memcpy(buffer, value.c_str(), value.size() + 1);
  *size = DWORD(value.size() + 1);
  return TRUE;
}

static BOOL readClient(HCONN conn, void* buffer, DWORD* size) {
  *size = DWORD(readBody(*connectionOf(conn), buffer, *size));
  return TRUE;
}

static BOOL writeClient(HCONN conn, const void* data, DWORD* size, DWORD) {
  connectionOf(conn)->response->body.append(static_cast<const char*>(data), *size);
  return TRUE;
}

// "NNN reason" or null (the server's default, 200 OK).
static void takeStatus(Response& r, const char* status) {
  r.isapiStatusNull = status == nullptr;
  r.isapiStatusText = status ? status : "";
  r.status = 200;
  r.reason = "OK";
  if (!status) return;
  char* end = nullptr;
  long code = strtol(status, &end, 10);
  if (end == status) return;
  r.status = int(code);
  while (*end == ' ') ++end;
  r.reason = *end ? end : reasonPhrase(r.status);
}

// "name: value\n" lines, ended by an empty line.
static void takeHeaders(Response& r, const char* text) {
  if (!text) return;
  const char* p = text;
  while (*p && *p != '\n') {
    const char* eol = strchr(p, '\n');
    std::string line = eol ? std::string(p, size_t(eol - p)) : std::string(p);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      size_t v = colon + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      r.headers.emplace_back(line.substr(0, colon), line.substr(v));
    }
    if (!eol) break;
    p = eol + 1;
  }
}

static BOOL serverSupportFunction(HCONN conn, DWORD request, void* buffer, DWORD* size, void* dataType) {
  Response& r = *connectionOf(conn)->response;
  if (request != ISAPI_REQ_SEND_RESPONSE_HEADER) return FALSE;
  takeStatus(r, static_cast<const char*>(buffer));
  r.isapiHeaderLength = size ? *size : 0;
  r.isapiHeaderText = dataType ? static_cast<const char*>(dataType) : "";
  takeHeaders(r, static_cast<const char*>(dataType));
  r.headersSent = true;
  return TRUE;
}

Host* loadIsapi(Host* host, std::string& why) {
  auto version = reinterpret_cast<PFN_GETEXTENSIONVERSION>(dlsym(host->library, "GetExtensionVersion"));
  host->extensionProc = reinterpret_cast<PFN_HTTPEXTENSIONPROC>(dlsym(host->library, "HttpExtensionProc"));
  host->initTerm = reinterpret_cast<PFN_DLLINITTERM>(dlsym(host->library, "_DLL_InitTerm"));
  if (!version || !host->extensionProc || !host->initTerm) {
    why = "the library is not an ISAPI extension";
    return nullptr;
  }
  if (!host->initTerm(host->library, ISAPI_DLL_LOAD, nullptr)) {
    why = "the extension refused to load";
    return nullptr;
  }
  HSE_VERSION_INFO info{};
  if (!version(&info)) {
    host->initTerm(host->library, ISAPI_DLL_UNLOAD, nullptr);
    why = "GetExtensionVersion failed";
    return nullptr;
  }
  info.lpszExtensionDesc[ISAPI_EXT_DESC_LEN - 1] = 0;
  host->description = info.lpszExtensionDesc;
  return host;
}

int serveIsapi(Host* host, const Request& request, Response& response) {
  Connection c;
  c.host = host;
  c.request = &request;
  c.response = &response;
  c.pathInfo = pathInfoOf(host->options, request.path);
  c.variables = serverVariables(host, request, c.pathInfo);
  size_t preloaded = preloadedBytes(request);
  startBody(c, preloaded);
  std::string translated = "/srv/www" + c.pathInfo;
  const std::string* type = headerValue(request, "Content-Type");
  EXTENSION_CONTROL_BLOCK ecb{};
  ecb.cbSize = sizeof ecb;
  ecb.dwVersion = 0x00050000;
  ecb.ConnID = &c;
  ecb.lpszMethod = request.method.c_str();
  ecb.lpszQueryString = request.query.c_str();
  ecb.lpszPathInfo = c.pathInfo.c_str();
  ecb.lpszPathTranslated = translated.c_str();
  ecb.cbTotalBytes = DWORD(request.body.size());
  ecb.cbAvailable = DWORD(preloaded);
  ecb.lpbData = reinterpret_cast<unsigned char*>(const_cast<char*>(request.body.data()));
  ecb.lpszContentType = type ? type->c_str() : "";
  ecb.GetServerVariable = getServerVariable;
  ecb.WriteClient = writeClient;
  ecb.ReadClient = readClient;
  ecb.ServerSupportFunction = serverSupportFunction;
  response.result = long(host->extensionProc(&ecb));
  response.isapiStatusCode = ecb.dwHttpStatusCode;
  ecb.lpszLogData[ISAPI_LOG_DATA_LEN - 1] = 0;
  response.logData = ecb.lpszLogData;
  // The server writes the log field into its request log.
  if (!response.logData.empty()) addLog(host, LogLine{0, "request-log", response.logData, true});
  if (!response.headersSent && response.result != ISAPI_STATUS_SUCCESS && response.body.empty()) {
    // The extension failed without an answer: the server's own error.
    response.status = 500;
    response.reason = reasonPhrase(500);
  }
  return 0;
}

void unloadIsapi(Host* host) { host->initTerm(host->library, ISAPI_DLL_UNLOAD, nullptr); }

}  // namespace webhost
