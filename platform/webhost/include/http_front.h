// http_front.h: the harness's loopback HTTP front end: it parses HTTP/1.x
// requests (request line, headers, a Content-Length body), hands each to the
// loaded host on a pool of worker threads, and writes the response with
// Content-Length and Connection: close (one request per connection).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "webhost.h"

namespace webhost {

// Limits of what the front end accepts from a client.
constexpr size_t maxHeadBytes = 64 * 1024;
constexpr size_t maxBodyBytes = 64 * 1024 * 1024;

// Parses the head of a request in bytes. Answers 1 when it is complete
// (headEnd: the offset of the body, contentLength: the body's length), 0
// when more bytes are needed, -1 when the request is refused (errorStatus:
// the status to answer).
int parseRequestHead(const std::string& bytes, Request& request, size_t& headEnd, size_t& contentLength,
                     int& errorStatus);

// The bytes of the HTTP answer for a response.
std::string formatResponse(const Request& request, const Response& response);

// Serves on a listening socket until stopFrontEnd; threads workers each
// accept and serve one connection at a time.
struct FrontEnd;
FrontEnd* startFrontEnd(Host* host, int listenSocket, int threads);
void stopFrontEnd(FrontEnd* front);

// A listening TCP socket on address:port (port 0 picks one); -1 on failure.
int listenOn(const char* address, uint16_t port, uint16_t* boundPort);

}  // namespace webhost
