// webhost_bench: requests per second through each server plug-in adapter
// (ISAPI, NSAPI, Ruvex) loaded in the webhost harness, forwarding to an
// in-process kovpeer over loopback, against a floor that does the same
// hop: the harness's trivial in-process handler answers, and each request
// also makes the exchange an adapter makes (a new loopback connection to
// the same kovpeer, the very request bytes an adapter sends, its reply read
// until the peer closes, then the close), with plain sockets. So the floor
// pays the harness, the peer and the loopback exchange, and the ratio shows
// what the adapters, the core and the transport add to them.
// Two roads: serve() called directly on worker threads (the hop on the
// same thread, after the answer), and HTTP clients through the harness's
// loopback front end (the hop on the client's thread after each answer,
// since the front end's trivial handler cannot make it). The floor is
// measured before and after the adapters and averaged, so drift of the
// machine hits both.
//   webhost_bench [seconds per phase, default 1.5] [threads, default 4]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "http_front.h"
#include "loopback_connect.h"
#include "kovpeer.h"
#include "webhost.h"

using Clock = std::chrono::steady_clock;

namespace {

struct Target {
  const char* name;
  webhost::Kind kind;
  const char* library;
};

const Target targets[] = {
    {"isapi", webhost::Kind::Isapi, "libwebisapi.so"},
    {"nsapi", webhost::Kind::Nsapi, "libwebnsapi.so"},
    {"ruvex", webhost::Kind::Ruvex, "libwebgateway.so"},
};

// One plain-socket exchange on a new loopback connection: sends `bytes`,
// reads until the peer closes; answers what came back (empty on failure).
std::string exchange(uint16_t port, const std::string& bytes) {
  int s = benchfloor::connectLoopback(port);
  if (s < 0) return "";
  std::string answer;
  if (send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size())) {
    char buffer[4096];
    for (ssize_t n; (n = recv(s, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, size_t(n));
  }
  close(s);
  return answer;
}

// What a floor request adds to the trivial answer (nothing for an adapter).
struct Hop {
  uint16_t port = 0;
  std::string bytes;  // empty: no hop
  bool make() const { return bytes.empty() || !exchange(port, bytes).empty(); }
};

// Requests per second of serve() on `threads` threads for `seconds`.
double serveRate(webhost::Host* host, const Hop& extra, int threads, double seconds, long& failed) {
  std::atomic<long> done{0}, bad{0};
  auto end = Clock::now() + std::chrono::duration<double>(seconds);
  auto start = Clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      webhost::Request q;
      q.path = "/hello";
      webhost::Response r;
      while (Clock::now() < end) {
        webhost::serve(host, q, r);
        (r.status == 200 && r.body == "hello" && extra.make() ? done : bad)++;
      }
    });
  for (auto& w : workers) w.join();
  failed = bad.load();
  return double(done.load()) / std::chrono::duration<double>(Clock::now() - start).count();
}

long httpOnce(uint16_t port, const std::string& request) {
  std::string answer = exchange(port, request);
  return answer.compare(0, 12, "HTTP/1.1 200") == 0 && answer.size() > 5 &&
                 answer.compare(answer.size() - 5, 5, "hello") == 0
             ? 1
             : -1;
}

// Requests per second of HTTP clients through the front end.
double httpRate(webhost::Host* host, const Hop& extra, const std::string& prefix, int threads, double seconds,
                long& failed) {
  uint16_t port = 0;
  int listener = webhost::listenOn("127.0.0.1", 0, &port);
  if (listener < 0) return 0;
  webhost::FrontEnd* front = webhost::startFrontEnd(host, listener, threads);
  std::string request = "GET " + prefix + "/hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::atomic<long> done{0}, bad{0};
  auto end = Clock::now() + std::chrono::duration<double>(seconds);
  auto start = Clock::now();
  std::vector<std::thread> clients;
  for (int t = 0; t < threads; ++t)
    clients.emplace_back([&] {
      while (Clock::now() < end) (httpOnce(port, request) > 0 && extra.make() ? done : bad)++;
    });
  for (auto& c : clients) c.join();
  double rate = double(done.load()) / std::chrono::duration<double>(Clock::now() - start).count();
  webhost::stopFrontEnd(front);
  failed = bad.load();
  return rate;
}

