// The repository wire protocol: request and reply headers, opcodes, sizes.
// Every integer on the wire is a 32-bit big-endian word, except the greeting
// (the connection number, least significant byte first). Shared by the
// server, the client library, the administration tool and the tests.
#pragma once
#include <cstdint>

namespace vault {

constexpr uint16_t kDefaultPort = 4800;
constexpr uint32_t kHeaderSize = 12;
constexpr uint32_t kMaxData = 30720;          // largest data piece of one request
constexpr uint32_t kDataArea = 31744;         // reply data area behind the header
constexpr uint32_t kBufferSize = kHeaderSize + kDataArea;  // 31756
constexpr uint32_t kMaxOpcode = 57;
constexpr uint32_t kOpcodeCount = 58;
// Parameters and padding must fit behind the header with room for the NUL
// that the server puts after the parameters.
constexpr uint32_t kMaxParamsAndPad = kDataArea - 1;  // 31743

enum Opcode : uint32_t {
  opNop = 0, opOpen = 1, opClose = 2, opRead = 3, opWrite = 4, opLock = 5,
  opUnlock = 6, opCreate = 7, opGetEOF = 8, opMaxData = 9, opQuit = 10,
  opVerifyUser = 11, opGetLocalIP = 12, opGetStatistics = 13,
  opGetConnectionList = 14, opGetConnectionStatistics = 15,
  opKillConnection = 16, opStop = 17, opLock2 = 18, opInsert = 19,
  opLogLevel = 20, opGetLockList = 21, opLockAndRead = 22,
  opWriteAndUnlock = 23, opGetOptions = 24, opGetVersion = 25,
  opGetVolumeSpace = 26, opReadRecord = 27, opQueryServerType = 28,
  opQueryPasswdChecking = 29, opFlush = 30, opQueryMaxLibrarySize = 31,
  op16GbGetEOF = 32, op16GbInsert = 33, op16GbLockAndRead = 34,
  op16GbLock = 35, op16GbRead = 36, op16GbReadRecord = 37, op16GbUnlock = 38,
  op16GbWrite = 39, opGetMaxLibrarySize = 40, opFindFirst = 41,
  opFindNext = 42, opGetCWD = 43, opSetCWD = 44, opFileCompare = 45,
  opGetDirList = 46, op16GbLargeLock = 47, op16GbLargeUnlock = 48,
  opDelete = 49, opMakeDirectory = 50, opFileSystemInfo = 51,
  opGetDetailedDirList = 52, opRename = 53, opStat = 54,
  opCreateResource = 55, opSetUnicode = 56, opCopyResource = 57,
};

// Headers in host order; encode/decode convert to and from the wire.
struct RequestHeader {
  uint32_t opcode;
  uint32_t pad;
  uint32_t paramlen;
};
struct ReplyHeader {
  int32_t result;
  uint32_t pad;
  uint32_t datalen;
};
static_assert(sizeof(RequestHeader) == kHeaderSize && sizeof(ReplyHeader) == kHeaderSize);

inline uint32_t wireWord(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline void putWireWord(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
inline RequestHeader decodeRequestHeader(const uint8_t* p) {
  return {wireWord(p), wireWord(p + 4), wireWord(p + 8)};
}
inline void encodeRequestHeader(uint8_t* p, const RequestHeader& h) {
  putWireWord(p, h.opcode); putWireWord(p + 4, h.pad); putWireWord(p + 8, h.paramlen);
}
inline ReplyHeader decodeReplyHeader(const uint8_t* p) {
  return {int32_t(wireWord(p)), wireWord(p + 4), wireWord(p + 8)};
}
inline void encodeReplyHeader(uint8_t* p, const ReplyHeader& h) {
  putWireWord(p, uint32_t(h.result)); putWireWord(p + 4, h.pad); putWireWord(p + 8, h.datalen);
}
// The greeting: slot + 1, least significant byte first.
inline void encodeGreeting(uint8_t* p, uint32_t connectionNumber) {
  p[0] = uint8_t(connectionNumber); p[1] = uint8_t(connectionNumber >> 8);
  p[2] = uint8_t(connectionNumber >> 16); p[3] = uint8_t(connectionNumber >> 24);
}
inline uint32_t decodeGreeting(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

}  // namespace vault
