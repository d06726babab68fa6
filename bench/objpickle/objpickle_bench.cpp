// objpickle_bench: swap-out and swap-in of a graph of 40000 objects, each
// printed as the speed of an in-cache memcpy of the same stream bytes
// measured in the same run (swap time over memcpy time inverted, so 0.1x
// means a tenth of memcpy's speed), beside ns per object. memcpy is the
// floor because it is the least any swapper must do: swap-out produces the
// stream's bytes and swap-in turns the chunks' bytes into objects where
// they lie, and neither can move those bytes faster than a copy whose
// source and target are already in cache. A bare walk of the same graph
// (every object and slot visited once, a side bitmap for "seen", nothing
// written into the heap) is printed too, to show how far each swap is from
// merely visiting the graph.
//
// Rounds alternate: each builds a fresh image and graph, times swap-out,
// the walk, memcpy of the stream and of its chunk bytes, then swap-in of
// that stream, its chunks read into byte objects just before the call as
// the image reads them. The best of each over all rounds is reported (the
// minimum is the run least disturbed by other work on the machine). Rounds
// go on for about six seconds (at least 40): on the virtual machines
// this runs on, other work sharing the core slows instruction-bound code
// (the swaps and the walk, not memcpy) by up to 1.7x for seconds at a
// time, and a run spread over a few seconds gives the code and its floor
// each a chance to meet a quiet moment. The
// primitives are called directly, as the VM calls them, without the
// testkit's checks.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "swap_fixture.h"

using namespace swaptest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kObjects = 40000;
constexpr int kRounds = 40;        // at least
constexpr double kRunSeconds = 6;  // rounds go on until this much time has passed
constexpr int kMaxRounds = 1000;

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
// slot shared with an earlier object. *all receives every object.
ObjectRef buildGraph(VmContext* c, std::vector<ObjectRef>* all) {
  ObjectRef node = OeClassNamed(c, "BenchNode");
  if (node == RY_NIL) node = oetk::makeClass(c, "BenchNode", OeClassNamed(c, "Object"), "left right value");
  all->clear();
  all->reserve(kObjects);
  for (int i = 0; i < kObjects; ++i) {
    ObjectRef r;
    switch (i % 3) {
      case 1: r = oetk::makeString(c, std::string(size_t(8 + i % 24), char('a' + i % 26)), OeSpaceOld); break;
      case 2: r = oetk::makeInstance(c, node, 0, OeSpaceOld); break;
      default: r = OeAllocateRaw(c, ry::knownClass(c, KnownArray), Indexable, 20, OeSpaceOld); break;
    }
    all->push_back(r);
  }
  std::vector<ObjectRef>& a = *all;
  size_t parent = 0, slot = 0;
  for (size_t i = 1; i < a.size(); ++i) {
    while (!ry::isPointerObject(a[parent]) || slot >= 3) {
      ++parent;
      slot = 0;
    }
    ry::slots(a[parent])[slot++] = a[i];
  }
  for (size_t i = 0; i < a.size(); i += 3) ry::slots(a[i])[4] = a[i / 2];
  return a[0];
}

// The bare walk: depth-first from the root, every object and every slot
// once; "seen" is a bitmap over the graph's address range. Answers the
// number of objects met, so that the work cannot be dropped.
struct Walker {
  ObjectRef low = 0;
  std::vector<uint64_t> seen;
  std::vector<ObjectRef> stack;

