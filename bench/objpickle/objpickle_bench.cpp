// objpickle_bench: swap-out and swap-in throughput on a graph of 40000
// objects, each printed as a ratio to memcpy of the same number of bytes
// measured in the same run (the floor: swap-in converts in place, swap-out
// visits every object three times). The primitives are called directly, as
// the VM calls them, without the testkit's checks.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "swap_fixture.h"

using namespace swaptest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kObjects = 40000;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Calls a primitive with the receiver and arguments pushed; answers the code.
int32_t call(VmContext* c, int32_t (*fn)(VmContext*, int32_t, int32_t), ObjectRef receiver,
             std::initializer_list<ObjectRef> args) {
  ry::pushRef(c, receiver);
  for (ObjectRef a : args) ry::pushRef(c, a);
  int32_t n = int32_t(args.size());
  fn(c, n, n);
  ObjectRef answer = c->stackPointer[n];
  c->stackPointer += n + 1;
  return ry::smallIntegerValue(answer);
}

// Records and small pointer objects in the proportions of a typical
// application graph: a third strings, a third three-slot nodes, a third
// small arrays, linked breadth-first into one tree, and each array's last
// slot shared with an earlier object.
ObjectRef buildGraph(VmContext* c) {
  ObjectRef node = OeClassNamed(c, "BenchNode");
  if (node == RY_NIL) node = oetk::makeClass(c, "BenchNode", OeClassNamed(c, "Object"), "left right value");
  std::vector<ObjectRef> all;
  all.reserve(kObjects);
  for (int i = 0; i < kObjects; ++i) {
    ObjectRef r;
    switch (i % 3) {
      case 1: r = oetk::makeString(c, std::string(size_t(8 + i % 24), char('a' + i % 26)), OeSpaceOld); break;
      case 2: r = oetk::makeInstance(c, node, 0, OeSpaceOld); break;
      default: r = OeAllocateRaw(c, ry::knownClass(c, KnownArray), Indexable, 20, OeSpaceOld); break;
    }
    all.push_back(r);
  }
  size_t parent = 0, slot = 0;
  for (size_t i = 1; i < all.size(); ++i) {
    while (!ry::isPointerObject(all[parent]) || slot >= 3) {
      ++parent;
      slot = 0;
    }
    ry::slots(all[parent])[slot++] = all[i];
  }
  for (size_t i = 0; i < all.size(); i += 3) ry::slots(all[i])[4] = all[i / 2];
  return all[0];
}

// The fastest of `rounds` copies (the minimum is the least disturbed by
// other work on the machine; the swaps are timed the same way).
double memcpySeconds(size_t bytes, int rounds) {
  std::vector<uint8_t> a(bytes, 1), b(bytes);
  double best = 1e9;
  for (int r = 0; r < rounds; ++r) {
    a[size_t(r) % bytes] = uint8_t(r);
    auto t0 = Clock::now();
    memcpy(b.data(), a.data(), bytes);
    asm volatile("" : : "r"(b.data()) : "memory");
    best = std::min(best, seconds(t0, Clock::now()));
  }
  return best;
}

}  // namespace

int main() {
  const int rounds = 20;
  Bytes stream;
  double outSeconds = 0;
  {
    oetk::TestImage t;
    VmContext* c = t.context;
    Swapper w(c, 65520);
    ObjectRef root = buildGraph(c);
    std::vector<ObjectRef> targets;
    for (int k = 0; k < 48; ++k)
      targets.push_back(OeAllocateRaw(c, ry::knownClass(c, KnownByteObject), FormatBytes | Indexable, 65520, OeSpaceFixed));
    ObjectRef array = bigArray(c, targets);
    if (call(c, RYWP_swapOutToByteObjects, w.object, {root, array, si(0), RY_NIL}) != 0) {
      fprintf(stderr, "swap-out failed\n");
      return 1;
    }
    outSeconds = 1e9;
    for (int r = 0; r < rounds; ++r) {
      auto t0 = Clock::now();
      call(c, RYWP_swapOutToByteObjects, w.object, {root, array, si(0), RY_NIL});
      outSeconds = std::min(outSeconds, seconds(t0, Clock::now()));
    }
    Outcome o = w.toByteObjects(root, 48, 65520);
    stream = o.stream;
  }
  ParsedStream p = parseStream(stream);
  std::vector<Bytes> chunks;
  size_t chunkBytes = 0;
  for (auto& ch : p.chunks) {
    chunks.push_back(ch.data);
    chunkBytes += ch.data.size();
  }
  double inSeconds = 1e9;
  for (int r = 0; r < rounds; ++r) {
    oetk::TestImage t;
    VmContext* c = t.context;
    buildGraph(c);  // the classes the stream names
    Swapper w(c);
    w.setInputs(8096, chunks, OeSpaceOld);
    w.set(kHeaderBytes, oetk::makeByteArray(c, p.headerBytes, OeSpaceFixed));
    std::vector<ObjectRef> descriptors;
    for (auto& e : p.classes)
      descriptors.push_back(oetk::makeArray(c, {OeClassNamed(c, e.name.c_str()), RY_NIL, RY_NIL, RY_NIL, RY_NIL}, OeSpaceFixed));
    w.set(kDescriptors, bigArray(c, descriptors));
    auto t0 = Clock::now();
    int32_t code = call(c, RYWP_objectSwapIn, w.object, {});
    inSeconds = std::min(inSeconds, seconds(t0, Clock::now()));
    if (code != 0) {
      fprintf(stderr, "swap-in failed with %d\n", code);
      return 1;
    }
  }
  double floorOut = memcpySeconds(stream.size(), 200);
  double floorIn = memcpySeconds(chunkBytes, 200);
  printf("graph: %d objects, stream %zu bytes, %zu chunks\n", kObjects, stream.size(), p.chunks.size());
  printf("swap-out: %.3f ms (%.0f MB/s, %.1f M objects/s)  memcpy %.3f ms  ratio %.1f x memcpy\n", outSeconds * 1e3,
         stream.size() / outSeconds / 1e6, kObjects / outSeconds / 1e6, floorOut * 1e3, outSeconds / floorOut);
  printf("swap-in:  %.3f ms (%.0f MB/s, %.1f M objects/s)  memcpy %.3f ms  ratio %.1f x memcpy\n", inSeconds * 1e3,
         chunkBytes / inSeconds / 1e6, kObjects / inSeconds / 1e6, floorIn * 1e3, inSeconds / floorIn);
  return 0;
}
