// The query requests with word replies: the maximum data size (9), the
// client's own address (12), the version (25), the server type (28), the
// password-checking mode (29), the repository size limits (31, 40) and the
// wide-text flag (56). They keep no state beyond two flags of the
// connection entry.
#include <cstring>

#include "vault/handlers.h"
#include "vault/logging.h"
#include "vault/options.h"
#include "vault/protocol.h"
#include "vault/repofile.h"
#include "vault/results.h"
#include "vault/shared.h"

namespace vault {
namespace {

constexpr uint32_t kBuildNumber = 0;

const char* pidOf(const Request& rq) { return rq.entry ? rq.entry->pidText : ""; }

int32_t wordReply(Request& rq, uint32_t word) {
  putWireWord(rq.data, word);
  *rq.datalen = 4;
  return kOk;
}

}  // namespace

int32_t operationMaxData(Request& rq) {
  logInfoMessage("operationMaxData", "MESSAGE %s[%s]", "PID", pidOf(rq));
  return wordReply(rq, kMaxData);
}

// The peer address as the entry holds it (network order in memory), read as
// a host word and sent once more in network order: the octets go out last
// octet first, which is what clients expect of this server.
int32_t operationGetLocalIP(Request& rq) {
  logInfoMessage("operationGetLocalIP", "MESSAGE %s[%s]", "PID", pidOf(rq));
  uint32_t address = 0;
  if (rq.entry) memcpy(&address, rq.entry->peerAddress + 4, 4);
  return wordReply(rq, address);
}

int32_t operationGetVersion(Request& rq) {
  logInfoMessage("operationGetVersion", "MESSAGE %s[%s]", "PID", pidOf(rq));
  size_t n = strlen(kVersionText);
  memcpy(rq.data, kVersionText, n + 1);
  putWireWord(rq.data + n + 1, kVersionNumber);
  *rq.datalen = uint32_t(n + 1 + 4);
  return kOk;
}

static uint32_t serverTypeWord() {
  uint32_t word = (kBuildNumber * 16) | 0x500;
  if (psoOptions->fsRequiresReadLocks) word += 4;
  if (psoOptions->fsReleasesLocks) word += 8;
  return word;
}

int32_t operationQueryServerType(Request& rq) {
  logInfoMessage("operationQueryServerType", "MESSAGE %s[%s]", "PID", pidOf(rq));
  logDebugMessage("operationQueryServerType", "SERVER TYPE =[%i]", 0);
  if (rq.entry) rq.entry->readLockFlag = 1;
  putWireWord(rq.data, serverTypeWord());
  size_t n = strlen(kVersionText);
  memcpy(rq.data + 4, kVersionText, n + 1);
  *rq.datalen = uint32_t(4 + n + 1);
  return kOk;
}

int32_t operationQueryPasswdChecking(Request& rq) {
  logInfoMessage("operationQueryPasswdChecking", "MESSAGE %s[%s]", "PID", pidOf(rq));
  logDebugMessage("operationQueryPasswdChecking", "Password checking =[%i]", int(psoOptions->authenticationMode));
  return wordReply(rq, uint32_t(psoOptions->authenticationMode));
}

int32_t operationQueryMaxLibrarySize(Request& rq) {
  logInfoMessage("operationQueryMaxLibrarySize", "MESSAGE %s[%s]", "PID", pidOf(rq));
  return wordReply(rq, kMaxRepositoryKb16);
}

// Every local file system of this platform holds the largest repository, so
// the path's file system is not queried (no drive can fail to answer).
int32_t operationGetMaxLibrarySize(Request& rq) {
  char safe[600];
  const char* path = rq.paramlen ? reinterpret_cast<const char*>(rq.params) : "";
  logInfoMessage("operationGetMaxLibrarySize", "PARAMETERS pathname=[%s] %s[%s]", logSafe(path, safe, sizeof safe),
                 "PID", pidOf(rq));
  return wordReply(rq, kMaxRepositoryKb16);
}

int32_t operationSetUnicode(Request& rq) {
  uint32_t flag = rq.paramlen >= 4 ? wireWord(rq.params) : 0;
  logInfoMessage("operationSetUnicode", "MESSAGE %s[%s]", "PID", pidOf(rq));
  logDebugMessage("operationSetUnicode", "%u", flag);
  if (rq.entry) rq.entry->wideText = flag != 0 ? 1 : 0;
  return kOk;
}

}  // namespace vault
