// sockprim.h: the exports of libsockprim.so, thin wrappers of the BSD socket
// calls for the image's call-out.
//
// Every wrapper passes its arguments to one socket call and answers that
// call's result unchanged. The functions with an error argument (always the
// last) store the call's error number through it only when the call fails
// (-1 from socket calls, null from resolver calls); on success the word keeps
// its value. Socket calls store errno, resolver calls the resolver's error
// number (h_errno). Error numbers, option levels and names, ioctl requests
// and flags are Linux's.
//
// SciSend, SciRecv, SciSendSafe and SciRecvSafe pass a length above 32766 as
// 32767; SciSendTo and SciRecvFrom pass lengths unchanged. A negative length
// or buffer size is refused with -1 and EINVAL, without calling the socket
// library. Every send carries MSG_NOSIGNAL, so a send to a closed peer
// answers -1 with EPIPE instead of raising SIGPIPE.
//
// Pointers are native pointers; the resolver calls answer the socket
// library's own entries (its static storage, per thread for h_errno), which
// the caller copies before the next resolver call.
#pragma once
#include <stdint.h>

#define SOCKPRIM_EXPORT __attribute__((visibility("default")))

struct hostent;
struct protoent;
struct servent;

extern "C" {
SOCKPRIM_EXPORT int32_t SciAccept(int32_t socket, void* address, int32_t* addressLength,
                                  int32_t* error);
SOCKPRIM_EXPORT int32_t SciBind(int32_t socket, const void* address, int32_t addressLength,
                                int32_t* error);
SOCKPRIM_EXPORT int32_t SciConnect(int32_t socket, const void* address, int32_t addressLength,
                                   int32_t* error);
SOCKPRIM_EXPORT int32_t SciListen(int32_t socket, int32_t backlog, int32_t* error);
SOCKPRIM_EXPORT int32_t SciShutdown(int32_t socket, int32_t how, int32_t* error);
SOCKPRIM_EXPORT int32_t SciSoClose(int32_t socket, int32_t* error);
SOCKPRIM_EXPORT int32_t SciSockInit(int32_t* error);
SOCKPRIM_EXPORT int32_t SciGetHostName(char* buffer, int32_t bufferSize, int32_t* error);
SOCKPRIM_EXPORT int32_t SciGetPeerName(int32_t socket, void* address, int32_t* addressLength,
                                       int32_t* error);
SOCKPRIM_EXPORT int32_t SciGetSockName(int32_t socket, void* address, int32_t* addressLength,
                                       int32_t* error);
SOCKPRIM_EXPORT int32_t SciGetSockOpt(int32_t socket, int32_t level, int32_t option, void* value,
                                      int32_t* valueLength, int32_t* error);
SOCKPRIM_EXPORT int32_t SciSetSockOpt(int32_t socket, int32_t level, int32_t option,
                                      const void* value, int32_t valueLength, int32_t* error);
// ioctl(socket, request, data). For the requests that transfer one int
// (FIONBIO, FIONREAD, SIOCATMARK, FIOASYNC, SIOCOUTQ) a data length below 4
// is refused with EINVAL.
SOCKPRIM_EXPORT int32_t SciIoctl(int32_t socket, int32_t request, void* data, int32_t dataLength,
                                 int32_t* error);
// Waits on one array of sockets: the first readCount entries for reading,
// the next writeCount for writing, the next exceptionCount for urgent data;
// timeout in milliseconds (-1 waits without end, 0 only polls). Answers the
// number of entries ready; when that is above 0 every entry that is not
// ready is set to -1. Negative entries are skipped.
SOCKPRIM_EXPORT int32_t SciSelect(int32_t* sockets, int32_t readCount, int32_t writeCount,
                                  int32_t exceptionCount, int32_t timeoutMs, int32_t* error);
SOCKPRIM_EXPORT int32_t SciRecv(int32_t socket, void* buffer, int32_t length, int32_t flags,
                                int32_t* error);
SOCKPRIM_EXPORT int32_t SciSend(int32_t socket, const void* data, int32_t length, int32_t flags,
                                int32_t* error);
SOCKPRIM_EXPORT int32_t SciRecvFrom(int32_t socket, void* buffer, int32_t length, int32_t flags,
                                    void* address, int32_t* addressLength, int32_t* error);
SOCKPRIM_EXPORT int32_t SciSendTo(int32_t socket, const void* data, int32_t length, int32_t flags,
                                  const void* address, int32_t addressLength, int32_t* error);
SOCKPRIM_EXPORT int32_t SciRecvSafe(int32_t socket, void* buffer, int32_t length, int32_t flags);
SOCKPRIM_EXPORT int32_t SciSendSafe(int32_t socket, const void* data, int32_t length,
                                    int32_t flags);

// Resolver calls: two arguments before the error are not used.
SOCKPRIM_EXPORT struct hostent* SciGetHostByName(const char* name, int32_t unused1,
                                                 int32_t unused2, int32_t* error);
SOCKPRIM_EXPORT struct hostent* SciGetHostByAddr(const void* address, int32_t addressLength,
                                                 int32_t family, int32_t unused1,
                                                 int32_t unused2, int32_t* error);
SOCKPRIM_EXPORT struct protoent* SciGetProtoByName(const char* name, int32_t unused1,
                                                   int32_t unused2, int32_t* error);
SOCKPRIM_EXPORT struct protoent* SciGetProtoByNumber(int32_t number, int32_t unused1,
                                                     int32_t unused2, int32_t* error);
SOCKPRIM_EXPORT struct servent* SciGetServByName(const char* name, const char* protocol,
                                                 int32_t unused1, int32_t unused2,
                                                 int32_t* error);
// port in network byte order, as getservbyport takes it.
SOCKPRIM_EXPORT struct servent* SciGetServByPort(int32_t port, const char* protocol,
                                                 int32_t unused1, int32_t unused2,
                                                 int32_t* error);

SOCKPRIM_EXPORT int32_t SciFdSetSize(void);  // 1024
SOCKPRIM_EXPORT int32_t SciVersion(void);    // 30
}
