// kovwsi.h: the one declaration of the web forwarding records, shared by the
// core (libwebcore.so), the transports, the adapters and the test peer.
//
// A transaction carries one HTTP request through adapter, core and transport.
// All of its memory comes from the adapter's callbacks in the configuration
// record. Integer fields are 32 bits; strings are NUL-terminated. None of
// these records is ever persisted, so the only layout rule is this header.
#pragma once
#include <cstddef>
#include <cstdint>

#if defined(KOVWS_BUILDING_CORE)
#define KOVWS_EXPORT __attribute__((visibility("default")))
#else
#define KOVWS_EXPORT
#endif

// ---- names and constants ---------------------------------------------------

#define KOVWSI_COOKIE 0x53192804u
#define KOVWSI_MAJOR 2u
#define KOVWSI_MINOR 0u
#define KOVWSI_TYPE 1u

#define KOVWSI_STATUS_CODE "_X_KOVWSI_STATUS_CODE"
#define KOVWSI_STATUS_TEXT "_X_KOVWSI_STATUS_TEXT"
#define KOVWSI_LOCATION "_X_KOVWSI_LOCATION"
#define KOVWSI_CONTENT_TYPE "_X_KOVWSI_CONTENT_TYPE"

// The configuration file's token separators.
#define KOVWSI_SEPARATORS " \a\b\t\n\v\f\r"

// Error texts longer than this are cut.
#define KOVWSI_ERROR_MAX 1023

