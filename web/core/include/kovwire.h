// kovwire.h: the byte rules of the forwarding wire, shared by the TCP
// transport and the test peer. Integers are 32-bit big-endian, except the
// request's cookie, which travels as the four bytes 04 28 19 53 (the
// transaction's cookie 0x53192804 in little-endian order). Strings travel as
// a length and their bytes, without a terminator.
//
// The message logic is not shared: the transport encodes requests and
// decodes responses, the peer does the reverse, so golden bytes pin both.
#pragma once
#include <cstdint>
#include <cstring>

namespace kovwire {

// The request properties that are forwarded, matched with letter case.
inline constexpr const char* forwardedNames[] = {"CONTENT_TYPE", "PATH_INFO", "QUERY_STRING", "REQUEST_METHOD",
                                                 "XWSI_CONTENT_DATA"};

inline bool isForwarded(const char* name) {
  for (const char* n : forwardedNames)
    if (strcmp(n, name) == 0) return true;
  return false;
}

inline void putBe32(unsigned char* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

inline uint32_t getBe32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void putCookie(unsigned char* p, uint32_t cookie) {
  p[0] = uint8_t(cookie);
  p[1] = uint8_t(cookie >> 8);
  p[2] = uint8_t(cookie >> 16);
  p[3] = uint8_t(cookie >> 24);
}

inline uint32_t getCookie(const unsigned char* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Limits on what a response may announce. A reply past one of them is
// refused before anything is allocated for it.
inline constexpr uint32_t maxResponseProperties = 4096;
inline constexpr uint32_t maxTextLength = 64 * 1024;
inline constexpr uint64_t defaultMaxBody = 64ull * 1024 * 1024;

}  // namespace kovwire
