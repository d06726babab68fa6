// image_fixture.h: builders of the image's bitmap objects for the primitive
// tests: image descriptors, colours, and the three palette forms. Every
// builder keeps what it made before across its own allocations (move mode
// may run), and answers a new-space object for the caller to hold in an
// oetk::Root.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "objengine_testkit.h"
#include "vmprim.h"

namespace fixture {

struct Rgb {
  uint32_t r, g, b;
};

// Classes in old space: Image (7 named slots), Palette (2: a, form),
// DirectPalette (13: a, then mask/shift/spare/max for red, green, blue),
// Colour (3), PaletteEntry (2: colour, spare), Short (6 named slots).
struct Classes {
  ObjectRef image, palette, directPalette, colour, entry, shortImage, shortDirect;
};
Classes makeClasses(VmContext* c);

ObjectRef makeColour(VmContext* c, const Classes& k, Rgb rgb);
// Palette whose slot 1 is an Array of entries (colour in slot 0). nilFrom:
// elements from there on are nil instead of entries.
ObjectRef makeIndexedPalette(VmContext* c, const Classes& k, const std::vector<Rgb>& colours,
                             size_t nilFrom = SIZE_MAX);
// Palette whose slot 1 is a byte object of known slot 28 with 8-byte entries
// (r, g, b, flags as 16-bit words).
ObjectRef makePackedPalette(VmContext* c, const Classes& k, const std::vector<uint8_t>& entries);
std::vector<uint8_t> packedEntries(const std::vector<Rgb>& colours,
                                   const std::vector<uint16_t>& flags = {});
// Direct palette: (mask, shift, max) for red, green, blue.
ObjectRef makeDirectPalette(VmContext* c, const Classes& k, const uint32_t fields[9],
                            bool shortClass = false);

// Image descriptor: slots width, height, depth, 0, bytesPerLine, pixels (a
// ByteArray), palette.
ObjectRef makeImage(VmContext* c, const Classes& k, uint32_t width, uint32_t height,
                    uint32_t depth, uint32_t bytesPerLine, const std::vector<uint8_t>& pixels,
                    ObjectRef palette = RY_NIL);

// The ByteArray in slot 5 of an image, as bytes (after a call: pass the
// image as it is now, e.g. r.answer or argumentsAfter).
std::vector<uint8_t> pixelsOf(ObjectRef image);

std::string readFile(const std::string& path);
// A fresh file name under the temp directory, unique per process and call.
std::string tempPath(const char* tag);

}  // namespace fixture
