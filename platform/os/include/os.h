// os: the control-program services of the original platform that POSIX lacks
// one to one, mapped onto Linux in one place.
//
//  - Named objects: an OS/2 name "\SEM32\X" or "\SHAREMEM\X" becomes the
//    POSIX name "/X", every further backslash made '.'.
//  - Module loading by name: module M is the file lib<m>.so (m = M in lower
//    case), searched in the running program's folder first, then on the
//    loader's path; a name with a '/' is a path.
//  - Named mutex for single-instance checks: an flock on a lock file, so the
//    kernel releases it when its holder dies.
//  - Named event semaphores across processes: POSIX named semaphores.
//  - Named shared memory: shm_open.
//
// Every function answers 0 for success or a negative errno, unless it says
// otherwise. Names are unlinked by their creator.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kov::os {

// ---- names ---------------------------------------------------------------

// The POSIX name of an OS/2 name: "\SEM32\X\Y" -> "/X.Y". A name without one
// of the known prefixes keeps its text after a leading backslash (if any);
// the result always starts with '/'.
std::string posixName(std::string_view os2Name);

// The folder for lock files: $KOV_RUNTIME_DIR, else $XDG_RUNTIME_DIR, else /tmp.
std::string runtimeDirectory();

// ---- modules -------------------------------------------------------------

struct Module {
  void* handle = nullptr;
  std::string path;  // the file that was opened
};

// The candidate files of a module name, in search order (see above).
// For a plain name: "<program dir>/lib<m>.so", then "lib<m>.so" (loader path).
std::string moduleFileName(std::string_view name);

// Opens module `name`. 0 on success; -ENOENT when no file of that name
// exists; -ENOEXEC when a file exists but cannot be loaded. `error` (if
// given) receives the loader's text.
int loadModule(std::string_view name, Module* out, std::string* error = nullptr);
// Looks an export up by name; null when the module has none of that name.
void* moduleSymbol(const Module& m, const char* name);
void freeModule(Module* m);

// ---- named mutex (single instance) --------------------------------------

// Tries to take the named mutex without waiting. 0: taken, *fd holds the lock
// until releaseNamedMutex or process end; 1: another process holds it;
// negative: error.
int tryAcquireNamedMutex(std::string_view os2Name, int* fd);
void releaseNamedMutex(int fd);
// The lock file that stands for a named mutex.
std::string mutexFilePath(std::string_view os2Name);

// ---- named event semaphores ---------------------------------------------

struct Event {
  void* sem = nullptr;  // sem_t*
  std::string name;     // POSIX name
  bool owner = false;   // created here: unlinked by closeEvent
};

// Creates a new named event, not posted. -EEXIST when the name is taken.
int createEvent(std::string_view os2Name, Event* out);
int openEvent(std::string_view os2Name, Event* out);
int postEvent(Event& e);
// Waits up to timeoutMs (negative: forever). 0 posted, -ETIMEDOUT, or error.
int waitEvent(Event& e, int timeoutMs);
// Closes; the creator also unlinks the name.
void closeEvent(Event* e);

// ---- named shared memory -------------------------------------------------

struct SharedMemory {
  void* base = nullptr;
  size_t size = 0;
  std::string name;
  bool owner = false;
};

// Creates a new segment of size bytes (zeroed), mode 0600. -EEXIST when the
// name is taken.
int createSharedMemory(std::string_view os2Name, size_t size, SharedMemory* out);
// Opens an existing segment at its full size.
int openSharedMemory(std::string_view os2Name, SharedMemory* out);
// Removes the name at once (the mapping stays until closed).
int unlinkSharedMemory(SharedMemory& m);
// Unmaps; the creator also unlinks the name if it still exists.
void closeSharedMemory(SharedMemory* m);

}  // namespace kov::os
