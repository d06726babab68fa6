// thunk16.h: the exports of libthunk16.so, the 16-bit call thunks in their
// native form.
//
// The image calls a function whose arguments it has laid out as a block of
// 16-bit words. There is no 16-bit code on Linux, so the called function is
// a native one that works on a simulated 16-bit stack segment: the thunk
// copies the block onto that stack (word 0 nearest the top, at SP), calls the
// function with the machine, and the function reads its argument words
// above SP. The count word keeps its rules: bits 0-14 are the number of
// words; bit 15 set means the function leaves its arguments on the stack
// (caller cleanup) and the thunk removes them; bit 15 clear means the
// function removes them itself (thunk16PopWords) before it returns. The
// function answers DX:AX as one 32-bit word.
//
// Floating-point results keep the hidden-argument convention: one more word
// is pushed after the block (so it lies at SP, the block's word 0 at SP+2),
// the offset within the stack segment of a 4-, 8- or 10-byte buffer; the
// function stores its result there and answers the result's offset in AX;
// the thunk copies the bytes from that offset to the caller's destination.
//
// Function addresses are 32-bit far addresses handed out by thunk16Register
// (or thunk16Resolve), selector in the high word. The thunk checks what the
// original left to the caller: a block that does not fit the stack segment,
// an unknown address, or a null block with a nonzero count calls nothing and
// answers 0 (the destination is left as it was); a result offset that does
// not leave room for the result in the segment copies nothing.
#pragma once
#include <stdint.h>

#define THUNK16_EXPORT __attribute__((visibility("default")))

// Size of the simulated stack segment (a 16-bit segment's most).
#define THUNK16_SEGMENT_SIZE 65536u

struct Thunk16Machine {
  uint8_t* stackSegment;  // THUNK16_SEGMENT_SIZE bytes
  uint32_t sp;            // offset of the word nearest the stack top
};

// A native function called through the thunk; answers DX:AX.
typedef uint32_t (*Thunk16Function)(Thunk16Machine* machine);

extern "C" {

// ---- the four entry points ------------------------------------------------

// Answers the function's 32-bit result unchanged.
THUNK16_EXPORT uint32_t C16CALL(const uint16_t* block, uint32_t countWord, uint32_t function);
// Stores the 4-byte result at `result` and answers the same 4 bytes.
THUNK16_EXPORT uint32_t C16CALLSINGLE(const uint16_t* block, uint32_t countWord,
                                      uint32_t function, void* result);
// Store the 8- or 10-byte result at `result`; answer 0.
THUNK16_EXPORT uint32_t C16CALLDOUBLE(const uint16_t* block, uint32_t countWord,
                                      uint32_t function, void* result);
THUNK16_EXPORT uint32_t C16CALLEXTENDED(const uint16_t* block, uint32_t countWord,
                                        uint32_t function, void* result);

// ---- native side ------------------------------------------------------------

// A far address for a native function (0 when the table is full or fn is
// null). The same function always gets the same address.
THUNK16_EXPORT uint32_t thunk16Register(Thunk16Function fn);
// The far address of export `name` of module `module` (lib<module>.so by the
// platform's module rules); 0 when either is missing.
THUNK16_EXPORT uint32_t thunk16Resolve(const char* module, const char* name);

// Helpers for called functions: argument word `index` above SP (0 when it
// lies outside the segment), and removal of `count` words (callee cleanup).
THUNK16_EXPORT uint16_t thunk16Word(const Thunk16Machine* machine, uint32_t index);
THUNK16_EXPORT void thunk16PopWords(Thunk16Machine* machine, uint32_t count);

// What the last call on this thread did with the stack, for tests: SP before
// the block was pushed, at entry, after the function returned, and after
// the thunk's own removal of the arguments (bit 15).
struct Thunk16StackTrace {
  uint32_t spBefore, spAtEntry, spAfterCall, spAfterCleanup;
};
THUNK16_EXPORT void thunk16LastStack(Thunk16StackTrace* trace);
}
