// adapter_fixture.h: what the adapter tests share: an in-process kovpeer,
// a fresh folder with the site's configuration (<base>.cnf, with
// KOVWSI_BASENAME pointing at it), and a harness host with the adapter
// loaded. Each test runs in its own process under ctest, so the environment
// variable and the one host per process are safe.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "kovpeer.h"
#include "test_support.h"
#include "webhost.h"

namespace webhosttest {

struct Site {
  webtest::TempDir dir;
  std::string base = dir.file("site");
  kovpeer::Peer* peer = nullptr;
  webhost::Host* host = nullptr;

  Site();
  ~Site();
  uint16_t peerPort() const;
  // "Transport t <libwebtcp> 127.0.0.1 <peer port>" and "Link * t", then extra.
  std::string config(const std::string& extra = "Log on\n") const;
  void writeConfig(const std::string& text) const;
  // The sound configuration with a keyword the core refuses at start; the
  // start fails with brokenConfigError.
  void writeBrokenConfig() const;
  // Loads the adapter (lib<name>.so from build/bin); false with why.
  bool load(webhost::Kind kind, const std::string& library, const webhost::Options& options, std::string& why);
  void unload();
  webhost::Response get(const std::string& path, const std::string& query = "") const;
  webhost::Response post(const std::string& path, const std::string& body,
                         const std::string& type = "application/octet-stream") const;
  webhost::Response send(const webhost::Request& request) const;
};

// The error of a start with the configuration writeBrokenConfig writes.
extern const char brokenConfigError[];

// The body's line "NAME=value" of a /echo answer, or "" when absent.
std::string echoed(const std::string& echoBody, const std::string& name);
// A header's value (case-insensitive name), or null.
const std::string* header(const webhost::Response& r, const std::string& name);
// A body of n bytes with every byte value, CR LF and NUL included.
std::string binaryBody(size_t n);
// A POST of body to path, read as the server reads by default.
webhost::Request postRequest(const std::string& path, const std::string& body);
// "t=<t>&i=<i>": the query of request i of thread t, which its answer echoes.
std::string concurrentQuery(int t, int i);
// Runs check(t, i) for i < each on `threads` threads at once; answers per
// thread what the failed checks gave, each followed by a blank ("" when all
// passed). check answers "" for a pass.
std::vector<std::string> runConcurrently(int threads, int each, const std::function<std::string(int, int)>& check);

}  // namespace webhosttest
