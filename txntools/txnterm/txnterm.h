// txnterm: a 24 x 80 terminal for images that run as transactions, and for
// the transaction program stubs. The screen is kept in memory and sent with
// the monitor's SEND; output is teletype-style with scrolling; VERROR logs to
// "CSMT" and takes a SYNCPOINT; KOVVRECV/KOVVSEND start the image transfer
// programs.
//
// Rows and columns count from 1; cell (r, c) is byte (r - 1) * 80 + (c - 1)
// of the screen, so a rectangle wider than the rest of a row runs on into
// the next row. Cells outside the 1920 bytes are dropped.
#pragma once
#include <stdint.h>

#define TXNTERM_EXPORT __attribute__((visibility("default")))

extern "C" {
TXNTERM_EXPORT int32_t BEEP(int32_t frequency, int32_t durationMs);
TXNTERM_EXPORT int32_t VTERM(void);
TXNTERM_EXPORT int32_t VINIT(void);
TXNTERM_EXPORT int32_t VPUTC(int32_t row, int32_t column, int32_t rows, int32_t columns, int32_t character);
TXNTERM_EXPORT int32_t VPUTS(int32_t row, int32_t column, int32_t rows, int32_t columns, const char* text);
TXNTERM_EXPORT int32_t VDELAY(int32_t seconds);
TXNTERM_EXPORT int32_t VCLEAR(void);
TXNTERM_EXPORT int32_t VFLUSH(void);
TXNTERM_EXPORT int32_t VRESET(void);
TXNTERM_EXPORT int32_t VERROR(const char* text);
TXNTERM_EXPORT int32_t CICSMonitorPoint(void);
TXNTERM_EXPORT int32_t VWCLEAR(int32_t row, int32_t column, int32_t rows, int32_t columns);
TXNTERM_EXPORT int32_t NEWLINE(void);
TXNTERM_EXPORT int32_t KOVVRECV(const char* argument);
TXNTERM_EXPORT int32_t KOVVSEND(const char* argument);
TXNTERM_EXPORT int32_t VPUTCHR(int32_t row, int32_t column, int32_t character);
TXNTERM_EXPORT int32_t PUTTERM(const char* text);

// For a host whose image runs on a thread of its own: every monitor
// command of this library is handed to runner, which runs it on the
// transaction's thread (null: commands run on the calling thread).
TXNTERM_EXPORT void txntermSetCommandRunner(void (*runner)(void (*command)(void*), void* context));

// The screen buffer (1920 bytes) and cursor, for tests.
TXNTERM_EXPORT const char* txntermScreen(void);
TXNTERM_EXPORT void txntermCursor(int32_t* row, int32_t* column, int32_t* lines);
}
