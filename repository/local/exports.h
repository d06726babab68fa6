// The exports of libvaultlocal.so, with the names of the network client
// library's families so that an image can load either library under one
// interface. Handles are the operating system's file handles. Arguments the
// interface passes as 16-bit values arrive as 32-bit words and are masked
// here: the calling convention does not promise clean upper bits.
#pragma once
#include <cstdint>

// Declares the C interface through which an image reaches files, records and library constants
// without a server. Every export goes through this macro: C linkage keeps the plain name that a
// loader looks up, and default visibility keeps the symbol exported even when the build hides
// others. C linkage also rules out overloads, which is why the variants with a two-word position
// have names of their own. The manager family forwards its file calls to the operation functions
// declared here, so a changed signature affects both families.
#define VAULT_EXPORT extern "C" __attribute__((visibility("default")))

// operation family: files
VAULT_EXPORT int32_t operationFileCreate(const char* path);
// managerFileOpen passes its mode on unmasked, so the upper 16 bits still have to be dropped
// behind this entry.
VAULT_EXPORT int32_t operationFileOpen(const char* path, uint32_t mode);
VAULT_EXPORT int32_t operationFileClose(int32_t handle);
VAULT_EXPORT int32_t operationFileRead(int32_t handle, uint32_t offset, char* buffer, uint32_t count,
                                       uint32_t bufferOffset);
VAULT_EXPORT int32_t operationFileWrite(int32_t handle, uint32_t offset, const char* buffer, uint32_t count,
                                        uint32_t bufferOffset);
// The position comes as two words, high before low. Both have the same type as the count, so
// swapped arguments compile without a complaint.
VAULT_EXPORT int32_t operation16GbFileRead(int32_t handle, uint32_t high, uint32_t low, char* buffer,
                                           uint32_t count, uint32_t bufferOffset);
VAULT_EXPORT int32_t operation16GbFileWrite(int32_t handle, uint32_t high, uint32_t low, const char* buffer,
                                            uint32_t count, uint32_t bufferOffset);
VAULT_EXPORT int32_t operationFileLockNRead(int32_t handle, uint32_t offset, char* buffer, uint32_t count,
                                            uint32_t bufferOffset);
VAULT_EXPORT int32_t operation16GbFileLockNRead(int32_t handle, uint32_t high, uint32_t low, char* buffer,
                                                uint32_t count, uint32_t bufferOffset);
VAULT_EXPORT int32_t operationFileWriteNUnlock(int32_t handle, uint32_t offset, const char* buffer, uint32_t count,
                                               uint32_t bufferOffset);
VAULT_EXPORT int32_t operationFileLock(int32_t handle, uint32_t offset, uint32_t length);
VAULT_EXPORT int32_t operationFileUnlock(int32_t handle, uint32_t offset, uint32_t length);
VAULT_EXPORT int32_t operation16GbFileLock(int32_t handle, uint32_t high, uint32_t low, uint32_t length);
VAULT_EXPORT int32_t operation16GbFileUnlock(int32_t handle, uint32_t high, uint32_t low, uint32_t length);
VAULT_EXPORT int32_t operationFileGetEOF(int32_t handle, uint32_t* result);
VAULT_EXPORT int32_t operation16GbFileGetEOF(int32_t handle, uint32_t* result);
VAULT_EXPORT int32_t operationFileFlush(int32_t handle, const char* path, uint32_t mode);
VAULT_EXPORT int32_t operationFileCompare(int32_t ignored, const char* path1, const char* path2);
// No size comes with the text buffer, so the room it needs is a matter of agreement with the
// caller.
VAULT_EXPORT int32_t operationGetLastError(char* text);

// operation family: records
VAULT_EXPORT int32_t operationFileInsert(int32_t handle, uint32_t position, const char* buffer, uint32_t size,
                                         uint32_t bufferOffset);
VAULT_EXPORT int32_t operation16GbFileInsert(int32_t handle, uint32_t high, uint32_t low, const char* buffer,
                                             uint32_t size, uint32_t bufferOffset);
VAULT_EXPORT int32_t operationFileReadRecordSize(int32_t handle, uint32_t offset, uint32_t lockHeader,
                                                 uint8_t* header);
VAULT_EXPORT int32_t operation16GbFileReadRecordSize(int32_t handle, uint32_t high, uint32_t low,
                                                     uint32_t lockHeader, uint8_t* header);
// Unlike the other reads, this one takes no file position, so the caller cannot choose here where
// the data comes from.
VAULT_EXPORT int32_t operationFileReadRecordData(int32_t handle, char* buffer, uint32_t count,
                                                 uint32_t bufferOffset);

// operation family: constants and the connection that is not there
VAULT_EXPORT int32_t operationQueryMaxLibrarySize();
VAULT_EXPORT int32_t operationGetMaxLibrarySize(int32_t ignored, const char* ignoredPath);
VAULT_EXPORT int32_t operationQueryServerType();
VAULT_EXPORT int32_t operationQueryPasswordChecking();
VAULT_EXPORT int32_t operationFileMaxData();
VAULT_EXPORT int32_t operationConnect(const char* host);
VAULT_EXPORT int32_t operationDisconnect(int32_t ignored, int32_t handle);
VAULT_EXPORT int32_t operationPrimitiveVersion();
VAULT_EXPORT int32_t operationDLLVersion();
VAULT_EXPORT int32_t operationFreeLibrary();

namespace vault::local {
// The largest signed 16-bit value, 2^15 - 1; managerFileMaxData reports it to callers.
constexpr int32_t kMaxData = 32767;
constexpr int32_t kVersion = 1280;
// The network functions that check for null answer this before they forward anything, which keeps
// it distinct from the -1 of a failed operation.
constexpr int32_t kNullArgument = -255;
}  // namespace vault::local
