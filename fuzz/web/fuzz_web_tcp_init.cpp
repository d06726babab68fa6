// fuzz_web_tcp_init: the TCP transport's initialisation text ("host port")
// from a Transport line. Names are looked up through a resolver of the
// harness's own (below), so no fuzzed name leaves the process: "localhost"
// is 127.0.0.1, this machine's name 127.0.0.2, anything else unknown.
//
// Init must succeed exactly when the text's first two tokens are a host and
// a port of digits only, at most 65535, and the host is a dotted address or
// a known name ("-" standing for this machine); the record then holds that
// address and port. A failure sets the transaction's error and leaves the
// record's address as it was.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "kovwsi.h"
#include "webtcp.h"

using fuzzin::fail;

static char hostName[1025];

static bool knownName(const char* name, in_addr* address) {
  if (strcmp(name, "localhost") == 0) return inet_pton(AF_INET, "127.0.0.1", address) == 1;
  if (hostName[0] && strcmp(name, hostName) == 0) return inet_pton(AF_INET, "127.0.0.2", address) == 1;
  return false;
}

// The resolver the transport calls: only the two names above are known.
extern "C" int getaddrinfo(const char* node, const char*, const addrinfo*, addrinfo** res) {
  in_addr a;
  if (!node || !knownName(node, &a)) return EAI_NONAME;
  auto* sa = static_cast<sockaddr_in*>(calloc(1, sizeof(sockaddr_in)));
  auto* ai = static_cast<addrinfo*>(calloc(1, sizeof(addrinfo)));
  sa->sin_family = AF_INET;
  sa->sin_addr = a;
  ai->ai_family = AF_INET;
  ai->ai_socktype = SOCK_STREAM;
  ai->ai_addrlen = sizeof(sockaddr_in);
  ai->ai_addr = reinterpret_cast<sockaddr*>(sa);
  *res = ai;
  return 0;
}
extern "C" void freeaddrinfo(addrinfo* ai) {
  if (!ai) return;
  free(ai->ai_addr);
  free(ai);
}

static void* fuzzMalloc(KovWsiTransaction*, size_t size) { return malloc(size ? size : 1); }
static void* fuzzCalloc(KovWsiTransaction*, size_t size) { return calloc(1, size ? size : 1); }
static void fuzzFree(KovWsiTransaction*, void* p) { free(p); }
static void fuzzDebug(KovWsiTransaction*, const char*, const char*) {}

static KovWsiConfig config;


static bool separator(char c) { return c != 0 && strchr(KOVWSI_SEPARATORS, c) != nullptr; }

// The first two tokens of text.
static void tokens(const std::string& text, std::string* host, std::string* port) {
  size_t i = 0;
  std::string* out[2] = {host, port};
  for (std::string* t : out) {
    while (i < text.size() && separator(text[i])) ++i;
    while (i < text.size() && !separator(text[i])) *t += text[i++];
  }
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (gethostname(hostName, sizeof hostName - 1) != 0) hostName[0] = 0;
  config.adapter = {fuzzDebug, fuzzMalloc, fuzzCalloc, fuzzFree};
  config.debug = 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  std::string host, port;
  tokens(text, &host, &port);
  long portNumber = 0;
  bool ok = !host.empty() && !port.empty() && port.find_first_not_of("0123456789") == std::string::npos;
  for (size_t i = 0; ok && i < port.size(); ++i) {
    portNumber = portNumber * 10 + (port[i] - '0');
    ok = portNumber <= 65535;
  }
  in_addr address{};
  if (ok) {
    std::string name = host == "-" ? std::string(hostName) : host;
    ok = inet_pton(AF_INET, name.c_str(), &address) == 1 || knownName(name.c_str(), &address);
  }

  KovWsiTransportRecord record{};
  record.name = const_cast<char*>("t");
  record.initData = text.data();
  void* previous = malloc(sizeof(sockaddr_in));
  memset(previous, 0x5A, sizeof(sockaddr_in));
  record.data = previous;
  KovWsiTransaction* trans = nullptr;
  KovWscAllocateTransaction(&trans, fuzzCalloc);
  KovWstResetTransport(trans);
  int rc = KovWstInit(trans, &config, &record);
  if ((rc == 0) != ok) fail(ok ? "init refused a valid host and port" : "init took an invalid host or port");
  if (rc == 0) {
    if (trans->error) fail("success with an error set");
    const auto* sa = static_cast<const sockaddr_in*>(record.data);
    if (!sa || sa->sin_family != AF_INET || ntohs(sa->sin_port) != portNumber ||
        sa->sin_addr.s_addr != address.s_addr)
      fail("record holds another address or port");
  } else {
    if (!trans->error) fail("failure without an error");
    if (record.data != previous) fail("a failed init replaced the record's address");
    free(previous);
  }
  free(record.data == previous ? nullptr : record.data);
  free(trans->error);
  trans->error = nullptr;
  KovWscFreeTransaction(trans);
  return 0;
}
