// ruvexapi_stub.cpp: libruvexapi.so, the Ruvex server's plug-in library as
// this stand-in has it: each call forwards to the server table that the
// harness installed, or answers RUVEX_RC_NO_SERVER when there is none.
#include <atomic>

#include "ruvex_host.h"

static std::atomic<const RuvexServerTable*> server{nullptr};

extern "C" {

void RuvexInstallServer(const RuvexServerTable* table) { server.store(table); }

void RuvexExtractVariable(RuvexHandle h, const char* name, RuvexWord* nameLength, char* buffer,
                          RuvexWord* bufferLength, RuvexWord* rc) {
  const RuvexServerTable* t = server.load();
  if (!t) {
    *rc = RUVEX_RC_NO_SERVER;
    return;
  }
  t->extractVariable(h, name, nameLength, buffer, bufferLength, rc);
}

void RuvexSetVariable(RuvexHandle h, const char* name, RuvexWord* nameLength, const char* value,
                      RuvexWord* valueLength, RuvexWord* rc) {
  const RuvexServerTable* t = server.load();
  if (!t) {
    *rc = RUVEX_RC_NO_SERVER;
    return;
  }
  t->setVariable(h, name, nameLength, value, valueLength, rc);
}

void RuvexReadBody(RuvexHandle h, char* buffer, RuvexWord* length, RuvexWord* rc) {
  const RuvexServerTable* t = server.load();
  if (!t) {
    *rc = RUVEX_RC_NO_SERVER;
    return;
  }
  t->readBody(h, buffer, length, rc);
}

void RuvexWriteClient(RuvexHandle h, const char* data, RuvexWord* length, RuvexWord* rc) {
  const RuvexServerTable* t = server.load();
  if (!t) {
    *rc = RUVEX_RC_NO_SERVER;
    return;
  }
  t->writeClient(h, data, length, rc);
}

void RuvexWriteLog(RuvexHandle h, const char* text, RuvexWord* length, RuvexWord* rc) {
  const RuvexServerTable* t = server.load();
  if (!t) {
    *rc = RUVEX_RC_NO_SERVER;
    return;
  }
  t->writeLog(h, text, length, rc);
}

}  // extern "C"
