// Ending a connection from any server process. On Linux one process cannot
// close another's descriptor, so the ender asks the connection program to
// do it: SIGUSR1 (sent through a pidfd after re-checking that the entry still
// belongs to that process) makes the victim shut its client socket down; its
// blocked receive then ends and the victim releases its locks and slot.
#pragma once
#include <cstdint>

namespace vault {

struct ConnectionEntry;

// Sends the end request to the entry's connection program and sets the
// entry's socket to -1. Answers 0 when the signal was sent.
int endConnection(ConnectionEntry* entry);
// The kill request's routine: logs "Terminating [%d:%d]" and ends it.
int killConnection(ConnectionEntry* entry);
// Installed by a connection program: SIGUSR1 shuts `socket` down.
void installEndConnectionHandler(int socket);
// Called before the socket is closed, so that a late request hits nothing.
void forgetEndConnectionSocket();

}  // namespace vault
