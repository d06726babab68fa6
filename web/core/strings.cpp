// strings.cpp: case-insensitive comparison, the prefix-pattern match used
// for links and transport names, and the time stamp of log and debug lines.
//
// Only the letters A to Z fold; other bytes compare as they are, whatever the
// locale. The "wildcard" match is a prefix match on the first run of non-star
// characters of the pattern: '/app' matches '/apple', '*sales' what begins
// with 'sales'. Nothing is copied into fixed buffers.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "kovwsi.h"

static inline int lowerByte(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

extern "C" {

int KovStricmp(const char* op1, const char* op2) { return KovStrnicmp(op1, op2, 0); }

int KovStrnicmp(const char* op1, const char* op2, int maxLength) {
  if (!op1) op1 = "";
  if (!op2) op2 = "";
  const auto* a = reinterpret_cast<const unsigned char*>(op1);
  const auto* b = reinterpret_cast<const unsigned char*>(op2);
  long compared = 0;
  for (;;) {
    if (maxLength > 0 && compared >= maxLength) return 0;
    int ca = lowerByte(*a), cb = lowerByte(*b);
    if (ca != cb || ca == 0) return ca - cb;
    ++a, ++b, ++compared;
  }
}

int KovWscMatchWildcardString(const char* str1, const char* str2) {
  if (!str1 && !str2) return 1;
  if (!str1 || !str2) return 0;
  if (strcmp(str2, "*") == 0) return 1;
  const char* prefix = str2;
  while (*prefix == '*') ++prefix;
  size_t length = strcspn(prefix, "*");
  for (size_t i = 0; i < length; ++i) {
    if (str1[i] == 0) return 0;
    if (lowerByte(static_cast<unsigned char>(str1[i])) != lowerByte(static_cast<unsigned char>(prefix[i]))) return 0;
  }
  return 1;
}

char* KovWscAddTimestamp(KovWsiTransaction* trans, char** buffPtr) {
  static const char days[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char months[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t now = time(nullptr);
  struct tm t;
  char stamp[64];
  if (localtime_r(&now, &t) && t.tm_wday >= 0 && t.tm_wday < 7 && t.tm_mon >= 0 && t.tm_mon < 12)
    snprintf(stamp, sizeof stamp, "%s %s %2d %02d:%02d:%02d %04d: ", days[t.tm_wday], months[t.tm_mon], t.tm_mday,
             t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
  else
    snprintf(stamp, sizeof stamp, "%s", "??? ??? ?? ??:??:?? ????: ");
  return KovWscAddToString(trans, buffPtr, stamp);
}

}  // extern "C"
