// webtext.h: small text rules of the web forwarding that keep request data
// from changing what it lands in.
//  - HTML: &, <, > and " become entities, so request texts shown on the error
//    page are never markup. ' stays, so the normal messages are unchanged.
//  - Header lines: control bytes (CR, LF, and the rest below 0x20, and DEL)
//    become a blank, so no text can end a header line or start another.
//  - Log lines: control bytes are written as \xNN, so one entry stays one
//    entry and its content is still readable.
#pragma once
#include <cstddef>
#include <cstdio>

inline bool kovwsIsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The entity for c, or null when c stands for itself.
inline const char* kovwsHtmlEntity(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    default: return nullptr;
  }
}

// Replaces every control byte of s by a blank, in place.
inline void kovwsSanitizeHeaderText(char* s) {
  if (!s) return;
  for (; *s; ++s)
    if (kovwsIsControl(static_cast<unsigned char>(*s))) *s = ' ';
}

// Writes s to f with control bytes as \xNN.
inline void kovwsWriteLogText(FILE* f, const char* s) {
  if (!s) return;
  const char* run = s;
  for (; *s; ++s) {
    if (!kovwsIsControl(static_cast<unsigned char>(*s))) continue;
    if (s > run) fwrite(run, 1, size_t(s - run), f);
    fprintf(f, "\\x%02X", static_cast<unsigned char>(*s));
    run = s + 1;
  }
  if (s > run) fwrite(run, 1, size_t(s - run), f);
}
