// select_call.cpp: SciSelect, the select over one array of sockets (reads
// first, then writes, then exceptions), built on poll() so that descriptors
// above FD_SETSIZE cannot overrun a descriptor set.
//
// An entry counts as ready as select would report it: for reading when data,
// end of stream or an error is pending (POLLIN, POLLHUP, POLLERR), for
// writing when room or an error is pending (POLLOUT, POLLERR, POLLHUP), as an
// exception when urgent data is pending (POLLPRI). A descriptor that is not
// open fails the whole call with EBADF, as select does. When the answer is
// above 0 every entry that is not ready is set to -1; on a time-out or a
// failure the array is left as it was. EINTR is answered, not retried.
#include <poll.h>

#include <cstddef>

#include <new>
#include <vector>

#include "sock_error.h"
#include "sockprim.h"

using sockprim::refuse;
using std::size_t;

namespace {

// More entries than any image keeps open; bounds the poll array.
constexpr int64_t MaxEntries = 1 << 16;

int32_t selectOver(int32_t* sockets, int32_t readCount, int32_t writeCount,
                   int32_t exceptionCount, int32_t timeoutMs, int32_t* error) {
  if (readCount < 0 || writeCount < 0 || exceptionCount < 0) return refuse(EINVAL, error);
  int64_t total = int64_t(readCount) + writeCount + exceptionCount;
  if (total > MaxEntries || (total > 0 && !sockets)) return refuse(EINVAL, error);
  std::vector<pollfd> entries(static_cast<size_t>(total));
  for (int64_t i = 0; i < total; ++i) {
    short events = i < readCount ? POLLIN : i < readCount + writeCount ? POLLOUT : POLLPRI;
    entries[size_t(i)] = pollfd{sockets[i], events, 0};
  }
  int timeout = timeoutMs < 0 ? -1 : timeoutMs;
  int n = poll(entries.data(), nfds_t(total), timeout);
  if (n < 0) return sockprim::socketResult(n, error);
  if (n == 0) return 0;
  int32_t ready = 0;
  std::vector<bool> isReady(static_cast<size_t>(total), false);
  for (int64_t i = 0; i < total; ++i) {
    short got = entries[size_t(i)].revents;
    if (got & POLLNVAL) return refuse(EBADF, error);
    short wanted = entries[size_t(i)].events == POLLPRI ? short(POLLPRI)
                                                        : short(entries[size_t(i)].events |
                                                                POLLHUP | POLLERR);
    if (got & wanted) {
      isReady[size_t(i)] = true;
      ++ready;
    }
  }
  if (ready > 0) {
    for (int64_t i = 0; i < total; ++i)
      if (!isReady[size_t(i)]) sockets[i] = -1;
  }
  return ready;
}

}  // namespace

extern "C" int32_t SciSelect(int32_t* sockets, int32_t readCount, int32_t writeCount,
                             int32_t exceptionCount, int32_t timeoutMs, int32_t* error) {
  try {
    return selectOver(sockets, readCount, writeCount, exceptionCount, timeoutMs, error);
  } catch (const std::bad_alloc&) {
    return refuse(ENOMEM, error);
  }
}
