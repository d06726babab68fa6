// Request handlers of the dispatch table, one family per source file:
// op_fio.cpp (records and byte ranges), op_file.cpp (the connection's
// repository file), op_fsys.cpp (compare, stat, delete, rename, copy, make
// directory, create resource), op_dir.cpp (listings, current directory,
// volume space, separators), op_session.cpp (the end of a session).
#pragma once
#include "vault/dispatch.h"

namespace vault {

#define VAULT_HANDLER(name) int32_t name(Request& rq);
#define VAULT_HANDLERS(X) \
  X(operationNOP) X(operationOpen) X(operationClose) X(operationRead) X(operationWrite) \
  X(operationLock) X(operationUnlock) X(operationCreate) X(operationGetEOF) X(operationMaxData) \
  X(operationQuit) X(operationVerifyUser) X(operationGetLocalIP) X(operationGetStatistics) \
  X(operationGetConnectionList) X(operationGetConnectionStatistics) X(operationKillConnection) \
  X(operationStopVAULTD) X(operationInsert) X(operationLogLevel) X(operationGetLockList) \
  X(operationLockAndRead) X(operationWriteAndUnlock) X(operationGetOptions) X(operationGetVersion) \
  X(operationGetVolumeSpace) X(operationReadRecord) X(operationQueryServerType) \
  X(operationQueryPasswdChecking) X(operationFlush) X(operationQueryMaxLibrarySize) \
  X(operation16GbGetEOF) X(operation16GbInsert) X(operation16GbLockAndRead) X(operation16GbLock) \
  X(operation16GbRead) X(operation16GbReadRecord) X(operation16GbUnlock) X(operation16GbWrite) \
  X(operationGetMaxLibrarySize) X(operationFindFirst) X(operationFindNext) X(operationGetCWD) \
  X(operationSetCWD) X(operationFileCompare) X(operationGetDirList) X(operation16GbLargeLock) \
  X(operation16GbLargeUnlock) X(operationDelete) X(operationMakeDirectory) X(operationFileSystemInfo) \
  X(operationGetDetailedDirList) X(operationRename) X(operationStat) X(operationCreateResource) \
  X(operationSetUnicode) X(operationCopyResource)
VAULT_HANDLERS(VAULT_HANDLER)
#undef VAULT_HANDLER

// The answer of a request this build does not serve: logs the opcode and
// answers kNotSupported (no opcode of the table uses it today).
int32_t notSupported(Request& rq);

}  // namespace vault
