// objengine_control.h: calls of the objengine stand-in that the real VM
// interface does not have: placing objects in a chosen space, native methods
// for sends, binding library primitives, string resources, and the test
// modes. Tests, the testkit and test hosts use them; the system's own code
// does not.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "objengine.h"

// Spaces an object can be placed in.
enum OeSpace : int32_t {
  OeSpaceNew = 0,    // moves in move mode
  OeSpaceOld = 1,    // remembered-set checked old space
  OeSpaceFixed = 2,  // old space that never moves (Old | Fixed)
  OeSpaceRom = 3     // ROM space (flags Rom), writable in the stand-in
};

// Life-cycle steps that OeFailStep / OBJENGINE_FAIL can make fail.
#define OE_STEP_IMAGE "image"    // RyInitializeImage answers null
#define OE_STEP_TARGET "target"  // RyInitializeTargetInterface answers the code
#define OE_STEP_LOAD "load"      // RyLoadFileImage answers the code
#define OE_STEP_EXECUTE "execute"  // RyExecuteImage answers the code

#ifdef __cplusplus
extern "C" {
#endif

// ---- objects --------------------------------------------------------------

// RyAllocateObject in a chosen space. Old, fixed and ROM objects never move.
ObjectRef OeAllocateIn(VmContext* context, ObjectRef cls, uint32_t indexedSize, int32_t space);
// An object of an explicit shape: flags (Indexable | Format | ...) and body
// size in bytes, class cls; body zeroed (pointer bodies nil).
ObjectRef OeAllocateRaw(VmContext* context, ObjectRef cls, uint32_t flags, uint32_t byteSize,
                        int32_t space);
// The interned Symbol of a text (old space; the same object for equal texts).
ObjectRef OeSymbol(VmContext* context, const char* text, size_t length);
// The class of that name made by the bootstrap or OeDefineClass, or nil.
ObjectRef OeClassNamed(VmContext* context, const char* name);
// A new class with its metaclass in old space. instanceSpec: Indexable |
// Format bits of its instances; ivarNames: named slots beyond those of the
// superclass, separated by blanks (null or "" for none).
ObjectRef OeDefineClass(VmContext* context, const char* name, ObjectRef superclass,
                        uint32_t instanceSpec, const char* ivarNames);
// Registers a word outside the heap that holds a reference, so that moves
// keep it current (test code holding objects across allocations); removed
// again by OeRemoveRoot.
void OeAddRoot(VmContext* context, ObjectRef* slot);
void OeRemoveRoot(VmContext* context, ObjectRef* slot);
// Which space a reference lies in (-1 when in none).
int32_t OeSpaceOf(VmContext* context, ObjectRef object);
// An object as text for logs and image output ("42", "'abc'", "#sym", ...).
// Answers the length written (cut to size - 1).
int32_t OeDescribe(VmContext* context, ObjectRef object, char* buffer, int32_t size);
// A free chunk of byteSize bytes (a multiple of 4) inside a space, linked
// into its segment's free list; walks skip it. Answers its address or 0.
HeapAddr OeMakeFreeChunk(VmContext* context, int32_t space, uint32_t byteSize);
// Sets the capacity of the remembered set to `entries` (entries already in
// it stay); for tests of the overflow.
void OeSetRememberedSetCapacity(VmContext* context, uint32_t entries);
// The segment of a space (the first one).
MemorySegment* OeSegmentOf(VmContext* context, int32_t space);

// ---- sends ----------------------------------------------------------------

// Makes RySendMessage of `selector` to instances of cls (and its
// subclasses) run fn as a primitive: receiver at stackPointer[count], the
// arguments below it; the answer is what fn leaves in the receiver slot. A
// method that fails makes the send answer its primitiveError (39 when it
// left 0). `data` is handed back by OeMethodData during the call.
void OeDefineMethod(VmContext* context, ObjectRef cls, const char* selector,
                    PrimitiveFunction fn, void* data);
void* OeMethodData(VmContext* context);
// RySendMessage with the arguments in an array.
int32_t OeSendMessageArgs(VmContext* context, ObjectRef* out, ObjectRef receiver,
                          ObjectRef selector, int32_t count, const ObjectRef* arguments);
// Runs the posted messages waiting in the queue (answers how many ran).
int32_t OeRunPosted(VmContext* context);

// ---- primitives -----------------------------------------------------------

// Binds a library primitive by module and export name (module M is
// lib<m>.so beside the program, then on the loader's path; a name with '/'
// is a path). 0 and *out set; 38 no such module; 22 no such export.
int32_t OeBindPrimitive(const char* module, const char* exportName, PrimitiveFunction* out);
// A host user primitive of image->userPrimitives by name, or null.
PrimitiveFunction OeFindUserPrimitive(ImageRecord* image, const char* name);

// ---- image and ini text ----------------------------------------------------

// Checks image file bytes as RyLoadFileImage would (optional header, magic
// line, every directive) without loading them: 0 or 37, with the reason
// (line and cause) in message.
int32_t OeCheckImageText(const char* bytes, size_t length, char* message, int32_t size);
// Applies ini text to a table's targets as RyParseIniFileOptions does;
// answers the number of values stored.
int32_t OeApplyIniText(const char* text, size_t length, const IniOption* table);

// ---- string resources -----------------------------------------------------

// The table RyReportError reads (null: look for the host's export
// hostStringResources again).
void OeSetStringResources(const StringResource* table);
// The text of resource id, or null.
const char* OeLoadString(uint32_t id);

// ---- test modes (also set by environment variables, see the README) ------

// OBJENGINE_MOVE=N: move new space on every N-th allocation, integer make
// and send (0 off); the old copy is made unreadable.
void OeSetMoveMode(int32_t every);
// OBJENGINE_STORECHECK=1: check before each move (and after each harness
// call) that every old object referring to new space is remembered;
// abort naming holder, slot and value when not.
void OeSetStoreCheck(int32_t on);
// OBJENGINE_FAIL_ALLOC=N: the N-th allocation from now answers null (0 off).
void OeFailAllocation(int32_t nth);
// OBJENGINE_FAIL=step[:code]: the named life-cycle step fails (null step:
// none). code defaults to 12 for "image", 39 otherwise.
void OeFailStep(const char* step, int32_t code);
// Moves new space now (as move mode does). Answers the move number.
int32_t OeMoveNewSpace(VmContext* context);
// The present address of a reference taken before one or more moves (the
// reference itself when it was not in a moved window).
ObjectRef OeForward(VmContext* context, ObjectRef object);
// Runs the store check. Answers the number of unremembered stores and
// writes the first into message (when given).
int32_t OeCheckStores(VmContext* context, char* message, int32_t size);
// Counters since the image started: allocations made (any space), moves.
uint64_t OeAllocationCount(VmContext* context);
uint32_t OeMoveCount(VmContext* context);

#ifdef __cplusplus
}
#endif
