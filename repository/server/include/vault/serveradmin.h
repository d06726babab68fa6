// Query and administration requests and password checking: the routines
// behind the handlers that are not handlers themselves, and the access rules
// of a connection.
//
// Access rules: a connection's `verified` word records its last password
// verification (verifiedUser for any success, plus verifiedStart when the
// password matched the start password). Ending a connection, stopping the
// server and changing the log level need verifiedStart; in authentication
// modes 1 and 2 every repository and file-system request needs verifiedUser;
// queries about the server stay open to every connection.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vault {

struct ConnectionEntry;

enum VerifiedFlags : uint32_t { verifiedNone = 0, verifiedUser = 1, verifiedStart = 2 };

enum AccessClass : uint32_t {
  accessOpen = 0,            // queries, quit, verification itself
  accessRepository = 1,      // records, byte ranges and the file system
  accessAdministration = 2,  // kill, stop, log level
};

AccessClass accessClassOf(uint32_t opcode);
// 0 when the connection may run the request, kAccessDenied (-5) otherwise
// (logged as a warning). `mode` is the authentication mode.
int32_t checkRequestAccess(const ConnectionEntry* entry, uint32_t opcode, int32_t mode);
// The same with the process's own authentication mode.
int32_t checkRequestAccess(const ConnectionEntry* entry, uint32_t opcode);

// 0 when `password` is the start password, else 1 (with a warning naming
// the user).
int32_t CheckNative(const char* user, const char* password);
// Mode 1 only (else 0): 0 when passwd.dat lists the user with this password,
// -1 when it lists the user with another one or not at all, -236 when the
// file cannot be opened.
int32_t scanPasswordFile(const char* user, const char* password);
// The same over a given file, whatever the mode (used by scanPasswordFile).
int32_t scanPasswordFileAt(const char* path, const char* user, const char* password);

// Text reports. Each writes at most `size` bytes (NUL included) and answers
// the text's length without the NUL.
size_t reportHeader(char* text, size_t size);
size_t statisticsReport(char* text, size_t size);
// Lists the connections in use except `requester`; *listed receives their number.
size_t connectionListReport(const ConnectionEntry* requester, char* text, size_t size, int32_t* listed);
// Answers 0 with the report, or -1 with the not-found text.
int32_t connectionStatisticsReport(const ConnectionEntry* requester, uint32_t number, char* text, size_t size,
                                   size_t* length);
int32_t lockListReport(const ConnectionEntry* requester, uint32_t number, char* text, size_t size, size_t* length);
// The lock lines of one connection's chain (no header), cut at 30464 characters.
size_t basicGetLockList(const ConnectionEntry* entry, char* text, size_t size);

// The path column of the connection list: "<none>", the path, or its first
// and last 18 characters around "..." when it is longer than 40.
void fileColumn(const char* path, char* out, size_t size);

}  // namespace vault
