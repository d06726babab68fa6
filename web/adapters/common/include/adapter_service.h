// adapter_service.h: the request cycle and the set-up the adapters share:
// the adapter functions a configuration names, allocation failures as the
// core's out-of-memory error, one request routed, a transaction released,
// and log entries in a log file.
//
// Invariants:
//  - serveRequest leaves trans->error null; a request that ended in an
//    error never answers 0.
//  - The file-log helpers free the core's time stamp with free(): they serve
//    the adapters whose blocks come from the process heap.
#pragma once
#include <cstddef>
#include <cstdio>

#include "kovwsi.h"

namespace kovwa {

using SendFunction = int (*)(KovWsiTransaction*);
using GetFunction = int (*)(KovWsiTransaction*);
using WriteErrorFunction = void (*)(KovWsiTransaction*);

// Names the adapter's debug, allocation and release functions in config.
void setAdapterFunctions(KovWsiConfig* config, PF_KOVWSADEBUGMESSAGE debugMessage, KovMalloc cmalloc,
                         KovMalloc ccalloc, KovFree cfree);
// Answers block; a null block with a transaction sets the out-of-memory
// error on it.
void* checkedBlock(KovWsiTransaction* trans, void* block);

// Routes one request: startError (when set, the error of a failed start)
// answers it at once; else send, then get. An error left on trans is
// answered with writeError, which frees it. Answers get's code, or -1 when
// the request ended in an error that nothing had answered.
int serveRequest(KovWsiTransaction* trans, const char* startError, SendFunction send, GetFunction get,
                 WriteErrorFunction writeError);
// Frees the error text left (with cfree) and the transaction; the adapter
// data, already released by the caller, is dropped.
void releaseTransaction(KovWsiTransaction* trans, KovFree cfree);
// The response properties that become a status, location or content type
// rather than a header of their own.
bool isInterpretedProperty(const char* name);

// An error entry: a frame line, the time stamp, text (control bytes as
// \xNN), a frame line.
void writeErrorEntry(FILE* f, KovWsiTransaction* trans, const char* text);
// A debug entry: lineStart, the time stamp, "Debug - ", text1, text2.
void writeDebugEntry(FILE* f, KovWsiTransaction* trans, const char* lineStart, const char* text1,
                     const char* text2);

}  // namespace kovwa
