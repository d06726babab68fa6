// State and routines of the listener shared by its source files: the
// listening socket, the connection programs it started, the monitor thread.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace vault {

struct ConnectionEntry;

extern int iServerSocket;

// ---- connection programs (children.cpp) ----
// Path of vaultconn: the listener's own folder.
std::string connectionProgramPath();
// Starts vaultconn with the suffix; the listed descriptors are inherited
// under their own numbers. Answers the child's pid or a negative errno.
pid_t startConnectionProgram(const std::string& path, const std::string& suffix, const int* keepFds, int count);
// Claims a free slot for a client (reserved until its program takes it).
int32_t reserveSlot(int client);
// Notes which child serves a slot (0: none), for reaping.
void noteChild(uint32_t slot, pid_t pid);
// Reaps ended children; frees the slot of one that died while it held it.
void reapChildren();
// Ends every connection program: the end request first, SIGKILL after a
// grace period. Answers when none is left.
void endAllChildren(int graceMs);

// ---- monitor (monitor.cpp) ----
int InitializeMonitor();
void joinMonitor();

}  // namespace vault
