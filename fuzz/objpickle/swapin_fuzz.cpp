// Fuzzer of swap-in: the input picks a format, the swapper's tables and up
// to four chunks of arbitrary bytes. Whatever the bytes, the primitive must
// answer a code without touching memory it does not own; a failure must
// leave every chunk as it was, and a success must leave a heap in which
// every reference lands on an object.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lowmem.h"
#include "swap_fixture.h"

using namespace swaptest;

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  // An exhausted input reads as 0, so a short input still yields every choice: an empty one gives
  // format 8096, no options and empty tables.
  uint8_t byte() { return n ? (--n, *p++) : 0; }
};

// Aborting is what makes libFuzzer keep the input as a crash; a plain return would count the run
// as passed.
[[noreturn]] void die(const char* what) {
  fprintf(stderr, "swap-in fuzzer: %s\n", what);
  abort();
}

// New and old space outside the chunk objects must be untouched: the reader
// writes only into the chunks (and the caller's fixed-space Arrays).
struct Range {
  // Half-open: `from` belongs to the chunk, `to` is the first address after it.
  HeapAddr from, to;
};
// Compares live memory byte by byte with the snapshot, whose entries 0 and 1 must be new and old
// space in that order. Only addresses the snapshot covers are compared.
void checkOutsideChunks(VmContext* c, const SpaceSnapshot& before, const std::vector<Range>& chunks) {
  int32_t spaces[] = {OeSpaceNew, OeSpaceOld};
  for (int k = 0; k < 2; ++k) {
    MemorySegment* seg = OeSegmentOf(c, spaces[k]);
    const uint8_t* base = static_cast<const uint8_t*>(lowPointer(seg->base));
    const Bytes& old = before.spaces[size_t(k)];
    for (size_t i = 0; i < old.size(); ++i) {
      HeapAddr at = seg->base + HeapAddr(i);
      bool inChunk = false;
      for (const Range& r : chunks) inChunk |= at >= r.from && at < r.to;
      if (!inChunk && base[i] != old[i]) die("swap-in wrote outside its chunks");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  static const uint16_t formats[] = {8096, 20, 286, 20557, 22350};
  uint8_t pick = in.byte();
  // Remainders 0 to 4 take a listed format; 5 (pick 5 or 11, say) builds one from two further
  // bytes, so unlisted formats are tried too.
  uint16_t format = pick % 6 < 5 ? formats[pick % 6] : uint16_t(in.byte() << 8 | in.byte());
  uint8_t options = in.byte();
  uint32_t descriptorCount = in.byte() % 8, symbolCount = in.byte() % 8;
  uint32_t classCount = in.byte() % 8, atomCount = in.byte() % 8;
  std::vector<Bytes> chunks;
  while (in.n > 0 && chunks.size() < 4) {
    // The modulo keeps lengths within 0..4096, so 4097 becomes 0 and an empty chunk is a valid
    // case. The next line cuts the length to the bytes left.
    uint32_t length = (uint32_t(in.byte()) | uint32_t(in.byte()) << 8) % 4097;
    if (length > in.n) length = uint32_t(in.n);
    chunks.emplace_back(in.p, in.p + length);
    in.p += length;
    in.n -= length;
  }
  // The swapper gets at least one chunk, if only an empty one.
  if (chunks.empty()) chunks.emplace_back();

  oetk::TestImage t;
  VmContext* c = t.context;
  Swapper w(c);
  w.setInputs(format, chunks, (options & 16) ? OeSpaceOld : OeSpaceNew);
  ObjectRef object = OeClassNamed(c, "Object");
  ObjectRef point = oetk::makeClass(c, "FzPoint", object, "x y");
  ObjectRef classes[] = {point, object, ry::knownClass(c, KnownArray), ry::knownClass(c, KnownString)};
  // Tables go to fixed space, which checkOutsideChunks does not compare, so the primitive may
  // update them.
  auto fixed = [&](const std::vector<ObjectRef>& e) { return bigArray(c, e, OeSpaceFixed); };
  std::vector<ObjectRef> descriptors, symbols, refs, atoms, collectors;
  for (uint32_t i = 0; i < descriptorCount; ++i) {
    // With option 8, descriptors 1, 3, 5 and 7 hold 1, 0, 2 and 1 here; the even ones stay nil.
    ObjectRef counter = (options & 8) && i % 2 ? si(int32_t(i % 3)) : RY_NIL;
    descriptors.push_back(fixed({classes[i % 4], RY_NIL, counter, RY_NIL, fixed(std::vector<ObjectRef>(6, RY_NIL))}));
    // One entry per descriptor keeps both tables the same length; entries 0, 3 and 6 are nil.
    collectors.push_back(i % 3 ? fixed(std::vector<ObjectRef>(5, RY_NIL)) : RY_NIL);
  }
  for (uint32_t i = 0; i < symbolCount; ++i) symbols.push_back(oetk::makeSymbol(c, "fz" + std::to_string(i)));
  for (uint32_t i = 0; i < classCount; ++i) refs.push_back(classes[i % 4]);
  for (uint32_t i = 0; i < atomCount; ++i) atoms.push_back(oetk::makeInstance(c, OeClassNamed(c, "Atom"), 0, OeSpaceOld));
  w.set(kDescriptors, fixed(descriptors));
  w.set(kSymbols, fixed(symbols));
  w.set(kReferencedClasses, fixed(refs));
  w.set(kAtoms, fixed(atoms));
  if (options & 1) w.set(kObjectList, fixed({oetk::makeString(c, "listed", OeSpaceOld), si(3)}));
  if (options & 2) w.set(kCollectors, fixed(collectors));
  if (options & 4) w.set(kArena, oetk::makeByteArray(c, std::vector<uint8_t>(256), OeSpaceFixed));

  std::vector<Range> ranges;
  for (size_t k = 0; k < chunks.size(); ++k) {
    ObjectRef chunk = ry::slotAt(w.get(kChunkObjects), uint32_t(k));
    // The range spans the chunk's whole footprint, not just its body bytes.
    ranges.push_back({chunk, chunk + ry::footprint(ry::byteSizeOf(chunk))});
  }
  // Taken after the last set-up allocation, or the set-up's own writes would count as stray ones.
  SpaceSnapshot before = snapshotSpaces(c);
  oetk::InvokeOptions quiet;
  quiet.reportProblems = false;
  std::vector<ObjectRef> none;
  oetk::PrimResult r = oetk::invokePrimitive(c, RYWP_objectSwapIn, w.object, none, quiet);
  if (!r.ok || !ry::isSmallInteger(r.answer)) die("the primitive did not answer a code");
  if (!r.problems.empty()) die(r.problems[0].c_str());
  // Only a nonzero code demands unchanged chunks; success may rewrite them in place.
  if (ry::smallIntegerValue(r.answer) != 0) {
    for (size_t k = 0; k < chunks.size(); ++k) {
      ObjectRef chunk = ry::slotAt(w.get(kChunkObjects), uint32_t(k));
      // Sizes are compared first so that memcmp stays within both buffers.
      if (ry::byteSizeOf(chunk) != chunks[k].size() ||
          (chunks[k].size() && memcmp(ry::body(chunk), chunks[k].data(), chunks[k].size()) != 0))
        die("a failed swap-in changed a chunk");
    }
  }
  // This and the heap check run after success and failure alike.
  checkOutsideChunks(c, before, ranges);
  std::vector<std::string> findings = oetk::verifyHeap(c);
  if (!findings.empty()) die(findings[0].c_str());
  return 0;
}
