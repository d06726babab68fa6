// Path-character routines: separators (backslash and slash alike), joining
// a name to a path, and the character searches that step over multi-byte
// characters whole, so a trail byte equal to a separator is never taken
// for one.
#include <cstdlib>
#include <cwchar>
#include <cstring>

#include "vault/fsys.h"

namespace vault {

static bool isSeparator(char c) { return c == '\\' || c == '/'; }

long getLastPathSeparator(const char* path) {
  const char* a = MBstrrchr(path, '\\');
  const char* b = MBstrrchr(path, '/');
  if (!a && !b) return -1;
  const char* p = !a ? b : !b ? a : (a > b ? a : b);
  return long(p - path);
}

long getFirstPathSeparator(const char* path) {
  const char* a = MBstrchr(path, '\\');
  const char* b = MBstrchr(path, '/');
  if (!a && !b) return -1;
  const char* p = !a ? b : !b ? a : (a < b ? a : b);
  return long(p - path);
}

char* appendPaths(char* path, size_t size, const char* name) {
  size_t n = strlen(path), m = strlen(name);
  bool joiner = n > 0 && !isSeparator(path[n - 1]);
  if (n + (joiner ? 1 : 0) + m + 1 > size) return nullptr;
  if (joiner) path[n++] = '\\';
  memcpy(path + n, name, m + 1);
  return path;
}

namespace {

// Walks `text` one character at a time; answers the first (or last) match.
const char* search(const char* text, int c, bool last) {
  if (!text || !*text) return nullptr;
  size_t len = strlen(text);
  if (c == 0) return text + len;
  mbstate_t st;
  memset(&st, 0, sizeof st);
  const char* found = nullptr;
  size_t i = 0;
  // In a single-byte encoding every byte is one character (the C locale
  // included, whose mbrlen refuses bytes above 0x7f).
  bool single = MB_CUR_MAX == 1;
  while (i < len) {
    size_t k = single ? 1 : mbrlen(text + i, len - i, &st);
    if (k == size_t(-1) || k == size_t(-2)) return nullptr;
    if (k == 0) k = 1;
    if (k == 1 && static_cast<unsigned char>(text[i]) == static_cast<unsigned char>(c)) {
      found = text + i;
      if (!last) return found;
    }
    i += k;
  }
  return found;
}

}  // namespace

const char* MBstrchr(const char* text, int c) { return search(text, c, false); }
const char* MBstrrchr(const char* text, int c) { return search(text, c, true); }

bool hasWildcard(const char* text) { return MBstrchr(text, '*') || MBstrchr(text, '?'); }

}  // namespace vault
