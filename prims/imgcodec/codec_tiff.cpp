// The TIFF PackBits code. Both directions take an offset into their output
// buffer and a limit counted from the buffer's start; every write is checked
// against that limit first (64-bit arithmetic, so no offset can wrap), and
// the decoder reads only the codeLength bytes after code + codeOffset.
#include <cstring>

#include "imgcodec.h"

extern "C" {

int32_t TIFFDecompressPackBitsData(const uint8_t* code, int32_t codeOffset, int32_t codeLength,
                                   uint8_t* out, int32_t outOffset, int32_t outLimit) {
  if (codeOffset < 0 || codeLength < 0) return -1;
  if (outOffset < 0) return -2;
  const uint8_t* c = code + codeOffset;
  int64_t i = 0, o = outOffset;
  while (i < codeLength) {
    const int32_t h = int8_t(c[i++]);
    if (h == -128) continue;
    if (h < 0) {
      if (i >= codeLength) return -1;
      const int64_t n = 1 - h;
      if (outLimit - o < n) return -2;
      memset(out + o, c[i++], size_t(n));
      o += n;
    } else {
      const int64_t n = h + 1;
      if (codeLength - i < n) return -1;
      if (outLimit - o < n) return -2;
      memcpy(out + o, c + i, size_t(n));
      i += n;
      o += n;
    }
  }
  return int32_t(o - outOffset);
}

int32_t TIFFCompressPackBitsData(const uint8_t* in, int32_t inOffset, int32_t inLength,
                                 uint8_t* code, int32_t codeOffset, int32_t codeLimit) {
  if (inOffset < 0 || inLength <= 0) return 0;
  if (codeOffset < 0) return -2;
  const uint8_t* src = in + inOffset;
  int64_t p = 0, o = codeOffset;
  int64_t header = -1;  // position of the open literal stretch's header byte
  int32_t literals = 0;
  while (p < inLength) {
    int32_t run = 1;
    while (p + run < inLength && run < 127 && src[p + run] == src[p]) ++run;
    if (run >= 2) {
      if (header >= 0) {
        code[header] = uint8_t(literals - 1);
        header = -1;
      }
      if (codeLimit - o < 2) return -2;
      code[o++] = uint8_t(1 - run);
      code[o++] = src[p];
      p += run;
      continue;
    }
    if (header < 0) {
      if (o >= codeLimit) return -2;
      header = o++;
      literals = 0;
    }
    if (o >= codeLimit) return -2;
    code[o++] = src[p++];
    if (++literals == 127) {
      code[header] = 126;
      header = -1;
    }
  }
  if (header >= 0) code[header] = uint8_t(literals - 1);
  return int32_t(o - codeOffset);
}

}  // extern "C"
