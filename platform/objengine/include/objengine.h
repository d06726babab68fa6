// objengine.h: the interface of the virtual machine library objengine, as the
// system's own code sees it: the records of the object memory, the constants
// of object headers, known objects and error codes, and the VM's calls.
//
// Invariants every user relies on:
//  - An ObjectRef is one 32-bit word. Bit 0 set: a SmallInteger (2n+1).
//    Low four bits 0110: a Character (code = word >> 4). Low two bits 00 and
//    not one of the constants nil (14), true (30), false (46): the address of
//    the object's ObjectHeader. Heap addresses are below 2 GiB, so an object
//    reference read as a signed 32-bit number is positive and 0 is never one.
//  - Records are laid out with their fields in the order the VM defines;
//    fields that point at records or host data are native pointers, the
//    words the heap itself holds (references, segment bounds) are 32 bits.
//  - The VM owns every record named here; callers read and write them in
//    place.
//
// Helpers on this model (tag tests, slots, push and pop, failure) are not
// part of the interface: the system keeps its own for its primitives.
#pragma once
#include <stddef.h>
#include <stdint.h>

// ---- object references ----------------------------------------------------

typedef uint32_t ObjectRef;
// An address inside the heap (segment bounds, free-chunk links, remembered
// set entries): always below 2 GiB.
typedef uint32_t HeapAddr;

#define RY_NIL ((ObjectRef)14)
#define RY_TRUE ((ObjectRef)30)
#define RY_FALSE ((ObjectRef)46)

// Three words in front of every heap object; the body follows.
struct ObjectHeader {
  ObjectRef classPointer;  // the object's class (low two bits 0)
  uint32_t flags;          // the bits below
  uint32_t byteSize;       // size of the body in bytes, header not counted
};
static_assert(sizeof(ObjectHeader) == 12, "ObjectHeader is three words");

// Bits of ObjectHeader::flags.
inline constexpr uint32_t Indexable = 0x1;        // indexed elements follow the named slots
inline constexpr uint32_t Format = 0x6;           // mask of the body format, values below
inline constexpr uint32_t SwapMark = 0x0800;      // transient mark of the object swapper
inline constexpr uint32_t Fixed = 0x1000;         // lies in fixed space
inline constexpr uint32_t Remembered = 0x4000;    // old object entered in the remembered set
inline constexpr uint32_t Old = 0x8000;           // lies in old space
inline constexpr uint32_t Rom = 0x80F8;           // all of these: lies in ROM space (includes Old)
inline constexpr uint32_t UpperBits = 0x7FFF0000; // the 15-bit hash
inline constexpr uint32_t ReadOnly = 0x80000000u;  // must not be written in place
// Values of (flags & Format).
inline constexpr uint32_t FormatPointers = 0;  // body of ObjectRef slots
inline constexpr uint32_t FormatBytes = 2;     // body of bytes
inline constexpr uint32_t FormatWords16 = 4;   // body of 16-bit units
inline constexpr uint32_t FormatWords32 = 6;    // body of 32-bit units
#define RY_HASH_SHIFT 16

// Slots of the KnownObjectTable: slot k holds a binding whose slot 1 is the
// class.
inline constexpr uint32_t KnownArray = 7;
inline constexpr uint32_t KnownString = 8;
inline constexpr uint32_t KnownSymbol = 9;
inline constexpr uint32_t KnownSwapper12 = 12;     // class Known12 (read by the object swapper)
inline constexpr uint32_t KnownLargeInteger = 14;
inline constexpr uint32_t KnownFloat = 15;
inline constexpr uint32_t KnownSwapper27 = 27;     // a pointer class (read by the object swapper)
inline constexpr uint32_t KnownByteObject = 28;    // a byte-object class (packed palettes, fillers)
inline constexpr uint32_t KnownMetaclass = 29;
// The binding slot that holds the class.
#define RY_BINDING_VALUE 1

// Named slots of a class (and of a metaclass).
inline constexpr uint32_t ClassSuperclass = 1;
inline constexpr uint32_t ClassInstanceSpec = 2;    // SmallInteger of Indexable | Format bits (stand-in's)
inline constexpr uint32_t ClassNamedSlots = 3;      // SmallInteger: named slots of an instance
inline constexpr uint32_t ClassScratch5 = 5;        // nil at rest (memory statistics accumulators)
inline constexpr uint32_t ClassScratch6 = 6;
inline constexpr uint32_t ClassInstVarNames = 9;    // Array of Strings, or nil
inline constexpr uint32_t ClassName = 11;           // Symbol; of a metaclass: its instance class
inline constexpr uint32_t ClassPool = 12;           // Array of bindings, or nil
inline constexpr uint32_t ClassSlotCount = 14;       // named slots of every class object

// ---- error codes ----------------------------------------------------------

