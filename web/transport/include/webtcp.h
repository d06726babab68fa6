// webtcp.h: the TCP transport's entries, and its hooks for tests, benchmarks
// and the fuzzer (the hooks are not used in service).
#pragma once
#include <sys/types.h>

#include <cstddef>

#include "kovwsi.h"

#define KOVWST_API __attribute__((visibility("default")))

extern "C" {

typedef ssize_t (*WebTcpSendFunction)(int socket, const void* bytes, size_t length);
typedef ssize_t (*WebTcpReceiveFunction)(int socket, void* bytes, size_t length);

// Replaces the socket send and receive calls of new connections; null puts
// the plain calls back.
KOVWST_API void webtcpSetIoFunctions(WebTcpSendFunction send, WebTcpReceiveFunction receive);

// Makes an open socket the transaction's connection, as a successful send
// would, so that KovWstGetResponse can be driven on bytes of a test's
// choosing. Answers 0 or -1.
KOVWST_API int webtcpAttachSocket(KovWsiTransaction* trans, int socket);

// The largest response body accepted (KOVWSI_MAX_BODY, read at init).
KOVWST_API unsigned long long webtcpMaxBody(void);

KOVWST_API int KovWstInit(KovWsiTransaction* trans, KovWsiConfig* config, KovWsiTransportRecord* record);
KOVWST_API int KovWstSendRequest(KovWsiTransaction* trans);
KOVWST_API int KovWstGetResponse(KovWsiTransaction* trans);
KOVWST_API int KovWstResetTransport(KovWsiTransaction* trans);
}
