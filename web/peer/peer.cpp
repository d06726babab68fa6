// peer.cpp: the test application server: strict request decoding, the
// scripted routes, and a threaded accept loop.
//
// One thread accepts; a fixed pool of workers serves the accepted
// connections in order, so no thread is created per request. stop() shuts
// the listening socket down, lets the workers finish what was accepted, and
// joins them. Limits keep a bad request from costing unbounded memory.
#include "kovpeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstring>
#include <mutex>
#include <thread>

#include "kovwire.h"
#include "kovwsi.h"

namespace kovpeer {

// Runs a scripted server that answers one request per connection. The acceptor thread queues
// sockets in Peer::waiting; a worker takes one, reads until decodeRequest accepts or refuses the
// bytes, records them, and sends what route builds, whole, cut short, late or not at all.
// Peer::lock guards the queue, the stopping flag and the recorded requests, while decoding and
// routing touch no shared state. stop must end the acceptor before it tells the workers to leave,
// or a socket could be queued with nobody to serve it.
static constexpr uint32_t maxProperties = 4096;
static constexpr uint32_t maxText = 16u << 20;
static constexpr uint32_t maxBody = 256u << 20;

namespace {

// Reads forward through a byte range. A read that would pass the end answers false and moves
// nothing, which decodeRequest turns into a call for more bytes.
struct Cursor {
  const unsigned char* p;
  size_t left;
  bool u32(uint32_t& v) {
    if (left < 4) return false;
    v = kovwire::getBe32(p);
    p += 4, left -= 4;
    return true;
  }
  bool bytes(std::string& s, uint32_t n) {
    if (left < n) return false;
    s.assign(reinterpret_cast<const char*>(p), n);
    p += n, left -= n;
    return true;
  }
};

}  // namespace

// Each call parses from the first byte again, so a caller just appends and retries, and r may be
// half filled unless the answer is 1. Fields are judged as soon as they are complete: a wrong
// cookie is refused after 4 bytes. The shortest valid request is 32 bytes, eight 4-byte fields
// with empty texts and body.
int decodeRequest(const unsigned char* bytes, size_t length, Request& r, size_t* used) {
  Cursor c{bytes, length};
  if (c.left < 4) return 0;
  r.cookie = kovwire::getCookie(c.p);
  c.p += 4, c.left -= 4;
  if (r.cookie != KOVWSI_COOKIE) return -1;
  if (!c.u32(r.major)) return 0;
  if (!c.u32(r.minor)) return 0;
  if (r.major != KOVWSI_MAJOR || r.minor != KOVWSI_MINOR) return -1;
  if (!c.u32(r.id)) return 0;
  if (!c.u32(r.type)) return 0;
  if (r.type != KOVWSI_TYPE) return -1;
  uint32_t n = 0, len = 0;
  if (!c.u32(n)) return 0;
  if (n > maxProperties) return -1;
  if (!c.u32(len)) return 0;
  // Tested before the bytes are awaited, so an oversized length is refused at once instead of
  // being buffered.
  if (len > maxText) return -1;
  if (!c.bytes(r.codePage, len)) return 0;
  // A retry with the same Request would otherwise append the properties a second time.
  r.properties.clear();
  for (uint32_t i = 0; i < n; ++i) {
    std::string name, value;
    if (!c.u32(len)) return 0;
    if (len > maxText) return -1;
    if (!c.bytes(name, len)) return 0;
    if (!c.u32(len)) return 0;
    if (len > maxText) return -1;
    if (!c.bytes(value, len)) return 0;
    r.properties.emplace_back(std::move(name), std::move(value));
  }
  if (!c.u32(len)) return 0;
  if (len > maxBody) return -1;
  if (!c.bytes(r.body, len)) return 0;
  if (used) *used = length - c.left;
  return 1;
}

static void putU32(std::string& out, uint32_t v) {
  unsigned char b[4];
  kovwire::putBe32(b, v);
  out.append(reinterpret_cast<char*>(b), 4);
}

// Writes the list as given, without dropping empty or repeated names, which /dup relies on. With
// no properties and no body the message is 16 bytes: id, type, count and body length.
std::string encodeResponse(uint32_t id, uint32_t type, const Properties& properties, const std::string& body) {
  std::string out;
  putU32(out, id);
  putU32(out, type);
  putU32(out, uint32_t(properties.size()));
  for (const auto& [name, value] : properties) {
    putU32(out, uint32_t(name.size()));
    out += name;
    putU32(out, uint32_t(value.size()));
    out += value;
  }
  putU32(out, uint32_t(body.size()));
  out += body;
  return out;
}

// Compares names with their case, unlike KovWscFindProperty; the first match wins.
static const std::string* find(const Request& r, const char* name) {
  for (const auto& [n, v] : r.properties)
    if (n == name) return &v;
  return nullptr;
}

static bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Stops at the first pair that is not hex and ignores an odd last digit: "4a4b5" gives the two
// bytes JK.
static std::string fromHex(const std::string& hex) {
  std::string out;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) break;
    out.push_back(char(hi * 16 + lo));
  }
  return out;
}

