// fuzz_web_cgi: the CGI adapter's request intake, run in-process against the
// test application server on loopback, through the real TCP transport. The
// input is the request's environment, one NAME=VALUE entry a line, then an
// empty line, then what standard input holds.
//
// Whatever the environment and the input: what the program writes opens
// with a header block ended by an empty line, whose lines carry no control
// bytes; a CONTENT_LENGTH (the first of that name, without regard to case)
// that is not a length, or that standard input cannot fill, fails the
// request; and a good one for PATH_INFO=/body comes back as its first
// CONTENT_LENGTH bytes of standard input. Routes that wait or send large
// bodies are left out, so every input is quick.
#include <strings.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "cgi_adapter.h"
#include "kovpeer.h"

using fuzzin::fail;

namespace {

std::string base;
kovpeer::Peer* peer = nullptr;

// CONTENT_LENGTH as the intake must read it: leading white space, a sign,
// digits up to 0xFFFFFFFE and nothing after; only zero may be negative.
bool lengthOf(const std::string& text, uint64_t* value) {
  size_t i = 0;
  while (i < text.size() && strchr(" \t\n\v\f\r", text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
  uint64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + uint64_t(text[i] - '0');
    if (v > 0xFFFFFFFEull) return false;
  }
  if (i != text.size() || (negative && v != 0)) return false;
  *value = v;
  return true;
}

// The first property of a name (without regard to case) among the entries,
// as the adapter makes them, with the name it was given.
bool property(const std::vector<std::string>& env, const char* name, std::string* value, std::string* given = nullptr) {
  for (const std::string& e : env) {
    size_t eq = e.find('=');
    std::string n = e.substr(0, eq);
    if (n.empty() || strcasecmp(n.c_str(), name) != 0) continue;
    if (given) *given = n;
    *value = eq == std::string::npos ? std::string() : e.substr(eq + 1);
    if (value->empty()) *value = " ";
    return true;
  }
  return false;
}

void checkHeaders(const std::string& out) {
  size_t end = out.find("\r\n\r\n");
  if (end == std::string::npos) fail("output without a header block");
  for (size_t i = 0; i < end; ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    if (c == '\r' && out[i + 1] == '\n') {
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7f) fail("control byte in a header line");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string folder = fuzzin::scratchFolder("fuzz-web-cgi");
  if (chdir(folder.c_str()) != 0) abort();
  base = folder + "/webcgi";
  peer = kovpeer::start();
  if (!peer) abort();
  FILE* f = fopen((base + ".cnf").c_str(), "w");
  if (!f) abort();
  fprintf(f, "Transport t %s/libwebtcp.so 127.0.0.1 %u\nLink * t\n", KOV_BIN_DIR, unsigned(kovpeer::port(peer)));
  fclose(f);
  atexit([] { kovpeer::stop(peer); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find("/stall") != std::string::npos || text.find("/big") != std::string::npos) return 0;
  size_t split = text.find("\n\n");
  std::string environment = text.substr(0, split);
  std::string input = split == std::string::npos ? std::string() : text.substr(split + 2);
  std::vector<std::string> env{"KOVWSI_BASENAME=" + base};
  for (size_t start = 0; start <= environment.size();) {
    size_t eol = environment.find('\n', start);
    if (eol == std::string::npos) eol = environment.size();
    std::string entry = environment.substr(start, eol - start);
    entry = entry.substr(0, entry.find('\0'));
    if (!entry.empty()) env.push_back(entry);
    start = eol + 1;
  }
  if (env.size() > 64) return 0;
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string padded = input.empty() ? std::string(1, '\0') : input;  // fmemopen wants a byte
  FILE* in = fmemopen(padded.data(), input.size() ? input.size() : 1, "r");
  if (!in) return 0;
  if (input.empty()) fgetc(in);  // nothing to read
  char* outBytes = nullptr;
  size_t outSize = 0;
  char* errBytes = nullptr;
  size_t errSize = 0;
  FILE* out = open_memstream(&outBytes, &outSize);
  FILE* err = open_memstream(&errBytes, &errSize);
  char name[] = "webcgi";
  char* argv[] = {name, nullptr};
  int rc = webcgiRun(1, argv, envp.data(), in, out, err);
  fclose(in);
  fclose(out);
  fclose(err);
  std::string output(outBytes, outSize);
  free(outBytes);
  free(errBytes);

  if (!output.empty()) checkHeaders(output);
  std::string length, path, pathName;
  if (property(env, "CONTENT_LENGTH", &length)) {
    uint64_t n = 0;
    bool good = lengthOf(length, &n);
    if (!good || n > input.size()) {
      if (rc == 0) fail("a bad or unfilled CONTENT_LENGTH was served");
    } else if (property(env, "PATH_INFO", &path, &pathName) && pathName == "PATH_INFO" && path == "/body") {
      // (Only PATH_INFO in these letters is forwarded to the application.)
      if (rc != 0) fail("a good request for /body failed");
      size_t body = output.find("\r\n\r\n") + 4;
      if (output.compare(body, std::string::npos, input, 0, size_t(n)) != 0)
        fail("the body did not come back as CONTENT_LENGTH bytes of the input");
    }
  }
  return 0;
}
