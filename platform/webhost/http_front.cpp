// http_front.cpp: see http_front.h. The path is percent-decoded as web
// servers do before they hand it to a plug-in; a decoded NUL or a bad escape
// is refused. Everything a client sends is bounded: the head, the body, and
// the time a worker waits for bytes.
#include "http_front.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

namespace webhost {

static int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Works in a single pass, so "%2525" becomes "%25" and is not decoded again, and a '+' stays a
// '+'. On false, out holds the part decoded so far.
static bool percentDecode(const std::string& in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    // An escape cut off by the end of the text gives -1 for the digit that is not there, so "%4"
    // at the end fails like "%zz". For "%2F", hi is 2 and lo is 15, giving 47, the '/'.
    int hi = i + 1 < in.size() ? hexValue(in[i + 1]) : -1;
    int lo = i + 2 < in.size() ? hexValue(in[i + 2]) : -1;
    if (hi < 0 || lo < 0) return false;
    char c = char(hi * 16 + lo);
    if (c == 0) return false;
    out += c;
    i += 2;
  }
  return true;
}

// Keeps no state between calls: serveConnection calls it again with the whole buffer after each
// recv until it answers 1 or -1. The output arguments are meaningful only as the return value
// says; a refusal can leave request partly filled.
int parseRequestHead(const std::string& bytes, Request& request, size_t& headEnd, size_t& contentLength,
                     int& errorStatus) {
  size_t end = bytes.find("\r\n\r\n");
  if (end == std::string::npos) {
    if (bytes.size() > maxHeadBytes) {
      errorStatus = 431;
      return -1;
    }
    return 0;
  }
  if (end > maxHeadBytes) {
    errorStatus = 431;
    return -1;
  }
  // From here a plain return of -1 means 400; the branches that need 411 or 413 overwrite it
  // first.
  errorStatus = 400;
  headEnd = end + 4;
  // Always found, since the blank line that ends the head starts with the same two bytes. With no
  // headers lineEnd equals end, p starts past end, and the header loop does not run.
  size_t lineEnd = bytes.find("\r\n");
  std::string line = bytes.substr(0, lineEnd);
  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos || sp1 == 0) return -1;
  request = Request();
  request.method = line.substr(0, sp1);
  std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  request.protocol = line.substr(sp2 + 1);
  if (request.protocol.compare(0, 5, "HTTP/") != 0 || target.empty() || target[0] != '/') return -1;
  size_t q = target.find('?');
  if (q != std::string::npos) request.query = target.substr(q + 1);
  // Split at '?' before decoding, so an encoded "%3F" stays part of the path. The query is passed
  // on undecoded. Without a '?', q is npos and substr takes the whole target.
  if (!percentDecode(target.substr(0, q), request.path)) return -1;
  contentLength = 0;
  bool haveLength = false;
  size_t p = lineEnd + 2;
  while (p < end) {
    // The last header's CRLF is the one at end, so this search succeeds for each header and p
    // finishes at end + 2.
    size_t e = bytes.find("\r\n", p);
    std::string h = bytes.substr(p, e - p);
    p = e + 2;
    size_t colon = h.find(':');
    if (colon == std::string::npos || colon == 0) return -1;
    std::string name = h.substr(0, colon);
    size_t v = colon + 1;
    while (v < h.size() && (h[v] == ' ' || h[v] == '\t')) ++v;
    size_t ve = h.size();
    while (ve > v && (h[ve - 1] == ' ' || h[ve - 1] == '\t')) --ve;
    std::string value = h.substr(v, ve - v);
    // Only a body measured by Content-Length can be read here, so a request with any transfer
    // coding is told to send a length.
    if (strcasecmp(name.c_str(), "Transfer-Encoding") == 0) {
      errorStatus = 411;
      return -1;
    }
    if (strcasecmp(name.c_str(), "Content-Length") == 0) {
      // A second Content-Length is refused even when it repeats the same value, so the body's end
      // is never ambiguous. Signs, blanks and lists fail the digit test.
      if (haveLength || value.empty() || value.find_first_not_of("0123456789") != std::string::npos) return -1;
      haveLength = true;
      size_t digits = value.find_first_not_of('0');
      // Counts digits after the leading zeros: "000123" counts 3, and "000" counts 0. More than 12
      // is refused before stoull runs, so the conversion cannot overflow and throw; shorter
      // numbers are then compared with maxBodyBytes.
      if (value.size() - (digits == std::string::npos ? value.size() : digits) > 12 ||
          (contentLength = size_t(std::stoull(value))) > maxBodyBytes) {
        errorStatus = 413;
        return -1;
      }
    }
    request.headers.emplace_back(name, value);
  }
  return 1;
}

