// The data model of the verb tables: option records, where each option goes,
// the combination rules, and the prepared variants generated from them.
//
// Invariants: a verb has at most 21 options (so a 32-bit mask and the 76
// given-flag bytes always suffice); only optional inputs ever set a mask bit;
// a verb's supported masks are exactly those that satisfy all of its rules
// and set no bit outside the options its rules name.
#pragma once
#include <stdint.h>

#include <vector>

#include "txnmonitor.h"

namespace txnbridge {

#pragma pack(push, 1)
// The option record as the tables carry it: 11 bytes, packed.
struct VERB_OPTION {
  uint32_t offset;
  uint32_t length;
  uint8_t type;      // data kind; carried, read by nothing
  uint8_t required;
  uint8_t input;
};
#pragma pack(pop)
static_assert(sizeof(VERB_OPTION) == 11);

enum class Goes : uint8_t { None, Variant, Block, Pointer, From28, Constant };
enum class Copy : uint8_t { Byte, Word16, Word32, SignExtend16, Name, Data8 };
enum class Pass : uint8_t { FieldAddress, FieldValue, Type13, Temporary };

struct OptionRow {
  VERB_OPTION option;
  bool padded;
  Goes goes;
  uint16_t blockField;   // Block, Constant: MONITOR_BLOCK offset
  Copy copy;             // Block
  uint8_t position;      // Pointer: order among the pointers (1 first)
  Pass pass;             // Pointer
  int8_t whenOption;     // Pointer: passed only with this option given (-1: by kind)
  uint8_t temporary;     // Pointer/Temporary: which temporary word
  uint16_t constant;     // Constant: value stored when the option is given
};

enum class Rule : uint8_t { AnyOf, AtMostOne, ExactlyOne, BothOrNeither, AtLeastOne, Always, Never, OneOfSets };

struct CombinationRule {
  Rule rule;
  uint32_t options;      // the options the rule speaks of
  const uint32_t* sets;  // OneOfSets: the allowed subsets of `options`
  uint8_t setCount;
};

enum class Special : uint8_t { None, Address, Start2, Delay, WriteQts, ReturnExit, Link, FormatTime, Assign };

struct VerbDef {
  uint8_t number;
  const char* name;
  uint16_t commandCode;
  const OptionRow* rows;
  uint8_t rowCount;
  const CombinationRule* rules;
  uint8_t ruleCount;
  uint32_t fieldAddressFlags;  // options that make a type-13 option go by address
  Special special;
  int32_t temporaryConstant;   // SETFILE states: first pointer is a word holding it
};

enum { kVerbCount = 63, kMaxOptions = 21, kTemporaryWords = 5, kFormatTimeWorkArea = 188 };

// Verb 1..62; null for 0 and beyond.
const VerbDef* verbDef(uint32_t number);

struct Variant {
  uint32_t mask;
  COMMAND_DESCRIPTOR command;
  COMMAND_DESCRIPTOR prepare;  // LINK only
};

struct PointerSlot {
  uint8_t option;    // option index, or kPointerTemporary for a constant word
  Pass pass;         // resolved: never Type13
  uint8_t temporary;
};

// The pointers a variant passes, in order; returns their count (<= 20).
uint32_t pointerPlan(const VerbDef& v, uint32_t mask, PointerSlot out[kMaxCommandPointers]);
bool supportedMask(const VerbDef& v, uint32_t mask);
uint32_t optionalInputs(const VerbDef& v);
// The prepared variants of a verb, sorted by mask (generated once).
const std::vector<Variant>& verbVariants(uint32_t number);
const Variant* findVariant(uint32_t number, uint32_t mask);

}  // namespace txnbridge
