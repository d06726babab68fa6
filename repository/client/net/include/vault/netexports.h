// vaultnet's export families beyond the connection core (netclient.h):
// the rest of the `operation` family (queries, locks, directory and text
// requests, the constants), the forwarding requests, the `manager` family
// (the older form with 16-bit handles and lengths) and the `network`
// family (the network-access interface over the server backend).
//
// Every function answers a 32-bit signed value as in netclient.h. Texts
// sent to the server carry their NUL; any path, pattern or host text of
// 1024 characters or more is refused with -255 before anything is sent.
// Replies whose text goes into a caller's buffer (listings, find entries)
// put at most kReplyTextRoom bytes there: the caller's buffer must hold that
// many (the server's whole reply area).
#pragma once
#include <cstdint>

#include "vault/netclient.h"

namespace vault::netclient {
constexpr uint32_t kReplyTextRoom = 31744;
constexpr int32_t kPrimitiveVersion = 1280;
constexpr int32_t kManagerMaxData = 4096;
}  // namespace vault::netclient

// ---- operation family: queries ----
VAULTNET_EXPORT int32_t operationQueryServerType(int32_t handle);
VAULTNET_EXPORT int32_t operationQueryPasswordChecking(int32_t handle);
VAULTNET_EXPORT int32_t operationQueryMaxLibrarySize(int32_t handle);
VAULTNET_EXPORT int32_t operationGetMaxLibrarySize(int32_t handle, const char* path);
VAULTNET_EXPORT int32_t operationFileGetVolSpace(int32_t handle, const char* path);
VAULTNET_EXPORT int32_t operationGetIpAddressFromString(const char* text);

// ---- operation family: file requests ----
VAULTNET_EXPORT int32_t operationFileFlush(uint32_t, uint32_t, uint32_t, int32_t handle);
VAULTNET_EXPORT int32_t operation16GbFileGetEOF(int32_t handle, uint32_t* endOfData);
VAULTNET_EXPORT int32_t operationFileWriteNUnlock(int32_t handle, uint32_t offset, const uint8_t* buffer,
                                                  uint32_t count, uint32_t bufferOffset);
VAULTNET_EXPORT int32_t operationFileLock(int32_t handle, uint32_t offset, uint32_t length);    // length: 16 bits
VAULTNET_EXPORT int32_t operationFileUnlock(int32_t handle, uint32_t offset, uint32_t length);  // length: 16 bits
VAULTNET_EXPORT int32_t operation16GbFileLock(int32_t handle, uint32_t high, uint32_t low, uint32_t length);
VAULTNET_EXPORT int32_t operation16GbFileUnlock(int32_t handle, uint32_t high, uint32_t low, uint32_t length);
VAULTNET_EXPORT int32_t operationFileCompare(int32_t handle, const char* path1, const char* path2);

// ---- operation family: directory requests ----
VAULTNET_EXPORT int32_t operationGetDirList(int32_t handle, const char* pattern, uint8_t* buffer);
VAULTNET_EXPORT int32_t operationSetCwd(int32_t handle, const char* path, uint8_t* buffer);
VAULTNET_EXPORT int32_t operationGetCwd(int32_t handle, uint8_t* buffer);
VAULTNET_EXPORT int32_t operationFindFirst(int32_t handle, const char* pattern, uint8_t* buffer);
VAULTNET_EXPORT int32_t operationFindNext(int32_t handle, uint8_t* buffer);

// ---- operation family: constants ----
VAULTNET_EXPORT int32_t operationFileMaxData();
VAULTNET_EXPORT int32_t operationUserID();
VAULTNET_EXPORT int32_t operationFreeLibrary();
VAULTNET_EXPORT int32_t operationPrimitiveVersion();
VAULTNET_EXPORT int32_t operationDLLVersion();

// ---- forwarding requests (opcodes 100 to 104, for a forwarding server) ----
VAULTNET_EXPORT int32_t operationConnectToServer(int32_t handle, const char* host, uint32_t port);  // port: 16 bits
VAULTNET_EXPORT int32_t operationFileOpenOnServer(const char* path, uint32_t mode, int32_t handle, uint32_t word);
VAULTNET_EXPORT int32_t operationFileCloseOnServer(int32_t handle, uint32_t word);
VAULTNET_EXPORT int32_t operationDisconnectFromServer(uint32_t, int32_t handle, uint32_t word);
VAULTNET_EXPORT int32_t operationFileSend(int32_t handle, const uint8_t* buffer, uint32_t count,
                                          uint32_t bufferOffset, uint8_t* flag);
