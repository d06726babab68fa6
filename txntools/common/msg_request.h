// msg_request.h: the request block that a message catalogue's getMessage
// answers, shared by the catalogues and the message client.
//
// inserts[k] is insert k ("%k" in a text, k = 1..9); element 0 is unused and
// the list ends with a null, so a text naming an insert past the end of the
// list gets nothing for it.
#pragma once
#include <stdint.h>

extern "C" {

struct MSG_REQUEST {
  uint32_t number;        // message number
  char* buffer;           // where the text goes
  int32_t size;           // bytes available at buffer
  int32_t length;         // out: length of the expanded text (0: unknown number)
  const char* const* inserts;
};

// Catalogue results.
enum {
  kMsgDone = 0,
  kMsgUnknown = 700,
  kMsgCut = 701,
  kMsgNoCatalogue = 702
};

typedef int32_t (*GetMessageFunction)(MSG_REQUEST* request);

}  // extern "C"
