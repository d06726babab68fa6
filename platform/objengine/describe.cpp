// describe.cpp: objects as short texts, for the image script's output and
// for test messages. Bounded: long bodies and deep nesting are cut.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine.h"

namespace oe {
namespace {

std::string className(Engine* e, ObjectRef cls) {
  if (!ry::isObject(cls) || ry::byteSizeOf(cls) < 4 * ClassSlotCount) return "?";
  ObjectRef name = ry::slotAt(cls, ClassName);
  if (ry::isObject(name) && ry::isByteObject(name))
    return std::string(ry::bytesOf(name), ry::byteSizeOf(name));
  if (ry::isObject(name) && name != cls) return className(e, name) + " class";
  return "?";
}

bool isClassObject(Engine* e, ObjectRef r) {
  ObjectRef meta = classNamed(e, "Metaclass");
  ObjectRef c = ry::classOf(r);
  return r == meta || c == meta || (ry::isObject(c) && ry::classOf(c) == meta);
}

void describeInto(Engine* e, ObjectRef r, std::string& out, int depth) {
  char buf[64];
  if (ry::isSmallInteger(r)) {
    snprintf(buf, sizeof buf, "%d", ry::smallIntegerValue(r));
    out += buf;
    return;
  }
  if (ry::isCharacter(r)) {
    uint32_t c = ry::characterValue(r);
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
  if (!ry::isObject(r) || spaceOf(e, r) < 0) {
    snprintf(buf, sizeof buf, "<0x%x>", r);
    out += buf;
    return;
  }
  ObjectRef cls = ry::classOf(r);
  uint32_t size = ry::byteSizeOf(r);
  if (cls == known(e, KnownLargeInteger) && (size == 4 || size == 8)) {
    const uint32_t* w = ry::units32(r);
    int64_t v = size == 4 ? int64_t(int32_t(w[0])) : int64_t((uint64_t(w[1]) << 32) | w[0]);
    snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    out += buf;
    return;
  }
  if (cls == known(e, KnownFloat) && size == 8) {
    double d;
    memcpy(&d, ry::body(r), 8);
    snprintf(buf, sizeof buf, "%g", d);
    out += buf;
    return;
  }
  if (cls == known(e, KnownSymbol)) {
    out += '#';
    out.append(ry::bytesOf(r), size < 200 ? size : 200);
    return;
  }
  if (cls == known(e, KnownString)) {
    out += '\'';
    out.append(ry::bytesOf(r), size < 200 ? size : 200);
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
      snprintf(buf, sizeof buf, i ? " %u" : "%u", ry::body(r)[i]);
      out += buf;
    }
    if (size > 32) out += " ...";
    out += ']';
    return;
  }
  if (cls == known(e, KnownArray) && depth < 3) {
    out += '(';
    uint32_t n = size / 4;
    for (uint32_t i = 0; i < n && i < 16; ++i) {
      if (i) out += ' ';
      describeInto(e, ry::slotAt(r, i), out, depth + 1);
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
  size_t n = s.size() < size_t(size - 1) ? s.size() : size_t(size - 1);
  memcpy(buffer, s.data(), n);
  buffer[n] = 0;
  return int32_t(n);
}
