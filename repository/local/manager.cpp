// The manager family: the older form of the file calls with 16-bit handles,
// counts and buffer offsets, widened (zero-extended) and forwarded to the
// operation family.
#include "exports.h"

using namespace vault::local;

// Serves callers of the older file interface by trimming each 16-bit argument and handing the call
// to the matching operation function, whose result goes back unchanged. Only create, open, close,
// read, write and end-of-file calls reach that layer; locks, connections, version and maximum size
// are answered on the spot. No state is kept between calls.
VAULT_EXPORT int32_t managerFileCreate(const char* path, uint32_t ignored);
VAULT_EXPORT int32_t managerFileOpen(const char* path, uint32_t mode, uint32_t ignored);
VAULT_EXPORT int32_t managerFileClose(uint32_t handle);
VAULT_EXPORT int32_t managerFileRead(uint32_t handle, uint32_t offset, char* buffer, uint32_t count,
                                     uint32_t bufferOffset);
VAULT_EXPORT int32_t managerFileWrite(uint32_t handle, uint32_t offset, const char* buffer, uint32_t count,
                                      uint32_t bufferOffset);
VAULT_EXPORT int32_t managerFileLock(uint32_t handle, uint32_t offset, uint32_t length);
VAULT_EXPORT int32_t managerFileUnlock(uint32_t handle, uint32_t offset, uint32_t length);
VAULT_EXPORT int32_t managerFileGetEOF(uint32_t handle, uint32_t* result);
VAULT_EXPORT int32_t managerFilePrimitiveVersion();
VAULT_EXPORT int32_t managerFileMaxData();
VAULT_EXPORT int32_t managerConnect(const char* host);
VAULT_EXPORT int32_t managerDisconnect(int32_t ignored, uint32_t handle);

namespace {
// Clears whatever the caller left in the upper half: 0x00010003 becomes 3. The result is never
// negative, so 0xFFFFFFFF turns into handle 65535 and not -1.
int32_t widen(uint32_t word) { return int32_t(word & 0xFFFF); }

// Kept for the interface's completeness, not exported.
[[maybe_unused]] int32_t managerGetLastError(char* text) { return operationGetLastError(text); }
[[maybe_unused]] int32_t managerFreeLibrary() { return 0; }
[[maybe_unused]] int32_t managerFileDLLVersion() { return kVersion; }
}  // namespace

int32_t managerFileCreate(const char* path, uint32_t) { return operationFileCreate(path); }
int32_t managerFileOpen(const char* path, uint32_t mode, uint32_t) { return operationFileOpen(path, mode); }
int32_t managerFileClose(uint32_t handle) { return operationFileClose(widen(handle)); }
int32_t managerFileRead(uint32_t handle, uint32_t offset, char* buffer, uint32_t count, uint32_t bufferOffset) {
  // The file offset stays a full 32-bit value; only count and buffer offset are cut, so a count of
  // 0x12000 asks for 0x2000 bytes.
  return operationFileRead(widen(handle), offset, buffer, count & 0xFFFF, bufferOffset & 0xFFFF);
}
int32_t managerFileWrite(uint32_t handle, uint32_t offset, const char* buffer, uint32_t count,
                         uint32_t bufferOffset) {
  return operationFileWrite(widen(handle), offset, buffer, count & 0xFFFF, bufferOffset & 0xFFFF);
}
// Success is answered without calling operationFileLock, so no range is held after this call.
int32_t managerFileLock(uint32_t, uint32_t, uint32_t) { return 0; }
int32_t managerFileUnlock(uint32_t, uint32_t, uint32_t) { return 0; }
int32_t managerFileGetEOF(uint32_t handle, uint32_t* result) { return operationFileGetEOF(widen(handle), result); }
int32_t managerFilePrimitiveVersion() { return kVersion; }
int32_t managerFileMaxData() { return kMaxData; }
// There is no connection to make, so any host, even null, is accepted unread.
int32_t managerConnect(const char*) { return 0; }
int32_t managerDisconnect(int32_t, uint32_t) { return 0; }
