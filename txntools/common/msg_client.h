// msg_client.h: the message client every transaction tool carries. It picks
// the catalogue for the system's country and code page once, loads it by its
// module name "TXNMS<letter>40" (the file libtxnms<letter>40.so beside the
// program, then on the loader's path) and asks its getMessage.
//
// State is per process and set on first use without a lock: the tools ask
// from one thread at a time. A failed load is forgotten, so the next call
// tries again.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "msg_request.h"

// 0, 700 (unknown number), 701 (text cut) or 702 (no catalogue loadable).
int32_t getMessageText(MSG_REQUEST* request);
// 0 or 702.
int32_t loadMessageLibrary(char letter);
// Always 0; *letter is the catalogue letter for the system's country.
int32_t languageForCountry(char* letter);
// The letter of the loaded catalogue, 0 before one is loaded (for tests).
char loadedMessageLanguage(void);

// The text of message `number` into out (size bytes): insert 1 is the
// identifier made from idFormat and the number ("TXNSTUB.%03d") unless
// idFormat is null, then the count inserts follow. On any client result
// but 0 the text is the fallback "KOVX9999E  NLS Failure, RC= %d (MSG# %d)".
// bufferSize is the size of the message buffer handed to the catalogue
// (the tools use 256 or 512 bytes); out must be at least that big.
void formatToolMessage(char* out, size_t bufferSize, const char* idFormat, uint32_t number,
                       int count, const char* const* inserts);
