// fuzz_web_adapter_lines: the adapters' shared readers of server-supplied
// text: readLengthDigits (a request length) and addLinesAsProperties (the
// ALL_HTTP / ALL_VARIABLES block, "name<sep>value" lines). The first input
// byte picks the separator (':' or '='), the rest is the text.
//
// readLengthDigits answers the digits' value and the first byte after them,
// or null for a value above 0xFFFFFFFE. addLinesAsProperties makes exactly
// the properties the lines give, in order: a line names one when it holds
// the separator and a name before it; an empty value reads as " "; an
// earlier name wins over a later one without regard to case.
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_input.h"
#include "adapter_request.h"
#include "kovwsi.h"

using fuzzin::fail;

static void* fuzzCalloc(KovWsiTransaction*, size_t size) { return calloc(1, size ? size : 1); }

static void checkLength(const std::string& text) {
  uint64_t v = 0;
  size_t i = 0;
  bool tooLarge = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + uint64_t(text[i] - '0');
    if (v > 0xFFFFFFFEull) {
      tooLarge = true;
      break;
    }
  }
  uint32_t got = 0x12345678;
  const char* end = kovwa::readLengthDigits(text.c_str(), &got);
  if (tooLarge) {
    if (end) fail("a length above 0xFFFFFFFE was taken");
    return;
  }
  if (end != text.c_str() + i) fail("length digits ended at the wrong byte");
  if (got != uint32_t(v)) fail("length value differs from its digits");
}

static void checkLines(const std::string& text, char sep) {
  std::vector<std::pair<std::string, std::string>> want;
  size_t start = 0;
  while (start < text.size()) {
    size_t eol = text.find('\n', start);
    std::string line = text.substr(start, eol == std::string::npos ? std::string::npos : eol - start);
    start = eol == std::string::npos ? text.size() : eol + 1;
    size_t s = line.find(sep);
    if (s == std::string::npos || s == 0) continue;
    std::string name = line.substr(0, s), value = line.substr(s + 1);
    if (value.empty()) value = " ";
    bool seen = false;
    for (auto& p : want) seen |= strcasecmp(p.first.c_str(), name.c_str()) == 0;
    if (!seen) want.emplace_back(name, value);
  }

  // No configuration is set: the core takes blocks from the process heap.
  KovWsiTransaction* trans = nullptr;
  KovWscAllocateTransaction(&trans, fuzzCalloc);
  std::string copy = text;
  if (kovwa::addLinesAsProperties(trans, copy.data(), sep) != 0) fail("lines refused");
  size_t k = 0;
  for (const KovWsiElement* e = trans->req.data.firstProperty; e; e = e->next, ++k) {
    if (k >= want.size()) fail("more properties than lines");
    if (want[k].first != e->prop.name || want[k].second != e->prop.value) fail("property differs from its line");
  }
  if (k != want.size() || trans->req.data.propertyCount != want.size()) fail("fewer properties than lines");
  KovWscFreeTransaction(trans);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  char sep = data[0] & 1 ? '=' : ':';
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  text = text.substr(0, text.find('\0'));
  checkLength(text);
  checkLines(text, sep);
  return 0;
}
