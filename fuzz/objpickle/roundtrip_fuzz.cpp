// Round-trip property fuzzer: the input is a small program that builds a
// graph (strings, symbols, arrays, instances, large integers, floats, byte,
// 16- and 32-bit bodies, slots linking them into shared references and
// cycles). Swapping it out must succeed and leave the source heap
// byte-identical; swapping the stream back in must give an equal graph.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "swap_fixture.h"

using namespace swaptest;

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  // An operation cut off by the end of the input reads zeros for its missing bytes and still
  // completes.
  uint8_t byte() { return n ? (--n, *p++) : 0; }
};

[[noreturn]] void die(const std::string& what) {
  fprintf(stderr, "round-trip fuzzer: %s\n", what.c_str());
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  Reader in{data, size};
  oetk::TestImage t;
  VmContext* c = t.context;
  Swapper w(c, 4096 + 512 * (in.byte() % 8));
  ObjectRef node = oetk::makeClass(c, "FzNode", OeClassNamed(c, "Object"), "a b c");
  ObjectRef words = oetk::makeClass(c, "FzWords", OeClassNamed(c, "Object"), "", Indexable | FormatWords32);
  std::vector<ObjectRef> objects, pointers;
  // Everything made is held by a fixed Array so that it stays put.
  ObjectRef keep = bigArray(c, std::vector<ObjectRef>(1024, RY_NIL));
  auto add = [&](ObjectRef r) {
    // The limit equals the slot count of keep. An object beyond it is dropped, so the vectors
    // never hold a reference that keep does not.
    if (objects.size() >= 1024) return;
    oetk::setSlot(c, keep, uint32_t(objects.size()), r);
    objects.push_back(r);
    if (ry::isObject(r) && ry::isPointerObject(r)) pointers.push_back(r);
  };
  while (in.n > 0) {
    uint8_t op = in.byte();
    uint8_t arg = in.byte();
    switch (op % 10) {
      case 0: add(oetk::makeString(c, std::string(arg % 32, char('a' + arg % 26)))); break;
      case 1: add(oetk::makeSymbol(c, "fz" + std::to_string(arg % 16))); break;
      case 2: add(oetk::makeArray(c, std::vector<ObjectRef>(arg % 6, RY_NIL))); break;
      case 3: add(oetk::makeInstance(c, node)); break;
      case 4: {
        // The argument gives the sign and the high bits: 1 with two zero bytes makes 2 to the
        // 40th, while 0 stays below 2 to the 32nd.
        int64_t v = (int64_t(int8_t(arg)) << 40) | (int64_t(in.byte()) << 24) | in.byte();
        add(oetk::makeLargeInteger(c, v));
        break;
      }
      case 5: add(oetk::makeFloat(c, double(int8_t(arg)) / 3.0)); break;
      case 6: add(oetk::makeByteArray(c, std::vector<uint8_t>(arg % 40, arg))); break;
      // The factor 257 repeats the byte in both halves, so 65 becomes 0x4141. There is at least
      // one element.
      case 7: add(oetk::makeWords16(c, ry::knownClass(c, KnownString), std::vector<uint16_t>(1 + arg % 9, uint16_t(arg * 257)))); break;
      case 8: add(oetk::makeWords32(c, words, std::vector<uint32_t>(arg % 5, arg * 0x01010101u))); break;
      // Only remainder 9 arrives here. It stores into a slot of an earlier pointer object, which
      // is how sharing and cycles arise.
      default: {
        if (pointers.empty()) break;
        ObjectRef p = pointers[arg % pointers.size()];
        // References are four bytes wide, so this is the slot count. An empty Array has none and
        // is skipped before the modulo below.
        uint32_t n = ry::byteSizeOf(p) / 4;
        if (!n) break;
        uint8_t v = in.byte();
        // The byte picks the kind of value: 0 gives -700000, 15 gives 800000, 16 to 23 characters,
        // 24 to 27 true, 28 to 31 the class itself. From 32 on it picks an earlier object,
        // possibly p: 32 with ten objects takes number 2.
        ObjectRef value = v < 16 ? si(int32_t(v) * 100000 - 700000)
                          : v < 24 ? ry::makeCharacter(v * 1000u)
                          : v < 28 ? RY_TRUE
                          : v < 32 ? node
                          : objects.empty() ? RY_NIL : objects[v % objects.size()];
        oetk::setSlot(c, p, in.byte() % n, value);
        break;
      }
    }
  }
  // Only the first eight objects are direct roots; a later one is part of the graph only if some
  // link reaches it.
  std::vector<ObjectRef> top(objects.begin(), objects.begin() + std::min<size_t>(objects.size(), 8));
  ObjectRef root = oetk::makeArray(c, std::span<const ObjectRef>(top), OeSpaceFixed);
  // The snapshot follows the allocation of the root, which would otherwise show up as a change
  // made by the swap-out.
  SpaceSnapshot before = snapshotSpaces(c);
  Outcome o = w.toByteObjects(root, 4, 65520);
  if (o.code != 0) die("swap-out answered " + std::to_string(o.code));
  // The heap is compared before the swap-in, because that adds the rebuilt objects to the same
  // image.
  std::string diff = compareSpaces(c, before);
  if (!diff.empty()) die("swap-out changed the heap: " + diff);
  if (o.reportedSize != o.stream.size()) die("reported size differs from the stream");
  ObjectRef back = 0;
  int32_t code = w.swapIn(o.stream, &back);
  if (code != 0) die("swap-in answered " + std::to_string(code));
  std::string why;
  if (!sameGraph(c, root, back, &why)) die("graphs differ: " + why);
  return 0;
}
