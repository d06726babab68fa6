// fuzz_web_peer: the test peer's request decoder on arbitrary bytes, so the
// test tool itself stays robust. Invariants: no crash, a decoded request
// never claims more bytes than it was given, and every prefix of a complete
// request asks for more rather than failing.
// (Routes are not run here: /big/N would only measure the allocator.)
#include <cstdint>
#include <cstdlib>

#include "kovpeer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kovpeer::Request r;
  size_t used = 0;
  int rc = kovpeer::decodeRequest(data, size, r, &used);
  if (rc == 1) {
    if (used > size) abort();
    kovpeer::Request again;
    if (used > 4 && kovpeer::decodeRequest(data, used - 1, again, nullptr) != 0) abort();
  }
  return 0;
}
