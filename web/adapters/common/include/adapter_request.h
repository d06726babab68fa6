// adapter_request.h: request pieces the adapters read the same way: lines
// of "name<sep>value" as request properties, and the digits of a length.
//
// Invariants:
//  - A length never passes 0xFFFFFFFE, so the body with its 0 byte fits a
//    32-bit size.
#pragma once
#include <cstdint>

#include "kovwsi.h"

namespace kovwa {

// Every line of text that holds sep gives a request property: the name
// before the first sep, the value after it, nothing trimmed. Line ends in
// text become 0 bytes. Answers 0, or -1 when a property could not be made.
int addLinesAsProperties(KovWsiTransaction* trans, char* text, char sep);

// Past blanks and tabs.
const char* skipBlanks(const char* p);
// Reads the decimal digits at p (none gives 0) into *value. Answers the
// first byte after them, or null for a value past 0xFFFFFFFE.
const char* readLengthDigits(const char* p, uint32_t* value);

}  // namespace kovwa
