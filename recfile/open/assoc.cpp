// The association file and the open step (AssocLoadControlBlock) shared by
// the record-file libraries, and the member-name rule.
//
// The file is read in pieces of at most 255 characters, each piece a "line".
// Tokens are runs of bytes above 0x20; the last character of a piece (its
// newline, normally) never begins a token. Keywords (the text before a
// token's first '=') compare in upper case, values keep theirs. The first
// line holding both ASSOCIATE and FILEID=<id> applies. Values that do not fit
// their control-block fields, and values cut at the end of a piece because
// their line goes on, are refused before any field is written: a control
// block is never overrun and never names a cut-down path.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "recfile/open_step.h"

namespace recfile {
namespace {

// The association file's path, remembered from the last open that saw KOVRAF.
std::string gRememberedPath;
bool gHavePath = false;

constexpr size_t kPieceLength = 255;

struct Piece {
  char text[kPieceLength + 1];
  size_t length;  // that of the C string it forms (an embedded NUL ends it)
  bool continues;  // the line goes on in the next piece
};

// Reads the next piece: up to 255 characters, ending after a newline.
bool readPiece(FILE* f, Piece& piece) {
  size_t n = 0;
  int c = 0;
  while (n < kPieceLength && (c = std::getc(f)) != EOF) {
    piece.text[n++] = char(c);
    if (c == '\n') break;
  }
  piece.text[n] = '\0';
  if (n == 0) return false;
  piece.length = strlen(piece.text);
  piece.continues = false;
  if (n == kPieceLength && c != '\n') {
    int next = std::getc(f);
    if (next != EOF) {
      std::ungetc(next, f);
      piece.continues = true;
    }
  }
  return true;
}

void upperAscii(char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] >= 'a' && p[i] <= 'z') p[i] = char(p[i] - 'a' + 'A');
}

// Splits a piece into tokens, upper-casing each keyword part in place.
void tokenize(char* line, size_t length, std::vector<std::string_view>& tokens) {
  tokens.clear();
  size_t i = 0;
  while (i + 1 < length) {
    if (uint8_t(line[i]) <= 0x20) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < length && uint8_t(line[i]) > 0x20) ++i;
    size_t keywordEnd = start;
    while (keywordEnd < i && line[keywordEnd] != '=') ++keywordEnd;
    upperAscii(line + start, keywordEnd - start);
    tokens.emplace_back(line + start, i - start);
  }
}

bool holds(const std::vector<std::string_view>& tokens, std::string_view text) {
  for (auto t : tokens)
    if (t == text) return true;
  return false;
}

// The value of the first token that begins with keyword, if any.
bool valueOf(const std::vector<std::string_view>& tokens, std::string_view keyword, std::string_view& value) {
  for (auto t : tokens)
    if (t.substr(0, keyword.size()) == keyword) {
      value = t.substr(keyword.size());
      return true;
    }
  return false;
}

std::string upper(std::string_view v) {
  std::string s(v);
  upperAscii(s.data(), s.size());
  return s;
}

template <size_t N>
void setField(char (&field)[N], std::string_view value) {
  std::memset(field, 0, N);
  if (!value.empty()) std::memcpy(field, value.data(), value.size() < N ? value.size() : N - 1);
}

// The values of an applying line, checked against their fields.
struct LineValues {
  std::string filetype, vsamtype = "KSDS", recfm = "F";
  std::string_view sysname;
  int32_t keyNumber = 0, lrecl = 0;
  bool hasLrecl = false;
};

bool readValues(const Piece& piece, const std::vector<std::string_view>& tokens, LineValues& v) {
  bool cut = false;
  // A token that reaches the end of a piece whose line goes on was cut there.
  auto valueOf = [&](std::string_view keyword, std::string_view& value) {
    if (!recfile::valueOf(tokens, keyword, value)) return false;
    cut |= piece.continues && value.data() + value.size() == piece.text + piece.length;
    return true;
  };
  std::string_view text;
  if (valueOf("FILETYPE=", text)) {
    v.filetype = upper(text);
    if (v.filetype.compare(0, 7, "BTRIEVE") == 0) v.filetype = "VSAM";
  }
  if (valueOf("VSAMTYPE=", text)) v.vsamtype = upper(text);
  if (valueOf("KEYNUMBER=", text)) v.keyNumber = parseDecimal(text);
  valueOf("SYSNAME=", v.sysname);
  if (valueOf("RECFM=", text)) v.recfm = upper(text);
  if (valueOf("LRECL=", text)) {
    v.lrecl = parseDecimal(text);
    v.hasLrecl = true;
  }
  return !cut && v.filetype.size() <= 8 && v.vsamtype.size() <= 4 && v.sysname.size() <= 255 && v.recfm.size() <= 1;
}