// One number space for primitive failures and for the results of starting,
// loading and running an image (texts are the host's string resources
// 1000 + code).
enum VmErrorCode : int32_t {
  VmErrorUnlisted = 0,
  VmErrorInvalidClass = 1,
  VmErrorIndexOutOfRange = 2,
  VmErrorNotIndexable = 3,
  VmErrorValueOutOfRange = 4,
  VmErrorReadOnly = 5,
  VmErrorDivideByZero = 10,
  VmErrorObjectSize = 11,
  VmErrorNoMemory = 12,
  VmErrorUserPrimitiveNotFound = 13,
  VmErrorArgumentCount = 17,
  VmErrorSystem = 18,
  VmErrorUnboundFunction = 22,
  VmErrorUnimplemented = 23,
  VmErrorDoesNotUnderstand = 27,
  VmErrorInvalidReference = 31,
  VmErrorImageNotFound = 33,
  VmErrorImageRead = 34,
  VmErrorRememberedSetGrow = 36,
  VmErrorNotAnImage = 37,
  VmErrorMissingLibrary = 38,
  VmErrorInternal = 39,
  VmErrorAsyncOverflow = 41
};
// RyExecuteImage answers a code from this range for a normal end.
#define RY_NORMAL_END_FIRST 9000
#define RY_NORMAL_END_LAST 9100

// ---- records --------------------------------------------------------------

struct ImageRecord;
struct VmContext;

// Bits of MemorySegment::segmentFlags.
inline constexpr uint32_t SegmentOld = 0x1;
inline constexpr uint32_t SegmentNew = 0x2;
inline constexpr uint32_t SegmentRom = 0x4;            // always with SegmentOld (5)
inline constexpr uint32_t SegmentChecked = 0x8;        // old space under the remembered-set check (9)
inline constexpr uint32_t SegmentFixed = 0x10;
inline constexpr uint32_t SegmentRememberedSet = 0x1209;  // all bits: can hold the remembered set

// One segment of a memory space. Objects lie from base to alloc, one after
// the other (footprint rule below); free chunks inside look like objects and
// are skipped by walks. A remembered-set segment keeps its entries (object
// addresses) at its top, stored downwards: rememberedFill is the lowest
// entry, `limit` the lowest address entries may use (full when
// rememberedFill == limit), rememberedTop one past the highest entry.
struct MemorySegment {
  uint32_t segmentFlags;
  HeapAddr base;            // first object
  HeapAddr limit;           // end of the segment (remembered set: lower bound of entries)
  HeapAddr alloc;           // end of the allocated objects
  HeapAddr scan;            // walk position: base before a walk, alloc after
  HeapAddr freeChunks;      // first free chunk, 0 when none
  HeapAddr rememberedFill;  // remembered set: the lowest entry
  MemorySegment* next;      // next segment of the directory, null at the end
  // Fields of the stand-in, after the defined ones.
  HeapAddr end;             // one past the last byte of the segment
  HeapAddr rememberedTop;   // remembered set: one past the highest entry
};

// The segment directory; its second word is the first segment.
struct SegmentDirectory {
  uint32_t segmentCount;
  MemorySegment* firstSegment;
};

// The host's callback block (its use is the host's). Handler words are
// object references and count as roots: a handler is an object whose slot 0
// is the selector and slot 2 the receiver of the message the callback sends.
struct HostCallbackArea {
  uint32_t inDefaultProc;
  uint32_t argumentConversionFailed;
  ImageRecord* imageRecord;
  ObjectRef windowProcHandler;
  ObjectRef helpHookHandler;
  uint32_t wakeQueue;
  uint32_t bypassWindowProc;
};

// A primitive: answers 1 (done, answer in the receiver's stack slot) or 0
// (failed, code in primitiveError).
typedef int32_t (*PrimitiveFunction)(VmContext* context, int32_t argumentCount,
                                     int32_t receiverIndex);

// UserPrimitiveTable: groups {0, rows} ended by {0, null}; a group's rows
// {name, function} ended by {null, null}.
struct UserPrimitive {
  const char* name;
  PrimitiveFunction function;
};
struct UserPrimitiveGroup {
  uint32_t reserved;  // 0
  const UserPrimitive* primitives;
};

// IniOptionTable rows {key, target word, -1} ended by {null, null, -1}.
struct IniOption {
  const char* key;
  uint32_t* target;
  int32_t reserved;  // -1
};

#define RY_CONTEXT_ROOT_WORDS 40

// The VM's per-process record handed to every primitive.
struct VmContext {
  ObjectRef rootSlots[RY_CONTEXT_ROOT_WORDS];  // context words holding references
  VmContext* nextContext;      // ring of all contexts
  ObjectRef stackObject;       // Array whose body holds the operand stack
  int32_t postState;           // -1: a posted message waits
  ObjectRef* stackPointer;     // top element; the stack grows downwards
  ObjectRef frameChain;        // chain of active frames, ended by nil
  ObjectRef knownObjects;      // the KnownObjectTable
  int32_t primitiveError;      // VmErrorCode of a failing primitive
  int32_t primitiveErrorArgument;  // 0 receiver, k argument k, -1 none; errno with 18
  MemorySegment* rememberedSetSegment;
  ImageRecord* imageRecord;
  void* engine;                // the stand-in's own state
};

#define RY_NAME_BUFFER 2048

