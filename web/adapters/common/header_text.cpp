// header_text.cpp: the growing header text. The room doubles past what is
// needed, so a header block costs few reallocations.
#include <cstdlib>
#include <cstring>

#include "adapter_text.h"
#include "webtext.h"

namespace kovwa {

void append(Text& t, const char* s, bool clean) {
  size_t n = strlen(s);
  if (t.failed) return;
  if (t.length + n + 1 > t.room) {
    size_t room = (t.length + n + 1) * 2;
    char* grown = static_cast<char*>(realloc(t.bytes, room));
    if (!grown) {
      t.failed = true;
      return;
    }
    t.bytes = grown;
    t.room = room;
  }
  memcpy(t.bytes + t.length, s, n);
  if (clean)
    for (size_t i = 0; i < n; ++i)
      if (kovwsIsControl(static_cast<unsigned char>(t.bytes[t.length + i]))) t.bytes[t.length + i] = ' ';
  t.length += n;
  t.bytes[t.length] = 0;
}

}  // namespace kovwa
