// isapi_host.h: the least of the ISAPI extension interface that the ISAPI
// adapter uses, declared here for the web-host stand-in (the real web
// servers that load such extensions do not exist on this machine).
//
// The extension control block carries the request's fields and the four
// server functions; every server function takes the connection id first.
// Layouts are this stand-in's own: only the harness and the adapter use them.
#pragma once
#include <cstdint>

extern "C" {

typedef uint32_t DWORD;
typedef int BOOL;
typedef void* HCONN;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// HttpExtensionProc answers
#define ISAPI_STATUS_SUCCESS 1u
#define ISAPI_STATUS_ERROR 4u
// ServerSupportFunction request: send the status line and the headers
#define ISAPI_REQ_SEND_RESPONSE_HEADER 3u
// WriteClient flag: synchronous write
#define ISAPI_IO_SYNC 1u
// _DLL_InitTerm reasons
#define ISAPI_DLL_LOAD 1u
#define ISAPI_DLL_UNLOAD 0u

#define ISAPI_EXT_DESC_LEN 256
#define ISAPI_LOG_DATA_LEN 80

struct HSE_VERSION_INFO {
  DWORD dwExtensionVersion;
  char lpszExtensionDesc[ISAPI_EXT_DESC_LEN];
};

typedef BOOL (*PFN_GETSERVERVARIABLE)(HCONN conn, const char* name, void* buffer, DWORD* size);
typedef BOOL (*PFN_WRITECLIENT)(HCONN conn, const void* data, DWORD* size, DWORD flags);
typedef BOOL (*PFN_READCLIENT)(HCONN conn, void* buffer, DWORD* size);
typedef BOOL (*PFN_SERVERSUPPORTFUNCTION)(HCONN conn, DWORD request, void* buffer, DWORD* size, void* dataType);

struct EXTENSION_CONTROL_BLOCK {
  DWORD cbSize;
  DWORD dwVersion;
  HCONN ConnID;
  DWORD dwHttpStatusCode;
  char lpszLogData[ISAPI_LOG_DATA_LEN];
  const char* lpszMethod;
  const char* lpszQueryString;
  const char* lpszPathInfo;
  const char* lpszPathTranslated;
  DWORD cbTotalBytes;
  DWORD cbAvailable;
  unsigned char* lpbData;
  const char* lpszContentType;
  PFN_GETSERVERVARIABLE GetServerVariable;
  PFN_WRITECLIENT WriteClient;
  PFN_READCLIENT ReadClient;
  PFN_SERVERSUPPORTFUNCTION ServerSupportFunction;
};

// The extension's entry points, as the harness looks them up.
typedef BOOL (*PFN_GETEXTENSIONVERSION)(HSE_VERSION_INFO* version);
typedef DWORD (*PFN_HTTPEXTENSIONPROC)(EXTENSION_CONTROL_BLOCK* ecb);
typedef BOOL (*PFN_DLLINITTERM)(void* module, DWORD reason, void* reserved);

}  // extern "C"
