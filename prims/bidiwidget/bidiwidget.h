// bidiwidget.h: the export of libbidiwidget.so, which sets the bidirectional
// language attributes of a window from a list of attribute selections.
//
// The list (caller-owned) is a run of BidiAttributeEntry records ended by one
// whose selector mask is 0. Bits 0-6 of a selector mask select attributes 0
// to 6 (other bits are ignored); `values` is the 32-bit address of a
// BidiValues record (an address of the low arena or the image's heap, as the
// image keeps it in a 32-bit word). Each selected attribute reads one 4-bit
// field of the entry's selector value word and maps it to bits of the
// window's bidirectional attribute word; the attribute words of all entries
// are gathered and set with one WinSetLangInfo call.
#pragma once
#include <stdint.h>

#define BIDIWIDGET_EXPORT __attribute__((visibility("default")))

struct BidiAttributeEntry {
  uint32_t selectorMask;
  uint32_t values;  // 32-bit address of a BidiValues record
};
static_assert(sizeof(BidiAttributeEntry) == 8, "two 32-bit words");

struct BidiValues {
  uint32_t word0;
  uint32_t word1;
};
static_assert(sizeof(BidiValues) == 8, "two 32-bit words");

extern "C" {

// Answers 0 when the list was taken (result word 0, index word the number
// of entries), -1 when an entry selects no attribute (printing
// "\nInvalid name"), has no values record or selects a refused value (index
// word that entry's index, nothing set), and -1 with the result word -1 when
// the window system refuses the call. extraFlag, result and index may be
// null (extraFlag null counts as 0).
BIDIWIDGET_EXPORT int32_t cba_setvalues_widget(uint32_t window, const BidiAttributeEntry* list,
                                               const uint32_t* extraFlag, uint32_t flag,
                                               int32_t* result, uint32_t* index);
}
