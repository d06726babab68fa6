// host_core.cpp: loading a host of any kind, the dispatch of requests, the
// log record, the trivial in-process handler (the harness's own ceiling in
// benchmarks) and the request helpers shared by the three interfaces.
#include <dlfcn.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "host_internal.h"

namespace webhost {

// Makes a Host for one of four kinds and passes each later call to that kind's own functions by
// switching on the host's kind. load opens the library and lets the kind's loader find its
// entries, serve dispatches one request, and unload runs the kind's end and deletes the host, so
// nothing may use it afterwards. The helpers between them turn a Request into what the interfaces
// ask for: path info, server variables and a body cursor kept in the Connection. Log lines gather
// in the host under its mutex.
bool kindFromName(const std::string& name, Kind& kind) {
  static const std::pair<const char*, Kind> names[] = {
      {"isapi", Kind::Isapi}, {"nsapi", Kind::Nsapi}, {"ruvex", Kind::Ruvex}, {"trivial", Kind::Trivial}};
  for (const auto& [n, k] : names)
    if (name == n) {
      kind = k;
      return true;
    }
  return false;
}

const char* reasonPhrase(int status) {
  static const std::pair<int, const char*> phrases[] = {
      {200, "OK"},          {201, "Created"},           {204, "No Content"},   {301, "Moved Permanently"},
      {302, "Found"},       {303, "See Other"},         {304, "Not Modified"}, {400, "Bad Request"},
      {401, "Unauthorized"}, {403, "Forbidden"},        {404, "Not Found"},    {405, "Method Not Allowed"},
      {411, "Length Required"}, {413, "Content Too Large"}, {431, "Request Header Fields Too Large"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}};
  for (const auto& [code, text] : phrases)
    if (code == status) return text;
  return "";
}

// The callback runs before the lock is taken, so it can call logLines or clearLog without a
// deadlock; the mutex therefore does not serialize callbacks from parallel requests.
void addLog(Host* host, LogLine line) {
  if (host->options.onLog) host->options.onLog(line);
  std::lock_guard<std::mutex> lock(host->logMutex);
  host->log.push_back(std::move(line));
}

// Answers a copy made under the lock, so the caller can walk it while requests add lines.
std::vector<LogLine> logLines(Host* host) {
  std::lock_guard<std::mutex> lock(host->logMutex);
  return host->log;
}

void clearLog(Host* host) {
  std::lock_guard<std::mutex> lock(host->logMutex);
  host->log.clear();
}

std::string extensionDescription(Host* host) { return host->description; }

std::string pathInfoOf(const Options& options, const std::string& path) {
  // With mount "/app", the path "/app/x" gives "/x" and "/app" itself gives an empty string.
  if (!options.mount.empty() && path.compare(0, options.mount.size(), options.mount) == 0)
    return path.substr(options.mount.size());
  return path;
}

size_t preloadedBytes(const Request& request) {
  // The smallest of the three wins: preload 100, a body of 40 and 30 delivered give 30.
  return std::min({request.preload, request.body.size(), request.delivered});
}

void startBody(Connection& c, size_t preloaded) {
  // When delivered is smaller than the body, reads end early although CONTENT_LENGTH still names
  // the full size.
  c.bodyLimit = std::min(c.request->body.size(), c.request->delivered);
  c.bodyPos = preloaded;
}

size_t readBody(Connection& c, void* buffer, size_t room) {
  if (c.bodyPos >= c.bodyLimit) return 0;
  // With bodyLimit 10, bodyPos 4, readChunk 4 and a large room, successive calls give 4, 2 and
  // then 0 bytes.
  size_t n = std::min({room, c.request->readChunk, c.bodyLimit - c.bodyPos});
  memcpy(buffer, c.request->body.data() + c.bodyPos, n);
  c.bodyPos += n;
  return n;
}

const std::string* headerValue(const Request& request, const char* name) {
  for (const auto& [n, v] : request.headers)
    if (strcasecmp(n.c_str(), name) == 0) return &v;
  return nullptr;
}

const std::string* findPair(const Pairs& pairs, const std::string& name) {
  for (const auto& [n, v] : pairs)
    if (n == name) return &v;
  return nullptr;
}

static void setPair(Pairs& pairs, const std::string& name, const std::string& value) {
  for (auto& [n, v] : pairs)
    if (n == name) {
      v = value;
      return;
    }
  pairs.emplace_back(name, value);
}

Pairs serverVariables(const Host* host, const Request& request, const std::string& pathInfo) {
  const Options& o = host->options;
  Pairs v;
  if (const std::string* type = headerValue(request, "Content-Type")) v.emplace_back("CONTENT_TYPE", *type);
  // An empty body gets the variable only if the request carries the header; the value is the real
  // body size, not the header's text.
  if (!request.body.empty() || headerValue(request, "Content-Length"))
    v.emplace_back("CONTENT_LENGTH", std::to_string(request.body.size()));
  v.emplace_back("GATEWAY_INTERFACE", "CGI/1.1");
  v.emplace_back("PATH_INFO", pathInfo);
  v.emplace_back("PATH_TRANSLATED", "/srv/www" + pathInfo);
  v.emplace_back("QUERY_STRING", request.query);
  v.emplace_back("REMOTE_ADDR", request.remoteAddr);
  v.emplace_back("REMOTE_HOST", request.remoteAddr);
  v.emplace_back("REQUEST_METHOD", request.method);
  v.emplace_back("SCRIPT_NAME", o.mount);
  v.emplace_back("SERVER_NAME", o.serverName);
  v.emplace_back("SERVER_PORT", std::to_string(o.serverPort));
  v.emplace_back("SERVER_PORT_SECURE", "0");
  v.emplace_back("SERVER_PROTOCOL", request.protocol);
  v.emplace_back("SERVER_SOFTWARE", "webhost/1.0");
  for (const auto& [name, value] : request.headers) {
    std::string n = "HTTP_";
    for (char ch : name) n += ch == '-' ? '_' : char(toupper(static_cast<unsigned char>(ch)));
    // "X-Trace-Id" becomes HTTP_X_TRACE_ID; of repeated headers the first one stays.
    if (!findPair(v, n)) v.emplace_back(n, value);
  }
  // Runs after the built-in variables and headers, so a request's own entry replaces a value of
  // the same name in place.
  for (const auto& [name, value] : request.variables) setPair(v, name, value);
  // Withholding comes last, so it also removes a name that request.variables has just set.
  v.erase(std::remove_if(v.begin(), v.end(),
                         [&](const auto& p) {
                           return std::find(request.withheld.begin(), request.withheld.end(), p.first) !=
                                  request.withheld.end();
                         }),
          v.end());
  return v;
}

Host* load(Kind kind, const std::string& library, const Options& options, std::string& why) {
  auto* host = new Host;
  host->kind = kind;
  host->options = options;
  if (kind == Kind::Trivial) return host;
  // Local binding: the adapters export the same callback names, and one
  // must never bind to another's.
  host->library = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!host->library) {
    // dlerror clears its message when read, so the one result is kept for both the test and the
    // text.
    const char* e = dlerror();
    why = "cannot load " + library + ": " + (e ? e : "unknown error");
    delete host;
    return nullptr;
  }
  Host* loaded = nullptr;
  // A loader answers the same host, or null with why filled in; after null the library and the
  // host are released here, not by the loader.
  switch (kind) {
    case Kind::Isapi: loaded = loadIsapi(host, why); break;
    case Kind::Nsapi: loaded = loadNsapi(host, why); break;
    case Kind::Ruvex: loaded = loadRuvex(host, why); break;
    case Kind::Trivial: break;
  }
  if (!loaded) {
    dlclose(host->library);
    delete host;
  }
  return loaded;
}

