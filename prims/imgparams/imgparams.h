// imgparams.h: the export of libimgparams.so, a one-entry shortcut to
// cba_setvalues_widget of libbidiwidget.so.
#pragma once
#include <stdint.h>

#define IMGPARAMS_EXPORT __attribute__((visibility("default")))

extern "C" {
// Sets attributes 0, 1, 2, 4, 5 and 6 (selector mask 0x77) of the window
// from the two value words; extraFlag and flag as cba_setvalues_widget takes
// them (the flag word by value here). Answers 1 when the attributes were
// taken, else 0. `result` is the caller's initial result word; it is passed
// by address to cba_setvalues_widget and not handed back.
IMGPARAMS_EXPORT int32_t get_smalltalk_params(uint32_t window, uint32_t valueWord0,
                                              uint32_t valueWord1, uint32_t extraFlag,
                                              uint32_t flag, int32_t result);
}
