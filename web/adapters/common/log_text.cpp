// log_text.cpp: texts for a server's log, one entry one line: every control
// byte is written as \xNN (four bytes).
#include <cstdio>

#include "adapter_text.h"
#include "webtext.h"

namespace kovwa {

size_t logTextLength(const char* text) {
  size_t n = 0;
  for (const char* p = text; p && *p; ++p) n += kovwsIsControl(static_cast<unsigned char>(*p)) ? 4 : 1;
  return n;
}

char* writeLogText(char* out, const char* text) {
  for (const char* p = text; p && *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (kovwsIsControl(c)) {
      snprintf(out, 5, "\\x%02X", c);
      out += 4;
    } else {
      *out++ = char(c);
    }
  }
  *out = 0;
  return out;
}

}  // namespace kovwa
