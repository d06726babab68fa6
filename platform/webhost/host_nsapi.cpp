// host_nsapi.cpp: the harness as an NSAPI server: parameter blocks, the
// server's allocator, the function table it puts into libnshttpd's
// __nsapi30_table, and the request cycle (name translation with the
// configured separator, then the service function).
//
// Parameter blocks have a fixed number of buckets and keep each chain in
// insertion order. The allocator puts a tagged header in front of every
// block and counts the blocks in use, so a block released with another
// allocator, or released twice, stops the process with a message, and
// tests can see that a request gives back all it took.
#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host_internal.h"

namespace webhost {

namespace {

// Plays the server's side of NSAPI for one plug-in in the same process. loadNsapi finds the
// entries, publishes the function table and runs the start function; serveNsapi then builds a
// session and request from parameter blocks, calls name translation and the service function, and
// frees the blocks. The plug-in calls back through the table, and the callbacks reach the Response
// through a Connection that doubles as the socket. Callbacks without a connection use the shared
// currentHost, so one NSAPI host can be loaded at a time.
constexpr uint64_t blockTag = 0x6E73706F6F6C2121ull;  // "nspool!!"
constexpr uint64_t freedTag = 0x6672656564212121ull;
// Size and alignment are both 16, so the block behind the header is aligned to 16 bytes as well.
struct alignas(16) BlockHeader {
  uint64_t tag;
  uint64_t size;
};
static_assert(sizeof(BlockHeader) == 16);

std::atomic<long> blocksInUse{0};
Host* currentHost = nullptr;

void* systemMalloc(size_t size) {
  // A request for 0 bytes still gets one byte behind the header, so its pointer stays inside the
  // allocation.
  auto* h = static_cast<BlockHeader*>(malloc(sizeof(BlockHeader) + (size ? size : 1)));
  if (!h) return nullptr;
  h->tag = blockTag;
  h->size = size;
  blocksInUse++;
  return h + 1;
}

void* systemCalloc(size_t size) {
  void* p = systemMalloc(size);
  if (p) memset(p, 0, size);
  return p;
}

void systemFree(void* block) {
  if (!block) return;
  BlockHeader* h = static_cast<BlockHeader*>(block) - 1;
  if (h->tag != blockTag) {
    fprintf(stderr, "webhost: system_free of a block that is not the server's (%p)\n", block);
    abort();
  }
  h->tag = freedTag;
  blocksInUse--;
  free(h);
}

// The copy is a counted block: whoever receives it must release it with systemFree.
char* poolCopy(const char* text) {
  size_t n = strlen(text);
  auto* copy = static_cast<char*>(systemMalloc(n + 1));
  if (copy) memcpy(copy, text, n + 1);
  return copy;
}

constexpr int bucketCount = 7;

// For "ip" this is 105 * 31 + 112 = 3367, and 3367 % 7 = 0, so bucket 0. The unsigned char cast
// keeps bytes above 127 from counting as negative.
unsigned bucketOf(const char* name) {
  unsigned h = 0;
  for (const char* p = name; *p; ++p) h = h * 31 + static_cast<unsigned char>(*p);
  return h % bucketCount;
}

// Takes two blocks, the record and its bucket array; the zeroed array makes every chain start
// empty.
pblock* pblockCreate() {
  auto* pb = static_cast<pblock*>(systemCalloc(sizeof(pblock)));
  pb->hsize = bucketCount;
  pb->ht = static_cast<pb_entry**>(systemCalloc(sizeof(pb_entry*) * bucketCount));
  return pb;
}

// Frees the parameter with its two strings but not a chain entry, so it suits a parameter that
// pblockRemove has unlinked.
void paramFree(pb_param* param) {
  if (!param) return;
  systemFree(param->name);
  systemFree(param->value);
  systemFree(param);
}

void pblockFree(pblock* pb) {
  if (!pb) return;
  for (int i = 0; i < pb->hsize; ++i) {
    pb_entry* e = pb->ht[i];
    while (e) {
      // The link is read first, because the entry holding it is released before the loop moves on.
      pb_entry* next = e->next;
      paramFree(e->param);
      systemFree(e);
      e = next;
    }
  }
  systemFree(pb->ht);
  systemFree(pb);
}

// Answers the block's own string, valid only until its parameter is removed or freed. Among equal
// names the oldest is found.
char* pblockFindval(const char* name, pblock* pb) {
  if (!name || !pb) return nullptr;
  for (pb_entry* e = pb->ht[bucketOf(name)]; e; e = e->next)
    if (strcmp(e->param->name, name) == 0) return e->param->value;
  return nullptr;
}

pb_param* pblockNvinsert(const char* name, const char* value, pblock* pb) {
  if (!name || !value || !pb) return nullptr;
  auto* param = static_cast<pb_param*>(systemCalloc(sizeof(pb_param)));
  param->name = poolCopy(name);
  param->value = poolCopy(value);
  auto* entry = static_cast<pb_entry*>(systemCalloc(sizeof(pb_entry)));
  entry->param = param;
  // Walking the address of each link lets an empty bucket and the end of a chain take the same
  // store. An equal name is appended, not replaced, so pblockFindval keeps answering the earlier
  // value.
  pb_entry** link = &pb->ht[bucketOf(name)];
  while (*link) link = &(*link)->next;
  *link = entry;
  return param;
}

// Unlinks only the first match and frees its entry; the parameter passes to the caller, who
// releases it with paramFree.
pb_param* pblockRemove(const char* name, pblock* pb) {
  if (!name || !pb) return nullptr;
  for (pb_entry** link = &pb->ht[bucketOf(name)]; *link; link = &(*link)->next)
    if (strcmp((*link)->param->name, name) == 0) {
      pb_entry* e = *link;
      *link = e->next;
      pb_param* param = e->param;
      systemFree(e);
      return param;
    }
  return nullptr;
}

// The request's own records behind the server's Session and Request.
struct NsSession {
  // Must stay the first member: the protocol callbacks cast the Session pointer they get back to
  // NsSession to reach the connection.
  Session sn;
  netbuf inbuf;
  Connection* connection;
};

// The server's request comes first here too, since protocolStartResponse casts its pointer back to
// read head.
struct NsRequest {
  ::Request rq;
  bool head;
};

Connection* connectionOf(SYS_NETFD sd) { return static_cast<Connection*>(sd); }

void atRestart(NsapiRestartFunction fn, void* data) {
  if (!currentHost || !fn) return;
  std::lock_guard<std::mutex> lock(currentHost->restartMutex);
  currentHost->restarts.emplace_back(fn, data);
}

// A missing header is not an error: the value becomes null and the answer is still PROCEED. Names
// must be in lower case, as serveNsapi stores them that way and the lookup compares exactly.
int requestHeader(const char* name, char** value, Session*, ::Request* rq) {
  *value = pblockFindval(name, rq->headers);
  return NSAPI_REQ_PROCEED;
}

long netRead(SYS_NETFD sd, void* buffer, size_t size, int) { return long(readBody(*connectionOf(sd), buffer, size)); }

long netWrite(SYS_NETFD sd, const void* data, size_t size) {
  connectionOf(sd)->response->body.append(static_cast<const char*>(data), size);
  return long(size);
}

int protocolStatus(Session* sn, ::Request*, int status, const char* reason) {
  Response& r = *reinterpret_cast<NsSession*>(sn)->connection->response;
  r.status = status;
  r.reason = reason ? reason : reasonPhrase(status);
  return NSAPI_REQ_PROCEED;
}

int protocolStartResponse(Session* sn, ::Request* rq) {
  Response& r = *reinterpret_cast<NsSession*>(sn)->connection->response;
  r.headersSent = true;
  // A status set earlier through protocolStatus is kept; 0 means that none was set.
  if (r.status == 0) {
    r.status = 200;
    r.reason = "OK";
  }
  // The list is rebuilt from srvhdrs, so a second call does not double the headers. They come out
  // by bucket, and in insertion order only within one bucket.
  r.headers.clear();
  for (int i = 0; i < rq->srvhdrs->hsize; ++i)
    for (pb_entry* e = rq->srvhdrs->ht[i]; e; e = e->next) r.headers.emplace_back(e->param->name, e->param->value);
  // NOACTION tells the plug-in that a HEAD request wants no body.
  return reinterpret_cast<NsRequest*>(rq)->head ? NSAPI_REQ_NOACTION : NSAPI_REQ_PROCEED;
}

char* sessionDnsLookup(Session* sn, int) { return pblockFindval("dns", sn->client); }

char* uriToUrl(const char* prefix, const char* suffix) {
  std::string url = "http://";
  url.append(currentHost->options.serverName);
  if (currentHost->options.serverPort != 80) url.append(":").append(std::to_string(currentHost->options.serverPort));
  if (prefix) url.append(prefix);
  if (suffix) url.append(suffix);
  return poolCopy(url.c_str());
}

char* uriToUrlDynamic(const char* prefix, const char* suffix, Session*, ::Request*) { return uriToUrl(prefix, suffix); }

int logError(int degree, const char* function, Session* sn, ::Request*, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The text is formatted twice, first to measure and then to write. The first pass uses up its
  // argument list, so it works on a copy.
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(n > 0 ? size_t(n) : 0, '\0');
  if (n > 0) vsnprintf(text.data(), size_t(n) + 1, format, args);
  va_end(args);
  addLog(currentHost, LogLine{degree, function ? function : "", text, sn != nullptr});
  return 0;
}

NsapiFunctionTable table = {systemMalloc,  systemCalloc,    systemFree,      atRestart,      pblockFindval,
                            pblockNvinsert, pblockRemove,   paramFree,       requestHeader,  netRead,
                            netWrite,       protocolStatus, protocolStartResponse, sessionDnsLookup, uriToUrl,
                            uriToUrlDynamic, logError};

// Runs the start function; answers 0, or -1 with the "error" entry in why.
int runInit(Host* host, std::string& why) {
  pblock* pb = pblockCreate();
  pblockNvinsert("fn", "KovWsiServerInit", pb);
  // Added behind "fn", so a configured parameter of that name cannot hide the entry above.
  for (const auto& [n, v] : host->options.initParameters) pblockNvinsert(n.c_str(), v.c_str(), pb);
  int rc = host->nsInit(pb, nullptr, nullptr);
  if (rc != NSAPI_REQ_PROCEED) {
    const char* error = pblockFindval("error", pb);
    // The text is copied into why before pblockFree, because error points into the block.
    why = error ? error : "the plug-in's start failed";
  }
  pblockFree(pb);
  return rc == NSAPI_REQ_PROCEED ? 0 : -1;
}

void runRestarts(Host* host) {
  // Taking the list out under the lock and calling without it lets a callback register again
  // through atRestart without a deadlock. Such an entry waits for the next restart, and each
  // registration runs once.
  std::vector<std::pair<NsapiRestartFunction, void*>> restarts;
  {
    std::lock_guard<std::mutex> lock(host->restartMutex);
    restarts.swap(host->restarts);
  }
  for (auto& [fn, data] : restarts) fn(data);
}

}  // namespace

long outstandingBlocks() { return blocksInUse.load(); }

Host* loadNsapi(Host* host, std::string& why) {
  host->nsInit = reinterpret_cast<NsapiFunction>(dlsym(host->library, "KovWsiServerInit"));
  host->nsService = reinterpret_cast<NsapiFunction>(dlsym(host->library, "KovWsiService"));
  host->nsSetPathInfo = reinterpret_cast<NsapiFunction>(dlsym(host->library, "KovWsiSetPathInfo"));
  // KovWsiSetPathInfo may be absent; serveNsapi then skips name translation.
  if (!host->nsInit || !host->nsService) {
    why = "the library is not an NSAPI plug-in";
    return nullptr;
  }
  // The host and the table must be in place before runInit, since the start function may already
  // call the server.
  currentHost = host;
  __nsapi30_table = &table;
  if (runInit(host, why) != 0) {
    // The host stays usable with why still filled in, so a non-empty why alone does not mean that
    // the load failed.
    if (host->options.serveAfterFailedStart) return host;
    // Callbacks registered before the failure run now, while the library holding their code is
    // still open; load closes it after the null answer.
    runRestarts(host);
    currentHost = nullptr;
    return nullptr;
  }
  return host;
}

// The library stays loaded. A failed start answers -1 but leaves the host in place, still to be
// unloaded by the caller.
int restartNsapi(Host* host, std::string& why) {
  runRestarts(host);
  return runInit(host, why);
}

void unloadNsapi(Host* host) {
  // The server's end runs the restart callbacks, as at a restart.
  runRestarts(host);
  currentHost = nullptr;
}

int serveNsapi(Host* host, const Request& request, Response& response) {
  Connection c;
  c.host = host;
  c.request = &request;
  c.response = &response;
  size_t preloaded = preloadedBytes(request);
  startBody(c, preloaded);

  NsSession s{};
  s.connection = &c;
  s.sn.client = pblockCreate();
  pblockNvinsert("ip", request.remoteAddr.c_str(), s.sn.client);
  pblockNvinsert("dns", request.remoteAddr == "127.0.0.1" ? "localhost" : request.remoteAddr.c_str(), s.sn.client);
  s.sn.csd = &c;
  s.inbuf.inbuf = reinterpret_cast<unsigned char*>(const_cast<char*>(request.body.data()));
  s.inbuf.pos = 0;
  // The buffer covers just the preloaded bytes and netRead goes on behind them: with 4 of 10 bytes
  // preloaded, the first read starts at byte 4.
  s.inbuf.cursize = int(preloaded);
  s.inbuf.maxsize = int(preloaded);
  s.sn.inbuf = &s.inbuf;

  NsRequest r{};
  r.head = request.method == "HEAD";
  r.rq.vars = pblockCreate();
  r.rq.reqpb = pblockCreate();
  r.rq.headers = pblockCreate();
  r.rq.srvhdrs = pblockCreate();
  pblockNvinsert("ppath", request.path.c_str(), r.rq.vars);
  pblockNvinsert("method", request.method.c_str(), r.rq.reqpb);
  pblockNvinsert("uri", request.path.c_str(), r.rq.reqpb);
  pblockNvinsert("protocol", request.protocol.c_str(), r.rq.reqpb);
  if (!request.query.empty()) pblockNvinsert("query", request.query.c_str(), r.rq.reqpb);
  // Gives the request line, for example "GET /a?x=1 HTTP/1.1"; the question mark appears only with
  // a query.
  std::string clf = request.method + " " + request.path + (request.query.empty() ? "" : "?" + request.query) + " " +
                    request.protocol;
  pblockNvinsert("clf-request", clf.c_str(), r.rq.reqpb);
  for (const auto& [name, value] : request.headers) {
    std::string lower;
    for (char ch : name) lower += char(tolower(static_cast<unsigned char>(ch)));
    pblockNvinsert(lower.c_str(), value.c_str(), r.rq.headers);
  }
  // Set before the plug-in runs, as the server's default type. Inserting never replaces, so a
  // plug-in that wants its own type has to remove this one first.
  pblockNvinsert("content-type", host->options.serverContentType.c_str(), r.rq.srvhdrs);

  if (host->options.nameTranslation && host->nsSetPathInfo) {
    pblock* pb = pblockCreate();
    pblockNvinsert("fn", "KovWsiSetPathInfo", pb);
    if (!host->options.separator.empty()) pblockNvinsert("separator", host->options.separator.c_str(), pb);
    response.nsapiTranslateResult = host->nsSetPathInfo(pb, &s.sn, &r.rq);
    pblockFree(pb);
  }
  // Only ppath was put into vars above, so a path-info entry here comes from the plug-in's
  // translation step.
  if (const char* pathInfo = pblockFindval("path-info", r.rq.vars)) {
    response.nsapiPathInfo = pathInfo;
    response.nsapiPathInfoSet = true;
  }
  pblock* pb = pblockCreate();
  pblockNvinsert("fn", "KovWsiService", pb);
  response.result = host->nsService(pb, &s.sn, &r.rq);
  pblockFree(pb);
  // A failed service function becomes the server's own 500 only if no response was started;
  // otherwise the status already sent stands.
  if (!response.headersSent && response.result != NSAPI_REQ_PROCEED) {
    response.status = 500;
    response.reason = reasonPhrase(500);
  }
  // These five blocks end with the request, which lets outstandingBlocks return to its earlier
  // value if the plug-in freed what it took.
  pblockFree(s.sn.client);
  pblockFree(r.rq.vars);
  pblockFree(r.rq.reqpb);
  pblockFree(r.rq.headers);
  pblockFree(r.rq.srvhdrs);
  return 0;
}

}  // namespace webhost
