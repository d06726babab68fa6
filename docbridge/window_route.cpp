// window_route.cpp: the window-message route of the enumerators, kept apart
// so that the window system's declarations and the document API's do not
// meet in one translation unit.
#include "callbacks.h"
#include "pm.h"

namespace docbridge {

void SendWindowMessage(uint32_t window, uint16_t message, uint32_t value) {
  WinSendMsg(window, message, value, 0);
}

}  // namespace docbridge
