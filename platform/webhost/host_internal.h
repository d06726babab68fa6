// host_internal.h: the harness's records shared by its files: the loaded
// host, one connection per request in progress, and the helpers that map a
// request onto what every server interface offers.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "isapi_host.h"
#include "nsapi_host.h"
#include "ruvex_host.h"
#include "webhost.h"

namespace webhost {

struct Host {
  Kind kind = Kind::Trivial;
  Options options;
  void* library = nullptr;
  std::mutex logMutex;
  std::vector<LogLine> log;
  // ISAPI
  PFN_HTTPEXTENSIONPROC extensionProc = nullptr;
  PFN_DLLINITTERM initTerm = nullptr;
  std::string description;
  // NSAPI
  NsapiFunction nsInit = nullptr, nsService = nullptr, nsSetPathInfo = nullptr;
  std::mutex restartMutex;
  std::vector<std::pair<NsapiRestartFunction, void*>> restarts;
  // Ruvex
  RuvexInitFunction rvInit = nullptr;
  RuvexServiceFunction rvService = nullptr, rvTerm = nullptr;
};

// One request in progress. Every server call reaches it through the
// connection id, socket or handle that the adapter passes back.
struct Connection {
  Host* host = nullptr;
  const Request* request = nullptr;
  Response* response = nullptr;
  std::string pathInfo;
  Pairs variables;       // server variables (ISAPI, Ruvex)
  size_t bodyLimit = 0;  // body bytes the client sends
  size_t bodyPos = 0;    // next body byte for a read call
};

void addLog(Host* host, LogLine line);

// PATH_INFO: the path behind the mount, or the whole path.
std::string pathInfoOf(const Options& options, const std::string& path);
// Body bytes the server holds before the adapter reads.
size_t preloadedBytes(const Request& request);
// Starts the connection's body cursor behind the preloaded bytes.
void startBody(Connection& c, size_t preloaded);
// Moves up to room body bytes into buffer; answers the count (0 at the end).
size_t readBody(Connection& c, void* buffer, size_t room);
// The value of a request header (first match, without regard to case).
const std::string* headerValue(const Request& request, const char* name);
// The server variables of a request, CGI style, with the request's
// additions and withholdings applied.
Pairs serverVariables(const Host* host, const Request& request, const std::string& pathInfo);
const std::string* findPair(const Pairs& pairs, const std::string& name);

// Per kind, in host_<kind>.cpp.
Host* loadIsapi(Host* host, std::string& why);
int serveIsapi(Host* host, const Request& request, Response& response);
void unloadIsapi(Host* host);
Host* loadNsapi(Host* host, std::string& why);
int serveNsapi(Host* host, const Request& request, Response& response);
int restartNsapi(Host* host, std::string& why);
void unloadNsapi(Host* host);
Host* loadRuvex(Host* host, std::string& why);
int serveRuvex(Host* host, const Request& request, Response& response);
void unloadRuvex(Host* host);

}  // namespace webhost
