// codepage.h: code-page translation of NUL-terminated texts over iconv, in
// the shape of the Presentation Manager's string translation call. It lives
// here until the Presentation Manager stand-in offers it; it is the only
// place that knows code-page numbers.
#pragma once
#include <stdint.h>

namespace miscprim {

// The iconv name of an OS/2 code page, or null when unknown.
const char* codePageCharset(uint32_t codePage);

// Translates source (NUL-terminated, in sourceCodePage) into target (at most
// targetSize bytes including the terminator, in targetCodePage). Answers 1
// when the whole text fits and every character has a counterpart; else 0,
// with as much as was translated in target, NUL-terminated whenever
// targetSize is not 0. The anchor block is not used.
uint32_t cpTranslateString(uint32_t anchorBlock, uint32_t sourceCodePage, const char* source,
                           uint32_t targetCodePage, uint32_t targetSize, char* target);

}  // namespace miscprim
