// fuzz_web_error_page: the error page built from the template that
// ErrorFormat names. The input's first byte turns Verbose on or off, then
// comes the error text up to a NUL, then the template.
//
// The page must be the template with every line that begins with the
// marker (without regard to case) replaced by the error block, and every
// other line copied as it is; the block must carry the error HTML-escaped.
// The block is what a template of the marker line alone gives.
#include <strings.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "kovwsi.h"

using fuzzin::fail;

static const char kMarker[] = "#_Insert_Error_Message_Here_#";
static std::string templatePath;
static KovWsiConfig config;

static void* fuzzMalloc(KovWsiTransaction*, size_t size) { return malloc(size ? size : 1); }
static void* fuzzCalloc(KovWsiTransaction*, size_t size) { return calloc(1, size ? size : 1); }
static void fuzzFree(KovWsiTransaction*, void* p) { free(p); }
static void fuzzDebug(KovWsiTransaction*, const char*, const char*) {}

static std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

static std::string pageFor(KovWsiTransaction* trans, const std::string& text) {
  FILE* f = fopen(templatePath.c_str(), "wb");
  if (!f) fail("template file");
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  char* page = KovWscFormatHtmlError(trans);
  if (!page) fail("no page");
  std::string s = page;
  free(page);
  return s;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  templatePath = "/tmp/fuzz-error-page-" + std::to_string(getpid()) + ".htm";
  atexit([] { unlink(templatePath.c_str()); });
  config.adapter = {fuzzDebug, fuzzMalloc, fuzzCalloc, fuzzFree};
  config.errorFile = templatePath.data();
  Config = &config;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  config.verbose = data[0] & 1;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t nul = rest.find('\0');
  if (nul == std::string::npos) return 0;
  std::string error = rest.substr(0, nul);
  std::string site = rest.substr(nul + 1);
  for (char& c : site)
    if (c == 0) c = ' ';  // a template is text

  KovWsiTransaction* trans = nullptr;
  KovWscAllocateTransaction(&trans, fuzzCalloc);
  KovWscCreateProperty(trans, "PATH_INFO", "/<x>&\"", &trans->req.data);
  trans->error = strdup(error.c_str());

  std::string block = pageFor(trans, std::string(kMarker) + "\n");
  std::string head = "<P><B><FONT SIZE=+2>" + escaped(error) + "</FONT></B></P>\n";
  if (block.compare(0, head.size(), head) != 0) fail("error block does not open with the escaped error");
  if (config.verbose == 0 && block != head) fail("error block holds more than the error");
  if (block.find("/<x>") != std::string::npos) fail("request text reached the page unescaped");

  std::string want;
  for (size_t start = 0; start < site.size();) {
    size_t eol = site.find('\n', start);
    size_t end = eol == std::string::npos ? site.size() : eol + 1;
    std::string line = site.substr(start, end - start);
    start = end;
    bool marker = line.size() >= sizeof kMarker - 1 && strncasecmp(line.c_str(), kMarker, sizeof kMarker - 1) == 0;
    want += marker ? block : line;
  }
  if (pageFor(trans, site) != want) fail("page differs from the template with its marker lines replaced");
  free(trans->error);
  trans->error = nullptr;
  KovWscFreeTransaction(trans);
  return 0;
}
