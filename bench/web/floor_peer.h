/* floor_peer.h: the plain-C transport floor of web_bench (see floor_peer.c). */
#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A listening loopback socket on a free port (stored in *port), or -1. */
int floor_listen(unsigned short* port);
/* Serves connections until accept fails: reads request_length bytes, sends
   the reply, closes. */
void floor_serve(int listener, size_t request_length, const char* reply, size_t reply_length);
/* One exchange: connect, send, read until the server closes, close. The
   bytes read, or -1. */
long floor_exchange(unsigned short port, const char* request, size_t length);

#ifdef __cplusplus
}
#endif
