// web_bench: throughput of the web forwarding against floors measured in
// the same run.
//  1. Requests per second through lighttpd + webcgi + the TCP transport to
//     an in-process kovpeer, against the same lighttpd running a trivial C
//     CGI that prints a reply of the same size (the cost of fork and exec).
//  2. Round trips per second through the core and the TCP transport to the
//     same peer, against a floor of plain C (floor_peer.c, no project code):
//     a client and a server in another process doing what the transport and
//     the peer do on the wire (connect, the very request bytes the transport
//     sends, the very reply bytes the peer answers, close), so the ratio is
//     what the transport and its peer cost on top of the loopback exchange.
// The phases alternate so that drift of the machine hits both sides alike.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "floor_peer.h"
#include "loopback_connect.h"
#include "kovpeer.h"
#include "kovwsi.h"
#include "lighttpd_harness.h"

using Clock = std::chrono::steady_clock;

namespace {


// Sends bytes, reads until the peer closes; answers the bytes read or -1,
// and the bytes themselves through *answer when given.
long exchangeOnce(uint16_t port, const std::string& bytes, std::string* answer = nullptr) {
  int s = benchfloor::connectLoopback(port);
  if (s < 0) return -1;
  if (send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL) != ssize_t(bytes.size())) {
    close(s);
    return -1;
  }
  char buffer[16384];
  long total = 0;
  for (ssize_t n; (n = recv(s, buffer, sizeof buffer, 0)) > 0;) {
    total += n;
    if (answer) answer->append(buffer, size_t(n));
  }
  close(s);
  return total;
}

// HTTP/1.0 GETs on `clients` threads for `seconds`; answers requests/s of
// complete 200 answers.
double httpRate(uint16_t port, const std::string& path, int clients, double seconds) {
  std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  std::atomic<long> done{0}, failed{0};
  auto end = Clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::thread> workers;
  auto start = Clock::now();
  for (int c = 0; c < clients; ++c)
    workers.emplace_back([&] {
      while (Clock::now() < end) {
        long n = exchangeOnce(port, request);
        (n > 0 ? done : failed)++;
      }
    });
  for (auto& w : workers) w.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  if (failed > 0) fprintf(stderr, "web_bench: %ld failed requests on %s\n", failed.load(), path.c_str());
  return double(done) / elapsed;
}

// One request through the core and the transport.
void roundTrip() {
  KovWsiTransaction* t = nullptr;
  KovWscAllocateTransaction(&t, [](KovWsiTransaction*, size_t size) { return calloc(1, size); });
  KovWscCreateProperty(t, "PATH_INFO", "/hello", &t->req.data);
  KovWscCreateProperty(t, "REQUEST_METHOD", "GET", &t->req.data);
  if (KovWscSendRequest(t) != 0 || KovWscGetResponse(t) != 0 || t->error) {
    fprintf(stderr, "web_bench: transport failed: %s\n", t->error ? t->error : "?");
    exit(1);
  }
  KovWscFreeTransaction(t);
}

double transportRate(double seconds) {
  long n = 0;
  auto start = Clock::now();
  auto end = start + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    roundTrip();
    ++n;
  }
  return double(n) / std::chrono::duration<double>(Clock::now() - start).count();
}

double floorRate(uint16_t port, const std::string& request, double seconds) {
  long n = 0;
  auto start = Clock::now();
  auto end = start + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    if (floor_exchange(port, request.data(), request.size()) <= 0) {
      fprintf(stderr, "web_bench: floor exchange failed\n");
      exit(1);
    }
    ++n;
  }
  return double(n) / std::chrono::duration<double>(Clock::now() - start).count();
}

void* heapMalloc(KovWsiTransaction*, size_t size) { return malloc(size ? size : 1); }
void* heapCalloc(KovWsiTransaction*, size_t size) { return calloc(1, size ? size : 1); }
void heapFree(KovWsiTransaction*, void* p) { free(p); }
void noDebug(KovWsiTransaction*, const char*, const char*) {}

}  // namespace

