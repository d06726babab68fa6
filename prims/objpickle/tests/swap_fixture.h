// swap_fixture.h: what the swapper tests share: a swapper object with its
// working storage, runs of the primitives to a file, to byte objects and
// for the size only, the image's side of swap-in (reading the header and
// tables of a stream and resolving their names), a graph comparison, and a
// snapshot of the spaces that hold test graphs.
//
// The swapper object and its storage live in fixed space; graphs are built
// in new space (or old space on request), so a snapshot of new, old and ROM
// space shows every change swap-out makes to a graph.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "objengine_testkit.h"
#include "vmprim.h"

extern "C" {
int32_t RYWP_byteObjectChecksum(VmContext*, int32_t, int32_t);
int32_t RYWP_objectSwapperVersion(VmContext*, int32_t, int32_t);
int32_t RYWP_swapOutToByteObjects(VmContext*, int32_t, int32_t);
int32_t RYWP_objectSwapIn(VmContext*, int32_t, int32_t);
int32_t RYWP_objectSwappedTotalSize(VmContext*, int32_t, int32_t);
int32_t RYWP_objectSwappedLastError(VmContext*, int32_t, int32_t);
int32_t RYWP_objectSwapOut(VmContext*, int32_t, int32_t);
}

namespace swaptest {

using Bytes = std::vector<uint8_t>;
inline ObjectRef si(int32_t v) { return ry::makeSmallInteger(v); }
std::string hex(const Bytes& b);
Bytes fromHex(const std::string& text);  // blanks ignored

// Slots of the swapper object (as the tests name them).
enum : uint32_t {
  kWellKnown = 1, kObjectList = 4, kPlaceholders = 5, kSkippedSlots = 6, kSkippedClasses = 7,
  kOffending = 10, kClassValues = 11, kWriteNames = 14, kChunkBuffer = 15, kChunkObjects = 15,
  kPages = 16, kDescriptors = 16, kClassTable = 17, kReferencedClasses = 17, kSizeResult = 18,
  kSymbols = 18, kSwapResult = 19, kExcluded = 20, kHeaderBytes = 20, kArena = 21, kReserved22 = 22,
  kClassesAsObjects = 25, kChunkSize = 26, kCollectors = 32, kAtoms = 36, kSwapperSlots = 40
};

struct Outcome {
  int32_t code = -1;        // the primitive's answer
  ObjectRef offending = 0;  // offendingObject afterwards
  Bytes stream;             // what was written (file or byte objects)
  uint32_t reportedSize = 0;  // swapResult / sizeResult
};

struct SwapInInputs;

class Swapper {
 public:
  explicit Swapper(VmContext* c, uint32_t chunkSize = 4096);
  VmContext* c;
  ObjectRef object = 0;  // fixed space
  ObjectRef metaclass = 0, atomClass = 0;

  void set(uint32_t slot, ObjectRef value);
  ObjectRef get(uint32_t slot) const;
  // Resets the swap-out parameters (defaults of a plain swap).
  void configureOut(uint32_t chunkSize = 4096);
  // Runs RYWP_objectSwapOut into a fresh file at `position`.
  Outcome toFile(ObjectRef root, int32_t position = 0, ObjectRef limit = RY_NIL);
  // Runs RYWP_swapOutToByteObjects into `count` byte objects of `size` bytes.
  Outcome toByteObjects(ObjectRef root, uint32_t count, uint32_t size, ObjectRef offsets = si(0),
                        ObjectRef limit = RY_NIL);
  Outcome sizeOnly(ObjectRef root);
  // Any swap primitive with these arguments; the answer code.
  int32_t run(int32_t (*fn)(VmContext*, int32_t, int32_t), std::initializer_list<ObjectRef> args);
  int32_t lastError();

  // Swap-in from a stream the library wrote: the image's part (tables to
  // objects, chunks to byte objects), then RYWP_objectSwapIn. Answers the
  // code; *root the root.
  int32_t swapIn(const Bytes& stream, ObjectRef* root, int32_t chunkSpace = OeSpaceNew,
                 const std::map<std::string, ObjectRef>& atoms = {});
  // Swap-in of hand-made inputs: header from offset 2, chunk data.
  void setInputs(uint16_t format, const std::vector<Bytes>& chunks, int32_t chunkSpace = OeSpaceNew);
  int32_t runSwapIn(ObjectRef* root);
};

// The tables of a stream, parsed as the image would.
struct ParsedStream {
  bool ok = false;
  std::vector<uint8_t> headerBytes;
  struct ClassEntry {
    uint16_t records, namedSlots;
    bool metaclass;
    std::string name, ivarNames;
    bool hasValue = false;
    uint32_t value = 0;
  };
  std::vector<ClassEntry> classes;
  std::vector<std::string> symbols, classReferences, atoms;
  struct Placeholder { uint16_t code, namedSlots, nameBits; std::string name; };
  std::vector<Placeholder> placeholders;
  struct Skipped { uint16_t code, namedSlots; std::string name; std::vector<uint16_t> slots; };
  std::vector<Skipped> skipped;
  struct Chunk { uint16_t records, checksum, length; Bytes data; };
  std::vector<Chunk> chunks;
  uint64_t totalSize = 0;
};
ParsedStream parseStream(const Bytes& stream);

// Equal structure, identity (shared objects and cycles map one to one),
// classes, hash and read-only bits, formats and bodies. Symbols, classes
// and objects outside both graphs (`same` objects) must be identical.
bool sameGraph(VmContext* c, ObjectRef a, ObjectRef b, std::string* why);

// New, old and ROM space as bytes.
struct SpaceSnapshot {
  std::vector<Bytes> spaces;
};
SpaceSnapshot snapshotSpaces(VmContext* c);
// Empty when equal, else where they first differ.
std::string compareSpaces(VmContext* c, const SpaceSnapshot& before);

void setHash(ObjectRef r, uint16_t upper);
// An Array of any length (the testkit's builder keeps its elements on the
// operand stack, which holds a few thousand).
ObjectRef bigArray(VmContext* c, const std::vector<ObjectRef>& elements, int32_t space = OeSpaceFixed);
uint16_t objpickleChecksum(const Bytes& data);

// A scratch directory unique to this process.
std::string scratchDirectory();

}  // namespace swaptest
