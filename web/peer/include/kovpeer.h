// kovpeer.h: a test application server that speaks the forwarding wire.
//
// It parses each request strictly (a wrong cookie, version or type, or a
// length past its limits, closes the connection), records the raw bytes of
// every request, and answers by PATH_INFO:
//   /hello            200, text/plain "hello"
//   /echo             200, text/plain dump of header fields, properties, body length
//   /body             200, the request body returned unchanged
//   /status/NNN[/t]   status NNN with status text t
//   /redirect         302, Location /next and a Set-Cookie header
//   /big/N            200, N body bytes
//   /empty            no properties, no body
//   /dup              case-duplicate names and an empty value
//   /close/K          the /hello reply cut after K bytes, then a close
//   /reset            a connection reset instead of a reply
//   /stall/MS         /hello after MS milliseconds
//   /raw              the bytes given in hex in QUERY_STRING, then a close
//   anything else     404 "Not Found"
// Each reply leaves in one send with TCP_NODELAY.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kovpeer {

using Properties = std::vector<std::pair<std::string, std::string>>;

struct Request {
  uint32_t cookie = 0, major = 0, minor = 0, id = 0, type = 0;
  std::string codePage;
  Properties properties;
  std::string body;
};

// Decodes a whole request from bytes: 1 complete (used = its size), 0 more
// bytes needed, -1 not a valid request.
int decodeRequest(const unsigned char* bytes, size_t length, Request& request, size_t* used);

// The bytes of a response message.
std::string encodeResponse(uint32_t id, uint32_t type, const Properties& properties, const std::string& body);

// What the peer does with a request.
struct Reply {
  enum Kind { Send, Reset } kind = Send;
  std::string bytes;           // what to send (all of it, or the first cutAfter)
  size_t cutAfter = SIZE_MAX;  // close after this many bytes
  int stallMs = 0;             // wait before answering
};
Reply route(const Request& request);

struct Peer;
// Listens on host:port (port 0 picks a free one) and serves on a pool of
// 16 threads (so at most 16 /stall requests wait at once).
// Null when the socket cannot be set up.
Peer* start(const char* host = "127.0.0.1", uint16_t port = 0);
uint16_t port(const Peer* peer);
// Stops accepting, waits for the connections in progress, releases the peer.
void stop(Peer* peer);
// The raw bytes of every complete request so far, in arrival order.
std::vector<std::string> recorded(Peer* peer);
void clearRecorded(Peer* peer);

}  // namespace kovpeer
