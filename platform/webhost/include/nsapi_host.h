// nsapi_host.h: the least of the NSAPI plug-in interface that the NSAPI
// adapter uses, declared here for the web-host stand-in.
//
// A plug-in reaches every server function through the function table that
// the server library exports as the data symbol __nsapi30_table (here
// libnshttpd.so, which the harness fills). Parameter blocks are hash tables
// of name/value pairs that a plug-in may walk directly: every bucket in
// order, each chain in insertion order.
//
// Ownership in this stand-in: http_uri2url and http_uri2url_dynamic answer a
// block of the server's allocator that the caller releases with
// system_free; pblock_findval and session_dns_lookup answer texts owned by
// the block or the session.
#pragma once
#include <cstddef>

extern "C" {

struct pb_param {
  char* name;
  char* value;
};

struct pb_entry {
  pb_param* param;
  pb_entry* next;
};

struct pblock {
  int hsize;
  pb_entry** ht;
};

struct netbuf {
  unsigned char* inbuf;  // bytes the server read ahead
  int pos;               // first byte not yet consumed
  int cursize;           // bytes held
  int maxsize;
};

typedef void* SYS_NETFD;

struct Session {
  pblock* client;  // "ip", "dns"
  SYS_NETFD csd;   // the client connection
  netbuf* inbuf;
};

struct Request {
  pblock* vars;     // "ppath", "path-info", "auth-user", "auth-type"
  pblock* reqpb;    // "method", "uri", "protocol", "query", "clf-request"
  pblock* headers;  // request headers, names in lower case
  pblock* srvhdrs;  // response headers
};

// Result codes of the server interface.
#define NSAPI_REQ_PROCEED 0
#define NSAPI_REQ_ABORTED (-1)
#define NSAPI_REQ_NOACTION (-2)
#define NSAPI_REQ_EXIT (-3)

// Degrees of log_error.
#define NSAPI_LOG_MISCONFIG 1
#define NSAPI_LOG_FAILURE 3
#define NSAPI_LOG_INFORM 5

typedef void (*NsapiRestartFunction)(void* data);

struct NsapiFunctionTable {
  void* (*system_malloc)(size_t size);
  void* (*system_calloc)(size_t size);
  void (*system_free)(void* block);
  void (*magnus_atrestart)(NsapiRestartFunction fn, void* data);
  char* (*pblock_findval)(const char* name, pblock* pb);
  pb_param* (*pblock_nvinsert)(const char* name, const char* value, pblock* pb);
  pb_param* (*pblock_remove)(const char* name, pblock* pb);
  void (*param_free)(pb_param* param);
  int (*request_header)(const char* name, char** value, Session* sn, Request* rq);
  long (*net_read)(SYS_NETFD sd, void* buffer, size_t size, int timeout);
  long (*net_write)(SYS_NETFD sd, const void* data, size_t size);
  int (*protocol_status)(Session* sn, Request* rq, int status, const char* reason);
  int (*protocol_start_response)(Session* sn, Request* rq);
  char* (*session_dns_lookup)(Session* sn, int verify);
  char* (*http_uri2url)(const char* prefix, const char* suffix);
  char* (*http_uri2url_dynamic)(const char* prefix, const char* suffix, Session* sn, Request* rq);
  int (*log_error)(int degree, const char* function, Session* sn, Request* rq, const char* format, ...)
      __attribute__((format(printf, 5, 6)));
};

// Defined by the server library; null until the server fills it.
extern NsapiFunctionTable* __nsapi30_table;

// The plug-in's entry points, as the harness looks them up.
typedef int (*NsapiFunction)(pblock* pb, Session* sn, Request* rq);

}  // extern "C"
