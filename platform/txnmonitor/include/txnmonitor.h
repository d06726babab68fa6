// txnmonitor: the interface of the transaction monitor as its callers see it.
//
// This stands in for an outside component that Linux lacks. The nine entries
// below carry the names the bridge and the transaction program stubs call;
// the library is one shared object per process, so `monitorBlockPointer` is
// one variable for everyone who links it.
//
// Calling convention: `monitorCommandEntry` takes the address of the level
// word, the MONITOR_BLOCK, the address of the pair {24, 0}, the command
// descriptor, then exactly `pointerCount` native pointers. The outcome of a
// command is read from the block: `conditionWord`, RESP and RESP2. RESP and
// RESP2 sit at odd offsets, so every access to block fields goes through the
// byte-wise accessors here.
//
// COMMAND_DESCRIPTOR is a joint design of the callers and this monitor
// (32 bytes, little-endian):
//   +0  u32 pointerCount      number of pointer arguments that follow
//   +4  u16 commandCode       must equal the block's commandCode
//   +6  u8  form              a bridge verb number 1..62, or a kForm* below
//   +7  u8  kind              kKindCommand, or kKindLinkPrepare
//   +8  u32 mask              the option set of the variant (bit i = option i)
//   +12 u8  pointerOption[20] option index of each pointer argument of the
//                             form's verb (kPointerUnused past the count;
//                             kPointerTemporary for a bridge temporary word
//                             that holds a constant)
// A caller that is not the bridge (a stub) uses the same forms: it names the
// verb whose options it passes and lists those options, so the monitor
// decodes every command the same way.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- MONITOR_BLOCK fields (byte offsets) ---------------------------------
enum {
  kMonitorBlockSize = 512,
  kBlockField04 = 0x04,        // 16-bit
  kBlockField14 = 0x14,         // 16-bit
  kBlockField1A = 0x1A,         // 16-bit
  kBlockCommandCode = 0x0E,     // 16-bit
  kBlockField1C = 0x1C,         // 1, 4 or 8 bytes
  kBlockField20 = 0x20,         // 4-byte name
  kBlockField28 = 0x28,         // 32-bit answer of conversation commands
  kBlockField2C = 0x2C,         // 32-bit
  kBlockField38 = 0x38,         // 32-bit
  kBlockField3C = 0x3C,         // 32-bit
  kBlockField64 = 0x64,         // 16-bit
  kBlockField66 = 0x66,         // 8-bit
  kBlockField67 = 0x67,         // 8-bit
  kBlockField72 = 0x72,         // 4-byte name
  kBlockTermText = 0x7E,        // 4-character text (transaction id)
  kBlockTermId = 0x86,          // 4-character text (terminal id)
  kBlockFieldA2 = 0xA2,         // 16-bit
  kBlockFieldA4 = 0xA4,         // 32-bit
  kBlockFieldA8 = 0xA8,         // 8 bytes
  kBlockConditionWord = 0xB8,   // 16-bit
  kBlockFieldBA = 0xBA,         // 4-byte name
  kBlockFieldBE = 0xBE,         // 32-bit
  kBlockFieldC2 = 0xC2,         // 4 or 8 bytes
  kBlockFieldCA = 0xCA,         // 16-bit
  kBlockResp = 0xF7,            // 32-bit, unaligned
  kBlockResp2 = 0xFB,           // 32-bit, unaligned
  kBlockPreambleFlag = 0x100,   // byte, 'Y' after the preamble
  kBlockSourcePosition = 0x101  // 32-bit, unaligned
};

// ---- constants of the call ------------------------------------------------
enum {
  kLevelCommand = 0x00010001u,
  kLevelPreamble = 0x00000001u,
  kCodePreamble = 197,
  kCodeAddress = 105,
  kMaxCommandPointers = 20,
  kCommandDescriptorSize = 32,
  kLinkPrepareDescriptorSize = 32
};

// Descriptor kinds and forms that are not bridge verbs.
enum {
  kKindCommand = 0,
  kKindLinkPrepare = 1,
  kFormAddress = 100,    // ADDRESS command; pointerOption = option codes
                         // 6 interface block, 5 area0, 3 area1, 2 area3, 1 area4
  kFormPreamble = 101,   // entry preamble, three pointers
  kPointerUnused = 0xFF,
  kPointerTemporary = 0xFE
};

