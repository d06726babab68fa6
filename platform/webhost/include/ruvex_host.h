// ruvex_host.h: the least of the Ruvex server plug-in API that the gateway
// adapter uses, declared here for the web-host stand-in.
//
// The server's plug-in library exports the calls by ordinal; here they are
// named functions of libruvexapi.so (ordinal in the comment), which forward
// to the server table that the harness installs. Every call takes the
// request handle first and ends with the address of a return-code word that
// the server sets, 0 for success.
#pragma once
#include <cstdint>

extern "C" {

typedef void* RuvexHandle;
typedef uint32_t RuvexWord;

#define RUVEX_RC_OK 0u
#define RUVEX_RC_NO_VALUE 1u   // the variable is not provided
#define RUVEX_RC_TOO_SMALL 4u  // the value does not fit; the length word holds the size needed
#define RUVEX_RC_END 8u        // the end of the request body
#define RUVEX_RC_NO_SERVER 99u // no server is installed (stand-in only)

// 11: extract a request variable. In: *bufferLength the room; out: the
// value's length.
void RuvexExtractVariable(RuvexHandle handle, const char* name, RuvexWord* nameLength, char* buffer,
                          RuvexWord* bufferLength, RuvexWord* rc);
// 12: set a response variable; the server builds the response header from
// the variables set.
void RuvexSetVariable(RuvexHandle handle, const char* name, RuvexWord* nameLength, const char* value,
                      RuvexWord* valueLength, RuvexWord* rc);
// 15: read request body bytes. In: *length the room left; out: bytes read.
void RuvexReadBody(RuvexHandle handle, char* buffer, RuvexWord* length, RuvexWord* rc);
// 16: write to the client, after the response header.
void RuvexWriteClient(RuvexHandle handle, const char* data, RuvexWord* length, RuvexWord* rc);
// 18: write a line to the server's log.
void RuvexWriteLog(RuvexHandle handle, const char* text, RuvexWord* length, RuvexWord* rc);

struct RuvexServerTable {
  void (*extractVariable)(RuvexHandle, const char*, RuvexWord*, char*, RuvexWord*, RuvexWord*);
  void (*setVariable)(RuvexHandle, const char*, RuvexWord*, const char*, RuvexWord*, RuvexWord*);
  void (*readBody)(RuvexHandle, char*, RuvexWord*, RuvexWord*);
  void (*writeClient)(RuvexHandle, const char*, RuvexWord*, RuvexWord*);
  void (*writeLog)(RuvexHandle, const char*, RuvexWord*, RuvexWord*);
};

// The harness installs its table (null removes it).
void RuvexInstallServer(const RuvexServerTable* table);

// The plug-in's entry points, as the harness looks them up.
typedef void (*RuvexInitFunction)(RuvexHandle handle, void* unused1, void* unused2, RuvexWord* rc);
typedef void (*RuvexServiceFunction)(RuvexHandle handle, RuvexWord* rc);

}  // extern "C"
