// adapter_text.h: texts the adapters build for a server: the growing header
// text (control bytes made blanks on request) and copies for a log with
// control bytes written as \xNN.
//
// Invariants:
//  - Text.bytes is null or 0-terminated; once a growth fails, failed stays
//    set and later appends change nothing.
//  - writeLogText writes exactly logTextLength bytes and a 0 byte.
#pragma once
#include <cstddef>

namespace kovwa {

// A growing text on the process heap; the owner frees bytes.
struct Text {
  char* bytes = nullptr;
  size_t length = 0;
  size_t room = 0;
  bool failed = false;
};

// Appends s; with clean, control bytes become blanks.
void append(Text& t, const char* s, bool clean);

// The length of text (null counts as empty) with control bytes as \xNN.
size_t logTextLength(const char* text);
// Writes text (null counts as empty) to out with control bytes as \xNN and
// a 0 byte; out has room for logTextLength(text) + 1. Answers the 0 byte's
// place, so texts can follow one another.
char* writeLogText(char* out, const char* text);

}  // namespace kovwa