static std::string hello(uint32_t id) {
  return encodeResponse(id, 1, {{KOVWSI_STATUS_CODE, "200"}, {KOVWSI_CONTENT_TYPE, "text/plain"}}, "hello");
}

Reply route(const Request& r) {
  Reply reply;
  const std::string* pathInfo = find(r, "PATH_INFO");
  std::string path = pathInfo ? *pathInfo : "";
  uint32_t id = r.id;
  if (path == "/hello") {
    reply.bytes = hello(id);
  } else if (path == "/echo") {
    std::string text;
    char line[128];
    snprintf(line, sizeof line, "cookie=0x%08X\nversion=%u.%u\nid=%u\ntype=%u\n", r.cookie, r.major, r.minor, r.id,
             r.type);
    text += line;
    text += "codepage=" + r.codePage + "\n";
    text += "properties=" + std::to_string(r.properties.size()) + "\n";
    for (const auto& [n, v] : r.properties) text += n + "=" + v + "\n";
    text += "body=" + std::to_string(r.body.size()) + "\n";
    reply.bytes = encodeResponse(id, 1, {{KOVWSI_STATUS_CODE, "200"}, {KOVWSI_CONTENT_TYPE, "text/plain"}}, text);
  } else if (path == "/body") {
    reply.bytes = encodeResponse(
        id, 1, {{KOVWSI_STATUS_CODE, "200"}, {KOVWSI_CONTENT_TYPE, "application/octet-stream"}}, r.body);
  } else if (startsWith(path, "/status/")) {
    // 8 is the length of "/status/". For /status/404/Gone the rest is 404/Gone, the slash is at 3,
    // and code and text become 404 and Gone. Without a slash, npos takes the whole rest as the
    // code and no text is sent.
    std::string rest = path.substr(8);
    size_t slash = rest.find('/');
    std::string code = rest.substr(0, slash);
    Properties props{{KOVWSI_STATUS_CODE, code}};
    if (slash != std::string::npos) props.emplace_back(KOVWSI_STATUS_TEXT, rest.substr(slash + 1));
    props.emplace_back(KOVWSI_CONTENT_TYPE, "text/plain");
    reply.bytes = encodeResponse(id, 1, props, "status " + code + "\n");
  } else if (path == "/redirect") {
    reply.bytes = encodeResponse(
        id, 1,
        {{KOVWSI_STATUS_CODE, "302"}, {KOVWSI_LOCATION, "/next"}, {"Set-Cookie", "session=abc; Path=/"}}, "");
  } else if (startsWith(path, "/big/")) {
    size_t n = strtoul(path.c_str() + 5, nullptr, 10);
    if (n > maxBody) n = maxBody;
    std::string body(n, 'a');
    // Repeating a to z makes lost or shifted bytes visible: the byte at index 27 must be b.
    for (size_t i = 0; i < n; ++i) body[i] = char('a' + i % 26);
    reply.bytes = encodeResponse(id, 1, {{KOVWSI_CONTENT_TYPE, "text/plain"}}, body);
  } else if (path == "/empty") {
    reply.bytes = encodeResponse(id, 1, {}, "");
  } else if (path == "/dup") {
    reply.bytes = encodeResponse(
        id, 1, {{"X-Dup", "first"}, {"x-dup", "second"}, {"X-Empty", ""}, {"", "nameless"}, {"X-Last", "last"}},
        "dup");
  } else if (startsWith(path, "/close/")) {
    reply.bytes = hello(id);
    // A count past the reply's size sends it whole; 0 sends nothing before the close.
    reply.cutAfter = strtoul(path.c_str() + 7, nullptr, 10);
  } else if (path == "/reset") {
    reply.kind = Reply::Reset;
  } else if (startsWith(path, "/stall/")) {
    reply.stallMs = int(strtol(path.c_str() + 7, nullptr, 10));
    reply.bytes = hello(id);
  } else if (path == "/raw") {
    const std::string* query = find(r, "QUERY_STRING");
    reply.bytes = fromHex(query ? *query : "");
  } else {
    reply.bytes =
        encodeResponse(id, 1, {{KOVWSI_STATUS_CODE, "404"}, {KOVWSI_STATUS_TEXT, "Not Found"}}, "no route\n");
  }
  return reply;
}

