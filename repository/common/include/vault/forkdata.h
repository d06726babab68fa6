// The fork data: 700 bytes of named shared memory through which the listener
// hands a client and its settings to a new connection program. Fixed offsets,
// words in the machine's byte order, texts NUL-terminated in fixed fields.
// Word 680 carries the descriptor of the shared server record's segment
// (inherited under the same number) instead of an address.
#pragma once
#include <cstdint>
#include <string>

namespace vault {

struct ServerOptions;

constexpr uint32_t kForkDataSize = 700;

void encodeForkData(uint8_t* block, const ServerOptions& o, int32_t sharedFd, int32_t slot,
                    int32_t socket);
// Copies every field into o; answers the shared segment's descriptor.
int32_t decodeForkData(const uint8_t* block, ServerOptions* o);

// "%lu-%ld" of listener pid and slot, and the names built from it.
std::string forkSuffix(unsigned long pid, long slot);
std::string forkMemoryName(const std::string& suffix);  // "\SHAREMEM\VAULTD<suffix>"
std::string forkEventName(const std::string& suffix);   // "\SEM32\VAULTD<suffix>"

}  // namespace vault