  Walker(const std::vector<ObjectRef>& all) {
    auto [lo, hi] = std::minmax_element(all.begin(), all.end());
    low = *lo;
    seen.resize((*hi - low) / 4 / 64 + 1);
    stack.reserve(all.size());
  }
  bool firstVisit(ObjectRef r) {
    uint32_t bit = (r - low) / 4;
    uint64_t mask = uint64_t(1) << (bit % 64);
    if (seen[bit / 64] & mask) return false;
    seen[bit / 64] |= mask;
    return true;
  }
  uint32_t walk(ObjectRef root) {
    std::fill(seen.begin(), seen.end(), 0);
    uint32_t count = 0;
    stack.clear();
    if (firstVisit(root)) stack.push_back(root);
    while (!stack.empty()) {
      ObjectRef r = stack.back();
      stack.pop_back();
      ++count;
      if (!ry::isPointerObject(r)) continue;
      const ObjectRef* s = ry::slots(r);
      for (uint32_t i = ry::byteSizeOf(r) / 4; i > 0; --i)
        if (ry::isObject(s[i - 1]) && firstVisit(s[i - 1])) stack.push_back(s[i - 1]);
    }
    return count;
  }
};

// One in-cache copy of the buffers' bytes.
double memcpySeconds(std::vector<uint8_t>& a, std::vector<uint8_t>& b, size_t bytes) {
  double best = 1e9;
  for (int r = 0; r < 5; ++r) {
    a[size_t(r) % bytes] = uint8_t(r);
    auto t0 = Clock::now();
    memcpy(b.data(), a.data(), bytes);
    asm volatile("" : : "r"(b.data()) : "memory");
    best = std::min(best, seconds(t0, Clock::now()));
  }
  return best;
}

// The output of swap-out: 48 byte objects of 65520 bytes.
ObjectRef outputTargets(VmContext* c) {
  std::vector<ObjectRef> targets;
  for (int k = 0; k < 48; ++k)
    targets.push_back(OeAllocateRaw(c, ry::knownClass(c, KnownByteObject), FormatBytes | Indexable, 65520, OeSpaceFixed));
  return bigArray(c, targets);
}

// The image's side of swap-in: the stream's chunks read into byte objects
// in old space, its classes resolved into descriptors. Answers the chunks'
// data.
std::vector<Bytes> prepareSwapIn(VmContext* c, Swapper& in, const ParsedStream& p) {
  std::vector<Bytes> chunks;
  for (auto& ch : p.chunks) chunks.push_back(ch.data);
  in.setInputs(8096, chunks, OeSpaceOld);
  in.set(kHeaderBytes, oetk::makeByteArray(c, p.headerBytes, OeSpaceFixed));
  std::vector<ObjectRef> descriptors;
  for (auto& e : p.classes)
    descriptors.push_back(oetk::makeArray(c, {OeClassNamed(c, e.name.c_str()), RY_NIL, RY_NIL, RY_NIL, RY_NIL}, OeSpaceFixed));
  in.set(kDescriptors, bigArray(c, descriptors));
  return chunks;
}

struct Best {
  double out = 1e9, in = 1e9, walk = 1e9, floorOut = 1e9, floorIn = 1e9;
  size_t streamBytes = 0, chunkBytes = 0, chunks = 0;
  uint32_t walked = 0;
};

// One round; false when a swap fails.
bool runRound(Best* best) {
  oetk::TestImage t;
  VmContext* c = t.context;
  std::vector<ObjectRef> all;
  ObjectRef root = buildGraph(c, &all);
  Swapper w(c, 65520);
  ObjectRef array = outputTargets(c);
  for (int r = 0; r < 3; ++r) {
    auto t0 = Clock::now();
    int32_t code = call(c, RYWP_swapOutToByteObjects, w.object, {root, array, si(0), RY_NIL});
    best->out = std::min(best->out, seconds(t0, Clock::now()));
    if (code != 0) {
      fprintf(stderr, "swap-out failed with %d\n", code);
      return false;
    }
  }
  Walker walker(all);
  for (int r = 0; r < 3; ++r) {
    auto t0 = Clock::now();
    best->walked = walker.walk(root);
    best->walk = std::min(best->walk, seconds(t0, Clock::now()));
  }
  Outcome o = w.toByteObjects(root, 48, 65520);
  ParsedStream p = parseStream(o.stream);
  size_t chunkBytes = 0;
  for (auto& ch : p.chunks) chunkBytes += ch.data.size();
  best->streamBytes = o.stream.size();
  best->chunkBytes = chunkBytes;
  best->chunks = p.chunks.size();
  std::vector<uint8_t> a(o.stream.size(), 1), b(o.stream.size());
  best->floorOut = std::min(best->floorOut, memcpySeconds(a, b, o.stream.size()));
  best->floorIn = std::min(best->floorIn, memcpySeconds(a, b, chunkBytes));

  // Swap-in's inputs are made just before the call, as the image reads them.
  Swapper in(c);
  prepareSwapIn(c, in, p);
  auto t0 = Clock::now();
  int32_t code = call(c, RYWP_objectSwapIn, in.object, {});
  best->in = std::min(best->in, seconds(t0, Clock::now()));
  if (code != 0) {
    fprintf(stderr, "swap-in failed with %d\n", code);
    return false;
  }
  return true;
}