bool usableFile(FILE* f) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0) return false;
  // A directory reads as nothing and a device may never end.
  return S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode);
}

}  // namespace

int CheckMemberName(const char* name) {
  if (!name) return RcBadMemberName;
  size_t n = strnlen(name, 9);
  if (n >= 9) return RcBadMemberName;
  auto special = [](uint8_t c) { return c == '@' || c == '#' || c == '$'; };
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = uint8_t(name[i]);
    bool ok = (c >= 'A' && c <= 'Z') || special(c);
    if (i > 0) ok = ok || (c >= '0' && c <= '9') || c == 0xC0;
    if (!ok) return RcBadMemberName;
  }
  return RcOk;
}

int AssocLoadControlBlock(FileControlBlock* fcb) {
  fcb->returncode = 0;
  std::memset(fcb->filetype, 0, sizeof fcb->filetype);
  std::memset(fcb->reserved1, 0, sizeof fcb->reserved1);
  std::memset(fcb->recfm, 0, sizeof fcb->recfm);
  std::memset(fcb->pathname, 0, sizeof fcb->pathname);
  fcb->browse = '0';
  fcb->keyLength = fcb->currentKeyLength = fcb->keyOffset = fcb->keyNumber = 0;
  std::string search = "FILEID=" + std::string(fieldText(fcb->filename));

  if (const char* env = std::getenv("KOVRAF")) {
    gRememberedPath = env;
    gHavePath = true;
  }
  if (!gHavePath) return RcNoAssociationFile;
  FILE* f = std::fopen(gRememberedPath.c_str(), "r");
  if (!f) return RcNoAssociationFile;
  if (!usableFile(f)) {
    std::fclose(f);
    return RcNoAssociationFile;
  }

  Piece piece;
  std::vector<std::string_view> tokens;
  bool found = false;
  while (!found && readPiece(f, piece)) {
    tokenize(piece.text, piece.length, tokens);
    found = holds(tokens, "ASSOCIATE") && holds(tokens, search);
  }
  bool readError = std::ferror(f);
  std::fclose(f);
  if (!found) return readError ? RcNoAssociationFile : RcNoAssociation;

  LineValues v;
  if (!readValues(piece, tokens, v)) return RcOpenFailed;
  fcb->recordSize = fcb->maxRecordSize = fcb->minRecordSize = fcb->blockSize = 0;
  setField(fcb->filetype, v.filetype);
  setField(fcb->vsamtype, v.vsamtype);
  fcb->keyNumber = int16_t(v.keyNumber);
  setField(fcb->pathname, v.sysname);
  setField(fcb->recfm, v.recfm);
  if (v.hasLrecl) fcb->recordSize = fcb->maxRecordSize = fcb->minRecordSize = v.lrecl;

  if (!fieldBegins(fcb->filetype, "VSAM") && fieldBegins(fcb->recfm, "V")) fcb->minRecordSize = 1;
  if (fieldBegins(fcb->filetype, "PDS")) return CheckMemberName(std::string(fieldText(fcb->memberName)).c_str());
  if (fieldBegins(fcb->vsamtype, "ESDS") && fcb->maxRecordSize != 0) {
    fcb->recordSize = fcb->maxRecordSize;
    fcb->maxRecordSize = int32_t(uint32_t(fcb->maxRecordSize) + 5);
  }
  if (fieldBegins(fcb->vsamtype, "RRDS") && fcb->maxRecordSize != 0) {
    fcb->recordSize = fcb->maxRecordSize;
    fcb->maxRecordSize = int32_t(uint32_t(fcb->maxRecordSize) + 4);
  }
  return RcOk;
}

}  // namespace recfile