VAULTNET_EXPORT int32_t operationFileReceive(int32_t handle, uint8_t* buffer, uint32_t count, uint32_t bufferOffset);
VAULTNET_EXPORT int32_t operationMessageForward(int32_t handle, const uint8_t* buffer, uint32_t bufferOffset,
                                                uint32_t count);

// ---- manager family: 16-bit arguments are widened (zero-extended) ----
VAULTNET_EXPORT int32_t managerFileCreate(const char* path, uint32_t handle);
VAULTNET_EXPORT int32_t managerFileOpen(const char* path, uint32_t mode, uint32_t handle);
VAULTNET_EXPORT int32_t managerFileClose(uint32_t handle);
VAULTNET_EXPORT int32_t managerFileRead(uint32_t handle, uint32_t offset, uint8_t* buffer, uint32_t count,
                                        uint32_t bufferOffset);
VAULTNET_EXPORT int32_t managerFileWrite(uint32_t handle, uint32_t offset, const uint8_t* buffer, uint32_t count,
                                         uint32_t bufferOffset);
VAULTNET_EXPORT int32_t managerFileLock(uint32_t handle, uint32_t offset, uint32_t length);
VAULTNET_EXPORT int32_t managerFileUnlock(uint32_t handle, uint32_t offset, uint32_t length);
VAULTNET_EXPORT int32_t managerFileGetEOF(uint32_t handle, uint32_t* endOfData);
VAULTNET_EXPORT int32_t managerFilePrimitiveVersion();
VAULTNET_EXPORT int32_t managerFileMaxData();
VAULTNET_EXPORT int32_t managerConnect(const char* host);
VAULTNET_EXPORT int32_t managerDisconnect(uint32_t unused, uint32_t handle);
VAULTNET_EXPORT int32_t managerInternetAddress(uint8_t* area10);
VAULTNET_EXPORT int32_t managerUserID();
VAULTNET_EXPORT int32_t managerVerifyPassword(uint32_t handle, const char* user, uint32_t userLength,
                                              const char* password, uint32_t passwordLength);
VAULTNET_EXPORT int32_t managerFileFlush(uint32_t handle);
VAULTNET_EXPORT int32_t managerFreeLibrary();
VAULTNET_EXPORT int32_t managerFileDLLVersion();
VAULTNET_EXPORT int32_t managerFileSetRetries(uint32_t count);
VAULTNET_EXPORT int32_t managerFileLockNRead(uint32_t handle, uint32_t offset, uint8_t* buffer, uint32_t count,
                                             uint32_t bufferOffset);
VAULTNET_EXPORT int32_t managerConnectToPort(const char* host, uint32_t port);
VAULTNET_EXPORT int32_t managerFileGetVolSpace(uint32_t handle, const char* path);
VAULTNET_EXPORT int32_t managerGetInternetAddress(uint32_t handle, uint8_t* area10);
VAULTNET_EXPORT int32_t managerGetMaxData(uint32_t handle);

namespace vault::netclient {
// Not exported: the forwarding connect with a 16-bit handle.
int32_t managerConnectToServer(uint32_t handle, const char* host, uint32_t port);
}  // namespace vault::netclient

// ---- network family (network-access interface) ----
VAULTNET_EXPORT int32_t networkWorkstationAddress(uint8_t* area10, uint32_t word);
VAULTNET_EXPORT int32_t networkFreeLibrary();
VAULTNET_EXPORT int32_t networkPrimitiveVersion();
VAULTNET_EXPORT int32_t networkName(char* buffer);
VAULTNET_EXPORT int32_t networkVerifyUserPassword(const char* user, const char* password, uint32_t word,
                                                  uint32_t handle);  // handle: 16 bits
VAULTNET_EXPORT int32_t networkDLLVersion();
VAULTNET_EXPORT int32_t networkLoginUserId(char* buffer, uint32_t word);
VAULTNET_EXPORT int32_t operationWorkstationAddress(uint8_t* area10, uint32_t word);
VAULTNET_EXPORT int32_t operationNetworkName(char* buffer);
VAULTNET_EXPORT int32_t operationVerifyUserPassword(const char* user, const char* password, uint32_t word,
                                                    uint32_t handle);
VAULTNET_EXPORT int32_t operationLoginUserId(char* buffer, uint32_t word);

// ---- text filters (linked from the text-filter library) ----
VAULTNET_EXPORT int32_t operationFilterString(const char* source, int32_t sourceLength, char* destination,
                                              int32_t destinationLength, uint32_t options, const char* terminator);
VAULTNET_EXPORT int32_t operationDecompress(char* destination, int32_t destinationLength, const char* source,
                                            int32_t sourceLength);