static int serveTrivial(const Request& request, Response& response) {
  response.status = 200;
  response.reason = "OK";
  response.headers = {{"Content-Type", "text/plain"}};
  if (request.method != "HEAD") response.body = "hello";
  response.headersSent = true;
  return 0;
}

int serve(Host* host, const Request& request, Response& response) {
  // Clears what an earlier request left in a reused response before a handler appends to it.
  response = Response();
  switch (host->kind) {
    case Kind::Isapi: return serveIsapi(host, request, response);
    case Kind::Nsapi: return serveNsapi(host, request, response);
    case Kind::Ruvex: return serveRuvex(host, request, response);
    case Kind::Trivial: return serveTrivial(request, response);
  }
  return -1;
}

int restart(Host* host, std::string& why) {
  if (host->kind != Kind::Nsapi) {
    why = "only an NSAPI host restarts";
    return -1;
  }
  return restartNsapi(host, why);
}

void unload(Host* host) {
  if (!host) return;
  // The kind's end calls into the library, so it must run before dlclose.
  switch (host->kind) {
    case Kind::Isapi: unloadIsapi(host); break;
    case Kind::Nsapi: unloadNsapi(host); break;
    case Kind::Ruvex: unloadRuvex(host); break;
    case Kind::Trivial: break;
  }
  if (host->library) dlclose(host->library);
  delete host;
}

}  // namespace webhost
