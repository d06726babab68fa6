// codepage.cpp: code-page numbers to iconv charsets, and the translation of
// one NUL-terminated text between two code pages.
//
// The target is never written past targetSize bytes and always ends with a
// NUL when it has room for one; a failure answers 0 without hiding what was
// translated so far.
#include "codepage.h"

#include "miscprim.h"

#include <errno.h>
#include <iconv.h>
#include <stdio.h>
#include <string.h>

namespace miscprim {

namespace {

struct CodePageName {
  uint32_t codePage;
  const char* charset;
};

// Code pages with names iconv knows under another spelling; the rest are
// tried under iconv's `IBMnnn` code-page names.
const CodePageName CodePageNames[] = {
    {367, "ASCII"},        {437, "IBM437"},       {819, "ISO-8859-1"},   {850, "IBM850"},
    {852, "IBM852"},       {855, "IBM855"},       {857, "IBM857"},       {860, "IBM860"},
    {861, "IBM861"},       {862, "IBM862"},       {863, "IBM863"},       {864, "IBM864"},
    {865, "IBM865"},       {866, "IBM866"},       {869, "IBM869"},       {912, "ISO-8859-2"},
    {913, "ISO-8859-3"},   {914, "ISO-8859-4"},   {915, "ISO-8859-5"},   {919, "ISO-8859-10"},
    {923, "ISO-8859-15"},  {1004, "CP1252"},      {1208, "UTF-8"},       {1250, "CP1250"},
    {1251, "CP1251"},      {1252, "CP1252"},      {1253, "CP1253"},      {1254, "CP1254"},
    {1255, "CP1255"},      {1256, "CP1256"},      {1257, "CP1257"},
};

// 16-bit and 32-bit code pages would need a wider terminator than one NUL.
bool isByteOriented(uint32_t codePage) { return codePage != 1200 && codePage != 1202; }

}  // namespace

const char* codePageCharset(uint32_t codePage) {
  for (const CodePageName& n : CodePageNames)
    if (n.codePage == codePage) return n.charset;
  return nullptr;
}

namespace {

// iconv_open for two code pages; (iconv_t)-1 when either is unknown.
iconv_t openConverter(uint32_t from, uint32_t to) {
  if (from == 0 || to == 0 || !isByteOriented(from) || !isByteOriented(to)) return iconv_t(-1);
  char fromName[16], toName[16];
  const char* f = codePageCharset(from);
  const char* t = codePageCharset(to);
  if (!f) {
    snprintf(fromName, sizeof fromName, "IBM%03u", from);
    f = fromName;
  }
  if (!t) {
    snprintf(toName, sizeof toName, "IBM%03u", to);
    t = toName;
  }
  return iconv_open(t, f);
}

}  // namespace

uint32_t cpTranslateString(uint32_t, uint32_t sourceCodePage, const char* source,
                           uint32_t targetCodePage, uint32_t targetSize, char* target) {
  if (!target || targetSize == 0) return 0;
  target[0] = '\0';
  if (!source) return 0;
  iconv_t cd = openConverter(sourceCodePage, targetCodePage);
  if (cd == iconv_t(-1)) return 0;
  char* in = const_cast<char*>(source);
  size_t inLeft = strlen(source);
  char* out = target;
  size_t outLeft = targetSize - 1;  // room kept for the terminator
  size_t rc = iconv(cd, &in, &inLeft, &out, &outLeft);
  bool ok = rc != size_t(-1) && inLeft == 0;
  if (ok) ok = iconv(cd, nullptr, nullptr, &out, &outLeft) != size_t(-1);  // shift state
  iconv_close(cd);
  *out = '\0';
  return ok ? 1 : 0;
}

}  // namespace miscprim

// The call-out passes its six arguments through unchanged; the code pages
// are the caller's.
extern "C" uint32_t kovWinCpTranslateString(uint32_t anchorBlock, uint32_t sourceCodePage,
                                            const char* source, uint32_t targetCodePage,
                                            uint32_t targetSize, char* target) {
  return miscprim::cpTranslateString(anchorBlock, sourceCodePage, source, targetCodePage,
                                     targetSize, target);
}
