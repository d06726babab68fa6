// Reading image descriptors, palettes and colour objects (descriptor.h).
#include "descriptor.h"

#include "vmprim.h"

namespace imgcodec {

// The tests run left to right, so class and element count are asked only of a pointer object;
// callers can pass a slot value they have not checked.
bool hasNamedSlots(ObjectRef r, uint32_t n) {
  return ry::isObject(r) && ry::isPointerObject(r) && ry::namedSlotCount(ry::classOf(r)) >= n &&
         ry::elementCount(r) >= n;
}

namespace {

int32_t readU32(VmContext* context, ObjectRef r, uint32_t* out) {
  return RyGetU32(r, out, context);
}

bool isDepth(uint32_t d) { return d == 1 || d == 4 || d == 8 || d == 16 || d == 24 || d == 32; }

}  // namespace

// Fills the fields as it goes, so a failure can leave some of them set; pixels and pixelBytes are
// stored only once every check has passed.
int32_t readDescriptor(VmContext* context, ObjectRef image, ImageDescriptor* out) {
  if (!hasNamedSlots(image, 7)) return VmErrorInvalidClass;
  const ObjectRef* s = ry::slots(image);
  uint32_t unused = 0;
  int32_t rc;
  if ((rc = readU32(context, s[0], &out->width)) != 0) return rc;
  if ((rc = readU32(context, s[1], &out->height)) != 0) return rc;
  if ((rc = readU32(context, s[2], &out->depth)) != 0) return rc;
  if (!isDepth(out->depth)) return VmErrorValueOutOfRange;
  // Slot 3 must still convert to an unsigned integer, though its value is dropped.
  if ((rc = readU32(context, s[3], &unused)) != 0) return rc;
  if ((rc = readU32(context, s[4], &out->bytesPerLine)) != 0) return rc;
  const ObjectRef data = s[5];
  if (!ry::isObject(data) || !ry::isByteObject(data)) return VmErrorInvalidClass;
  // Rounds the row's bits up to whole bytes: width 10 at depth 4 is 40 bits, so 5 bytes. With
  // bytesPerLine 8 and height 3 the larger figure counts, and 24 bytes are needed.
  const uint64_t rowBytes = (uint64_t(out->depth) * out->width + 7) / 8;
  const uint64_t line = rowBytes > out->bytesPerLine ? rowBytes : out->bytesPerLine;
  if (ry::byteSizeOf(data) < line * out->height) return VmErrorObjectSize;
  // Borrowed pointer into the object's body, good only while the object stays where it is.
  out->pixels = ry::body(data);
  out->pixelBytes = ry::byteSizeOf(data);
  return 0;
}

// Collects all three components before storing, so a failure leaves the result untouched.
int32_t readColour(VmContext* context, ObjectRef colour, Colour* out) {
  if (!hasNamedSlots(colour, 3)) return VmErrorInvalidClass;
  uint32_t v[3];
  for (int k = 0; k < 3; ++k)
    if (int32_t rc = readU32(context, ry::slotAt(colour, k), &v[k])) return rc;
  out->red = uint16_t(v[0]);
  out->green = uint16_t(v[1]);
  out->blue = uint16_t(v[2]);
  return 0;
}

// Reads slot 6 unchecked: call it only after readDescriptor has accepted the same image, which
// proves 7 slots.
int32_t readPalette(VmContext* context, ObjectRef image, Palette* out) {
  const ObjectRef palette = ry::slotAt(image, 6);
  if (!hasNamedSlots(palette, 2)) return VmErrorInvalidClass;
  const ObjectRef form = ry::slotAt(palette, 1);
  out->direct = false;
  out->count = 0;
  if (ry::isInstanceOfKnown(context, form, KnownArray)) {
    uint32_t n = ry::elementCount(form);
    // Further elements are ignored, as the entries array holds 256.
    if (n > 256) n = 256;
    for (uint32_t i = 0; i < n; ++i) {
      const ObjectRef entry = ry::slotAt(form, i);
      if (!hasNamedSlots(entry, 2)) return VmErrorInvalidClass;
      if (int32_t rc = readColour(context, ry::slotAt(entry, 0), &out->entries[i])) return rc;
    }
    out->count = n;
    return 0;
  }
  if (ry::isInstanceOfKnown(context, form, KnownByteObject) && ry::isByteObject(form)) {
    const uint32_t size = ry::byteSizeOf(form);
    // Below 2056 bytes the entries are size / 8; from there on 256, and the
    // body holds at least 256 whole entries.
    const uint32_t n = size < 2056 ? size / 8 : 256;
    const uint8_t* b = ry::body(form);
    for (uint32_t i = 0; i < n; ++i) {
      // Each entry is four 16-bit words, low byte first (0x34, 0x12 gives 0x1234); the fourth is
      // not read here.
      const uint8_t* e = b + 8 * i;
      out->entries[i].red = uint16_t(e[0] | e[1] << 8);
      out->entries[i].green = uint16_t(e[2] | e[3] << 8);
      out->entries[i].blue = uint16_t(e[4] | e[5] << 8);
    }
    out->count = n;
    return 0;
  }
  // Direct: (mask, shift, unused, maximum) for red, green, blue in slots 1
  // to 12, so the object must hold 13 slots.
  if (!hasNamedSlots(palette, 12) || ry::elementCount(palette) < 13) return VmErrorInvalidClass;
  out->direct = true;
  for (int c = 0; c < 3; ++c) {
    uint32_t v[4];
    // Green (c = 1) takes slots 5 to 8; slot 7 must convert too, but is not kept.
    for (int k = 0; k < 4; ++k)
      if (int32_t rc = readU32(context, ry::slotAt(palette, 1 + 4 * c + k), &v[k])) return rc;
    out->mask[c] = v[0];
    out->shift[c] = v[1];
    out->maximum[c] = v[3];
  }
  return 0;
}

// An index past the count gives black, so drawBits can fill its whole colour table from a shorter
// palette.
Colour colourOf(const Palette& palette, uint32_t value) {
  if (!palette.direct) return value < palette.count ? palette.entries[value] : Colour{};
  uint16_t c[3];
  for (int k = 0; k < 3; ++k) {
    const uint32_t shift = palette.shift[k], maximum = palette.maximum[k];
    // Shifting a 32-bit value by 32 or more is undefined, hence the test. Mask 0x7C00, shift 10
    // and maximum 31 turn 0x7C00 into field 31, scaled to 65535.
    const uint32_t field = shift >= 32 ? 0 : (value & palette.mask[k]) >> shift;
    // A maximum of 0 would divide by zero: such a component is black.
    c[k] = maximum == 0 ? 0 : uint16_t(uint32_t(field * 65535u) / maximum);
  }
  return Colour{c[0], c[1], c[2]};
}

}  // namespace imgcodec
