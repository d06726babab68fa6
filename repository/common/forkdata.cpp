// The 700-byte fork data block and the names of the hand-over objects.
#include "vault/forkdata.h"

#include <cstdio>
#include <cstring>

#include "vault/options.h"

namespace vault {
namespace {

// Copies bytes instead of casting the pointer, so the block needs no particular alignment.
void putWord(uint8_t* b, size_t off, int32_t v) { memcpy(b + off, &v, 4); }
int32_t getWord(const uint8_t* b, size_t off) {
  int32_t v;
  memcpy(&v, b + off, 4);
  return v;
}
// Cuts a text that is too long so that its NUL still fits: the 51-byte field at 544 keeps at most
// 50 characters.
void putText(uint8_t* b, size_t off, size_t size, const char* text) {
  size_t n = strnlen(text, size - 1);
  memcpy(b + off, text, n);
  b[off + n] = 0;
}
// Reads at most size - 1 bytes even if the field holds no NUL, and out must have room for size
// bytes.
void getText(const uint8_t* b, size_t off, size_t size, char* out) {
  size_t n = strnlen(reinterpret_cast<const char*>(b + off), size - 1);
  memcpy(out, b + off, n);
  out[n] = 0;
}

}  // namespace

void encodeForkData(uint8_t* b, const ServerOptions& o, int32_t sharedFd, int32_t slot, int32_t socket) {
  // Clears the bytes no field covers (0 to 7, 28 to 31, 676 to 679) and the rest of each text
  // field.
  memset(b, 0, kForkDataSize);
  putWord(b, 8, o.logToFile);
  putWord(b, 12, o.logToConsole);
  putWord(b, 16, o.allowTruncation);
  putWord(b, 20, o.fsRequiresReadLocks);
  putWord(b, 24, o.fsReleasesLocks);
  putText(b, 32, 256, o.logFileName);
  putText(b, 288, 256, o.workingDirectory);
  putText(b, 544, 51, o.startUserName);
  putText(b, 595, 53, o.startPassword);
  putWord(b, 648, int32_t(o.port));
  putWord(b, 652, o.authenticationMode);
  putWord(b, 656, int32_t(o.diskThreshold));
  putWord(b, 660, int32_t(o.maxConnections));
  putWord(b, 664, int32_t(o.inactivitySeconds));
  putWord(b, 668, int32_t(o.lockSleep));
  putWord(b, 672, o.logFileHandle);
  putWord(b, 680, sharedFd);
  putWord(b, 684, slot);
  putWord(b, 688, socket);
  // Ends exactly at byte 700, so another field behind it would need a larger kForkDataSize.
  memcpy(b + 692, &o.startTime, 8);
}

// Mirrors encodeForkData offset by offset; a field moved in one must move in the other. Slot and
// socket, passed separately there, land in the options here.
int32_t decodeForkData(const uint8_t* b, ServerOptions* o) {
  o->logToFile = getWord(b, 8);
  o->logToConsole = getWord(b, 12);
  o->allowTruncation = getWord(b, 16);
  o->fsRequiresReadLocks = getWord(b, 20);
  o->fsReleasesLocks = getWord(b, 24);
  getText(b, 32, 256, o->logFileName);
  getText(b, 288, 256, o->workingDirectory);
  getText(b, 544, 51, o->startUserName);
  getText(b, 595, 53, o->startPassword);
  o->port = uint32_t(getWord(b, 648));
  o->authenticationMode = getWord(b, 652);
  o->diskThreshold = uint32_t(getWord(b, 656));
  o->maxConnections = uint32_t(getWord(b, 660));
  o->inactivitySeconds = uint32_t(getWord(b, 664));
  o->lockSleep = uint32_t(getWord(b, 668));
  o->logFileHandle = getWord(b, 672);
  o->slot = getWord(b, 684);
  o->clientSocket = getWord(b, 688);
  memcpy(&o->startTime, b + 692, 8);
  return getWord(b, 680);
}

// Two 64-bit numbers of up to 20 characters, the dash and the NUL need 42 bytes, so 48 suffice.
std::string forkSuffix(unsigned long pid, long slot) {
  char s[48];
  snprintf(s, sizeof s, "%lu-%ld", pid, slot);
  return s;
}
// Process 1234 and slot 5 give the suffix 1234-5. Both sides must build the names from the same
// pair to meet at the same objects.
std::string forkMemoryName(const std::string& suffix) { return "\\SHAREMEM\\VAULTD" + suffix; }
std::string forkEventName(const std::string& suffix) { return "\\SEM32\\VAULTD" + suffix; }

}  // namespace vault
