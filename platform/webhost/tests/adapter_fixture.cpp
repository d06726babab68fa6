// adapter_fixture.cpp: see adapter_fixture.h.
#include "adapter_fixture.h"

#include <strings.h>

#include <cstdlib>
#include <thread>

namespace webhosttest {

// base is already set from dir by the member initializers. The variable is set here so that it is
// in place before load starts an adapter.
Site::Site() {
  peer = kovpeer::start();
  setenv("KOVWSI_BASENAME", base.c_str(), 1);
}

// The host goes first, while the peer its configuration points to is still running. The folder is
// removed after this body, when dir is destroyed.
Site::~Site() {
  unload();
  if (peer) kovpeer::stop(peer);
  unsetenv("KOVWSI_BASENAME");
}

uint16_t Site::peerPort() const { return peer ? kovpeer::port(peer) : 0; }

// Uses the peer's port at the time of the call; without a peer it is 0.
std::string Site::config(const std::string& extra) const {
  return "Transport t " + webtest::binDir() + "/libwebtcp.so 127.0.0.1 " + std::to_string(peerPort()) +
         "\nLink * t\n" + extra;
}

// Names the keyword that writeBrokenConfig appends, so the two must change together.
const char brokenConfigError[] = "An invalid keyword 'Bogus' was found in the configuration file.";

void Site::writeConfig(const std::string& text) const { webtest::writeFile(base + ".cnf", text); }

void Site::writeBrokenConfig() const { writeConfig(config() + "Bogus 1\n"); }

// Ends the previous host first, as a process can have one at a time. With serveAfterFailedStart
// this can answer true although why is set.
bool Site::load(webhost::Kind kind, const std::string& library, const webhost::Options& options, std::string& why) {
  unload();
  host = webhost::load(kind, webtest::binDir() + "/" + library, options, why);
  return host != nullptr;
}

void Site::unload() {
  if (host) webhost::unload(host);
  host = nullptr;
}

// Needs a loaded host. The result code of serve is dropped, so a test judges by the Response
// alone.
webhost::Response Site::send(const webhost::Request& request) const {
  webhost::Response r;
  webhost::serve(host, request, r);
  return r;
}

webhost::Response Site::get(const std::string& path, const std::string& query) const {
  webhost::Request q;
  q.path = path;
  q.query = query;
  return send(q);
}

webhost::Response Site::post(const std::string& path, const std::string& body, const std::string& type) const {
  webhost::Request q;
  q.method = "POST";
  q.path = path;
  q.body = body;
  q.headers = {{"Content-Type", type}, {"Content-Length", std::to_string(body.size())}};
  return send(q);
}

// The added leading newline lets the first line match like the others and keeps "b" from matching
// "ab=". For "a=1\nb=2" and "b", the key is found at 4 and the value starts at 7; with no newline
// after it, substr runs to the end.
std::string echoed(const std::string& echoBody, const std::string& name) {
  std::string key = "\n" + name + "=";
  std::string text = "\n" + echoBody;
  size_t at = text.find(key);
  if (at == std::string::npos) return "";
  size_t start = at + key.size();
  return text.substr(start, text.find('\n', start) - start);
}

// Points into r, so it is valid only while r lives unchanged. The first of several equal names
// wins.
const std::string* header(const webhost::Response& r, const std::string& name) {
  for (const auto& [n, v] : r.headers)
    if (strcasecmp(n.c_str(), name.c_str()) == 0) return &v;
  return nullptr;
}

std::string binaryBody(size_t n) {
  std::string body(n, '\0');
  // As 7 is odd, 256 successive steps give each byte value once. Putting the newline at index 1
  // displaces the value 20, which returns at index 257, so all values need n of at least 258.
  for (size_t i = 0; i < n; ++i) body[i] = char((i * 7 + 13) % 256);
  body[0] = '\r';
  if (n > 1) body[1] = '\n';
  return body;
}

webhost::Request postRequest(const std::string& path, const std::string& body) {
  webhost::Request q;
  q.method = "POST";
  q.path = path;
  q.body = body;
  return q;
}

std::string concurrentQuery(int t, int i) { return "t=" + std::to_string(t) + "&i=" + std::to_string(i); }

// failures has its full size before any thread starts and each thread writes its own slot, so no
// lock is needed. check itself runs on several threads at once and must allow that.
std::vector<std::string> runConcurrently(int threads, int each, const std::function<std::string(int, int)>& check) {
  std::vector<std::thread> workers;
  std::vector<std::string> failures(static_cast<size_t>(threads));
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      for (int i = 0; i < each; ++i) {
        std::string failure = check(t, i);
        if (!failure.empty()) failures[size_t(t)] += failure + " ";
      }
    });
  for (auto& w : workers) w.join();
  return failures;
}

}  // namespace webhosttest
