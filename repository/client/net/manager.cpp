// vaultnet's manager family: the older form of the operation calls, whose
// handles, counts and buffer offsets are 16-bit values. Each widens the
// listed arguments (zero-extended: the upper 16 bits of what the caller
// passed are ignored) and forwards to its operation twin.
#include "vault/netexports.h"

namespace {

// Keeps the low 16 bits: 65541 becomes 5, and 65536 becomes 0.
inline uint32_t u16(uint32_t v) { return v & 0xFFFF; }
// The result lies between 0 and 65535, so a negative failure code passed as a handle turns into a
// positive number: -1 goes on as 65535.
inline int32_t handle16(uint32_t v) { return int32_t(v & 0xFFFF); }

}  // namespace

int32_t managerFileCreate(const char* path, uint32_t h) { return operationFileCreate(path, handle16(h)); }
int32_t managerFileOpen(const char* path, uint32_t mode, uint32_t h) {
  return operationFileOpen(path, mode, handle16(h));
}
int32_t managerFileClose(uint32_t h) { return operationFileClose(handle16(h)); }
// The file offset keeps its 32 bits; only count and buffer offset are cut. One call therefore asks
// for at most 65535 bytes, and a count of 65536 arrives as 0, which still sends one request.
int32_t managerFileRead(uint32_t h, uint32_t offset, uint8_t* buffer, uint32_t count, uint32_t bufferOffset) {
  return operationFileRead(handle16(h), offset, buffer, u16(count), u16(bufferOffset));
}
int32_t managerFileWrite(uint32_t h, uint32_t offset, const uint8_t* buffer, uint32_t count, uint32_t bufferOffset) {
  return operationFileWrite(handle16(h), offset, buffer, u16(count), u16(bufferOffset));
}
int32_t managerFileLock(uint32_t h, uint32_t offset, uint32_t length) {
  return operationFileLock(handle16(h), offset, length);
}
int32_t managerFileUnlock(uint32_t h, uint32_t offset, uint32_t length) {
  return operationFileUnlock(handle16(h), offset, length);
}
int32_t managerFileGetEOF(uint32_t h, uint32_t* endOfData) { return operationFileGetEOF(handle16(h), endOfData); }
int32_t managerFilePrimitiveVersion() { return operationPrimitiveVersion(); }
// A fixed 4096 that needs no connection; reads and writes split by the connection's own limit,
// which managerGetMaxData asks for.
int32_t managerFileMaxData() { return vault::netclient::kManagerMaxData; }
int32_t managerConnect(const char* host) { return operationConnect(host); }
// The socket is closed even when the quit exchange fails, so the handle is finished whatever comes
// back.
int32_t managerDisconnect(uint32_t unused, uint32_t h) { return operationDisconnect(unused, handle16(h)); }
// Answers from the process-wide address stored by the latest successful query; before one, all ten
// bytes are zero.
int32_t managerInternetAddress(uint8_t* area10) { return operationInternetAddress(area10); }
int32_t managerUserID() { return 0; }
int32_t managerVerifyPassword(uint32_t h, const char* user, uint32_t userLength, const char* password,
                              uint32_t passwordLength) {
  return operationVerifyPassword(handle16(h), user, userLength, password, passwordLength);
}
// The same flush exchange, with the handle as the only argument.
int32_t managerFileFlush(uint32_t h) { return operationFileFlush(0, 0, 0, handle16(h)); }
int32_t managerFreeLibrary() { return 0; }
int32_t managerFileDLLVersion() { return operationDLLVersion(); }
// The twin does the cutting: 0 or 65536 changes nothing and just returns the current count.
int32_t managerFileSetRetries(uint32_t count) { return operationFileSetRetries(count); }
// Unlike managerFileRead, count and buffer offset go on in full.
int32_t managerFileLockNRead(uint32_t h, uint32_t offset, uint8_t* buffer, uint32_t count, uint32_t bufferOffset) {
  return operationFileLockNRead(handle16(h), offset, buffer, count, bufferOffset);
}
int32_t managerConnectToPort(const char* host, uint32_t port) { return operationConnectToPort(host, port); }
int32_t managerFileGetVolSpace(uint32_t h, const char* path) { return operationFileGetVolSpace(handle16(h), path); }
int32_t managerGetInternetAddress(uint32_t h, uint8_t* area10) {
  return operationGetInternetAddress(handle16(h), area10);
}
// Asks the server each time and renews the cached value.
int32_t managerGetMaxData(uint32_t h) { return operationGetMaxData(handle16(h)); }
