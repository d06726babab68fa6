// lifecycle.cpp: the core's life cycle and request routing.
//
// KovWscInit takes over the adapter's configuration record, reads the file
// and initialises every transport (reset, then init). As the Linux build
// does, it answers 0 even when the configuration failed: the error is in the
// transaction, which the CGI adapter checks. A transport whose init fails is
// marked so that requests routed to it are refused with a recorded error
// instead of reaching a record the transport never set up.
//
// Routing: the link is the last one in file order whose pattern matches the
// request's PATH_INFO, so a catch-all 'Link *' belongs first.
#include <cstring>

#include "core_memory.h"
#include "kovwsi.h"

void freeTransportRecord(KovWsiTransaction* trans, KovWsiTransportRecord* t);

extern "C" {

int KovWscInit(KovWsiTransaction* trans, const char* baseName, KovWsiConfig* config) {
  Config = config;
  if (!Config) return 0;
  if (KovWscLoadConfig(trans, baseName) != 0) return 0;
  coreDebug(trans, "<--------------- Start --------------->", "");
  for (KovWsiTransportRecord* t = Config->firstTransportRecord; t; t = t->nextRecord) {
    t->resetTransportPtr(trans);
    t->initFailed = t->initPtr(trans, Config, t) != 0 ? 1 : 0;
  }
  return 0;
}

int KovWscSendRequest(KovWsiTransaction* trans) {
  if (!trans) return -1;
  const char* pathInfo = KovWscFindProperty(trans, "PATH_INFO", &trans->req.data);
  if (!pathInfo) {
    KovWscError(trans, "The 'PATH_INFO' environment variable was not set by the calling program.", "", "", "");
    return -1;
  }
  KovWsiLinkRecord* chosen = nullptr;
  if (Config)
    for (KovWsiLinkRecord* l = Config->firstLinkRecord; l; l = l->nextRecord)
      if (KovWscMatchWildcardString(pathInfo, l->pathInfo)) chosen = l;
  if (!chosen || !chosen->transport) {
    KovWscError(trans, "An invalid link transport '%s' was specified in the configuration file.", pathInfo, "", "");
    return -1;
  }
  if (chosen->transport->initFailed) {
    KovWscError(trans, "The link transport '%s' could not be initialized.", chosen->transport->name, "", "");
    return -1;
  }
  trans->transport = chosen->transport;
  return chosen->transport->sendRequestPtr(trans);
}

int KovWscGetResponse(KovWsiTransaction* trans) {
  if (!trans || !trans->transport) return -1;
  return trans->transport->getResponsePtr(trans);
}

void KovWscResetTransport(KovWsiTransaction* trans) {
  if (trans && trans->transport) trans->transport->resetTransportPtr(trans);
}

void KovWscEnd(KovWsiTransaction* trans) {
  if (!Config) return;
  KovWsiTransportRecord* t = Config->firstTransportRecord;
  while (t) {
    KovWsiTransportRecord* next = t->nextRecord;
    freeTransportRecord(trans, t);
    t = next;
  }
  KovWsiLinkRecord* l = Config->firstLinkRecord;
  while (l) {
    KovWsiLinkRecord* next = l->nextRecord;
    coreFree(trans, l->pathInfo);
    coreFree(trans, l);
    l = next;
  }
  coreFree(trans, Config->configFile);
  coreFree(trans, Config->errorFile);
  coreFree(trans, Config->logFile);
  // The record goes last, through its own callback.
  KovWsiConfig* record = Config;
  KovFree release = record->adapter.cfree;
  Config = nullptr;
  if (release)
    release(trans, record);
  else
    coreFree(trans, record);
}

}  // extern "C"
