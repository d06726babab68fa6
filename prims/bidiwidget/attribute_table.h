// attribute_table.h: the mapping from the fields of a selector value word
// to the bits of the window's bidirectional attribute word.
#pragma once
#include <stdint.h>

namespace bidi {

constexpr uint32_t AttributeCount = 7;
constexpr uint32_t SelectorBits = 0x7Fu;
constexpr int64_t Refused = -1;

// The field of attribute `attribute` (0..6) within the selector value word:
// four bits at 4 * attribute.
inline uint32_t fieldOf(uint32_t attribute, uint32_t selectorWord) {
  return selectorWord & (0xFu << (4 * attribute));
}

// The attribute-word bits for a field value (as it stands in the selector
// word, not shifted down): 0 for values that give no bits, Refused for a
// value that may not be set.
int64_t attributeValueBits(uint32_t attribute, uint32_t fieldValue);

// The bits of the attribute word that attribute `attribute` governs.
uint32_t attributeMaskBits(uint32_t attribute);

}  // namespace bidi