std::string formatResponse(const Request& request, const Response& response) {
  // Status 0 means the adapter sent none, which the client sees as a 500.
  int status = response.status ? response.status : 500;
  std::string reason = response.status ? response.reason : reasonPhrase(500);
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  for (const auto& [n, v] : response.headers) {
    // The adapter's own values are dropped because both headers are written below, from the real
    // body size and the one-request rule; passing them on would send them twice.
    if (strcasecmp(n.c_str(), "Content-Length") == 0 || strcasecmp(n.c_str(), "Connection") == 0) continue;
    out += n + ": " + v + "\r\n";
  }
  out += "Content-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n\r\n";
  // An answer to HEAD still carries the length of the body it leaves out.
  if (request.method != "HEAD") out += response.body;
  return out;
}

static bool sendAll(int s, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // connection into an error instead of a SIGPIPE, which would by default end the process.
    ssize_t n = send(s, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += size_t(n);
  }
  return true;
}

static void answerError(int s, int status) {
  Request r;
  Response resp;
  resp.status = status;
  resp.reason = reasonPhrase(status);
  resp.headers = {{"Content-Type", "text/plain"}};
  resp.body = std::string(reasonPhrase(status)) + "\n";
  sendAll(s, formatResponse(r, resp));
}

// Reads the head, then the body, then calls serve and writes the answer. It returns early at
// several points without closing s; the worker loop that accepted the socket closes it.
static void serveConnection(Host* host, int s) {
  // Ten seconds for each recv, not for the whole request. When it runs out recv fails and the
  // connection ends without an answer.
  timeval timeout{10, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string bytes;
  char buffer[16384];
  Request request;
  size_t headEnd = 0, length = 0;
  int status = 0;
  for (;;) {
    int rc = parseRequestHead(bytes, request, headEnd, length, status);
    if (rc < 0) {
      answerError(s, status);
      return;
    }
    if (rc > 0) break;
    ssize_t n = recv(s, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.append(buffer, size_t(n));
  }
  // What came with the head is what the server holds before the adapter
  // reads; the rest arrives through the adapter's read calls.
  size_t withHead = bytes.size() - headEnd;
  // Takes at most length bytes, so anything sent after the body is ignored. With a 100-byte head,
  // 150 bytes received and a length of 80, the body starts with 50 bytes and the loop reads the
  // other 30.
  request.body = bytes.substr(headEnd, length);
  while (request.body.size() < length) {
    ssize_t n = recv(s, buffer, std::min(sizeof buffer, length - request.body.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the client gave up mid-body
    request.body.append(buffer, size_t(n));
  }
  request.preload = withHead;
  sockaddr_in peer{};
  socklen_t peerLength = sizeof peer;
  // If either call fails, remoteAddr keeps the default from Request.
  if (getpeername(s, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0) {
    char address[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address)) request.remoteAddr = address;
  }
  Response response;
  if (serve(host, request, response) != 0) {
    answerError(s, 500);
    return;
  }
  sendAll(s, formatResponse(request, response));
}

// Shared by all workers. host and listenSocket are set before the first thread starts and do not
// change while workers run; stopping is the one field written during that time, hence atomic.
struct FrontEnd {
  Host* host = nullptr;
  int listenSocket = -1;
  std::atomic<bool> stopping{false};
  std::vector<std::thread> workers;
};

// Takes over listenSocket, which stopFrontEnd closes. The host stays the caller's and must outlive
// the workers.
FrontEnd* startFrontEnd(Host* host, int listenSocket, int threads) {
  auto* front = new FrontEnd;
  front->host = host;
  front->listenSocket = listenSocket;
  for (int i = 0; i < threads; ++i)
    front->workers.emplace_back([front] {
      while (!front->stopping.load()) {
        int s = accept4(front->listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0) {
          // These concern one call or one lost connection, so the worker goes on accepting.
          if (errno == EINTR || errno == ECONNABORTED) continue;
          if (front->stopping.load()) break;
          // Descriptors or memory have run out, perhaps briefly; the 10 ms pause keeps the worker
          // from spinning until some are released. Other errors end this worker.
          if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            usleep(10000);
            continue;
          }
          break;
        }
        serveConnection(front->host, s);
        close(s);
      }
    });
  return front;
}

// The order matters: the flag is set before the shutdown so that a woken worker sees it, and the
// socket is closed after the joins so that its number cannot be reused while a worker may still
// accept on it. Connections in progress are finished first. front is gone afterwards.
void stopFrontEnd(FrontEnd* front) {
  front->stopping.store(true);
  // Wakes every accept in progress.
  shutdown(front->listenSocket, SHUT_RDWR);
  for (auto& t : front->workers) t.join();
  close(front->listenSocket);
  delete front;
}

int listenOn(const char* address, uint16_t port, uint16_t* boundPort) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  // inet_pton takes a dotted IPv4 address, so a host name fails here.
  if (inet_pton(AF_INET, address, &a.sin_addr) != 1 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(s, 256) != 0) {
    close(s);
    return -1;
  }
  socklen_t n = sizeof a;
  // Reads the address back because with port 0 the system chose the port at bind.
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  if (boundPort) *boundPort = ntohs(a.sin_port);
  return s;
}

}  // namespace webhost
