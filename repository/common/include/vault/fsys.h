// File-system routines of the OS layer used by the file-system and
// directory requests: path-character routines, stat, compare, copy, rename,
// make directory, recursive delete and the directory search kept between
// listing requests. Every path given to the basic... routines here is a
// confined path relative to the served root (confine.h); each routine
// reaches the file system only through descriptors opened beneath the root,
// so no symbolic link leads outside it, and a recursive delete never
// follows one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace vault {

struct ConnectionEntry;

// ---- path characters (both separators accepted) ----
// Position of the last / first backslash or slash; -1 when there is none.
long getLastPathSeparator(const char* path);
long getFirstPathSeparator(const char* path);
// Extends `path` (of `size` bytes) in place: empty -> name; ending in a
// separator -> name appended; else a backslash and name. Answers `path`, or
// nullptr (path unchanged) when the result would not fit.
char* appendPaths(char* path, size_t size, const char* name);
// First / last position of the single-byte character c, stepping over
// multi-byte characters of the process's encoding whole. c == 0 answers
// the terminating NUL. Empty text or an invalid sequence: nullptr.
const char* MBstrchr(const char* text, int c);
const char* MBstrrchr(const char* text, int c);
bool hasWildcard(const char* text);

// ---- confined paths ----
// True for the root itself and for the password file: no request may
// delete, replace, rename or copy over these.
bool isProtectedPath(const std::string& relative);
// The host path of a confined relative path (root + "/" + relative).
std::string hostPath(const std::string& relative);
// Splits "a/b/c" into "a/b" and "c"; a single component has the parent ".".
void splitParent(const std::string& relative, std::string* parent, std::string* leaf);

// ---- OS-layer routines ----
enum StatKind : int32_t { statNone = 0, statFile = 1, statDirectory = 2 };
// 0 when the client's text holds '*' or '?' (the server's own checks pass
// "" to examine the entry itself) or the path cannot be examined (also a
// link that leads out of the served tree), 2 directory, 1 anything else.
int32_t basicStat(const std::string& relative, const char* clientText);
// 0 when the path is a regular file, -1 otherwise (pattern, missing,
// directory, device, link out of the tree).
int32_t basicCheckRegFile(const std::string& relative, const char* clientText);
// 1 when the two client paths expand to the same full path, 0 when not,
// or a negative result code.
int32_t basicFileCompare(const char* path1, const char* path2);
// Copies a regular file over the target (replaced, never followed out).
int32_t basicCopy(const std::string& source, const std::string& target);
// Renames within the tree; an existing target answers -229.
int32_t basicRename(const std::string& from, const std::string& to);
int32_t basicMakeDirectory(const std::string& relative);
// Deletes a file or link, or a directory with everything in it (hidden
// entries are not found, so a directory holding them stays: -5).
int32_t basicDelete(const std::string& relative);

// ---- directory search of the connection ----
// Fills `out` (room for `space` bytes) with entries and the end mark; a
// search left open continues whatever `pattern` says. Answers the bytes
// written or a negative result code.
int32_t basicGetDirList(ConnectionEntry* entry, const char* pattern, uint8_t* out, uint32_t space, bool detailed);
void basicFindClose(ConnectionEntry* entry);

// Free units and bytes per unit of the volume holding a confined path.
int basicGetVolumeSpaceBeneath(const std::string& relative, uint64_t* units, uint32_t* unitSize);
// Test seam: when set, the bytes per unit the volume query reports.
void setVolumeUnitOverride(int64_t unitSize);

}  // namespace vault
