// The file control block that images build and pass to every record-file
// call, the return codes the libraries answer, and the operation codes of
// KOVFile.
//
// The layout is fixed (little-endian, 364 bytes used) and pinned below with
// static_asserts: the image builds the block byte by byte. The three address
// fields are 32-bit words of the low-memory arena, never native pointers.
// Text fields are NUL-terminated when shorter than their width; readers never
// look past a field's width.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace recfile {

struct FileControlBlock {
  int16_t operation;         // 0
  int16_t returncode;        // 2
  uint32_t recordArea;       // 4
  uint32_t keyArea;          // 8
  uint32_t positionBlock;    // 12
  char filename[9];          // 16
  char filetype[9];          // 25
  char openFlag[9];          // 34
  char vsamtype[5];          // 43
  char reserved1[9];         // 48
  char browse;               // 57
  char recfm[2];             // 58
  char memberName[8];        // 60
  int16_t keyLength;         // 68
  int16_t currentKeyLength;  // 70
  int16_t keyOffset;         // 72
  char padding[2];           // 74
  int32_t maxRecordSize;     // 76
  int32_t minRecordSize;     // 80
  int32_t recordSize;        // 84
  int32_t blockSize;         // 88
  int32_t streamPosition;    // 92
  int16_t keyNumber;         // 96
  char reserved2[10];        // 98
  char pathname[256];        // 108
};

static_assert(std::endian::native == std::endian::little, "the control block is little-endian");
static_assert(offsetof(FileControlBlock, operation) == 0);
static_assert(offsetof(FileControlBlock, returncode) == 2);
static_assert(offsetof(FileControlBlock, recordArea) == 4);
static_assert(offsetof(FileControlBlock, keyArea) == 8);
static_assert(offsetof(FileControlBlock, positionBlock) == 12);
static_assert(offsetof(FileControlBlock, filename) == 16);
static_assert(offsetof(FileControlBlock, filetype) == 25);
static_assert(offsetof(FileControlBlock, openFlag) == 34);
static_assert(offsetof(FileControlBlock, vsamtype) == 43);
static_assert(offsetof(FileControlBlock, reserved1) == 48);
static_assert(offsetof(FileControlBlock, browse) == 57);
static_assert(offsetof(FileControlBlock, recfm) == 58);
static_assert(offsetof(FileControlBlock, memberName) == 60);
static_assert(offsetof(FileControlBlock, keyLength) == 68);
static_assert(offsetof(FileControlBlock, currentKeyLength) == 70);
static_assert(offsetof(FileControlBlock, keyOffset) == 72);
static_assert(offsetof(FileControlBlock, maxRecordSize) == 76);
static_assert(offsetof(FileControlBlock, minRecordSize) == 80);
static_assert(offsetof(FileControlBlock, recordSize) == 84);
static_assert(offsetof(FileControlBlock, blockSize) == 88);
static_assert(offsetof(FileControlBlock, streamPosition) == 92);
static_assert(offsetof(FileControlBlock, keyNumber) == 96);
static_assert(offsetof(FileControlBlock, reserved2) == 98);
static_assert(offsetof(FileControlBlock, pathname) == 108);
static_assert(sizeof(FileControlBlock) == 364);

// Operation codes of KOVFile.
enum Operation : int16_t {
  OpOpen = 1,
  OpReadNext = 2,
  OpReadPrevious = 3,
  OpRead = 4,
  OpWrite = 5,
  OpUpdate = 6,
  OpDelete = 7,
  OpStartBrowse = 8,
  OpStartBrowseExactly = 9,
  OpEndBrowse = 10,
  OpClose = 11,
};

// Return codes of both record-file libraries.
enum ReturnCode : int16_t {
  RcOk = 0,
  RcNotAvailable = 201,
  RcOpenFailed = 202,
  RcDuplicateKey = 203,
  RcEndOfFile = 204,
  RcCloseFailed = 205,
  RcNoAssociation = 206,
  RcNoAssociationFile = 207,
  RcWriteFailed = 208,
  RcReadFailed = 209,
  RcUpdateFailed = 211,
  RcDeleteFailed = 212,
  RcStartFailed = 213,
  RcNotFound = 214,
  RcNoPositionBlock = 215,
  RcDeleteReadFailed = 215,
  RcBadOpenMode = 216,
  RcBadMemberName = 220,
};

// The text of a fixed field: up to its NUL or its width.
template <size_t N>
std::string_view fieldText(const char (&field)[N]) {
  return std::string_view(field, strnlen(field, N));
}

// Whether a fixed field begins with a literal.
template <size_t N>
bool fieldBegins(const char (&field)[N], std::string_view literal) {
  return fieldText(field).substr(0, literal.size()) == literal;
}

}  // namespace recfile
