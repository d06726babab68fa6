// fake_transport.cpp: a transport for the core's tests. It records every
// call in order; its init fails when the init data begins with "fail", and
// its send fails when the request's PATH_INFO is "/fail". The build with
// FAKE_WITHOUT_RESET lacks the reset entry.
#include <cstring>
#include <string>

#include "kovwsi.h"

static std::string calls;

extern "C" {

__attribute__((visibility("default"))) const char* fakeTransportCalls() { return calls.c_str(); }
__attribute__((visibility("default"))) void fakeTransportClear() { calls.clear(); }

int KovWstInit(KovWsiTransaction* trans, KovWsiConfig* config, KovWsiTransportRecord* record) {
  calls += "init:" + std::string(record->name) + "[" + record->initData + "];";
  if (strncmp(record->initData, "fail", 4) == 0) {
    KovWscError(trans, "fake init of '%s' failed", record->name, "", "");
    return -1;
  }
  record->data = config->adapter.cmalloc(trans, 16);
  return 0;
}

int KovWstSendRequest(KovWsiTransaction* trans) {
  calls += "send:" + std::string(trans->transport->name) + ";";
  const char* path = KovWscFindProperty(trans, "PATH_INFO", &trans->req.data);
  return path && strcmp(path, "/fail") == 0 ? -1 : 0;
}

int KovWstGetResponse(KovWsiTransaction* trans) {
  calls += "get:" + std::string(trans->transport->name) + ";";
  return 0;
}

#ifndef FAKE_WITHOUT_RESET
int KovWstResetTransport(KovWsiTransaction*) {
  calls += "reset;";
  return 0;
}
#endif
}
