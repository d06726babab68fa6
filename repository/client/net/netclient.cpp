// vaultnet's connections: connect with its retries and greeting, the own
// address, disconnect, and the process-wide cache of each connection's
// maximum data size.
//
// The cache has 50 entries with an explicit in-use mark rather than a
// marker pair in its first slot: on Linux any small number, 2 included, can
// be a socket, so no socket number may stand for "empty" or "fresh".
#include <cstdlib>
#include <cstring>

#include "exchange.h"
#include "vault/netsocket.h"

namespace vault::netclient {
namespace {

struct CachePair {
  int32_t socket;
  uint32_t maxData;
  bool used;
};

CachePair cache[kCacheSlots];
uint16_t retries = 1;
uint8_t ownAddress[4];

uint16_t portFromEnvironment() {
  const char* text = getenv("VAULTD_CTRL_PORT");
  if (!text || !*text) return kDefaultPort;
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  if (*end != 0 || v <= 0 || v > 65535) return kDefaultPort;
  return uint16_t(v);
}

}  // namespace

int32_t retryCount() { return retries; }

int32_t maxDataCacheStore(int32_t handle, uint32_t maxData) {
  for (CachePair& p : cache) {
    if (!p.used) {
      p = {handle, maxData, true};
      break;
    }
  }
  return handle;
}

void maxDataCacheClear() {
  for (CachePair& p : cache) p = {0, 0, false};
}

int32_t maxDataCacheRemove(int32_t handle) {
  for (CachePair& p : cache) {
    if (p.used && p.socket == handle) {
      p = {0, 0, false};
      break;
    }
  }
  return handle;
}

static const CachePair* cached(int32_t handle) {
  for (const CachePair& p : cache)
    if (p.used && p.socket == handle) return &p;
  return nullptr;
}

// A pair that cannot be stored (all 50 taken) or a server answer of 0 is
// answered as the server gave it, uncached: callers treat 0 as unknown.
int32_t maxDataFor(int32_t handle) {
  const CachePair* p = cached(handle);
  if (p && p->maxData != 0) return int32_t(p->maxData);
  return operationGetMaxData(handle);
}

}  // namespace vault::netclient

using namespace vault;
using namespace vault::netclient;

int32_t operationGetMaxData(int32_t handle) {
  uint32_t word = 0;
  int32_t rc = wordExchange(handle, opMaxData, &word);
  if (rc != 0) return rc;
  maxDataCacheRemove(handle);
  maxDataCacheStore(handle, word);
  const auto* p = cached(handle);
  return int32_t(p ? p->maxData : word);
}

int32_t operationFileSetRetries(uint32_t count) {
  uint16_t c = uint16_t(count & 0xFFFF);
  if (c != 0) retries = c;
  return retries;
}

int32_t operationGetInternetAddress(int32_t handle, uint8_t* area10) {
  if (!area10) return kClientBadArgument;
  ReplyHeader reply;
  int32_t rc;
  if ((rc = sendRequest(handle, opGetLocalIP, nullptr, 0, 0)) != 0) return rc;
  if ((rc = receiveHeader(handle, &reply)) != 0) return rc;
  if (reply.result == 0 && reply.datalen == 4) {
    if ((rc = receivePart(handle, ownAddress, 4)) != 0 || (rc = drain(handle, reply.pad)) != 0) return rc;
    memset(area10, 0, 10);
    uint32_t v = wireWord(ownAddress);
    memcpy(area10, &v, 4);
    return 0;
  }
  uint32_t ignored;
  return wordReply(handle, reply, &ignored);
}

int32_t operationInternetAddress(uint8_t* area10) {
  if (!area10) return kClientBadArgument;
  memset(area10, 0, 10);
  memcpy(area10, ownAddress, 4);
  return 0;
}

int32_t operationConnectToPort(const char* host, uint32_t port) {
  if (!host) return kClientBadArgument;
  if (net::socketInitialize() != 0) return kClientNoSockets;
  int s = 0;
  for (uint32_t attempt = 0; attempt < retries; ++attempt) {
    s = net::socketConnectToHost(host, uint16_t(port & 0xFFFF));
    if (s != 0) break;  // only a time-out is tried again
  }
  if (s <= 0) return kClientNoConnection;
  uint8_t greeting[4];
  startReceiving(s);
  if (receivePart(s, greeting, 4) != 0) {
    closeHandle(s);
    return kClientGreetingFailed;
  }
  if (decodeGreeting(greeting) == 0) {
    closeHandle(s);
    return kClientRefused;
  }
  // A pair left by an earlier connection that had this number is stale.
  maxDataCacheRemove(s);
  uint8_t area[10];
  if (operationGetInternetAddress(s, area) != 0) {
    closeHandle(s);
    return kClientGreetingFailed;
  }
  return s;
}

int32_t operationConnect(const char* host) {
  if (!host) return kClientBadArgument;
  return operationConnectToPort(host, portFromEnvironment());
}

int32_t operationDisconnect(uint32_t, int32_t handle) {
  ReplyHeader reply;
  int32_t rc = sendRequest(handle, opQuit, nullptr, 0, 0);
  if (rc == 0) rc = receiveHeader(handle, &reply);
  if (rc == 0) {
    rc = statusReply(handle, reply, 0);
    if (rc == kClientStatusTooLong) {
      maxDataCacheRemove(handle);
      closeHandle(handle);
      return rc;
    }
    rc = 0;
  }
  maxDataCacheRemove(handle);
  closeHandle(handle);
  return rc;
}
