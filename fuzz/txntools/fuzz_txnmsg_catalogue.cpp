// fuzz_txnmsg_catalogue: the catalogue's getMessage with any number, buffer
// size and inserts. The input gives the number (a catalogue number most of
// the time), the size, the insert count and the inserts, NUL-separated.
//
// The answer must be 700 with length 0 for an unknown number; otherwise the
// text as expanded here ("%1".."%9" from the inserts up to the list's null,
// any other '%' kept, at most 1023 characters), its length in the request,
// 0 with the text and its NUL when it fits the buffer, else 701 with the
// first size bytes. No byte is written past size.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "msg_request.h"

using fuzzin::fail;

extern "C" int32_t getMessage(MSG_REQUEST* request);

namespace {

struct Row {
  uint32_t number;
  const char* text;
};
// The catalogue's texts, as a caller sees them.
const Row kTexts[] = {
    {101, "%1  Unable to Load CICS program: %2"},
    {103, "%1  Unable to Initialize Image: %2  RC=%3"},
    {301, "%1  Module %2 not in Path indicated by variable: %3"},
    {502, "%1  Image File must be 1 to 8 characters (no extension)"},
    {505, "Building CICS Program: %1"},
    {507, "CICS Program Built Successfully"},
    {513, "%1  File is not valid: %2"},
};

std::string expand(const char* text, const std::vector<const char*>& list) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (p[0] == '%' && p[1] >= '1' && p[1] <= '9') {
      size_t k = size_t(p[1] - '0');
      bool given = true;
      for (size_t i = 1; i <= k; ++i) given = given && i < list.size() && list[i];
      if (given) out += list[k];
      ++p;
    } else {
      out += *p;
    }
  }
  return out.substr(0, 1023);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const Row* row = data[0] < 7 * 30 ? &kTexts[data[0] % 7] : nullptr;
  uint32_t number = row ? row->number : data[0] * 7u;
  int32_t bufferSize = int32_t(data[1]) * 8 + data[2] % 8 - 16;
  std::vector<std::string> texts = fuzzin::splitAtNul(data + 3, size - 3);
  if (texts.size() > 11) texts.resize(11);
  std::vector<const char*> list{nullptr};
  for (auto& t : texts) list.push_back(t.c_str());
  list.push_back(nullptr);

  constexpr size_t kGuard = 16;
  size_t room = bufferSize > 0 ? size_t(bufferSize) : 0;
  std::vector<char> area(room + kGuard, '\x5a');
  MSG_REQUEST request{number, area.data(), bufferSize, -1, list.data()};
  int32_t rc = getMessage(&request);
  for (size_t i = room; i < room + kGuard; ++i)
    if (area[i] != '\x5a') fail("wrote past the buffer's size");
  bool known = false;
  for (uint32_t n : {101u, 102u, 103u, 104u, 105u, 201u, 202u, 203u, 204u, 205u, 206u, 207u, 208u, 301u, 302u, 303u,
                     401u, 501u, 502u, 503u, 504u, 505u, 506u, 507u, 508u, 509u, 510u, 511u, 512u, 513u})
    known = known || n == number;
  if (!known) {
    if (rc != kMsgUnknown || request.length != 0) fail("unknown number not answered 700 with length 0");
    return 0;
  }
  if (rc != kMsgDone && rc != kMsgCut) fail("known number answered neither 0 nor 701");
  if (!row) return 0;  // a number whose text this harness does not hold
  std::string want = expand(row->text, list);
  if (request.length != int32_t(want.size())) fail("length differs from the expanded text");
  if (bufferSize > 0 && int32_t(want.size()) < bufferSize) {
    if (rc != kMsgDone || memcmp(area.data(), want.c_str(), want.size() + 1) != 0) fail("text differs");
  } else {
    if (rc != kMsgCut) fail("a text that does not fit was not cut");
    if (bufferSize > 0 && memcmp(area.data(), want.data(), room) != 0) fail("cut text differs");
  }
  return 0;
}
