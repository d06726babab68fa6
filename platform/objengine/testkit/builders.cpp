// builders.cpp: the testkit's image and object builders. Objects go to new
// space unless the caller names another space, so that move mode exposes a
// primitive that keeps a reference across an allocation.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../layout.h"
#include "objengine_testkit.h"

namespace oetk {
namespace {

// Builds heap objects of several shapes for tests and turns some of them back into C++ values. The
// byte, word and array makers and copyToSpace allocate through raw, which aborts when no object
// comes back, so their callers need no null check; makeSymbol hands on what OeSymbol answers,
// unchecked. An allocation may move objects, so a reference that is needed afterwards has to sit
// in a root or on the operand stack meanwhile, as makeArray and copyToSpace show. TestImage
// supplies the context that the builders take.
[[noreturn]] void outOfMemory(const char* what) {
  fprintf(stderr, "objengine testkit: no memory for %s\n", what);
  abort();
}

ObjectRef raw(VmContext* c, ObjectRef cls, uint32_t flags, uint32_t bytes, int32_t space,
              const char* what) {
  ObjectRef r = OeAllocateRaw(c, cls, flags, bytes, space);
  if (!r) outOfMemory(what);
  return r;
}

}  // namespace

TestImage::TestImage() {
  image = RyInitializeImage();
  if (!image) outOfMemory("the test image");
  context = image->vmContext;
  RyInitializeTargetInterface(0, nullptr, nullptr, image);
}

// Undoes the constructor in reverse: the target interface was set up on the image, so it goes down
// while the image still exists.
TestImage::~TestImage() {
  if (!image) return;
  RyShutDownTargetInterface(image);
  RyShutdownImage(image);
}

ObjectRef knownClass(VmContext* c, uint32_t slot) { return oe::knownClass(c, slot); }

// The source bytes are read after the allocation, so the span must not point into an object that
// the allocation could move.
ObjectRef makeBytes(VmContext* c, ObjectRef cls, std::span<const uint8_t> bytes, int32_t space) {
  ObjectRef r = raw(c, cls, FormatBytes | Indexable, uint32_t(bytes.size()), space, "bytes");
  // An empty span may carry a null pointer, which memcpy must not be given even for a length of
  // zero.
  if (!bytes.empty()) memcpy(oe::body(r), bytes.data(), bytes.size());
  return r;
}

ObjectRef makeString(VmContext* c, std::string_view text, int32_t space) {
  return makeBytes(c, knownClass(c, KnownString),
                   {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, space);
}

ObjectRef makeSymbol(VmContext* c, std::string_view text) {
  return OeSymbol(c, text.data(), text.size());
}

ObjectRef makeByteArray(VmContext* c, std::span<const uint8_t> bytes, int32_t space) {
  return makeBytes(c, knownClass(c, KnownByteObject), bytes, space);
}

ObjectRef makeWords16(VmContext* c, ObjectRef cls, std::span<const uint16_t> units, int32_t space) {
  // The size is passed in bytes, not units: three units ask for 6 bytes.
  ObjectRef r = raw(c, cls, FormatWords16 | Indexable, uint32_t(2 * units.size()), space, "words16");
  if (!units.empty()) memcpy(oe::body(r), units.data(), 2 * units.size());
  return r;
}

ObjectRef makeWords32(VmContext* c, ObjectRef cls, std::span<const uint32_t> units, int32_t space) {
  ObjectRef r = raw(c, cls, FormatWords32 | Indexable, uint32_t(4 * units.size()), space, "words32");
  if (!units.empty()) memcpy(oe::body(r), units.data(), 4 * units.size());
  return r;
}

ObjectRef makeArray(VmContext* c, std::span<const ObjectRef> elements, int32_t space) {
  // The elements may lie in new space and move during the allocation: hold
  // them as roots (the operand stack is too small for large arrays), then
  // read them back. Roots are removed newest first, which is O(1) each.
  std::vector<ObjectRef> held(elements.begin(), elements.end());
  // Each root is the address of an element of held, so the vector must not grow or go away until
  // the roots are removed.
  for (auto& e : held) OeAddRoot(c, &e);
  ObjectRef r = raw(c, knownClass(c, KnownArray), FormatPointers | Indexable,
                    uint32_t(4 * held.size()), space, "an array");
  // Nothing allocates between raw and the end of this loop, so r needs no root of its own.
  for (size_t i = 0; i < held.size(); ++i) setSlot(c, r, uint32_t(i), held[i]);
  for (size_t i = held.size(); i-- > 0;) OeRemoveRoot(c, &held[i]);
  return r;
}

ObjectRef makeArray(VmContext* c, std::initializer_list<ObjectRef> elements, int32_t space) {
  return makeArray(c, std::span<const ObjectRef>(elements.begin(), elements.size()), space);
}

ObjectRef makeLargeIntegerWords(VmContext* c, std::span<const uint32_t> words, int32_t space) {
  return makeWords32(c, knownClass(c, KnownLargeInteger), words, space);
}

ObjectRef makeLargeInteger(VmContext* c, int64_t v, int32_t space) {
  // Two's complement, low word first. -1 takes the single word 0xffffffff, while 2147483648 takes
  // two, 0x80000000 and 0, because integerValue would read the first word alone as negative.
  uint32_t w[2] = {uint32_t(uint64_t(v)), uint32_t(uint64_t(v) >> 32)};
  size_t n = (v >= INT32_MIN && v <= INT32_MAX) ? 1 : 2;
  return makeLargeIntegerWords(c, std::span<const uint32_t>(w, n), space);
}

// The space is ignored when the value fits a small integer, as nothing is allocated then. Call
// makeLargeInteger directly to get a large integer object for a small value.
ObjectRef makeInteger(VmContext* c, int64_t v, int32_t space) {
  if (oe::fitsSmallInteger(v)) return oe::makeSmallInteger(int32_t(v));
  return makeLargeInteger(c, v, space);
}

ObjectRef makeFloat(VmContext* c, double v, int32_t space) {
  return makeBytes(c, knownClass(c, KnownFloat), {reinterpret_cast<const uint8_t*>(&v), 8}, space);
}

ObjectRef makeClass(VmContext* c, std::string_view name, ObjectRef superclass, std::string_view ivars,
                    uint32_t instanceSpec) {
  // A string_view need not end in a zero byte, so both texts are copied to get C strings.
  std::string n(name), iv(ivars);
  ObjectRef r = OeDefineClass(c, n.c_str(), superclass, instanceSpec, iv.c_str());
  if (!oe::isObject(r)) outOfMemory("a class");
  return r;
}

ObjectRef makeInstance(VmContext* c, ObjectRef cls, uint32_t indexed, int32_t space) {
  ObjectRef r = OeAllocateIn(c, cls, indexed, space);
  if (!r) outOfMemory("an instance");
  return r;
}

// Makes a shallow copy: the slots of a pointer object refer to the same objects as the original's.
// The original waits on the operand stack during the allocation, and popRef yields its address
// after any move.
ObjectRef copyToSpace(VmContext* c, ObjectRef obj, int32_t space) {
  oe::pushRef(c, obj);
  ObjectHeader h = *oe::header(obj);
  // Only these flags are carried over. The original's space flags are left out, since the copy may
  // live in another space.
  ObjectRef r = raw(c, h.classPointer, h.flags & (Indexable | Format | ReadOnly),
                    h.byteSize, space, "a copy");
  obj = oe::popRef(c);
  ObjectHeader* nh = oe::header(r);
  // The upper bits are taken from the original and the rest stays as the allocation set it, which
  // keeps the copy's own space flags.
  nh->flags = (nh->flags & ~UpperBits) | (oe::header(obj)->flags & UpperBits);
  memcpy(oe::body(r), oe::body(obj), h.byteSize);
  if ((h.flags & Format) == FormatPointers) {
    RyRememberObjectStore(c, r, h.classPointer);
    // memcpy bypasses storeSlot, so each copied reference is reported here instead.
    for (uint32_t i = 0; i < h.byteSize / 4; ++i) RyRememberObjectStore(c, r, oe::slotAt(r, i));
  }
  return r;
}

void setSlot(VmContext* c, ObjectRef target, uint32_t k, ObjectRef value) {
  oe::storeSlot(c, target, k, value);
}

// The class is not checked: the body of whatever object is given comes back as bytes. A non-object
// gives the same empty string as an object without bytes.
std::string stringOf(ObjectRef r) {
  if (!oe::isObject(r)) return "";
  return std::string(oe::bytesOf(r), oe::byteSizeOf(r));
}

// Bytes after the last whole word are dropped, so a 6-byte body gives one word.
std::vector<uint32_t> wordsOf(ObjectRef r) {
  if (!oe::isObject(r)) return {};
  const uint32_t* w = oe::units32(r);
  return std::vector<uint32_t>(w, w + oe::byteSizeOf(r) / 4);
}

// Reads small integers and large integers of one or two words, the forms makeInteger produces.
// When it answers false, out is left untouched.
bool integerValue(VmContext* c, ObjectRef r, int64_t* out) {
  if (oe::isSmallInteger(r)) {
    *out = oe::smallIntegerValue(r);
    return true;
  }
  if (!oe::isInstanceOfKnown(c, r, KnownLargeInteger)) return false;
  uint32_t n = oe::byteSizeOf(r) / 4;
  const uint32_t* w = oe::units32(r);
  // A single word is signed: 0xffffffff gives -1.
  if (n == 1) {
    *out = int32_t(w[0]);
    return true;
  }
  if (n == 2) {
    *out = int64_t((uint64_t(w[1]) << 32) | w[0]);
    return true;
  }
  // A large integer with no words or more than two is refused, even if its value would fit in 64
  // bits.
  return false;
}

std::string describe(VmContext* c, ObjectRef r) {
  char buf[512];
  OeDescribe(c, r, buf, sizeof buf);
  return buf;
}

}  // namespace oetk
