// describe.cpp: objects as short texts, for the image script's output and
// for test messages. Bounded: long bodies and deep nesting are cut.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine.h"

namespace oe {
namespace {

// Turns an object reference into a short text and copies it into the caller's buffer. OeDescribe
// starts describeInto at depth 0 with an empty string, and each case appends to that string.
// Tagged values and nil, true and false are tested before the header is read. Arrays recurse into
// the same string, and what no case claims ends as an article and the name className finds.
std::string className(Engine* e, ObjectRef cls) {
  if (!oe::isObject(cls) || oe::byteSizeOf(cls) < 4 * ClassSlotCount) return "?";
  ObjectRef name = oe::slotAt(cls, ClassName);
  if (oe::isObject(name) && oe::isByteObject(name))
    return std::string(oe::bytesOf(name), oe::byteSizeOf(name));
  // A name slot that holds an object without bytes is taken as the class this metaclass belongs
  // to, so its name is found one level down.
  if (oe::isObject(name) && name != cls) return className(e, name) + " class";
  return "?";
}

bool isClassObject(Engine* e, ObjectRef r) {
  ObjectRef meta = classNamed(e, "Metaclass");
  ObjectRef c = oe::classOf(r);
  // The last test catches ordinary classes: their class is a metaclass, whose own class is
  // Metaclass.
  return r == meta || c == meta || (oe::isObject(c) && oe::classOf(c) == meta);
}

void describeInto(Engine* e, ObjectRef r, std::string& out, int depth) {
  char buf[64];
  if (oe::isSmallInteger(r)) {
    snprintf(buf, sizeof buf, "%d", oe::smallIntegerValue(r));
    out += buf;
    return;
  }
  if (oe::isCharacter(r)) {
    uint32_t c = oe::characterValue(r);
    if (c > 32 && c < 127)
      snprintf(buf, sizeof buf, "$%c", char(c));
    else
      snprintf(buf, sizeof buf, "char:%u", c);
    out += buf;
    return;
  }
  if (r == RY_NIL) { out += "nil"; return; }
  if (r == RY_TRUE) { out += "true"; return; }
  if (r == RY_FALSE) { out += "false"; return; }
  // Must come before classOf and byteSizeOf: a reference outside the allocated part of the four
  // spaces may have no header to read.
  if (!oe::isObject(r) || spaceOf(e, r) < 0) {
    snprintf(buf, sizeof buf, "<0x%x>", r);
    out += buf;
    return;
  }
  ObjectRef cls = oe::classOf(r);
  uint32_t size = oe::byteSizeOf(r);
  if (cls == known(e, KnownLargeInteger) && (size == 4 || size == 8)) {
    const uint32_t* w = oe::units32(r);
    // One word is sign-extended; of two, the low word comes first, so {0, 1} gives 4294967296.
    int64_t v = size == 4 ? int64_t(int32_t(w[0])) : int64_t((uint64_t(w[1]) << 32) | w[0]);
    snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    out += buf;
    return;
  }
  if (cls == known(e, KnownFloat) && size == 8) {
    double d;
    memcpy(&d, oe::body(r), 8);
    snprintf(buf, sizeof buf, "%g", d);
    out += buf;
    return;
  }
  if (cls == known(e, KnownSymbol)) {
    out += '#';
    out.append(oe::bytesOf(r), size < 200 ? size : 200);
    return;
  }
  if (cls == known(e, KnownString)) {
    out += '\'';
    out.append(oe::bytesOf(r), size < 200 ? size : 200);
    if (size > 200) out += "...";
    out += '\'';
    return;
  }
  if (isClassObject(e, r)) {
    out += className(e, r);
    return;
  }
  if (cls == known(e, KnownByteObject)) {
    out += "#[";
    for (uint32_t i = 0; i < size && i < 32; ++i) {
      snprintf(buf, sizeof buf, i ? " %u" : "%u", oe::body(r)[i]);
      out += buf;
    }
    if (size > 32) out += " ...";
    out += ']';
    return;
  }
  // Arrays open at depths 0 to 2; a deeper one gets only its class name, which also ends an array
  // that contains itself.
  if (cls == known(e, KnownArray) && depth < 3) {
    out += '(';
    uint32_t n = size / 4;
    for (uint32_t i = 0; i < n && i < 16; ++i) {
      if (i) out += ' ';
      describeInto(e, oe::slotAt(r, i), out, depth + 1);
    }
    if (n > 16) out += " ...";
    out += ')';
    return;
  }
  std::string name = className(e, cls);
  out += (!name.empty() && strchr("AEIOU", name[0])) ? "an " : "a ";
  out += name;
}

}  // namespace
}  // namespace oe

using namespace oe;

extern "C" int32_t OeDescribe(VmContext* context, ObjectRef object, char* buffer, int32_t size) {
  if (!context || !buffer || size <= 0) return 0;
  std::string s;
  describeInto(engineOf(context), object, s, 0);
  // One byte is kept for the terminator: with size 8, a text of 10 bytes is cut to 7, and 7 is
  // returned.
  size_t n = s.size() < size_t(size - 1) ? s.size() : size_t(size - 1);
  memcpy(buffer, s.data(), n);
  buffer[n] = 0;
  return int32_t(n);
}
