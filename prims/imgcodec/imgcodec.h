// imgcodec.h: the exports of libimgcodec.so.
//
// Plain call-out functions (arguments by value, 32-bit result, no VM
// context): the run-length codecs of BMP (RLE8, RLE4), PCX (with the colour
// plane conversions) and TIFF PackBits, and flipScanLines. They keep no
// state and allocate nothing; failures are negative results only.
//
// Primitives (VM convention: context, argument count, receiver index;
// answer 1 done, 0 failed): putImage, stretchImage, flipCopyLine,
// nearestPixelValue, xPrinterPutImage, forwardDCT, inverseDCT.
#pragma once
#include <stdint.h>

#include "objengine.h"

#define IMGCODEC_EXPORT __attribute__((visibility("default")))

extern "C" {

// ---- BMP run-length codes ---------------------------------------------------
// Decoders: 0 done, -1 code short, -2 pixel buffer overflow, -3 (RLE4) a run
// with an odd pixel count. Negative lengths or stride are refused (-1 for
// the code length, -2 for the pixel buffer and stride).
IMGCODEC_EXPORT int32_t BMPDecompressRLE8Data(const uint8_t* code, int32_t codeLength,
                                              int32_t rowStride, uint8_t* pixels,
                                              int32_t pixelsLength);
IMGCODEC_EXPORT int32_t BMPDecompressRLE4Data(const uint8_t* code, int32_t codeLength,
                                              int32_t rowStride, uint8_t* pixels,
                                              int32_t pixelsLength);
// Encoders of one line: bytes written, end code included. The caller gives
// room for 2 * lineLength + 2 bytes (the worst case).
IMGCODEC_EXPORT int32_t BMPCompressRLE8Data(const uint8_t* line, int32_t lineLength, uint8_t* code,
                                            int32_t endOfBitmap);
IMGCODEC_EXPORT int32_t BMPCompressRLE4Data(const uint8_t* line, int32_t lineLength, uint8_t* code,
                                            int32_t endOfBitmap);

// ---- PCX --------------------------------------------------------------------
// Code bytes used, or -1 when the code ends before lineCount lines.
IMGCODEC_EXPORT int32_t PCXDecompressData(const uint8_t* code, int32_t codeOffset,
                                          int32_t codeLength, int32_t lineBytes, uint8_t* pixels,
                                          int32_t pixelsOffset, int32_t pixelsLength,
                                          int32_t pixelsStride, int32_t lineCount);
// Bytes written from code + codeOffset, or -2 at codeLimit (counted from code).
IMGCODEC_EXPORT int32_t PCXCompressData(const uint8_t* line, int32_t lineOffset,
                                        int32_t lineLength, uint8_t* code, int32_t codeOffset,
                                        int32_t codeLimit);
IMGCODEC_EXPORT int32_t PCXSplitRGBData(const uint8_t* pixels, int32_t count, int32_t firstOffset,
                                        int32_t secondOffset, int32_t thirdOffset,
                                        uint8_t* planes);
IMGCODEC_EXPORT int32_t PCXMergeRGBData(const uint8_t* planes, int32_t count, uint8_t* pixels,
                                        int32_t firstOffset, int32_t secondOffset,
                                        int32_t thirdOffset);
IMGCODEC_EXPORT int32_t PCXSplit4PlaneData(const uint8_t* pixels, int32_t pixelCount,
                                           uint8_t* planes);
IMGCODEC_EXPORT int32_t PCXMerge4PlaneData(const uint8_t* planes, int32_t pixelBytes,
                                           int32_t planeLength, uint8_t* pixels);

// ---- TIFF PackBits ------------------------------------------------------------
// Bytes written, -1 code ends inside a run, -2 a run does not fit before
// outLimit (counted from out).
IMGCODEC_EXPORT int32_t TIFFDecompressPackBitsData(const uint8_t* code, int32_t codeOffset,
                                                   int32_t codeLength, uint8_t* out,
                                                   int32_t outOffset, int32_t outLimit);
IMGCODEC_EXPORT int32_t TIFFCompressPackBitsData(const uint8_t* in, int32_t inOffset,
                                                 int32_t inLength, uint8_t* code,
                                                 int32_t codeOffset, int32_t codeLimit);

// ---- drawing ------------------------------------------------------------------
// Turns lineCount lines of bytesPerLine bytes upside down through scratch
// (bytesPerLine bytes); answers 0.
IMGCODEC_EXPORT int32_t flipScanLines(uint8_t* lines, int32_t bytesPerLine, int32_t lineCount,
                                      uint8_t* scratch);

IMGCODEC_EXPORT int32_t putImage(VmContext* context, int32_t argumentCount, int32_t receiverIndex);
IMGCODEC_EXPORT int32_t stretchImage(VmContext* context, int32_t argumentCount,
                                     int32_t receiverIndex);
IMGCODEC_EXPORT int32_t flipCopyLine(VmContext* context, int32_t argumentCount,
                                     int32_t receiverIndex);
IMGCODEC_EXPORT int32_t nearestPixelValue(VmContext* context, int32_t argumentCount,
                                          int32_t receiverIndex);
IMGCODEC_EXPORT int32_t xPrinterPutImage(VmContext* context, int32_t argumentCount,
                                         int32_t receiverIndex);

// ---- discrete cosine transform ------------------------------------------------
IMGCODEC_EXPORT int32_t forwardDCT(VmContext* context, int32_t argumentCount,
                                   int32_t receiverIndex);
IMGCODEC_EXPORT int32_t inverseDCT(VmContext* context, int32_t argumentCount,
                                   int32_t receiverIndex);
}