struct Rates {
  double direct = 0, http = 0;
  long failed = 0;
};

Rates measure(webhost::Kind kind, const std::string& library, const Hop& extra, int threads, double seconds) {
  Rates r;
  webhost::Options o;
  o.mount = "/app";
  std::string why;
  webhost::Host* host = webhost::load(kind, library, o, why);
  if (!host) {
    fprintf(stderr, "webhost_bench: %s did not start: %s\n", library.c_str(), why.c_str());
    r.failed = -1;
    return r;
  }
  long f1 = 0, f2 = 0;
  r.direct = serveRate(host, extra, threads, seconds, f1);
  r.http = httpRate(host, extra, "/app", threads, seconds, f2);
  r.failed = f1 + f2;
  webhost::unload(host);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? atof(argv[1]) : 1.5;
  int threads = argc > 2 ? atoi(argv[2]) : 4;
  if (seconds <= 0 || threads < 1) {
    fprintf(stderr, "usage: webhost_bench [seconds] [threads]\n");
    return 2;
  }
  kovpeer::Peer* peer = kovpeer::start();
  if (!peer) {
    fprintf(stderr, "webhost_bench: the test peer did not start\n");
    return 1;
  }
  char folder[] = "/tmp/webhost-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  std::string base = std::string(folder) + "/site";
  if (FILE* f = fopen((base + ".cnf").c_str(), "w")) {
    fprintf(f, "Transport t webtcp 127.0.0.1 %u\nLink * t\nLog off\n", kovpeer::port(peer));
    fclose(f);
  }
  setenv("KOVWSI_BASENAME", base.c_str(), 1);
  std::string bin = KOV_BIN_DIR;

  // The floor's hop carries the very bytes an adapter sends for /hello.
  Hop floorHop{kovpeer::port(peer), ""};
  {
    webhost::Options o;
    o.mount = "/app";
    std::string why;
    webhost::Host* host = webhost::load(targets[0].kind, bin + "/" + targets[0].library, o, why);
    webhost::Request q;
    q.path = "/hello";
    webhost::Response r;
    kovpeer::clearRecorded(peer);
    if (host && webhost::serve(host, q, r) == 0 && !kovpeer::recorded(peer).empty())
      floorHop.bytes = kovpeer::recorded(peer).back();
    if (host) webhost::unload(host);
    if (floorHop.bytes.empty()) {
      fprintf(stderr, "webhost_bench: no request reached the peer: %s\n", why.c_str());
      return 1;
    }
  }
  Hop none;
  Rates floor1 = measure(webhost::Kind::Trivial, "", floorHop, threads, seconds);
  std::vector<Rates> results;
  for (const Target& t : targets) results.push_back(measure(t.kind, bin + "/" + t.library, none, threads, seconds));
  Rates floor2 = measure(webhost::Kind::Trivial, "", floorHop, threads, seconds);
  double floorDirect = (floor1.direct + floor2.direct) / 2, floorHttp = (floor1.http + floor2.http) / 2;

  printf("webhost_bench: %d threads, %.1f s per phase; floor = the harness's trivial handler plus the same loopback "
         "exchange with the peer\n",
         threads, seconds);
  printf("  %-8s %14s %10s %14s %10s\n", "adapter", "direct req/s", "ratio", "http req/s", "ratio");
  printf("  %-8s %14.0f %10.4f %14.0f %10.4f\n", "trivial", floorDirect, 1.0, floorHttp, 1.0);
  int rc = 0;
  for (size_t i = 0; i < results.size(); ++i) {
    const Rates& r = results[i];
    printf("  %-8s %14.0f %10.4f %14.0f %10.4f%s\n", targets[i].name, r.direct,
           floorDirect > 0 ? r.direct / floorDirect : 0, r.http, floorHttp > 0 ? r.http / floorHttp : 0,
           r.failed ? "  (failed requests)" : "");
    if (r.failed) rc = 1;
  }
  kovpeer::stop(peer);
  unlink((base + ".cnf").c_str());
  rmdir(folder);
  return rc;
}
