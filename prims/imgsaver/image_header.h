// image_header.h: the 32-byte image file header, eight 32-bit words in the
// byte order of the machine that wrote the file.
#pragma once
#include <stdint.h>

namespace imgsaver {

struct ImageFileHeader {
  uint32_t magic;          // kImageMagic
  uint32_t version;        // image format version, 1 or 2
  uint32_t byteOrderMark;  // kByteOrderMark as the writer stored it
  uint32_t headerLength;   // 32
  uint32_t value1;         // private entry 7535 for the image's context
  uint32_t value2;         // private entry 27302 for the image's context
  uint32_t flags;          // kBigEndianWriter when written most significant byte first
  uint32_t trailer;        // kHeaderTrailer
};
static_assert(sizeof(ImageFileHeader) == 32, "the image file header is 32 bytes");

inline constexpr uint32_t kImageMagic = 0x4875781A;
inline constexpr uint32_t kByteOrderMark = 0x12345678;
inline constexpr uint32_t kSwappedByteOrderMark = 0x78563412;  // written on the other byte order
inline constexpr uint32_t kHeaderLength = 32;
inline constexpr uint32_t kBigEndianWriter = 4;
inline constexpr uint32_t kHeaderTrailer = 0xDEADBEEF;
// What the image record's saveSetting is set to before the save entry runs.
inline constexpr uint32_t kResaveSetting = 0x10000;

// Private entry numbers of objengine that the re-save uses.
inline constexpr int32_t kEntryLoadImage = 6820;     // (file name, image record) -> code
inline constexpr int32_t kEntrySaveImage = 22782;    // (context, file name, header) -> result
inline constexpr int32_t kEntryHeaderValue1 = 7535;  // (context) -> word at offset 16
inline constexpr int32_t kEntryHeaderValue2 = 27302; // (context) -> word at offset 20
inline constexpr int32_t kEntrySwapHeader = 31796;   // (header) converts its byte order

}  // namespace imgsaver
