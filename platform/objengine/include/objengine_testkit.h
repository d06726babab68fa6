// objengine_testkit.h: what tests of primitives need on the objengine
// stand-in: an image for the test, builders of objects (in new space unless
// told otherwise, so that move mode exposes references held across an
// allocation), the primitive harness that checks the calling convention, and
// a heap snapshot and compare.
//
// The harness: invokePrimitive pushes the receiver and the arguments, calls
// the primitive with (context, argument count, receiver index = count), and
// checks that stackPointer came back unchanged, that a failure left the
// stack byte for byte as it was and a success changed only the receiver's
// slot, that the store check passes and that every reference in the heap
// lands on an object. Each broken rule is a GoogleTest failure (and is in
// PrimResult::problems).
#pragma once
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "objengine.h"
#include "objengine_control.h"

namespace oetk {

// An image started for a test (RyInitializeImage, target interface; no image
// file). The destructor shuts it down. Test modes already set (environment
// or Oe* calls) apply.
struct TestImage {
  ImageRecord* image = nullptr;
  VmContext* context = nullptr;
  TestImage();
  ~TestImage();
  TestImage(const TestImage&) = delete;
  TestImage& operator=(const TestImage&) = delete;
  VmContext* operator->() const { return context; }
};

// A reference that test code keeps across allocations: moves keep it
// current. Use it for receivers and arguments built before a call in move
// mode: `oetk::Root s(c, makeString(c, "a")); invokePrimitive(c, fn, s, {...});`
struct Root {
  VmContext* context;
  ObjectRef ref;
  Root(VmContext* c, ObjectRef r) : context(c), ref(r) { OeAddRoot(c, &ref); }
  ~Root() { OeRemoveRoot(context, &ref); }
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;
  operator ObjectRef() const { return ref; }
};

// ---- builders -------------------------------------------------------------

ObjectRef makeString(VmContext* c, std::string_view text, int32_t space = OeSpaceNew);
ObjectRef makeSymbol(VmContext* c, std::string_view text);  // interned, old space
ObjectRef makeByteArray(VmContext* c, std::span<const uint8_t> bytes, int32_t space = OeSpaceNew);
// A byte body of class cls (Indexable | FormatBytes).
ObjectRef makeBytes(VmContext* c, ObjectRef cls, std::span<const uint8_t> bytes,
                    int32_t space = OeSpaceNew);
ObjectRef makeWords16(VmContext* c, ObjectRef cls, std::span<const uint16_t> units,
                      int32_t space = OeSpaceNew);
ObjectRef makeWords32(VmContext* c, ObjectRef cls, std::span<const uint32_t> units,
                      int32_t space = OeSpaceNew);
// An Array of the given elements (stores reported).
ObjectRef makeArray(VmContext* c, std::initializer_list<ObjectRef> elements,
                    int32_t space = OeSpaceNew);
ObjectRef makeArray(VmContext* c, std::span<const ObjectRef> elements, int32_t space = OeSpaceNew);
// A large integer of value v in minimal two's complement words (always an
// object, even when v would fit a SmallInteger).
ObjectRef makeLargeInteger(VmContext* c, int64_t v, int32_t space = OeSpaceNew);
// A large integer with exactly these body words (least significant first),
// redundant or not: for "two elements are refused" cases.
ObjectRef makeLargeIntegerWords(VmContext* c, std::span<const uint32_t> words,
                                int32_t space = OeSpaceNew);
// v as a SmallInteger when it fits, else a large integer.
ObjectRef makeInteger(VmContext* c, int64_t v, int32_t space = OeSpaceNew);
ObjectRef makeFloat(VmContext* c, double v, int32_t space = OeSpaceNew);
// A class (and metaclass) in old space; ivars separated by blanks.
ObjectRef makeClass(VmContext* c, std::string_view name, ObjectRef superclass = RY_NIL,
                    std::string_view ivars = "", uint32_t instanceSpec = FormatPointers);
// An instance of cls with `indexed` indexed elements; named slots nil.
ObjectRef makeInstance(VmContext* c, ObjectRef cls, uint32_t indexed = 0,
                       int32_t space = OeSpaceNew);
// A copy of obj in another space (same class, flags of the new space, same
// hash, same body; references in it are copied as they are).
ObjectRef copyToSpace(VmContext* c, ObjectRef obj, int32_t space);
ObjectRef knownClass(VmContext* c, uint32_t slot);
// Stores value in slot k of target and reports it.
void setSlot(VmContext* c, ObjectRef target, uint32_t k, ObjectRef value);

// Reading back.
std::string stringOf(ObjectRef r);                    // byte body as text
std::vector<uint32_t> wordsOf(ObjectRef r);           // 32-bit body words
bool integerValue(VmContext* c, ObjectRef r, int64_t* out);  // SmallInteger or large integer
std::string describe(VmContext* c, ObjectRef r);      // OeDescribe

// ---- the harness ----------------------------------------------------------

struct PrimResult {
  bool ok = false;          // the primitive answered 1
  ObjectRef answer = 0;     // the receiver's slot after the call
  int32_t code = 0;         // primitiveError after a failure
  int32_t culprit = 0;      // primitiveErrorArgument after a failure
  std::vector<std::string> problems;  // broken convention rules
  // The arguments as the stack held them after the call (their present
  // addresses when new space moved during the call).
  std::vector<ObjectRef> argumentsAfter;
};

struct InvokeOptions {
  int32_t argumentCount = -1;  // -1: the number of arguments given
  bool checkStores = true;     // run the store check after the call
  bool checkHeap = true;       // walk the heap after the call
  bool reportProblems = true;  // each problem is a GoogleTest failure
};

PrimResult invokePrimitive(VmContext* c, PrimitiveFunction fn, ObjectRef receiver,
                           std::initializer_list<ObjectRef> arguments = {});
PrimResult invokePrimitive(VmContext* c, PrimitiveFunction fn, ObjectRef receiver,
                           std::span<const ObjectRef> arguments, const InvokeOptions& options);

// ---- heap checks ----------------------------------------------------------

// Every object from base to alloc in every segment, free chunks skipped:
// its class and pointer slots are immediates or land on an object start,
// and its flags match its segment. Empty when sound, else the findings.
std::vector<std::string> verifyHeap(VmContext* c);

// A copy of every segment's used bytes, its bounds and the remembered set.
struct HeapSnapshot {
  struct Segment {
    uint32_t flags = 0;
    HeapAddr base = 0, limit = 0, alloc = 0, scan = 0, freeChunks = 0, rememberedFill = 0;
    std::vector<uint8_t> bytes;       // [base, alloc)
    std::vector<uint8_t> remembered;  // [rememberedFill, rememberedTop)
  };
  std::vector<Segment> segments;
  uint32_t heapFlags = 0;
};
HeapSnapshot snapshotHeap(VmContext* c);
// Empty when the heap equals the snapshot, else the first differences
// (segment, object and offset of each).
std::vector<std::string> compareHeap(VmContext* c, const HeapSnapshot& before);

}  // namespace oetk
