// smalltalk_params.cpp: get_smalltalk_params. The values record goes into
// the low arena, since the list entry holds its address in a 32-bit word;
// it is released before the call answers.
#include "bidiwidget.h"
#include "imgparams.h"
#include "lowmem.h"

namespace {

constexpr uint32_t AllButAttribute3 = 0x77;

}  // namespace

extern "C" int32_t get_smalltalk_params(uint32_t window, uint32_t valueWord0, uint32_t valueWord1,
                                        uint32_t extraFlag, uint32_t flag, int32_t result) {
  auto* values = static_cast<BidiValues*>(lowAlloc(sizeof(BidiValues)));
  if (!values) return 0;
  values->word0 = valueWord0;
  values->word1 = valueWord1;
  BidiAttributeEntry list[2] = {{AllButAttribute3, lowAddress(values)}, {0, 0}};
  uint32_t index = 0;
  int32_t answer = cba_setvalues_widget(window, list, &extraFlag, flag, &result, &index);
  lowFree(values);
  return answer == 0 ? 1 : 0;
}
