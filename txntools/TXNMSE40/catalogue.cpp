// TXNMSE40: the English message catalogue of the transaction tools. Its one
// export, getMessage, finds a number in the table and expands "%1".."%9"
// from the request's inserts.
//
// Expansion works in a 1024-byte area that always ends with a NUL, so no
// text grows past 1023 characters; a "%" followed by anything but 1..9 stays
// as written. Inserts are read only up to the null that ends the list: a
// text naming an insert the caller did not give expands it to nothing.
#include <cstring>

#include "msg_request.h"

namespace {

struct CatalogueRow {
  uint32_t number;
  const char* text;
};

const CatalogueRow kCatalogue[] = {
    {101, "%1  Unable to Load CICS program: %2"},
    {102, "%1  Unable to Initialize CICS program: %2"},
    {103, "%1  Unable to Initialize Image: %2  RC=%3"},
    {104, "%1  Unable to Load Image: %2(.ICX or .IC)  RC=%3"},
    {105, "%1  Image Execution completed with Error: RC=%2"},
    {201, "%1  Unable to Create/Open Mutex Semaphore: %2"},
    {202, "%1  Unable to Create/Open Event Semaphore: %2"},
    {203, "%1  Development Image Not Found: %2"},
    {204, "%1  Filename Exceeds Maximum Length Allowed: %2"},
    {205, "%1  Environment Variable Required: %2"},
    {206, "%1  File referenced by Variable not found: %2"},
    {207, "%1  Query Current Disk Failed  RC=%2"},
    {208, "%1  Query Current Directory Failed  RC=%2"},
    {301, "%1  Module %2 not in Path indicated by variable: %3"},
    {302, "%1  Module %2 not loaded from Path indicated by variable: %3"},
    {303, "%1  Image Not Found: %2"},
    {401, "%1  Error Occurred!  Creating Stack Dump File: %2"},
    {501, "%1  ExePath Error  RC=%2"},
    {502, "%1  Image File must be 1 to 8 characters (no extension)"},
    {503, "%1  Argument Required - Image File Name"},
    {504, "%1  Image File Not Found: %2"},
    {505, "Building CICS Program: %1"},
    {506, "From Image: %1"},
    {507, "CICS Program Built Successfully"},
    {508, "%1  Request Failed  RC=%2"},
    {509, "%1  Memory Allocation Error"},
    {510, "%1  Unable to Open File: %2"},
    {511, "%1  Unable to Create CICS Program File: %2"},
    {512, "%1  CICS Program is Currently in Use: %2"},
    {513, "%1  File is not valid: %2"},
};
static_assert(sizeof kCatalogue / sizeof kCatalogue[0] == 30, "thirty messages");

constexpr size_t kWorkArea = 1024;

// Appends up to n bytes of piece, never past 1023 characters.
void append(char* work, size_t* used, const char* piece, size_t n) {
  size_t room = kWorkArea - 1 - *used;
  if (n > room) n = room;
  memcpy(work + *used, piece, n);
  *used += n;
  work[*used] = 0;
}

// Insert k, or null when the list ends before it.
const char* insertAt(const char* const* inserts, int k) {
  if (!inserts) return nullptr;
  for (int i = 1; i <= k; ++i)
    if (!inserts[i]) return nullptr;
  return inserts[k];
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t getMessage(MSG_REQUEST* request) {
  if (!request) return kMsgUnknown;
  const char* text = nullptr;
  for (const CatalogueRow& row : kCatalogue)
    if (row.number == request->number) {
      text = row.text;
      break;
    }
  if (!text) {
    request->length = 0;
    return kMsgUnknown;
  }

  char work[kWorkArea];
  size_t used = 0;
  work[0] = 0;
  const char* rest = text;
  for (;;) {
    const char* pct = strchr(rest, '%');
    if (!pct) {
      append(work, &used, rest, strlen(rest));
      break;
    }
    char next = pct[1];
    if (next >= '1' && next <= '9') {
      append(work, &used, rest, size_t(pct - rest));
      if (const char* insert = insertAt(request->inserts, next - '0')) append(work, &used, insert, strlen(insert));
      rest = pct + 2;
    } else {
      append(work, &used, rest, size_t(pct - rest) + 1);
      rest = pct + 1;
    }
  }

  request->length = int32_t(used);
  if (!request->buffer || request->size <= 0) return kMsgCut;
  if (request->length < request->size) {
    memcpy(request->buffer, work, used + 1);
    return kMsgDone;
  }
  memcpy(request->buffer, work, size_t(request->size));
  return kMsgCut;
}