extern "C" {

struct KovWsiTransaction;
struct KovWsiConfig;
struct KovWsiTransportRecord;

// ---- transaction records ---------------------------------------------------

struct KovWsiProperty {
  char* name;
  char* value;
};

struct KovWsiElement {
  KovWsiProperty prop;
  KovWsiElement* next;
};

struct KovWsiMessageData {
  uint32_t propertyCount;
  KovWsiElement* firstProperty;
  KovWsiElement* lastProperty;
  uint32_t contentLength;
  unsigned char* contentData;
};

struct KovWsiRequestHeader {
  uint32_t cookie;
  uint32_t major;
  uint32_t minor;
  uint32_t id;
  uint32_t type;
  char* codePage;
};

struct KovWsiRequestMessage {
  KovWsiRequestHeader hdr;
  KovWsiMessageData data;
};

struct KovWsiResponseHeader {
  uint32_t id;
  uint32_t type;
};

struct KovWsiResponseMessage {
  KovWsiResponseHeader hdr;
  KovWsiMessageData data;
};

struct KovWsiTransaction {
  KovWsiRequestMessage req;
  KovWsiResponseMessage resp;
  void* adapterData;
  KovWsiTransportRecord* transport;
  void* transData;
  char* error;
};

// ---- adapter callbacks -----------------------------------------------------

typedef void (*PF_KOVWSADEBUGMESSAGE)(KovWsiTransaction* trans, const char* text1, const char* text2);
// Sizes are size_t so that a length from outside plus its terminator cannot
// wrap in 32 bits.
typedef void* (*KovMalloc)(KovWsiTransaction* trans, size_t size);
typedef void* (*KovCalloc)(KovWsiTransaction* trans, size_t size);
typedef void (*KovFree)(KovWsiTransaction* trans, void* block);

struct KovWsiAdapterRecord {
  PF_KOVWSADEBUGMESSAGE debugMessage;
  KovMalloc cmalloc;
  KovCalloc ccalloc;
  KovFree cfree;
};

// ---- configuration ---------------------------------------------------------

typedef void* KovModuleHandle;
typedef void* KovFunctionPointer;

typedef int (*PF_KOVWSTINIT)(KovWsiTransaction* trans, KovWsiConfig* config, KovWsiTransportRecord* record);
typedef int (*PF_KOVWSTSENDREQUEST)(KovWsiTransaction* trans);
typedef int (*PF_KOVWSTGETRESPONSE)(KovWsiTransaction* trans);
typedef int (*PF_KOVWSTRESETTRANSPORT)(KovWsiTransaction* trans);

struct KovWsiTransportRecord {
  char* name;
  char* lib;
  char* initData;
  KovModuleHandle moduleHandle;
  PF_KOVWSTINIT initPtr;
  PF_KOVWSTSENDREQUEST sendRequestPtr;
  PF_KOVWSTGETRESPONSE getResponsePtr;
  PF_KOVWSTRESETTRANSPORT resetTransportPtr;
  void* data;
  KovWsiTransportRecord* nextRecord;
  // Set by the core when the transport's init entry failed; requests routed
  // to such a transport are refused instead of reaching a half-set record.
  uint32_t initFailed;
};

struct KovWsiLinkRecord {
  char* pathInfo;
  KovWsiTransportRecord* transport;
  KovWsiLinkRecord* nextRecord;
};

struct KovWsiConfig {
  char* errorFile;
  char* logFile;
  char* configFile;
  uint32_t verbose;
  uint32_t debug;
  uint32_t log;
  KovWsiAdapterRecord adapter;
  KovWsiTransportRecord* firstTransportRecord;
  KovWsiTransportRecord* lastTransportRecord;
  KovWsiLinkRecord* firstLinkRecord;
  KovWsiLinkRecord* lastLinkRecord;
};

// The configuration handed to KovWscInit; null before and after. Programs
// keep their own pointer to the record they handed over and do not refer to
// this symbol directly (a copy relocation in an executable would split it).
KOVWS_EXPORT extern KovWsiConfig* Config;

// ---- transactions, properties, errors ---------------------------------------

KOVWS_EXPORT void KovWscAllocateTransaction(KovWsiTransaction** transPtr, KovCalloc mem_alloc);
KOVWS_EXPORT void KovWscFreeTransaction(KovWsiTransaction* trans);
KOVWS_EXPORT int KovWscAddProperty(KovWsiTransaction* trans, char* name, char* value, KovWsiMessageData* data);
KOVWS_EXPORT int KovWscCreateProperty(KovWsiTransaction* trans, const char* name, const char* value,
                                      KovWsiMessageData* data);
KOVWS_EXPORT char* KovWscFindProperty(KovWsiTransaction* trans, const char* name, KovWsiMessageData* data);
KOVWS_EXPORT void KovWscError(KovWsiTransaction* trans, const char* str1, const char* str2, const char* str3,
                              const char* str4);
KOVWS_EXPORT int KovWscSetStatus(KovWsiTransaction* trans, int code, const char* text);
KOVWS_EXPORT char* KovWscAddToString(KovWsiTransaction* trans, char** oldStringPtr, const char* addString);
KOVWS_EXPORT char* KovWscAddTimestamp(KovWsiTransaction* trans, char** buffPtr);
KOVWS_EXPORT int KovWscMatchWildcardString(const char* str1, const char* str2);
KOVWS_EXPORT int KovStricmp(const char* op1, const char* op2);
KOVWS_EXPORT int KovStrnicmp(const char* op1, const char* op2, int maxLength);

// ---- configuration and life cycle -------------------------------------------

KOVWS_EXPORT int KovWscInit(KovWsiTransaction* trans, const char* baseName, KovWsiConfig* config);
KOVWS_EXPORT int KovWscLoadConfig(KovWsiTransaction* trans, const char* baseName);
KOVWS_EXPORT int KovWscSendRequest(KovWsiTransaction* trans);
KOVWS_EXPORT int KovWscGetResponse(KovWsiTransaction* trans);
KOVWS_EXPORT void KovWscResetTransport(KovWsiTransaction* trans);
KOVWS_EXPORT void KovWscEnd(KovWsiTransaction* trans);

KOVWS_EXPORT int KovWscLoadModule(const char* moduleName, KovModuleHandle* moduleHandle);
KOVWS_EXPORT int KovWscLoadFunction(KovModuleHandle moduleHandle, const char* functionName,
                                    KovFunctionPointer* functionPointer);

// ---- error page ---------------------------------------------------------------

KOVWS_EXPORT char* KovWscFormatHtmlError(KovWsiTransaction* trans);

}  // extern "C"
