// setvalues.cpp: cba_setvalues_widget. The whole list is decoded before
// anything is set, so a refused entry leaves the window as it was; the
// attribute and mask words of all entries go to the window system in one
// WinSetLangInfo call, and none is made when no attribute bit is set.
#include <cstdio>

#include "attribute_table.h"
#include "bidiwidget.h"
#include "lowmem.h"
#include "pm_langinfo.h"

namespace {

// Set in both the attributes (with a nonzero extra flag word) and the mask.
constexpr uint32_t ExtraBit = 0x100000u;
constexpr ULONG OptionWithFlag = 6;
constexpr ULONG OptionWithoutFlag = 4;

// Bits 0-6 of the selector mask, one per attribute; 0 when none is selected.
uint32_t decodeSelectorMask(uint32_t selectorMask) { return selectorMask & bidi::SelectorBits; }

bool selected(uint32_t attributes, uint32_t attribute) { return attributes & (1u << attribute); }

// The selector value word of an entry: value word 1 with the fields that
// the selected attributes take from value word 0, and the two combined
// values that attributes 5 and 6 stand for.
uint32_t selectorValueWord(uint32_t attributes, const BidiValues& v) {
  uint32_t word = v.word1;
  if (selected(attributes, 0)) word = (word & ~0xFu) | (v.word0 & 0xFu);
  if (selected(attributes, 5)) {
    word = (word & ~0xF00u) | (v.word0 & 0xF00u);
    if ((v.word0 & 0xF00000u) == (v.word1 & 0xF00000u)) word = (word & ~0xF00000u) | 0x400000u;
  }
  if (selected(attributes, 6) && (v.word0 & 0xF000000u) == 0x1000000u &&
      (v.word1 & 0xF000000u) == 0x1000000u)
    word = (word & ~0xF000000u) | 0x7000000u;
  return word;
}

// Adds the bits of each selected attribute's field value; false for a
// refused value.
bool mapAttributeValues(uint32_t attributes, uint32_t word, uint32_t* bits, uint32_t* mask) {
  for (uint32_t a = 0; a < bidi::AttributeCount; ++a) {
    if (!selected(attributes, a)) continue;
    int64_t b = bidi::attributeValueBits(a, bidi::fieldOf(a, word));
    if (b == bidi::Refused) return false;
    *bits |= uint32_t(b);
    *mask |= bidi::attributeMaskBits(a);
  }
  return true;
}

int32_t fail(uint32_t* index, uint32_t entry) {
  if (index) *index = entry;
  return -1;
}

}  // namespace

extern "C" int32_t cba_setvalues_widget(uint32_t window, const BidiAttributeEntry* list,
                                        const uint32_t* extraFlag, uint32_t flag,
                                        int32_t* result, uint32_t* index) {
  uint32_t bits = 0, mask = 0, n = 0;
  for (; list && list[n].selectorMask != 0; ++n) {
    uint32_t attributes = decodeSelectorMask(list[n].selectorMask);
    if (attributes == 0) {
      printf("\nInvalid name");
      fflush(stdout);
      return fail(index, n);
    }
    const auto* values = static_cast<const BidiValues*>(lowPointer(list[n].values));
    if (!values) return fail(index, n);
    if (!mapAttributeValues(attributes, selectorValueWord(attributes, *values), &bits, &mask))
      return fail(index, n);
  }
  mask |= ExtraBit;
  if (extraFlag && *extraFlag != 0) bits |= ExtraBit;
  if (bits != 0 &&
      !WinSetLangInfo(window, PM_LANGINFO_BIDI_ATTRIBUTES, bits, mask,
                      flag ? OptionWithFlag : OptionWithoutFlag, 0)) {
    // The window system refused: say so rather than report success.
    if (result) *result = -1;
    return fail(index, n);
  }
  if (result) *result = 0;
  if (index) *index = n;
  return 0;
}
