// Text filters and source decompression shared by both repository client
// libraries. The two exports work from a caller's source buffer into a
// caller's destination buffer and never write at or past destination
// length - 1 for the filters (the last byte is never used); decompression
// never writes past the destination length. Both answer the bytes produced,
// 0 when the result does not fit (the destination then holds a partial
// result), and decompression -1 for an empty source or destination or a
// first source byte of 0.
#pragma once
#include <cstdint>
#include <string_view>

#define VAULT_FILTER_EXPORT extern "C" __attribute__((visibility("default")))

VAULT_FILTER_EXPORT int32_t operationFilterString(const char* source, int32_t sourceLength, char* destination,
                                                  int32_t destinationLength, uint32_t options,
                                                  const char* terminator);
VAULT_FILTER_EXPORT int32_t operationDecompress(char* destination, int32_t destinationLength, const char* source,
                                                int32_t sourceLength);

namespace vault {

// The 16-bit options word of operationFilterString, unpacked.
struct FilterOptions {
  uint32_t lineWidth;        // bits 8..15; 0: no line breaking
  bool doubleByte;           // bit 7: bytes >= 128 lead a two-byte character
  bool terminatorsOnly;      // bit 6
  bool tabify;               // bit 5 (else untabify)
  uint32_t tabWidth;         // bits 0..4
  std::string_view terminator;
};

FilterOptions unpackFilterOptions(uint32_t options, const char* terminator);

// The four passes; each answers the bytes written or 0 when they do not fit.
int32_t convertLineTerminators(const uint8_t* source, uint32_t sourceLength, uint8_t* destination,
                               uint32_t destinationLength, const FilterOptions& options);
int32_t untabify(const uint8_t* source, uint32_t sourceLength, uint8_t* destination, uint32_t destinationLength,
                 const FilterOptions& options);
int32_t tabify(const uint8_t* source, uint32_t sourceLength, uint8_t* destination, uint32_t destinationLength,
               const FilterOptions& options);
int32_t addLineBreaks(const uint8_t* source, uint32_t sourceLength, uint8_t* destination,
                      uint32_t destinationLength, const FilterOptions& options);

// Decompression, by format. Both answer the bytes written or 0.
int32_t decompressVOne(uint8_t* destination, uint32_t destinationLength, const uint8_t* source,
                       uint32_t sourceLength);
int32_t decompressOtherFormat(uint8_t* destination, uint32_t destinationLength, const uint8_t* source,
                              uint32_t sourceLength);
// Length of the token of the produced text that begins at start, never
// reaching end.
uint32_t getNextWordSize(const uint8_t* text, uint32_t start, uint32_t end);

constexpr uint32_t kSourceWordCount = 254;
// The common words of method source, with their spaces; 0..126 are reached
// by the format-1 escape, 127..253 by the other format's word codes.
extern const std::string_view SourceWordTable[kSourceWordCount];

}  // namespace vault
