// The PCX run-length code and the conversions between interleaved pixels and
// PCX colour planes.
//
// Invariants: the decoder reads only the codeLength bytes after code +
// codeOffset and writes only inside [0, pixelsLength) of pixels (anything
// else is dropped, as the format's clipping asks); positions are 64-bit so
// offsets, strides and long runs cannot wrap. The encoder checks its limit
// before every byte. The 4-plane split reads no pixel byte beyond the
// (pixelCount + 1) / 2 that hold the pixels, and the merge writes exactly
// pixelBytes bytes.
#include <cstring>

#include "imgcodec.h"

namespace {

// Writes count copies of value at position, clipped to [0, limit).
void putClipped(uint8_t* pixels, int64_t position, int64_t count, int64_t limit, uint8_t value) {
  int64_t from = position < 0 ? 0 : position;
  int64_t to = position + count > limit ? limit : position + count;
  if (to - from > 16)
    memset(pixels + from, value, size_t(to - from));
  else
    for (int64_t i = from; i < to; ++i) pixels[i] = value;  // short runs: no call
}

}  // namespace

extern "C" {

int32_t PCXDecompressData(const uint8_t* code, int32_t codeOffset, int32_t codeLength,
                          int32_t lineBytes, uint8_t* pixels, int32_t pixelsOffset,
                          int32_t pixelsLength, int32_t pixelsStride, int32_t lineCount) {
  if (lineCount <= 0) return 0;
  if (codeOffset < 0 || codeLength < 0 || lineBytes <= 0) return -1;
  const uint8_t* c = code + codeOffset;
  int64_t i = 0, column = 0, lineStart = pixelsOffset;
  int32_t line = 0;
  while (line < lineCount) {
    if (i >= codeLength) return -1;
    const uint8_t b = c[i++];
    if (b >= 0xC0) {
      if (i >= codeLength) return -1;  // a count without its value
      const int64_t count = b & 0x3F;
      putClipped(pixels, lineStart + column, count, pixelsLength, c[i++]);
      column += count;
    } else {
      const int64_t at = lineStart + column;
      if (at >= 0 && at < pixelsLength) pixels[at] = b;
      column += 1;
    }
    if (column == lineBytes) {
      ++line;
      column = 0;
      lineStart += pixelsStride;
    }
  }
  return int32_t(i);
}

int32_t PCXCompressData(const uint8_t* line, int32_t lineOffset, int32_t lineLength, uint8_t* code,
                        int32_t codeOffset, int32_t codeLimit) {
  if (lineLength <= 0 || lineOffset < 0) return 0;
  if (codeOffset < 0) return -2;
  const uint8_t* in = line + lineOffset;
  int64_t o = codeOffset;
  auto flush = [&](uint8_t value, int32_t run) -> bool {
    if (run >= 2 || value >= 0xC0) {
      if (o >= codeLimit) return false;
      code[o++] = uint8_t(0xC0 | run);
    }
    if (o >= codeLimit) return false;
    code[o++] = value;
    return true;
  };
  uint8_t value = in[0];
  int32_t run = 1;
  for (int32_t p = 1; p < lineLength; ++p) {
    if (in[p] == value) {
      if (++run == 64) {
        if (!flush(value, 63)) return -2;
        run = 1;
      }
      continue;
    }
    if (!flush(value, run)) return -2;
    value = in[p];
    run = 1;
  }
  if (!flush(value, run)) return -2;
  return int32_t(o - codeOffset);
}

int32_t PCXSplitRGBData(const uint8_t* pixels, int32_t count, int32_t firstOffset,
                        int32_t secondOffset, int32_t thirdOffset, uint8_t* planes) {
  for (int64_t i = 0; i < count; ++i) {
    planes[i] = pixels[firstOffset + 3 * i];
    planes[count + i] = pixels[secondOffset + 3 * i];
    planes[2 * int64_t(count) + i] = pixels[thirdOffset + 3 * i];
  }
  return 0;
}

int32_t PCXMergeRGBData(const uint8_t* planes, int32_t count, uint8_t* pixels, int32_t firstOffset,
                        int32_t secondOffset, int32_t thirdOffset) {
  for (int64_t i = 0; i < count; ++i) {
    pixels[firstOffset + 3 * i] = planes[i];
    pixels[secondOffset + 3 * i] = planes[count + i];
    pixels[thirdOffset + 3 * i] = planes[2 * int64_t(count) + i];
  }
  return 0;
}

int32_t PCXSplit4PlaneData(const uint8_t* pixels, int32_t pixelCount, uint8_t* planes) {
  if (pixelCount <= 0) return 0;
  const int64_t planeLength = (int64_t(pixelCount) + 7) / 8;
  const int64_t pixelBytes = (int64_t(pixelCount) + 1) / 2;
  for (int64_t g = 0; g < planeLength; ++g) {
    uint8_t bits[4] = {0, 0, 0, 0};
    for (int k = 0; k < 8; ++k) {
      const int64_t at = 4 * g + k / 2;
      // A partial last group: bytes past the pixels count as 0 rather than
      // being read from beyond the caller's buffer.
      const uint8_t byte = at < pixelBytes ? pixels[at] : 0;
      const uint8_t pixel = (k & 1) ? (byte & 0x0F) : (byte >> 4);
      for (int p = 0; p < 4; ++p)
        if (pixel & (1 << p)) bits[p] |= uint8_t(0x80 >> k);
    }
    for (int p = 0; p < 4; ++p) planes[p * planeLength + g] = bits[p];
  }
  return int32_t(4 * planeLength);
}

int32_t PCXMerge4PlaneData(const uint8_t* planes, int32_t pixelBytes, int32_t planeLength,
                           uint8_t* pixels) {
  int64_t written = 0;
  int32_t g = 0;
  for (; written < pixelBytes; ++g) {
    if (g >= planeLength) return planeLength < 0 ? 0 : planeLength;
    uint8_t bits[4];
    for (int p = 0; p < 4; ++p) bits[p] = planes[int64_t(p) * planeLength + g];
    for (int b = 0; b < 4 && written < pixelBytes; ++b) {
      uint8_t out = 0;
      for (int half = 0; half < 2; ++half) {
        const int k = 2 * b + half;
        uint8_t pixel = 0;
        for (int p = 0; p < 4; ++p)
          if (bits[p] & (0x80 >> k)) pixel |= uint8_t(1 << p);
        out |= half ? pixel : uint8_t(pixel << 4);
      }
      pixels[written++] = out;
    }
  }
  return g;
}

}  // extern "C"
