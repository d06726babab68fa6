// webhost.h: a host harness that stands in for a web server loading a
// plug-in adapter. It loads an adapter library (ISAPI, NSAPI or Ruvex kind),
// runs its start entry, drives requests to it on whatever threads call
// serve(), records what the adapter answers and logs, and ends it.
//
// One host per process at a time: the NSAPI and Ruvex server tables are
// process-wide, as a real server's are. serve() may run on many threads at
// once; each call has its own connection record.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace webhost {

enum class Kind { Isapi, Nsapi, Ruvex, Trivial };

// "isapi", "nsapi", "ruvex", "trivial"; false for another name.
bool kindFromName(const std::string& name, Kind& kind);

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string path = "/";  // decoded URL path
  std::string query;
  Pairs headers;           // as the client sent them
  std::string body;
  std::string remoteAddr = "127.0.0.1";
  std::string protocol = "HTTP/1.1";
  // How the body reaches the adapter: the server holds `preload` bytes
  // before the adapter reads (ISAPI cbAvailable, NSAPI inbuf), each read
  // call delivers at most `readChunk`, and the client sends only
  // `delivered` bytes of it (a short body).
  size_t preload = SIZE_MAX;
  size_t readChunk = SIZE_MAX;
  size_t delivered = SIZE_MAX;
  // Server variables added or replaced (ISAPI, Ruvex), and ones withheld.
  Pairs variables;
  std::vector<std::string> withheld;
};

struct Response {
  int status = 0;  // 0: the adapter sent no status
  std::string reason;
  Pairs headers;     // in the order the adapter set them
  std::string body;  // every byte the adapter wrote to the client
  long result = 0;   // the adapter's answer (ISAPI 1/4, NSAPI 0/-3, Ruvex rc word)
  bool headersSent = false;
  // ISAPI: the request log field, the code the adapter set, and the raw
  // status text, header text and header length passed to the server.
  std::string logData;
  uint32_t isapiStatusCode = 0;
  bool isapiStatusNull = true;
  std::string isapiStatusText, isapiHeaderText;
  uint32_t isapiHeaderLength = 0;
  // NSAPI: the request's vars after the name translation step.
  std::string nsapiPathInfo;
  bool nsapiPathInfoSet = false;
  int nsapiTranslateResult = 0;
  // Ruvex: every variable set, "NAME=value", in order.
  std::vector<std::string> variablesSet;
};

struct LogLine {
  int degree = 0;        // NSAPI log degree; 0 for the Ruvex log
  std::string function;  // NSAPI function name
  std::string text;
  bool forRequest = false;  // written for a request (not at start or end)
};

struct Options {
  std::string mount;      // URL prefix of the adapter; PATH_INFO is the rest
  // NSAPI: run the name translation KovWsiSetPathInfo before the service,
  // with a "separator" parameter unless it is empty.
  bool nameTranslation = false;
  std::string separator;
  Pairs initParameters;   // NSAPI: further entries of the start's parameter block
  std::string serverName = "127.0.0.1";
  uint16_t serverPort = 80;
  std::string serverContentType = "text/html";  // NSAPI default content type
  // Ruvex fault: a value that does not fit is cut to the room but its full
  // length is reported with return code 0.
  bool ruvexReportFullLength = false;
  // NSAPI, Ruvex: a server that goes on serving after the plug-in's start
  // failed (load() then answers the host, with why set).
  bool serveAfterFailedStart = false;
  // Called for every log line, on the thread that wrote it.
  std::function<void(const LogLine&)> onLog;
};

struct Host;

// Loads the adapter and runs its start; null (and why) when the library
// does not load or its start fails. Trivial needs no library.
Host* load(Kind kind, const std::string& library, const Options& options, std::string& why);
// Serves one request; answers 0, or -1 when the host could not drive it.
int serve(Host* host, const Request& request, Response& response);
// NSAPI: runs the restart callbacks, then the start again. Answers 0, or -1
// with why.
int restart(Host* host, std::string& why);
// Runs the adapter's end and unloads it.
void unload(Host* host);

std::vector<LogLine> logLines(Host* host);
void clearLog(Host* host);
// ISAPI: the description GetExtensionVersion gave.
std::string extensionDescription(Host* host);
// NSAPI: blocks of the server allocator not yet released.
long outstandingBlocks();

// The standard reason phrase of a status, or "".
const char* reasonPhrase(int status);

}  // namespace webhost
