// Internal pieces shared by vaultnet's export families: the text limit,
// requests that carry texts, the listing reply and the end-of-data
// exchange. Each answers 0 (or the reply's value) or a client error code.
#pragma once
#include <cstddef>
#include <cstdint>

#include "exchange.h"

namespace vault::netclient {

// Paths, patterns and host names must be shorter than this.
constexpr size_t kMaxText = 1024;

// True for a null text or one of kMaxText characters or more.
bool textTooLong(const char* text);

// Header, `count` words, then the text (and a second one) with its NUL;
// the parameter length counts each text's length plus one modulo 65536.
int32_t sendTextRequest(int32_t h, uint32_t opcode, const uint32_t* words, unsigned count, const char* text,
                        const char* second = nullptr);

// Listing reply: a word, then the text into `buffer` (dropped when the
// buffer is null); answers the word. A success without the word answers
// -250 (connection open); text above kReplyTextRoom ends it with -242.
int32_t listingReply(int32_t h, const ReplyHeader& reply, uint8_t* buffer);

// End-of-data exchange (opcodes 8 and 32): exactly 4 bytes of data, stored
// through `endOfData`; any other length answers -249.
int32_t endOfDataExchange(int32_t h, uint32_t opcode, uint32_t* endOfData);

}  // namespace vault::netclient