// The VM's per-image record, created by RyInitializeImage.
struct ImageRecord {
  uint32_t heapFlags;          // RY_REMEMBERED_SET_OVERFLOW
  uint32_t saveSetting;
  VmContext* vmContext;        // the context for callbacks and library sends
  uint32_t imageVersion;       // 1 or 2
  const UserPrimitiveGroup* userPrimitives;  // set by the host
  SegmentDirectory* segmentDirectory;
  char imageFileName[RY_NAME_BUFFER];
  uint32_t newSpaceSize;
  uint32_t fixedSpaceSize;
  uint32_t oldSpaceSize;
  uint32_t allocationIncrement;
  uint32_t lowMinimum;
  uint32_t maximumMemoryLimit;
  uint32_t codeCacheSize;
  HostCallbackArea* hostArea;
  char imageDirectory[RY_NAME_BUFFER];
  uint32_t runtimeFlags;
  char defaultImageName[RY_NAME_BUFFER];
  uintptr_t splashWindow;      // window handle of the splash dialog, 0 when none
  uintptr_t splashData;
  uint32_t messageLevel;
  char iniFileName[RY_NAME_BUFFER];
  uint32_t copyOnWrap;
  uint32_t tenureFailedGCCount;
  void* engine;                // the stand-in's own state
};
#define RY_REMEMBERED_SET_OVERFLOW 0x100u

// A string resource of the host program: the VM looks up its error texts
// (id 1000 + code) in the table the host exports under the C name
// hostStringResources (ended by {0, null}), or in one given through
// OeSetStringResources.
struct StringResource {
  uint32_t id;
  const char* text;
};

typedef void (*ObjectFunction)(ObjectRef object, void* data);
typedef void (*PostNotifyFunction)(void);

// RyFileOpen flags (the VM's own; not O_* values).
inline constexpr int32_t RyOpenRead = 1;        // read only; with mode 0 also the existence probe
inline constexpr int32_t RyOpenWrite = 2;
inline constexpr int32_t RyOpenReadWrite = 3;
inline constexpr int32_t RyOpenCreate = 0x100;
inline constexpr int32_t RyOpenTruncate = 0x200;
inline constexpr int32_t RyOpenAppend = 0x400;
inline constexpr int32_t RyOpenExclusive = 0x800;

#ifdef __cplusplus
extern "C" {
#endif

// ---- image life cycle -----------------------------------------------------

ImageRecord* RyInitializeImage(void);
int32_t RyInitializeTargetInterface(int argc, char** argv, char** envp, ImageRecord* image);
void RyPrivateParseCommandLineOptions(int argc, char** argv, char** envp, ImageRecord* image);
void RyParseIniFileOptions(ImageRecord* image, const IniOption* table);
int32_t RyLoadFileImage(int argc, char** argv, char** envp, ImageRecord* image);
int32_t RyExecuteImage(ImageRecord* image);
void RyShutDownTargetInterface(ImageRecord* image);
void RyShutdownImage(ImageRecord* image);

// ---- reporting ------------------------------------------------------------

void RyReportError(int32_t code, ImageRecord* image);
void RySplashShutDown(ImageRecord* image);
int RyPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* RyVMVersionString(void);
int32_t RyVMpid(void);

// ---- files (results below 0 are minus errno) ------------------------------

int32_t RyFileOpen(const char* path, int32_t flags, int32_t mode);
int32_t RyFileRead(int32_t descriptor, void* buffer, int32_t count);
int32_t RyFileWrite(int32_t descriptor, const void* buffer, int32_t count);
int32_t RyFileSeek(int32_t descriptor, int32_t offset, int32_t origin);
int32_t RyFileClose(int32_t descriptor);
int32_t RyFileUnlink(const char* path);

// ---- objects --------------------------------------------------------------

int32_t RyGetI32(ObjectRef object, int32_t* out, VmContext* context);
int32_t RyGetU32(ObjectRef object, uint32_t* out, VmContext* context);
int32_t RyMakeUnsignedInteger(uint32_t value, ObjectRef* out, VmContext* context);
uint32_t RyBasicSize(ObjectRef object);
ObjectRef RyGetClass(ObjectRef object, VmContext* context);
// 0 when there is no memory. May move every new-space object.
ObjectRef RyAllocateObject(VmContext* context, ObjectRef cls, uint32_t indexedSize,
                           uint32_t reserved1, uint32_t reserved2);
void RyRememberObjectStore(VmContext* context, ObjectRef target, ObjectRef value);
void RyAllObjectsDo(VmContext* context, ObjectFunction function, void* data);
void RyNewObjectsDo(VmContext* context, ObjectFunction function, void* data);

// ---- messages -------------------------------------------------------------

// The arguments follow count, each an ObjectRef. 0: answer stored in *out.
int32_t RySendMessage(VmContext* context, ObjectRef* out, ObjectRef receiver,
                      ObjectRef selector, int32_t count, ...);
void RyPostAsyncMessage(VmContext* context, ObjectRef receiver, ObjectRef selector,
                        int32_t count, ...);
void RyNotifyOnPost(PostNotifyFunction function, VmContext* context);

// ---- private entries ------------------------------------------------------

intptr_t RyPrivateCall(int32_t identifier);

#ifdef __cplusplus
}
#endif
