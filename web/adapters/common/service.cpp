// service.cpp: the request cycle and set-up the adapters share; what a
// server's interface decides (how the answer goes out, which log) comes in
// as functions.
#include <cstdlib>
#include <cstring>

#include "adapter_service.h"
#include "webtext.h"

namespace kovwa {

namespace {
// Carries one request from a possible start error to its final code, and gives the adapters their
// common set-up, clean-up and log entries. serveRequest drives the send, get and error functions
// it is handed, and trans->error decides which of them runs. checkedBlock reports a failed
// allocation through that same field.
const char outOfMemory[] = "The operating system reported an 'out of memory' condition.";
const char frame[] = "\r\n=======================================================================\r\n";
}  // namespace

void setAdapterFunctions(KovWsiConfig* config, PF_KOVWSADEBUGMESSAGE debugMessage, KovMalloc cmalloc,
                         KovMalloc ccalloc, KovFree cfree) {
  config->adapter.debugMessage = debugMessage;
  config->adapter.cmalloc = cmalloc;
  config->adapter.ccalloc = ccalloc;
  config->adapter.cfree = cfree;
}

void* checkedBlock(KovWsiTransaction* trans, void* block) {
  if (!block && trans) KovWscError(trans, outOfMemory, "", "", "");
  return block;
}

int serveRequest(KovWsiTransaction* trans, const char* startError, SendFunction send, GetFunction get,
                 WriteErrorFunction writeError) {
  // An empty startError counts as none; the text is an argument of "%s", so a percent sign in it
  // is not read as a format.
  if (startError && startError[0]) KovWscError(trans, "%s", startError, "", "");
  int rc = 0;
  if (!trans->error) {
    rc = send(trans);
    // A nonzero code from send skips get too: a 3 without an error is returned as 3 and writeError
    // is not called.
    if (rc == 0 && !trans->error) rc = get(trans);
  }
  if (trans->error) {
    writeError(trans);
    if (rc == 0) rc = -1;
  }
  return rc;
}

void releaseTransaction(KovWsiTransaction* trans, KovFree cfree) {
  cfree(trans, trans->error);
  // Cleared before the core frees the transaction, so the freed text cannot be reached through it.
  trans->error = nullptr;
  trans->adapterData = nullptr;
  KovWscFreeTransaction(trans);
}

bool isInterpretedProperty(const char* name) {
  return strcmp(name, KOVWSI_STATUS_CODE) == 0 || strcmp(name, KOVWSI_STATUS_TEXT) == 0 ||
         strcmp(name, KOVWSI_LOCATION) == 0 || strcmp(name, KOVWSI_CONTENT_TYPE) == 0;
}

void writeErrorEntry(FILE* f, KovWsiTransaction* trans, const char* text) {
  char* stamp = nullptr;
  KovWscAddTimestamp(trans, &stamp);
  fputs(frame, f);
  // fputs needs a string, so an entry whose stamp stayed null goes out without one; free accepts
  // null.
  if (stamp) fputs(stamp, f);
  kovwsWriteLogText(f, text);
  fputs(frame, f);
  free(stamp);
}

void writeDebugEntry(FILE* f, KovWsiTransaction* trans, const char* lineStart, const char* text1,
                     const char* text2) {
  char* stamp = nullptr;
  KovWscAddTimestamp(trans, &stamp);
  fputs(lineStart, f);
  if (stamp) fputs(stamp, f);
  fputs("Debug - ", f);
  kovwsWriteLogText(f, text1);
  kovwsWriteLogText(f, text2);
  free(stamp);
}

}  // namespace kovwa
