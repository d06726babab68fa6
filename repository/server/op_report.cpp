// The text reports of the query requests: statistics (13), the connection
// list (14), one connection's statistics (15), its lock list (21) and the
// options (24). Each begins with the report header (version, operating
// system and code page). A connection names others by slot number; the
// requester itself is not listed and is not found.
//
// Other connection programs change their entries while a report reads them;
// every word is read once, so a line is consistent in itself, and texts of
// other entries are copied within their fixed fields.
#include <cstring>
#include <ctime>

#include "report_text.h"
#include "vault/handlers.h"
#include "vault/logging.h"
#include "vault/options.h"
#include "vault/oslayer.h"
#include "vault/protocol.h"
#include "vault/results.h"
#include "vault/serveradmin.h"
#include "vault/shared.h"

namespace vault {
namespace {

// Builds the text replies of the report requests directly in the request's data area. A handler
// reads the connection number where one is needed, calls its report routine with that area and its
// size, and hands the resulting length to textReply. The routines append through a ReportText,
// whose length is both the write position and the answer. Table, counters and lock chains are
// shared with other processes and are read here without a lock, so two lines of one report may
// show different moments.
constexpr size_t kListLimit = 30464;
const char* const kDashes = "------------------------------------------------------------------------------\n";
// Ends a cut list of either kind, locks as well as connections.
const char* const kTooLong = "Connection list is too long...\n";

// A fixed text field of another process's entry, copied with its bound.
template <size_t N>
void fieldText(const char (&field)[N], char* out) {
  // Looks at N - 1 bytes at most, so a field caught without its NUL still ends inside itself. The
  // output must hold N bytes.
  size_t n = strnlen(field, N - 1);
  memcpy(out, field, n);
  out[n] = 0;
}

// A null answer covers both an unknown number and the requester's own, so callers report the two
// alike.
const ConnectionEntry* findOther(const ConnectionEntry* requester, uint32_t number) {
  ConnectionEntry* e = getConnectionByNum(number);
  return e == requester ? nullptr : e;
}

void addHeader(ReportText& t) {
  char os[128], cp[128];
  getHostOSInfo(os, sizeof os);
  getCodePageInfo(cp, sizeof cp);
  t.add("%s\n%s\n%s\n\n", kVersionText, os, cp);
}

// Finishes a text reply: its length without the NUL becomes datalen.
int32_t textReply(Request& rq, size_t length, int32_t result) {
  *rq.datalen = uint32_t(length);
  return result;
}

const char* pidOf(const Request& rq) { return rq.entry ? rq.entry->pidText : ""; }

// Starts a report on one other connection: the header, then the entry
// found with its peer and path texts; nullptr after the not-found line.
const ConnectionEntry* startConnectionReport(ReportText& t, const ConnectionEntry* requester, uint32_t number,
                                             char (&peer)[20], char (&path)[256]) {
  // Written before the lookup, so the not-found reply carries the header too.
  addHeader(t);
  const ConnectionEntry* e = findOther(requester, number);
  if (!e) {
    t.add("Could not find connection %d\n", int32_t(number));
    return nullptr;
  }
  // Both texts are copied once here, and the caller prints the copies rather than the live entry.
  fieldText(e->peerText, peer);
  fieldText(e->repositoryPath, path);
  return e;
}

}  // namespace

size_t reportHeader(char* text, size_t size) {
  ReportText t(text, size);
  addHeader(t);
  return t.length;
}

size_t statisticsReport(char* text, size_t size) {
  ReportText t(text, size);
  addHeader(t);
  const uint32_t* c = psd->counters;
  // Each counter is loaded separately and widened to match %lu. Totals that belong together, such
  // as locks and unlocks, can therefore be slightly out of step.
  auto v = [&](Counter k) { return (unsigned long)loadShared(c[k]); };
  t.add("Total Connects:               %8lu  Total Disconnects:            %8lu\n"
        "Total Opens:                  %8lu  Total Closes:                 %8lu\n"
        "Active Locks                  %8lu  Unexpected Connection Closes: %8lu\n"
        "Total Locks:                  %8lu  Total Unlocks:                %8lu\n"
        "Total Reads:                  %8lu  Total Writes:                 %8lu\n"
        "Total Reads Failed On Lock:   %8lu  Total Locks Failed On Lock:   %8lu\n"
        "Times Lock Limit Hit:         %8lu \n"
        "Total Requests Serviced:      %8lu  Requests in last interval:    %8lu\n"
        "Largest Packet Sent:          %8lu  Largest Packet Received:      %8lu\n",
        v(cTotalConnects), v(cTotalDisconnects), v(cTotalOpens), v(cTotalCloses), v(cActiveLocks),
        v(cUnexpectedCloses), v(cTotalLocks), v(cTotalUnlocks), v(cTotalReads), v(cTotalWrites),
        v(cReadsFailedOnLock), v(cLocksFailedOnLock), v(cLockLimitHit), v(cTotalRequests),
        v(cRequestsLastInterval), v(cLargestSent), v(cLargestReceived));
  double alive = currentTime() - psoOptions->startTime;
  // A clock set back behind the start time would make the difference negative, so it is shown as
  // zero.
  unsigned long s = alive > 0 ? (unsigned long)alive : 0;
  // The divisions split the seconds into units: 90061 gives 1 day, 25 % 24 = 1 hour, 1501 % 60 = 1
  // minute and 1 second.
  t.add("\nWorking Directory : %s\nServer Has Been Alive For: %lu Days %lu Hours %lu Minutes %lu Seconds\n",
        psoOptions->workingDirectory, s / 86400, s / 3600 % 24, s / 60 % 60, s % 60);
  return t.length;
}

// The longest result is an uncut path of 40 characters, since a shortened one has 18 + 3 + 18 =
// 39; 41 bytes of output therefore suffice. A 50-character path continues after the dots at offset
// 32.
void fileColumn(const char* path, char* out, size_t size) {
  size_t n = strlen(path);
  if (n == 0) snprintf(out, size, "<none>");
  else if (n <= 40) snprintf(out, size, "%s", path);
  else snprintf(out, size, "%.18s...%s", path, path + n - 18);
}

size_t connectionListReport(const ConnectionEntry* requester, char* text, size_t size, int32_t* listed) {
  ReportText t(text, size);
  addHeader(t);
  int32_t count = 0;
  uint32_t m = maxConnections();
  ConnectionEntry* table = connectionTable();
  for (uint32_t i = 0; i < m; ++i) {
    const ConnectionEntry* e = &table[i];
    // Slots that are free or only reserved are skipped along with the requester.
    if (e == requester || loadShared(e->state) != slotInUse) continue;
    // Checked before a line is added, so the text may pass the limit by one line. Connections
    // after the cut are not counted either.
    if (t.length > kListLimit) {
      t.add("%s", kTooLong);
      break;
    }
    // The column heading waits for the first listed connection, so an empty list shows no table.
    if (count == 0)
      t.add("                    Active  Last\n ID IP Address      Locks   Request  Socket  File\n%s", kDashes);
    // The time text starts empty and stays so if localtime_r fails.
    char peer[20], path[256], column[48], when[16] = "";
    fieldText(e->peerText, peer);
    fieldText(e->repositoryPath, path);
    fileColumn(path, column, sizeof column);
    // atomic_ref is given a non-const object here, hence the cast; the entry is only read.
    double last = std::atomic_ref<double>(const_cast<double&>(e->lastRequestTime)).load(std::memory_order_relaxed);
    time_t lt = time_t(last);
    struct tm tmv;
    if (localtime_r(&lt, &tmv)) strftime(when, sizeof when, "%H:%M:%S", &tmv);
    // The first column is the table index, the number that the single-connection reports accept. A
    // socket of -1 goes through uint32_t and prints as 4294967295.
    t.add("%3lu %-15s %-5lu  %-8s  %6lu  %s\n", (unsigned long)i, peer, (unsigned long)loadShared(e->currentLocks),
          when, (unsigned long)uint32_t(std::atomic_ref<int32_t>(const_cast<int32_t&>(e->socket)).load()), column);
    ++count;
  }
  // Closes the table only when the heading opened one.
  if (count > 0) t.add("%s", kDashes);
  if (count == 0) t.add("There are no active connections.\n");
  else if (count == 1) t.add("\nThere is 1 active connection.\n");
  else t.add("\nThere are %d active connections.\n", int(count));
  *listed = count;
  return t.length;
}

// Sets the length on both paths, because the not-found text is sent as a reply as well.
int32_t connectionStatisticsReport(const ConnectionEntry* requester, uint32_t number, char* text, size_t size,
                                   size_t* length) {
  ReportText t(text, size);
  char peer[20], path[256];
  const ConnectionEntry* e = startConnectionReport(t, requester, number, peer, path);
  if (!e) {
    *length = t.length;
    return kFailed;
  }
  // Takes the word by reference so that loadShared reads the shared entry itself and not a copy.
  auto v = [](const uint32_t& w) { return (unsigned long)loadShared(w); };
  t.add("Connection %lu statistics (%s)\n\nFile: %s\n"
        "Total Opens:           %8lu  Total Closes:        %8lu\n"
        "Total Reads:           %8lu  Total Writes:        %8lu\n"
        "Total Locks:           %8lu  Total Unlocks:       %8lu\n"
        "Current Locks:         %8lu\n",
        (unsigned long)e->slot, peer, path[0] ? path : "<none>", v(e->opens), v(e->closes), v(e->reads),
        v(e->writes), v(e->locks), v(e->unlocks), v(e->currentLocks));
  *length = t.length;
  return kOk;
}

// Walks the slot's chain until kNoLink and writes no header, which lets lockListReport place the
// lines in the middle of its own text.
size_t basicGetLockList(const ConnectionEntry* entry, char* text, size_t size) {
  ReportText t(text, size);
  for (LockEntry* l = lockChainHead(entry->slot); l; l = l->next == kNoLink ? nullptr : lockAt(l->next)) {
    // One load serves both the test and the printed word, so a lock released meanwhile can't show
    // a mixed state. Freed entries may still be linked and are passed over.
    uint32_t state = loadShared(l->state);
    if (state == lockFree) continue;
    // Counts only the lock lines, as this ReportText starts at zero even when the caller has
    // already written a header.
    if (t.length > kListLimit) {
      t.add("%s", kTooLong);
      break;
    }
    t.add("%-12s %-6lu  %-12lu  %-6lu  %-12lu\n", state == lockGranted ? "Granted" : "Pending",
          (unsigned long)loadShared(l->offsetHigh), (unsigned long)loadShared(l->offsetLow),
          (unsigned long)loadShared(l->lengthHigh), (unsigned long)loadShared(l->lengthLow));
  }
  return t.length;
}

int32_t lockListReport(const ConnectionEntry* requester, uint32_t number, char* text, size_t size, size_t* length) {
  ReportText t(text, size);
  char peer[20], path[256];
  const ConnectionEntry* e = startConnectionReport(t, requester, number, peer, path);
  if (!e) {
    *length = t.length;
    return kFailed;
  }
  t.add("Lock List for connection %lu (%s)\n\nFile: %s\nActive Locks: %lu\n\n"
        "Lock         High    Low           High    Low\n"
        "State        Offset  Offset        Length  Length\n",
        (unsigned long)e->slot, peer, path, (unsigned long)loadShared(e->currentLocks));
  // The lock lines and the closing dashes must fit behind what is written.
  size_t room = t.size - t.length;
  // Space for the closing dashes and their NUL, withheld from the lock lines.
  size_t reserve = strlen(kDashes) + 1;
  // The comparison also keeps the unsigned subtraction from wrapping to a huge size. The lines go
  // straight into this buffer behind t's back, so t.length must be advanced by hand or the dashes
  // would overwrite them.
  if (room > reserve) t.length += basicGetLockList(e, t.text + t.length, room - reserve);
  t.add("%s", kDashes);
  *length = t.length;
  return kOk;
}

int32_t operationGetStatistics(Request& rq) {
  logInfoMessage("operationGetStatistics", "MESSAGE %s[%s]", "PID", pidOf(rq));
  return textReply(rq, statisticsReport(reinterpret_cast<char*>(rq.data), kDataArea), kOk);
}

int32_t operationGetConnectionList(Request& rq) {
  logInfoMessage("operationGetConnectionList", "MESSAGE %s[%s]", "PID", pidOf(rq));
  int32_t listed = 0;
  size_t n = connectionListReport(rq.entry, reinterpret_cast<char*>(rq.data), kDataArea, &listed);
  // The result word is the number of connections listed, not a plain success code; 0 means none.
  return textReply(rq, n, listed);
}

int32_t operationGetConnectionStatistics(Request& rq) {
  // Without a full word of parameters the number becomes 0xFFFFFFFF, which the log and the
  // not-found line show as -1.
  uint32_t number = rq.paramlen >= 4 ? wireWord(rq.params) : 0xFFFFFFFFu;
  logInfoMessage("operationGetConnectionStatistics", "PARAMETERS connnum=[%d] %s[%s]", int32_t(number), "PID",
                 pidOf(rq));
  size_t n = 0;
  int32_t rc = connectionStatisticsReport(rq.entry, number, reinterpret_cast<char*>(rq.data), kDataArea, &n);
  return textReply(rq, n, rc);
}

int32_t operationGetLockList(Request& rq) {
  uint32_t number = rq.paramlen >= 4 ? wireWord(rq.params) : 0xFFFFFFFFu;
  logInfoMessage("operationGetLockList", "PARAMETERS connnum=[%d] %s[%s]", int32_t(number), "PID", pidOf(rq));
  size_t n = 0;
  int32_t rc = lockListReport(rq.entry, number, reinterpret_cast<char*>(rq.data), kDataArea, &n);
  return textReply(rq, n, rc);
}

int32_t operationGetOptions(Request& rq) {
  logInfoMessage("operationGetOptions", "MESSAGE %s[%s]", "PID", pidOf(rq));
  char* text = reinterpret_cast<char*>(rq.data);
  // The header's length is the offset where the options begin, overwriting its NUL, and it
  // shortens the space passed on by the same amount.
  size_t n = reportHeader(text, kDataArea);
  n += size_t(genericGetOptions(text + n, kDataArea - n));
  return textReply(rq, n, kOk);
}

}  // namespace vault
