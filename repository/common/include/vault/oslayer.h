// The server's operating-system layer: files, working directory, file-system
// checks, system information, threads and the disk-space watcher. Every
// routine answers a result code (results.h); errors go through OSMappedError.
#pragma once
#include <cstdint>
#include <cstddef>

namespace vault {

struct ConnectionEntry;

// Open-mode bits of the open request.
constexpr uint32_t kModeReadWrite = 0x02;
constexpr uint32_t kModeExclusive = 0x10;
constexpr size_t kMaxRepositoryPath = 254;

// ---- threads ----
int ThreadBegin(void (*function)(void*), void* argument);
void ThreadBegun();
void ThreadExit();
void ThreadStartup();
int threadCount();
void WaitForAllThreadsToDie();
void processOpcodeStop();
// Sleeps up to ms, waking early when the shutdown flag is set.
void shutdownAwareSleep(uint32_t ms);
void wakeSleepers();

// ---- process ----
uint32_t basicGetPIDorTID();
double currentTime();  // seconds since 1970-01-01 UTC

// ---- system information ----
void getHostOSInfo(char* text, size_t size);
void getCodePageInfo(char* text, size_t size);
int IsWarp45();
int VerifyOSVersion();

// ---- working directory and file systems ----
int basicChdir(const char* path);
int SetClientThreadContext();
int SetupWorkingDirectory();
int basicGetCwd(char* buffer, size_t size);
// 0 for a local file system (or an allowed remote one), -238 for a refused
// remote one. `path` is a host path.
int checkFileSystemForPath(const char* path);
// Test seam: overrides the file-system type that statfs reports (0: off).
void setFileSystemTypeOverride(long type);
int basicGetVolumeFreeSpace(const char* path, uint64_t* units, uint32_t* unitSize);
int InitializeFreeDiskThresholdChecking(uint32_t threshold);
void joinDiskThread();
// One check of the disk-space thread (exposed for tests).
void checkFreeSpaceOnce(uint32_t threshold);

// ---- files ----
// Opens `relative` (a confined path, see confine.h) with entry->openMode and
// stores the handle in the entry.
int32_t basicOPEN(ConnectionEntry* entry, const char* relative);
// Creates `path` (confined, relative to the served root) and answers its handle.
int32_t basicCreate(const char* path, bool allowTruncation);
int32_t basicClose(ConnectionEntry* entry);
// Reads up to count bytes; answers the bytes read, -253 for none, -33 when the
// range is locked by another connection, or another result code.
int32_t basicRead(int handle, uint8_t* buffer, uint32_t count, uint64_t offset);
// Writes exactly count bytes or fails: a short write answers -22 or the mapped
// error and is never reported as success.
int32_t basicWrite(int handle, const uint8_t* buffer, uint32_t count, uint64_t offset);
int64_t basicFileLength(int handle);
// 1 when offset is at or past the file length, 0 before it, negative on error.
int basicCheckOffset(int handle, uint64_t offset);
int libraryThreshold16Gb(uint32_t offsetHigh, uint32_t offsetLow, uint32_t length);

// Test seam for the retry pause of basicRead (default 100 ms).
void setReadRetryPause(uint32_t ms);

}  // namespace vault
