// resolver_calls.cpp: the host, protocol and service look-ups. Each answers
// the socket library's own entry (static storage) or null; on null the
// resolver's error number is stored through the error word. glibc sets
// h_errno only for host look-ups, so it is cleared before every call and a
// protocol or service that is not found stores HOST_NOT_FOUND (1), the
// resolver's "no such entry", rather than a number left from an earlier
// call. A null name, or an address length that is negative, is refused with
// NO_RECOVERY before the look-up.
#include <netdb.h>
#include <sys/socket.h>

#include "sockprim.h"

namespace {

template <typename Entry>
Entry* resolverResult(Entry* entry, int32_t* error) {
  if (!entry && error) *error = h_errno != 0 ? h_errno : HOST_NOT_FOUND;
  return entry;
}

template <typename Entry>
Entry* refuseLookup(int32_t* error) {
  if (error) *error = NO_RECOVERY;
  return nullptr;
}

}  // namespace

extern "C" {

hostent* SciGetHostByName(const char* name, int32_t, int32_t, int32_t* error) {
  if (!name) return refuseLookup<hostent>(error);
  h_errno = 0;
  return resolverResult(gethostbyname(name), error);
}

hostent* SciGetHostByAddr(const void* address, int32_t addressLength, int32_t family, int32_t,
                          int32_t, int32_t* error) {
  if (!address || addressLength < 0) return refuseLookup<hostent>(error);
  h_errno = 0;
  return resolverResult(gethostbyaddr(address, socklen_t(addressLength), family), error);
}

protoent* SciGetProtoByName(const char* name, int32_t, int32_t, int32_t* error) {
  if (!name) return refuseLookup<protoent>(error);
  h_errno = 0;
  return resolverResult(getprotobyname(name), error);
}

protoent* SciGetProtoByNumber(int32_t number, int32_t, int32_t, int32_t* error) {
  h_errno = 0;
  return resolverResult(getprotobynumber(number), error);
}

servent* SciGetServByName(const char* name, const char* protocol, int32_t, int32_t,
                          int32_t* error) {
  if (!name) return refuseLookup<servent>(error);
  h_errno = 0;
  return resolverResult(getservbyname(name, protocol), error);
}

servent* SciGetServByPort(int32_t port, const char* protocol, int32_t, int32_t,
                          int32_t* error) {
  h_errno = 0;
  return resolverResult(getservbyport(port, protocol), error);
}

}  // extern "C"
