// Builders of bitmap objects for the primitive tests (image_fixture.h).
#include "image_fixture.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

namespace fixture {

using oetk::Root;

// The order of the names fixes the slot numbers that the builders below and the primitives use, so
// a name can't be moved or inserted without changing both. The two short classes each drop the
// last slot, palette or bmax, to give objects that are one slot too small.
Classes makeClasses(VmContext* c) {
  Classes k;
  k.image = oetk::makeClass(c, "Image", RY_NIL, "width height depth spare bpl bits palette");
  k.palette = oetk::makeClass(c, "Palette", RY_NIL, "a form");
  k.directPalette = oetk::makeClass(
      c, "DirectPalette", RY_NIL, "a rm rs rx rmax gm gs gx gmax bm bs bx bmax");
  k.shortDirect = oetk::makeClass(c, "ShortDirect", RY_NIL, "a rm rs rx rmax gm gs gx gmax bm bs bx");
  k.colour = oetk::makeClass(c, "Colour", RY_NIL, "red green blue");
  k.entry = oetk::makeClass(c, "PaletteEntry", RY_NIL, "colour spare");
  k.shortImage = oetk::makeClass(c, "ShortImage", RY_NIL, "width height depth spare bpl bits");
  return k;
}

// The components are SmallIntegers, which need no allocation, so o can't move between its creation
// and the return and needs no Root.
ObjectRef makeColour(VmContext* c, const Classes& k, Rgb rgb) {
  ObjectRef o = oetk::makeInstance(c, k.colour);
  oetk::setSlot(c, o, 0, ry::makeSmallInteger(int32_t(rgb.r)));
  oetk::setSlot(c, o, 1, ry::makeSmallInteger(int32_t(rgb.g)));
  oetk::setSlot(c, o, 2, ry::makeSmallInteger(int32_t(rgb.b)));
  return o;
}

ObjectRef makeIndexedPalette(VmContext* c, const Classes& k, const std::vector<Rgb>& colours,
                             size_t nilFrom) {
  Root array(c, oetk::makeInstance(c, oetk::knownClass(c, KnownArray), uint32_t(colours.size())));
  for (size_t i = 0; i < colours.size() && i < nilFrom; ++i) {
    // The colour is rooted because creating the entry may move it. The entry itself needs no Root:
    // it is stored in the rooted array before anything else is allocated.
    Root colour(c, makeColour(c, k, colours[i]));
    ObjectRef entry = oetk::makeInstance(c, k.entry);
    oetk::setSlot(c, entry, 0, colour);
    oetk::setSlot(c, array, uint32_t(i), entry);
  }
  // The palette is allocated last, so only the array has to survive an allocation here. Slot 0 is
  // left as makeInstance made it.
  ObjectRef p = oetk::makeInstance(c, k.palette);
  oetk::setSlot(c, p, 1, array);
  return p;
}

std::vector<uint8_t> packedEntries(const std::vector<Rgb>& colours,
                                   const std::vector<uint16_t>& flags) {
  std::vector<uint8_t> b;
  for (size_t i = 0; i < colours.size(); ++i) {
    // Components are cut to 16 bits, and entries beyond the end of flags get 0. Each word is then
    // written low byte first whatever the host's byte order, so 0x0103 becomes 03 01.
    uint16_t w[4] = {uint16_t(colours[i].r), uint16_t(colours[i].g), uint16_t(colours[i].b),
                     uint16_t(i < flags.size() ? flags[i] : 0)};
    for (uint16_t v : w) {
      b.push_back(uint8_t(v));
      b.push_back(uint8_t(v >> 8));
    }
  }
  return b;
}

ObjectRef makePackedPalette(VmContext* c, const Classes& k, const std::vector<uint8_t>& entries) {
  Root bytes(c, oetk::makeBytes(c, oetk::knownClass(c, KnownByteObject), entries));
  ObjectRef p = oetk::makeInstance(c, k.palette);
  oetk::setSlot(c, p, 1, bytes);
  return p;
}

ObjectRef makeDirectPalette(VmContext* c, const Classes& k, const uint32_t f[9], bool shortClass) {
  ObjectRef p = oetk::makeInstance(c, shortClass ? k.shortDirect : k.directPalette);
  const uint32_t slots = shortClass ? 12 : 13;
  for (int comp = 0; comp < 3; ++comp) {
    // Red, green and blue start at slots 1, 5 and 9, after the unused slot 0. Each takes four
    // slots from three fields, with 0 put in the spare one. Blue's max lands in slot 12, which the
    // 12-slot short class lacks, so the test in the loop below leaves it out.
    const uint32_t base = 1 + 4 * uint32_t(comp);
    const uint32_t v[4] = {f[3 * comp], f[3 * comp + 1], 0, f[3 * comp + 2]};
    for (uint32_t j = 0; j < 4; ++j)
      if (base + j < slots) oetk::setSlot(c, p, base + j, ry::makeSmallInteger(int32_t(v[j])));
  }
  return p;
}

ObjectRef makeImage(VmContext* c, const Classes& k, uint32_t width, uint32_t height,
                    uint32_t depth, uint32_t bytesPerLine, const std::vector<uint8_t>& pixels,
                    ObjectRef palette) {
  // The caller's palette is rooted first, since both allocations that follow may move it. The
  // sizes are stored as given and not compared with the pixels, so a test can also build a
  // descriptor that contradicts its own data.
  Root pal(c, palette);
  Root bits(c, oetk::makeByteArray(c, pixels));
  ObjectRef image = oetk::makeInstance(c, k.image);
  oetk::setSlot(c, image, 0, ry::makeSmallInteger(int32_t(width)));
  oetk::setSlot(c, image, 1, ry::makeSmallInteger(int32_t(height)));
  oetk::setSlot(c, image, 2, ry::makeSmallInteger(int32_t(depth)));
  oetk::setSlot(c, image, 3, ry::makeSmallInteger(0));
  oetk::setSlot(c, image, 4, ry::makeSmallInteger(int32_t(bytesPerLine)));
  oetk::setSlot(c, image, 5, bits);
  oetk::setSlot(c, image, 6, pal);
  return image;
}

// The bytes are copied out, so the result stays valid when the object later moves.
std::vector<uint8_t> pixelsOf(ObjectRef image) {
  ObjectRef bits = ry::slotAt(image, 5);
  const uint8_t* b = ry::body(bits);
  return std::vector<uint8_t>(b, b + ry::byteSizeOf(bits));
}

// A file that can't be opened gives an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Only the name is made, not the file. The process id separates test programs running side by
// side, and the atomic counter separates calls within one. An empty TMPDIR counts as unset.
std::string tempPath(const char* tag) {
  static std::atomic<int> n{0};
  const char* dir = getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/imgcodec-" + tag + "-" +
         std::to_string(getpid()) + "-" + std::to_string(n++);
}

}  // namespace fixture
