// Confinement of client paths to the served directory. Every path a client
// names is resolved lexically (backslashes taken as '/', "." and ".."
// folded) against the connection's current directory inside the served
// root; a path that leaves the root, an absolute
// path outside it, or one that names the password file is refused. Files are
// then opened relative to a descriptor of the root with RESOLVE_BENEATH, so
// no symbolic link can lead outside either.
#pragma once
#include <cstddef>
#include <string>

namespace vault {

// Fixes the served root (an absolute directory) and the protected password
// file inside it. Answers 0 or a negative errno.
int setServedRoot(const char* root);
void closeServedRoot();
const char* servedRoot();
int servedRootFd();
// The absolute path of passwd.dat, fixed at start.
const char* passwordFilePath();

// The connection's current directory, relative to the root ("." for the
// root). Relative client paths are resolved against it; it starts at the
// root and only the set-directory request moves it.
const std::string& confinedCwd();
void setConfinedCwd(const std::string& relative);

// Resolves a client path to a path relative to the root ("." for the root).
// Answers 0, or a result code: -5 outside the root or protected, -228 empty,
// too long, or holding a control character.
int confinePath(const char* clientPath, std::string* relative);

// Opens a confined relative path beneath the root (openat2). Answers the
// descriptor or a negative errno. Refuses the password file with -EACCES.
int openBeneath(const std::string& relative, int flags, int mode);

}  // namespace vault
