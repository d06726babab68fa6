// host_ruvex.cpp: the harness as a Ruvex server: it installs its table into
// libruvexapi.so, runs the plug-in's start, service and end entries, answers
// variable extraction from the request's server variables (plus
// ALL_VARIABLES, every variable as a "NAME=value" line), reads the body in
// the request's chunks (code 8 with the last bytes), and builds the
// response from the variables set and the bytes written.
#include <dlfcn.h>

#include <cstring>

#include "host_internal.h"

namespace webhost {

namespace {

Host* currentHost = nullptr;

// The start and end of the plug-in run without a request: their handle is
// this connection, which has no request or response.
Connection serverConnection;

Connection* connectionOf(RuvexHandle h) { return static_cast<Connection*>(h); }

void extractVariable(RuvexHandle h, const char* name, RuvexWord*, char* buffer, RuvexWord* bufferLength,
                     RuvexWord* rc) {
  Connection* c = connectionOf(h);
  if (!c->request) {
    *rc = RUVEX_RC_NO_VALUE;
    return;
  }
  std::string value;
  if (const std::string* v = findPair(c->variables, name)) {
    value = *v;
  } else if (strcmp(name, "ALL_VARIABLES") == 0) {
    for (const auto& [n, v2] : c->variables) value += n + "=" + v2 + "\n";
  } else {
    *rc = RUVEX_RC_NO_VALUE;
    return;
  }
  RuvexWord room = *bufferLength;
  if (value.size() > room) {
    if (currentHost->options.ruvexReportFullLength) {
      memcpy(buffer, value.data(), room);
      *bufferLength = RuvexWord(value.size());
      *rc = RUVEX_RC_OK;
      return;
    }
    *bufferLength = RuvexWord(value.size());
    *rc = RUVEX_RC_TOO_SMALL;
    return;
  }
  memcpy(buffer, value.data(), value.size());
  *bufferLength = RuvexWord(value.size());
  *rc = RUVEX_RC_OK;
}

void setVariable(RuvexHandle h, const char* name, RuvexWord* nameLength, const char* value, RuvexWord* valueLength,
                 RuvexWord* rc) {
  Connection* c = connectionOf(h);
  if (!c->response) {
    *rc = RUVEX_RC_NO_VALUE;
    return;
  }
  Response& r = *c->response;
  std::string n(name, *nameLength), v(value, *valueLength);
  r.variablesSet.push_back(n + "=" + v);
  if (n == "HTTP_RESPONSE") {
    r.status = atoi(v.c_str());
    if (r.reason.empty()) r.reason = reasonPhrase(r.status);
  } else if (n == "HTTP_REASON") {
    r.reason = v;
  } else if (n == "HTTP_LOCATION") {
    r.headers.emplace_back("Location", v);
  } else if (n == "HTTP_CONTENT_TYPE") {
    r.headers.emplace_back("Content-Type", v);
  } else {
    r.headers.emplace_back(n, v);
  }
  r.headersSent = true;
  *rc = RUVEX_RC_OK;
}

void readBodyCall(RuvexHandle h, char* buffer, RuvexWord* length, RuvexWord* rc) {
  Connection* c = connectionOf(h);
  if (!c->request) {
    *length = 0;
    *rc = RUVEX_RC_END;
    return;
  }
  *length = RuvexWord(readBody(*c, buffer, *length));
  *rc = c->bodyPos >= c->bodyLimit ? RUVEX_RC_END : RUVEX_RC_OK;
}

void writeClient(RuvexHandle h, const char* data, RuvexWord* length, RuvexWord* rc) {
  Connection* c = connectionOf(h);
  if (!c->response) {
    *rc = RUVEX_RC_NO_VALUE;
    return;
  }
  c->response->body.append(data, *length);
  *rc = RUVEX_RC_OK;
}

void writeLog(RuvexHandle h, const char* text, RuvexWord* length, RuvexWord* rc) {
  Connection* c = connectionOf(h);
  addLog(currentHost, LogLine{0, "", std::string(text, *length), c != nullptr && c->request != nullptr});
  *rc = RUVEX_RC_OK;
}

const RuvexServerTable table = {extractVariable, setVariable, readBodyCall, writeClient, writeLog};

}  // namespace

Host* loadRuvex(Host* host, std::string& why) {
  host->rvInit = reinterpret_cast<RuvexInitFunction>(dlsym(host->library, "KovWsiServerInit"));
  host->rvService = reinterpret_cast<RuvexServiceFunction>(dlsym(host->library, "KovWsiService"));
  host->rvTerm = reinterpret_cast<RuvexServiceFunction>(dlsym(host->library, "KovWsiServerTerm"));
  if (!host->rvInit || !host->rvService || !host->rvTerm) {
    why = "the library is not a Ruvex plug-in";
    return nullptr;
  }
  currentHost = host;
  serverConnection = Connection();
  serverConnection.host = host;
  RuvexInstallServer(&table);
  RuvexWord rc = 0;
  host->rvInit(&serverConnection, nullptr, nullptr, &rc);
  if (rc != 200) {
    why = "the plug-in's start answered " + std::to_string(rc);
    if (host->options.serveAfterFailedStart) return host;
    RuvexInstallServer(nullptr);
    currentHost = nullptr;
    return nullptr;
  }
  return host;
}

int serveRuvex(Host* host, const Request& request, Response& response) {
  Connection c;
  c.host = host;
  c.request = &request;
  c.response = &response;
  c.pathInfo = pathInfoOf(host->options, request.path);
  c.variables = serverVariables(host, request, c.pathInfo);
  // The Ruvex server holds nothing back: every byte comes through reads.
  startBody(c, 0);
  RuvexWord rc = 0;
  host->rvService(&c, &rc);
  response.result = long(rc);
  if ((response.headersSent || !response.body.empty()) && response.status == 0) {
    response.status = 200;
    response.reason = "OK";
  }
  return 0;
}

void unloadRuvex(Host* host) {
  RuvexWord rc = 0;
  host->rvTerm(&serverConnection, &rc);
  RuvexInstallServer(nullptr);
  currentHost = nullptr;
}

}  // namespace webhost
