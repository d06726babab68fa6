// The BMP run-length codes RLE8 and RLE4: decoders of a whole code stream
// into rows of rowStride bytes, and encoders of one line.
//
// Decoder invariants: every output position is computed in 64 bits and
// checked against [0, pixelsLength) before a byte is written, so no stream,
// stride or delta can write outside the buffer; every code byte is read
// only after checking it lies below codeLength. Runs and deltas are not cut
// at row ends: they flow on into the next row of the buffer.
//
// The encoders write at most 2 bytes per line byte plus the 2-byte end code
// (a literal stretch of i >= 3 bytes costs i + 3 rounded down to even; a
// single or a cut run costs 2 per byte), which is the room callers provide.
#include <cstring>

#include "imgcodec.h"

namespace {

// The walk shared by both decoders. nibbles: RLE4 (counts are pixels, two
// to a byte, and must be even for runs).
int32_t decodeBmpRle(const uint8_t* code, int32_t codeLength, int32_t rowStride, uint8_t* pixels,
                     int32_t pixelsLength, bool nibbles) {
  if (codeLength < 0) return -1;
  if (rowStride < 0 || pixelsLength < 0) return -2;
  const int64_t length = pixelsLength;
  int64_t i = 0, row = 0, column = 0, position = 0;
  while (i < codeLength) {
    if (codeLength - i < 2) return -1;  // the code ends inside a pair
    const uint32_t first = code[i], second = code[i + 1];
    i += 2;
    if (first != 0) {
      if (nibbles && (first & 1)) return -3;
      const int64_t bytes = nibbles ? first / 2 : first;
      if (length - position < bytes) return -2;
      memset(pixels + position, int(second), size_t(bytes));
      position += bytes;
      column += first;
      continue;
    }
    switch (second) {
      case 0:  // end of line
        row += 1;
        column = 0;
        position = row * rowStride;
        if (position >= length) return -2;
        break;
      case 1:  // end of bitmap
        return 0;
      case 2: {  // delta
        if (codeLength - i < 2) return -1;
        column += code[i];
        row += code[i + 1];
        i += 2;
        position = row * rowStride + (nibbles ? column / 2 : column);
        if (position >= length) return -2;
        break;
      }
      default: {  // absolute run of `second` pixels
        if (nibbles && (second & 1)) return -3;
        const int64_t bytes = nibbles ? second / 2 : second;
        if (codeLength - i < bytes) return -1;
        if (length - position < bytes) return -2;
        memcpy(pixels + position, code + i, size_t(bytes));
        position += bytes;
        i += bytes;
        if (i & 1) i += 1;  // pad byte: literals end on an even offset
        column += second;
        break;
      }
    }
  }
  return 0;
}

// The encoder shared by both: pairs are compared below `window` (254 for
// RLE8, 127 for RLE4), a stretch or a run is at most maxStretch bytes (255,
// 127), and pixelsPerByte scales the counts written into the code.
int32_t encodeBmpRle(const uint8_t* line, int32_t lineLength, uint8_t* code, int32_t endOfBitmap,
                     int32_t window, int32_t maxStretch, int32_t pixelsPerByte) {
  int32_t p = 0, o = 0;
  const bool rle4 = pixelsPerByte == 2;
  while (p < lineLength) {
    const int32_t r = lineLength - p;
    const int32_t pairs = r - 1 < window ? r - 1 : window;
    int32_t stretch = -1;
    for (int32_t k = 0; k < pairs; ++k) {
      if (line[p + k] == line[p + k + 1]) {
        stretch = k;
        break;
      }
    }
    if (stretch < 0) stretch = r < maxStretch ? r : maxStretch;
    if (stretch == 1) {
      code[o++] = uint8_t(pixelsPerByte);
      code[o++] = line[p];
    } else if (stretch == 2 && !rle4) {
      code[o++] = 1;
      code[o++] = line[p];
      code[o++] = 1;
      code[o++] = line[p + 1];
    } else if (stretch >= 2) {
      code[o++] = 0;
      code[o++] = uint8_t(stretch * pixelsPerByte);
      memcpy(code + o, line + p, size_t(stretch));
      o += stretch;
      if (stretch & 1) code[o++] = 0;
    }
    p += stretch;
    if (p < lineLength) {
      const uint8_t value = line[p];
      const int32_t limit = lineLength - p < maxStretch ? lineLength - p : maxStretch;
      int32_t run = 1;
      while (run < limit && line[p + run] == value) ++run;
      code[o++] = uint8_t(run * pixelsPerByte);
      code[o++] = value;
      p += run;
    }
  }
  code[o++] = 0;
  code[o++] = endOfBitmap != 0 ? 1 : 0;
  return o;
}

}  // namespace

extern "C" {

int32_t BMPDecompressRLE8Data(const uint8_t* code, int32_t codeLength, int32_t rowStride,
                              uint8_t* pixels, int32_t pixelsLength) {
  return decodeBmpRle(code, codeLength, rowStride, pixels, pixelsLength, false);
}

int32_t BMPDecompressRLE4Data(const uint8_t* code, int32_t codeLength, int32_t rowStride,
                              uint8_t* pixels, int32_t pixelsLength) {
  return decodeBmpRle(code, codeLength, rowStride, pixels, pixelsLength, true);
}

int32_t BMPCompressRLE8Data(const uint8_t* line, int32_t lineLength, uint8_t* code,
                            int32_t endOfBitmap) {
  return encodeBmpRle(line, lineLength, code, endOfBitmap, 254, 255, 1);
}

int32_t BMPCompressRLE4Data(const uint8_t* line, int32_t lineLength, uint8_t* code,
                            int32_t endOfBitmap) {
  return encodeBmpRle(line, lineLength, code, endOfBitmap, 127, 127, 2);
}

}  // extern "C"