// Monitor response codes used by the stand-in's services.
enum {
  kRespNormal = 0,
  kRespFileNotFound = 12,
  kRespNotFound = 13,
  kRespDuplicate = 14,
  kRespInvalidRequest = 16,
  kRespEndOfFile = 20,
  kRespLength = 22,
  kRespQueueEmpty = 23,
  kRespItem = 26,
  kRespProgramId = 27,
  kRespQueueId = 44
};

typedef struct COMMAND_DESCRIPTOR {
  uint32_t pointerCount;
  uint16_t commandCode;
  uint8_t form;
  uint8_t kind;
  uint32_t mask;
  uint8_t pointerOption[20];
} COMMAND_DESCRIPTOR;

// ---- the entries ------------------------------------------------------------
// The program entry's two 32-bit arguments are passed through to the body.
typedef int32_t (*MonitorBodyFunction)(uint32_t first, uint32_t second);
typedef void (*MonitorPreambleFunction)(void);

void monitorCommandEntry(const uint32_t* level, void* block, const uint32_t* pair,
                         const void* descriptor, ...);
extern void* monitorBlockPointer;
extern uint32_t monitorEntryWord;
int32_t monitorProgramEntry(uint32_t first, uint32_t second, MonitorBodyFunction body,
                            MonitorPreambleFunction preamble);
void monitorReturnExit(void);
void monitorCopyData(void* field, const void* source, uint32_t length);
void monitorCopyName(void* field, const void* source, uint32_t length);
void monitorHandleCondition(void);
int32_t monitorLinkPrepare(void* dataArea, const void* prepareDescriptor, void* block);

// ---- byte-wise block accessors ----------------------------------------------
static inline uint16_t monitorGet16(const void* block, size_t offset) {
  uint16_t v;
  memcpy(&v, (const uint8_t*)block + offset, 2);
  return v;
}
static inline uint32_t monitorGet32(const void* block, size_t offset) {
  uint32_t v;
  memcpy(&v, (const uint8_t*)block + offset, 4);
  return v;
}
static inline void monitorPut16(void* block, size_t offset, uint16_t v) {
  memcpy((uint8_t*)block + offset, &v, 2);
}
static inline void monitorPut32(void* block, size_t offset, uint32_t v) {
  memcpy((uint8_t*)block + offset, &v, 4);
}

#ifdef __cplusplus
}  // extern "C"
static_assert(sizeof(COMMAND_DESCRIPTOR) == kCommandDescriptorSize, "descriptor layout");

// The variadic entry called with a pointer list of run-time length: one
// instantiation per count, picked from a table (counts 0 to 20).
#include <utility>
namespace monitor_detail {
inline const uint32_t kLevelWord = kLevelCommand;
inline const uint32_t kPair[2] = {24, 0};
template <size_t... I>
void callWith(const uint32_t* level, void* block, const void* desc, void* const* p,
              std::index_sequence<I...>) {
  monitorCommandEntry(level, block, kPair, desc, p[I]...);
}
using Caller = void (*)(const uint32_t*, void*, const void*, void* const*);
template <size_t... N>
constexpr auto makeCallers(std::index_sequence<N...>) {
  struct Table { Caller c[sizeof...(N)]; };
  return Table{{[](const uint32_t* l, void* b, const void* d, void* const* p) {
    callWith(l, b, d, p, std::make_index_sequence<N>{});
  }...}};
}
inline constexpr auto kCallers = makeCallers(std::make_index_sequence<kMaxCommandPointers + 1>{});
}  // namespace monitor_detail

// Issues one command: the level word (the preamble's for code 197), the
// block, the pair, the descriptor and `count` pointers (at most 20; more is a
// caller's error and is cut to 20).
inline void monitorIssue(void* block, const void* descriptor, void* const* pointers, uint32_t count) {
  static const uint32_t preambleLevel = kLevelPreamble;
  if (count > kMaxCommandPointers) count = kMaxCommandPointers;
  const uint32_t* level = monitorGet16(block, kBlockCommandCode) == kCodePreamble
                              ? &preambleLevel : &monitor_detail::kLevelWord;
  monitor_detail::kCallers.c[count](level, block, descriptor, pointers);
}
#endif
