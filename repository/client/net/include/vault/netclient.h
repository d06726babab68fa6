// vaultnet's connection core: connecting to a repository server, one
// request/reply exchange, and the reads, writes and inserts that are split
// into pieces no larger than the server's maximum data size.
//
// A handle is the connection's socket number. Every function answers a
// 32-bit signed value: 0 or a positive value (handle, count, word, position)
// for success; a server result r > 0 becomes -r, a negative one is passed
// on; the library's own failures are -240 to -255 (VaultClientError).
// After a send or receive failure the connection is dead: its socket is shut
// down (later calls on the handle fail with -243 or -242) but its number
// stays reserved until operationDisconnect closes it, so a stale handle can
// never reach another connection that got the same number.
//
// Nothing is locked: the library is called from one thread at a time.
#pragma once
#include <cstdint>

#define VAULTNET_EXPORT extern "C" __attribute__((visibility("default")))

enum VaultClientError : int32_t {
  kClientStatusTooLong = -240,   // status reply data and pad above 64 bytes (closed)
  kClientReceiveFailed = -242,   // reply header or part not received in full (closed)
  kClientSendFailed = -243,      // request part not sent (closed)
  kClientGreetingFailed = -244,  // no greeting or no own address at connect (closed)
  kClientNoConnection = -245,    // no connection could be made
  kClientNoSockets = -246,       // socket library not initialised
  kClientRefused = -247,         // the server greeted with 0 (closed)
  kClientBadEodReply = -249,     // end-of-data reply whose length is not 4 (open)
  kClientNoMaxData = -250,       // maxData unknown, or a word reply whose length is not 4 (open)
  kClientBadArgument = -255,     // null or too long argument; nothing sent
};

// ---- connection ----
VAULTNET_EXPORT int32_t operationConnect(const char* host);
VAULTNET_EXPORT int32_t operationConnectToPort(const char* host, uint32_t port);  // low 16 bits
VAULTNET_EXPORT int32_t operationDisconnect(uint32_t unused, int32_t handle);
VAULTNET_EXPORT int32_t operationFileSetRetries(uint32_t count);                  // low 16 bits
VAULTNET_EXPORT int32_t operationGetMaxData(int32_t handle);
VAULTNET_EXPORT int32_t operationGetInternetAddress(int32_t handle, uint8_t* area10);
VAULTNET_EXPORT int32_t operationInternetAddress(uint8_t* area10);

// ---- data exchanges split by maxData ----
VAULTNET_EXPORT int32_t operationFileRead(int32_t handle, uint32_t offset, uint8_t* buffer, uint32_t count,
                                          uint32_t bufferOffset);
VAULTNET_EXPORT int32_t operation16GbFileRead(int32_t handle, uint32_t high, uint32_t low, uint8_t* buffer,
                                              uint32_t count, uint32_t bufferOffset);
VAULTNET_EXPORT int32_t operationFileWrite(int32_t handle, uint32_t offset, const uint8_t* buffer, uint32_t count,
                                           uint32_t bufferOffset);
VAULTNET_EXPORT int32_t operation16GbFileWrite(int32_t handle, uint32_t high, uint32_t low, const uint8_t* buffer,
                                               uint32_t count, uint32_t bufferOffset);
VAULTNET_EXPORT int32_t operationFileInsert(int32_t handle, uint32_t position, const uint8_t* buffer, uint32_t size,
                                            uint32_t bufferOffset);
VAULTNET_EXPORT int32_t operation16GbFileInsert(int32_t handle, uint32_t high, uint32_t low, const uint8_t* buffer,
                                                uint32_t size, uint32_t bufferOffset);
VAULTNET_EXPORT int32_t operationFileLockNRead(int32_t handle, uint32_t offset, uint8_t* buffer, uint32_t count,
                                               uint32_t bufferOffset);
VAULTNET_EXPORT int32_t operation16GbFileLockNRead(int32_t handle, uint32_t high, uint32_t low, uint8_t* buffer,
                                                   uint32_t count, uint32_t bufferOffset);
// Record reads: the size step answers the first reply's data length (24 +
// record bytes still waiting); the data step must follow on the same handle.
VAULTNET_EXPORT int32_t operationFileReadRecordSize(int32_t handle, uint32_t offset, uint32_t lockHeader,
                                                    uint8_t* header24);
VAULTNET_EXPORT int32_t operation16GbFileReadRecordSize(int32_t handle, uint32_t high, uint32_t low,
                                                        uint32_t lockHeader, uint8_t* header24);
VAULTNET_EXPORT int32_t operationFileReadRecordData(int32_t handle, uint8_t* buffer, uint32_t size,
                                                    uint32_t bufferOffset, uint32_t firstLength);

// ---- the few fixed exchanges the core's users need first ----
VAULTNET_EXPORT int32_t operationVerifyPassword(int32_t handle, const char* user, uint32_t userLength,
                                                const char* password, uint32_t passwordLength);
VAULTNET_EXPORT int32_t operationFileCreate(const char* path, int32_t handle);
VAULTNET_EXPORT int32_t operationFileOpen(const char* path, uint32_t mode, int32_t handle);  // mode: low 16 bits
VAULTNET_EXPORT int32_t operationFileClose(int32_t handle);
VAULTNET_EXPORT int32_t operationFileGetEOF(int32_t handle, uint32_t* endOfData);

namespace vault::netclient {

// The per-connection cache of maxData (50 entries, process-wide).
constexpr int kCacheSlots = 50;
int32_t maxDataFor(int32_t handle);
int32_t maxDataCacheStore(int32_t handle, uint32_t maxData);
void maxDataCacheClear();
int32_t maxDataCacheRemove(int32_t handle);
int32_t retryCount();

// Bytes of a connection taken off its socket but not yet handed to a
// reply: what the receive-ahead buffer still holds for the next reply.
uint32_t receivedAhead(int32_t handle);
// A new connection on this socket number starts with an empty buffer
// (whatever an earlier socket of that number left in it is dropped).
void startReceiving(int32_t handle);

}  // namespace vault::netclient