// For perf (arguments "out" or "in" and a count): repeats one swap in one
// image and prints the best time. Swap-in gets its chunk bytes and sizes
// put back before each repeat.
int profile(bool out, int times) {
  oetk::TestImage t;
  VmContext* c = t.context;
  std::vector<ObjectRef> all;
  ObjectRef root = buildGraph(c, &all);
  Swapper w(c, 65520);
  Outcome o = w.toByteObjects(root, 48, 65520);
  ObjectRef array = outputTargets(c);
  Swapper in(c);
  std::vector<Bytes> chunks = prepareSwapIn(c, in, parseStream(o.stream));
  ObjectRef chunkArray = in.get(kChunkObjects);
  double best = 1e9;
  for (int r = 0; r < times; ++r) {
    int32_t code;
    if (out) {
      auto t0 = Clock::now();
      code = call(c, RYWP_swapOutToByteObjects, w.object, {root, array, si(0), RY_NIL});
      best = std::min(best, seconds(t0, Clock::now()));
    } else {
      for (size_t k = 0; k < chunks.size(); ++k) {
        ObjectRef ch = ry::slotAt(chunkArray, uint32_t(k));
        ry::header(ch)->byteSize = uint32_t(chunks[k].size());
        memcpy(ry::body(ch), chunks[k].data(), chunks[k].size());
      }
      auto t0 = Clock::now();
      code = call(c, RYWP_objectSwapIn, in.object, {});
      best = std::min(best, seconds(t0, Clock::now()));
    }
    if (code != 0) {
      fprintf(stderr, "swap failed with %d\n", code);
      return 1;
    }
  }
  printf("best swap-%s of %d: %.1f ns/object\n", out ? "out" : "in", times, best * 1e9 / kObjects);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3) return profile(strcmp(argv[1], "out") == 0, atoi(argv[2]));
  Best best;
  auto start = Clock::now();
  int rounds = 0;
  while (rounds < kMaxRounds && (rounds < kRounds || seconds(start, Clock::now()) < kRunSeconds)) {
    if (!runRound(&best)) return 1;
    ++rounds;
  }
  auto ns = [](double s) { return s * 1e9 / kObjects; };
  printf("graph: %d objects (%u walked), stream %zu bytes, %zu chunks, %zu chunk bytes; best of %d rounds\n",
         kObjects, best.walked, best.streamBytes, best.chunks, best.chunkBytes, rounds);
  printf("swap-out: %.3f ms  %5.1f ns/object  memcpy %.3f ms  %.3fx memcpy\n", best.out * 1e3, ns(best.out),
         best.floorOut * 1e3, best.floorOut / best.out);
  printf("swap-in:  %.3f ms  %5.1f ns/object  memcpy %.3f ms  %.3fx memcpy\n", best.in * 1e3, ns(best.in),
         best.floorIn * 1e3, best.floorIn / best.in);
  printf("walk:     %.3f ms  %5.1f ns/object  (swap-out %.1fx, swap-in %.1fx the walk)\n", best.walk * 1e3,
         ns(best.walk), best.out / best.walk, best.in / best.walk);
  return 0;
}
