// callbacks.h: the routines through which the enumerators reach the image
// (registered with QXREGISTERCALLBACK) and the timer reaches it.
#pragma once
#include <cstdint>

namespace docbridge {

// Whether a callback receiver is registered now.
bool HasVmCallback();
// Sends the callback selector to the callback receiver with a and b as
// integers; the image's answer as an unsigned 32-bit number, 0 on any
// failure (no receiver, no memory, the send failed, a non-integer answer).
uint32_t SendToVmCallback(uint32_t a, uint32_t b);
// Posts the timer selector to the timer receiver (nothing without one).
void PostTimerTick();
void SleepMilliseconds(uint32_t ms);
// WinSendMsg(window, message, value, 0); the reply is not used.
void SendWindowMessage(uint32_t window, uint16_t message, uint32_t value);

}  // namespace docbridge