struct Peer {
  // The listener and port are set before the threads start, so they are read without the lock.
  int listener = -1;
  uint16_t port = 0;
  std::thread acceptor;
  std::vector<std::thread> workers;
  std::mutex lock;
  std::condition_variable ready;
  std::deque<int> waiting;  // accepted connections not yet served
  bool stopping = false;
  std::vector<std::string> requests;
};

static void sendAll(int s, const char* p, size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // could end the process. send may take part of the data, hence the loop.
    ssize_t sent = send(s, p, n, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    p += sent;
    n -= size_t(sent);
  }
}

static void serve(Peer* peer, int s) {
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string in;
  char buffer[65536];
  Request request;
  size_t used = 0;
  int state = 0;
  while (state == 0) {
    ssize_t got = recv(s, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    in.append(buffer, size_t(got));
    state = decodeRequest(reinterpret_cast<const unsigned char*>(in.data()), in.size(), request, &used);
  }
  if (state == 1) {
    {
      std::lock_guard<std::mutex> g(peer->lock);
      // Recorded before the reply goes out, so a client that has its answer will find its request
      // in recorded().
      peer->requests.push_back(in.substr(0, used));
    }
    Reply reply = route(request);
    if (reply.stallMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.stallMs));
    if (reply.kind == Reply::Reset) {
      // Linger on with a time of 0 makes close send a reset rather than an orderly end.
      linger l{1, 0};
      setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    } else {
      size_t n = reply.bytes.size() < reply.cutAfter ? reply.bytes.size() : reply.cutAfter;
      sendAll(s, reply.bytes.data(), n);
    }
  }
  close(s);
}

static constexpr int workerCount = 16;

static void work(Peer* peer) {
  for (;;) {
    int c;
    {
      std::unique_lock<std::mutex> g(peer->lock);
      peer->ready.wait(g, [peer] { return peer->stopping || !peer->waiting.empty(); });
      if (peer->waiting.empty()) return;  // stopping, and nothing left to serve
      c = peer->waiting.front();
      peer->waiting.pop_front();
    }
    // Served outside the lock, so a stalled reply holds up this worker alone.
    serve(peer, c);
  }
}

Peer* start(const char* host, uint16_t port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return nullptr;
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (inet_pton(AF_INET, host ? host : "127.0.0.1", &a.sin_addr) != 1 ||
      bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 256) != 0) {
    close(s);
    return nullptr;
  }
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  auto* peer = new Peer;
  peer->listener = s;
  peer->port = ntohs(a.sin_port);
  for (int i = 0; i < workerCount; ++i) peer->workers.emplace_back(work, peer);
  peer->acceptor = std::thread([peer] {
    for (;;) {
      int c = accept4(peer->listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
          // Out of descriptors, the connection stays pending and accept4 would fail again at once;
          // the 5 ms pause keeps the loop from spinning until a descriptor is released.
          if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(5));
          continue;
        }
        return;  // the listener was shut down
      }
      std::lock_guard<std::mutex> g(peer->lock);
      peer->waiting.push_back(c);
      peer->ready.notify_one();
    }
  });
  return peer;
}

uint16_t port(const Peer* peer) { return peer ? peer->port : 0; }

void stop(Peer* peer) {
  if (!peer) return;
  // Wakes the acceptor out of accept4. The descriptor is closed after the join, so its number
  // cannot be reused while the acceptor still holds it.
  shutdown(peer->listener, SHUT_RDWR);
  peer->acceptor.join();
  close(peer->listener);
  {
    std::lock_guard<std::mutex> g(peer->lock);
    // Set under the lock so a worker cannot miss it between testing its condition and going to
    // sleep; workers drain the queue before they leave.
    peer->stopping = true;
  }
  peer->ready.notify_all();
  for (auto& w : peer->workers) w.join();
  delete peer;
}

std::vector<std::string> recorded(Peer* peer) {
  std::lock_guard<std::mutex> g(peer->lock);
  return peer->requests;
}

void clearRecorded(Peer* peer) {
  std::lock_guard<std::mutex> g(peer->lock);
  peer->requests.clear();
}

}  // namespace kovpeer
