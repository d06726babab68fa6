// The open step that both record-file libraries share: loading a control
// block from the association file, the member-name rule, and the number
// conventions of the key area (decimal text, RBAs).
//
// The module is linked into each library with hidden symbols; each library
// therefore keeps its own remembered association-file path. Calls into one
// library must not overlap (the state is per module, unlocked).
#pragma once
#include <cstdint>
#include <string_view>

#include "recfile/fcb.h"

namespace recfile {

// Resets the control block and fills it from the line of the association
// file (named by KOVRAF) that applies to its file id. Answers 0, 202 (a value
// too long for its field), 206, 207 or 220; leaves returncode at 0.
int AssocLoadControlBlock(FileControlBlock* fcb);

// 0 when name is a valid member name, else 220.
int CheckMemberName(const char* name);

// The decimal rule: an optional sign and digits, ending at the first other
// character; no digits reads as 0. Wraps modulo 2^32 instead of overflowing.
int32_t parseDecimal(std::string_view text);

// The number in a key area: its text, at most 33 characters, by the decimal
// rule.
int32_t keyAreaNumber(const char* keyArea);
// Writes v as decimal text with its NUL (at most 33 bytes) into a key area.
void putKeyAreaNumber(char* keyArea, int32_t v);

// RBAs are record positions with their 16-bit halves exchanged.
inline uint32_t swapHalves(uint32_t v) { return (v << 16) | (v >> 16); }
inline uint32_t keyAreaPosition(const char* keyArea) { return swapHalves(uint32_t(keyAreaNumber(keyArea))); }
inline void putKeyAreaRba(char* keyArea, uint32_t position) {
  putKeyAreaNumber(keyArea, int32_t(swapHalves(position)));
}

}  // namespace recfile
