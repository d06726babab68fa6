// bytecode.h: the shape of a bytecode array as the packaging rewrites see
// it, and the one walk they all share.
//
// A bytecode array is a byte object: 4 header bytes, then instructions from
// body offset 4 to byteSize. An instruction is an opcode and its operands;
// its length is the low 3 bits of byteCodeLengthTable[opcode] (never 0).
// After opcodes 74-76 and 123-125 the next instruction starts at the next
// even body offset. 16-bit operands are little-endian.
//
// The walk never reads or writes outside the body: an instruction whose
// extent runs past byteSize ends the walk untouched (a truncated last
// instruction has no operands to rewrite).
#pragma once
#include <stdint.h>

namespace imgtrim {

extern const uint8_t byteCodeLengthTable[256];

inline constexpr uint32_t kFirstInstruction = 4;

inline uint32_t instructionLength(uint8_t opcode) { return byteCodeLengthTable[opcode] & 7u; }

inline bool alignsNextInstruction(uint8_t opcode) {
  return (opcode >= 74 && opcode <= 76) || (opcode >= 123 && opcode <= 125);
}

// Operand encodings: literal k (from 1) is 4k + 24, instance variable k
// (from 1) is 4k + 8. Computed in 64 bits so no index overflows; a value
// that no operand can hold simply never matches.
inline int64_t literalOperand(int64_t k) { return 4 * k + 24; }
inline int64_t variableOperand(int64_t k) { return 4 * k + 8; }
// The literal index an operand names, or 0 when it names none.
inline int64_t literalIndexOf(uint32_t operand) {
  if (operand < 28 || (operand & 3u) != 0) return 0;
  return (int64_t(operand) - 24) / 4;
}

inline uint32_t read16(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
inline void write16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// Most operand-carrying opcodes come in families of three consecutive
// opcodes that differ only in where the operand lies: the first has one
// byte at +1, the second 16 bits at +1, the third 16 bits at +2. `form` is
// the opcode's place in its family (0, 1 or 2).
inline uint32_t readOperand(const uint8_t* instruction, uint32_t form) {
  switch (form) {
    case 0: return instruction[1];
    case 1: return read16(instruction + 1);
    default: return read16(instruction + 2);
  }
}
inline void writeOperand(uint8_t* instruction, uint32_t form, uint32_t value) {
  switch (form) {
    case 0: instruction[1] = uint8_t(value); break;
    case 1: write16(instruction + 1, value); break;
    default: write16(instruction + 2, value); break;
  }
}
// The send-selector operand of 157-165 (families 157, 160, 163): a byte at
// +2, or 16 bits at +3 or +4.
inline uint32_t readSecondOperand(const uint8_t* instruction, uint32_t form) {
  switch (form) {
    case 0: return instruction[2];
    case 1: return read16(instruction + 3);
    default: return read16(instruction + 4);
  }
}
// The form of an opcode in a family starting at `first`, or -1.
inline int32_t formIn(uint8_t opcode, uint8_t first) {
  return opcode >= first && opcode <= first + 2 ? int32_t(opcode - first) : -1;
}

// Calls visit(instruction pointer, opcode) for every whole instruction of
// the body in order.
template <class Visit>
inline void forEachInstruction(uint8_t* body, uint32_t byteSize, Visit&& visit) {
  uint32_t pc = kFirstInstruction;
  while (pc < byteSize) {
    uint8_t opcode = body[pc];
    uint32_t length = instructionLength(opcode);
    if (length > byteSize - pc) return;
    visit(body + pc, opcode);
    pc += length;
    if (alignsNextInstruction(opcode)) pc = (pc + 1) & ~1u;
  }
}

}  // namespace imgtrim