int main() {
  char pattern[] = "/tmp/web-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  std::string dir = pattern;
  std::string cgiDir = dir + "/cgi-bin";
  mkdir(cgiDir.c_str(), 0755);
  kovpeer::Peer* peer = kovpeer::start();
  if (!peer) return 1;
  uint16_t peerPort = kovpeer::port(peer);

  std::filesystem::create_symlink(std::string(KOV_BIN_DIR) + "/webcgi", cgiDir + "/webcgi");
  std::filesystem::copy_file(WEB_TRIVIAL_CGI, cgiDir + "/trivial");
  chmod((cgiDir + "/trivial").c_str(), 0755);
  std::string cnf = "Transport t webtcp 127.0.0.1 " + std::to_string(peerPort) + "\nLink * t\nLog on\n";
  std::ofstream(cgiDir + "/webcgi.cnf") << cnf;
  std::ofstream(dir + "/kovwsi.cnf") << cnf;

  webe2e::Lighttpd server;
  std::string why;
  if (!webe2e::startLighttpd(server, dir, cgiDir, dir, why)) {
    // The transport figures below still stand on their own.
    printf("CGI: skipped (%s)\n", why.c_str());
  } else {
    // Warm up both paths (page cache, lighttpd's first spawns).
    httpRate(server.port, "/cgi-bin/trivial", 4, 0.3);
    httpRate(server.port, "/cgi-bin/webcgi/hello", 4, 0.3);
    const int clients = 8;
    double cgi = 0, trivial = 0;
    const int rounds = 8;  // short alternating rounds: drift hits both sides alike
    for (int round = 0; round < rounds; ++round) {
      trivial += httpRate(server.port, "/cgi-bin/trivial", clients, 0.6);
      cgi += httpRate(server.port, "/cgi-bin/webcgi/hello", clients, 0.6);
    }
    webe2e::stopLighttpd(server);
    printf("CGI: webcgi %.0f requests/s, trivial C CGI %.0f requests/s under the same lighttpd\n", cgi / rounds,
           trivial / rounds);
    printf("ratio webcgi/trivial = %.2f (target >= 0.60)\n", cgi / trivial);
  }

  // The transport through the core, configured as an adapter would.
  auto* config = static_cast<KovWsiConfig*>(calloc(1, sizeof(KovWsiConfig)));
  config->adapter = {noDebug, heapMalloc, heapCalloc, heapFree};
  KovWsiTransaction* init = nullptr;
  KovWscAllocateTransaction(&init, heapCalloc);
  std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  KovWscInit(init, nullptr, config);
  std::filesystem::current_path(cwd);
  if (init->error) {
    fprintf(stderr, "web_bench: %s\n", init->error);
    return 1;
  }
  KovWscFreeTransaction(init);
  transportRate(0.2);
  kovpeer::clearRecorded(peer);
  roundTrip();
  std::string request = kovpeer::recorded(peer).at(0);  // the very bytes the transport sends
  std::string reply;                                    // and those the peer answers
  if (exchangeOnce(peerPort, request, &reply) <= 0) {
    fprintf(stderr, "web_bench: the peer did not answer\n");
    return 1;
  }
  unsigned short floorPort = 0;
  int floorListener = floor_listen(&floorPort);
  pid_t floorPid = floorListener < 0 ? -1 : fork();
  if (floorPid == 0) {  // the floor's server: system calls only
    floor_serve(floorListener, request.size(), reply.data(), reply.size());
    _exit(0);
  }
  if (floorPid < 0) {
    fprintf(stderr, "web_bench: the floor did not start\n");
    return 1;
  }
  double transport = 0, raw = 0;
  const int rounds = 10;
  for (int round = 0; round < rounds; ++round) {
    raw += floorRate(floorPort, request, 0.3);
    transport += transportRate(0.3);
  }
  kill(floorPid, SIGKILL);
  waitpid(floorPid, nullptr, 0);
  close(floorListener);
  printf("transport: %.0f round trips/s, plain C client and server %.0f round trips/s (same bytes, same pattern)\n",
         transport / rounds, raw / rounds);
  printf("ratio transport/floor = %.2f (target >= 0.80)\n", transport / raw);
  // One request on an idle loopback: a reading near 40 ms would mean a
  // delayed acknowledgement, i.e. a flush or Nagle fault.
  std::vector<double> micros;
  for (int i = 0; i < 200; ++i) {
    auto t0 = Clock::now();
    roundTrip();
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(micros.begin(), micros.end());
  printf("transport: median single round trip %.0f us (expected well under 2000 us)\n", micros[micros.size() / 2]);
  KovWscEnd(nullptr);
  kovpeer::stop(peer);
  std::filesystem::remove_all(dir);
  return 0;
}
