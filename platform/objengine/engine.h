// engine.h: the stand-in's private state of one image and the functions its
// files share. Not part of any interface.
//
// One Engine per ImageRecord; the image record, its context, host area,
// segment directory and segments are lowAlloc'ed records (the image sees
// them), the Engine itself is an ordinary C++ object reached through the
// records' `engine` fields.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "objengine.h"
#include "objengine_control.h"
#include "layout.h"

namespace oe {

constexpr int kSpaceCount = 4;  // new, old, fixed, ROM (+ the remembered-set segment)

struct Method {
  PrimitiveFunction fn = nullptr;
  void* data = nullptr;
};

struct Post {
  ObjectRef receiver;
  ObjectRef selector;
  std::vector<ObjectRef> arguments;
};

// One directive of the image script.
struct Directive {
  int line = 0;
  std::string op;
  std::vector<std::string> words;  // arguments as written (strings keep their quotes)
  std::string rest;                // the text after the directive word (print)
};

// Four body words, stored as one 16-byte value.
typedef uint32_t FillWords __attribute__((vector_size(16)));

// The shape of the class that RyAllocateObject's fast path allocated
// last: the class's instance-format and named-slot words and the indexed
// size it was asked for, and what instanceShape makes of them.
struct ShapeMemo {
  uint64_t words;
  uint32_t indexedSize;
  uint32_t byteSize;
  uint32_t footprint;
  uint32_t headerFlags;  // the flags word of the header, less the hash
  FillWords fill;        // the body word four times: nil for slots, else 0
};
void clearShapeMemo(ShapeMemo* s);

struct Engine {
  ImageRecord* image = nullptr;
  VmContext* context = nullptr;
  SegmentDirectory* directory = nullptr;
  MemorySegment* segments[kSpaceCount + 1] = {};  // new, old, fixed, ROM, RS
  ShapeMemo shape;  // set by createHeap

  // Mappings (base, size) owned by the engine.
  char* ring = nullptr;  // reserved range in which new space moves
  size_t ringSize = 0;
  size_t windowStart = 0;  // offset in the ring of the present window
  size_t windowSize = 0;
  char* spaceBase[kSpaceCount + 1] = {};
  size_t spaceSize[kSpaceCount + 1] = {};

  // Allocations made (any space); the low 15 bits of the count after an
  // allocation are that object's hash.
  uint64_t allocations = 0;
  uint32_t moves = 0;
  uint32_t moveTick = 0;  // counts allocation events for OBJENGINE_MOVE=N

  ObjectRef stackObject = 0;
  ObjectRef* stackEnd = nullptr;  // one past the last stack slot

  std::unordered_map<std::string, ObjectRef> symbols;
  std::unordered_map<std::string, ObjectRef> classes;
  std::map<std::pair<ObjectRef, ObjectRef>, Method> methods;  // (class, selector)
  std::vector<void*> methodData;  // data of the methods running, innermost last

  std::mutex postLock;
  std::vector<Post> posts;
  PostNotifyFunction notify = nullptr;

  // Script state.
  std::vector<Directive> script;
  std::string source;  // the script text as loaded (saved again by the save entry)
  bool loaded = false;
  bool targetUp = false;
  // References the stand-in itself holds (relocated by moves).
  ObjectRef lastAnswer = RY_NIL;
  ObjectRef nextReceiver = RY_NIL;
  ObjectRef callinBlock = RY_NIL;
  ObjectRef callinReceiver = RY_NIL;
  std::vector<ObjectRef*> roots;  // OeAddRoot
  bool lastFailed = false;
  int32_t replyFailCode = 0;  // 0: reply sum
};

inline Engine* engineOf(VmContext* c) { return static_cast<Engine*>(c->engine); }
inline Engine* engineOf(ImageRecord* i) { return static_cast<Engine*>(i->engine); }

// ---- heap.cpp ---------------------------------------------------------------
// Builds the spaces of a new engine; false when the low mappings fail.
bool createHeap(Engine* e);
void destroyHeap(Engine* e);
// Raw allocation in a space: header written, body nil (pointers) or zero.
// Null when out of room. Does not move anything.
ObjectRef allocateRaw(Engine* e, int32_t space, ObjectRef cls, uint32_t flags, uint32_t byteSize);
int32_t spaceOf(Engine* e, ObjectRef r);
bool inNewSpace(Engine* e, ObjectRef r);
// Calls fn on every object of one segment (free chunks skipped).
template <class F>
void walkSegment(MemorySegment* s, F&& fn) {
  HeapAddr p = s->base;
  HeapAddr free = s->freeChunks;
  while (p < s->alloc) {
    ObjectHeader* h = oe::header(p);
    HeapAddr next = p + oe::footprint(h->byteSize);
    if (p == free) {
      free = *reinterpret_cast<uint32_t*>(uintptr_t(p) + 12);
    } else {
      fn(ObjectRef(p));
    }
    if (next <= p) break;
    p = next;
  }
}

// ---- bootstrap.cpp ----------------------------------------------------------
bool bootstrap(Engine* e);
ObjectRef intern(Engine* e, const char* text, size_t length);
ObjectRef classNamed(Engine* e, const std::string& name);
ObjectRef defineClass(Engine* e, const std::string& name, ObjectRef superclass, uint32_t format,
                      const std::vector<std::string>& ivars);
ObjectRef known(Engine* e, uint32_t slot);

// ---- move.cpp ---------------------------------------------------------------
// Called before every allocation, integer make and send; moves new space
// when the mode says so. `need`: bytes the caller is about to allocate.
void allocationEvent(Engine* e, uint32_t need);
// Moves new space into a fresh window with room for `need` more bytes.
void moveNewSpace(Engine* e, uint32_t need);
int32_t checkStores(Engine* e, char* message, int32_t size);
ObjectRef forward(ObjectRef r);
void forgetWindows(Engine* e);

// ---- testmodes.cpp ----------------------------------------------------------
struct Modes {
  int32_t moveEvery = 0;
  int32_t storeCheck = 0;
  int32_t failAllocAt = 0;  // countdown: the allocation that brings it to 0 fails
  std::string failStep;
  int32_t failCode = 0;
};
Modes& modes();
// True when this allocation is the one to fail (consumes the countdown).
bool allocationShouldFail();
// No allocation test mode (move, fail-N-th) is on and the modes have been
// read: RyAllocateObject may take its fast path.
extern bool gAllocationPlain __attribute__((visibility("hidden")));
// The code a life-cycle step is told to fail with, or 0.
int32_t stepFailure(const char* step);

// ---- sends.cpp --------------------------------------------------------------
int32_t sendArgs(Engine* e, ObjectRef* out, ObjectRef receiver, ObjectRef selector, int32_t count,
                 const ObjectRef* args);
int32_t runPosted(Engine* e);

// ---- script.cpp -------------------------------------------------------------
// Parses an image script (the text after the magic line). 0, or 37 with a
// message (line and reason) in *error.
int32_t parseScript(const std::string& text, int firstLine, std::vector<Directive>* out,
                    std::string* error);
int32_t runScript(Engine* e);

// ---- ini.cpp ----------------------------------------------------------------
// Applies ini text to the table's targets; answers the number of values set.
int32_t applyIni(const std::string& text, const IniOption* table);

// ---- report.cpp -------------------------------------------------------------
void diag(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace oe
