// The operating-system layer of the single-user library: opens with the
// original share modes, reads and writes at 32-bit file positions (the low
// word of a 16 GB position), file sizes, full-path comparison, and the two
// error records: the last error of a read, write, create or close, and the
// mapping code of a failed open or path expansion. Error numbers are the
// original platform's (translated from errno in one place), so callers see
// the codes the library always answered. Process-wide, used by one thread.
#pragma once
#include <cstdint>

namespace vault::local {

// Original platform error numbers this layer produces.
enum Os2Code : int32_t {
  os2FileNotFound = 2, os2PathNotFound = 3, os2TooManyOpenFiles = 4, os2AccessDenied = 5,
  os2InvalidHandle = 6, os2NotEnoughMemory = 8, os2WriteProtect = 19, os2GeneralFailure = 31,
  os2SharingViolation = 32, os2LockViolation = 33, os2FileExists = 80, os2InvalidParameter = 87,
  os2Interrupt = 95, os2OpenFailed = 110, os2DiskFull = 112, os2FilenameExceedRange = 206,
};

constexpr uint32_t kNoInherit = 0x80;     // open mode flag: handle not inherited
constexpr uint32_t kDenyReadWrite = 0x10; // share mode: deny read and write to others
constexpr uint32_t kMaxLibrarySize = 2097152;
constexpr uint32_t kMaxFullPath = 260;    // full path buffer, NUL included

int32_t os2FromErrno(int err);

extern int32_t MappingCode;  // the error number OSMappedError translates
int32_t OSMappedError();

int32_t basicOpen(const char* path, uint32_t mode);
int32_t basicCreate(const char* path);
int32_t basicClose(int32_t handle);
int32_t basicRead(int32_t handle, uint32_t high, uint32_t low, void* buffer, uint32_t count, uint32_t bufferOffset);
int32_t basicWrite(int32_t handle, uint32_t high, uint32_t low, const void* buffer, uint32_t count,
                   uint32_t bufferOffset);
// The file's size in bytes into *length; 0, or the mapped error.
int32_t basicFileLength(int32_t handle, uint64_t* length);
int32_t basic16GbFileLength(int32_t handle, uint64_t* length);
int32_t basicGetLastError();
int basicGetLastErrno();  // the errno behind the last error, for its message text
int32_t basicFileCompare(const char* path1, const char* path2);
int32_t basicGetMaxLibSize();

}  // namespace vault::local
