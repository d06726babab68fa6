// Server logging. Lines are "<time stamp> <LEVEL> <function> <message>\r\n",
// at most 1000 bytes. The file is opened with O_APPEND by an absolute name
// fixed before any change of directory, and every line is one write(2), so
// lines of the listener's threads and of every connection program land whole
// and in order. The level lives in the shared server record.
#include "vault/logging.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "vault/options.h"
#include "vault/oslayer.h"
#include "vault/shared.h"

namespace vault {
namespace {

// Formats a message into a bounded line and hands it to the log file, the console or both, as the
// options say. The levelled routines and logMessageToFileAndOrConsole all go through writeLine,
// which filters by level and then holds logMutex while it builds the line, writes it and, when
// due, reopens the file. InitializeLogging opens the file and writes the opening lines, and
// TerminateLogging writes the closing line and clears the handle. The handle and the on/off
// switches live in the record behind psoOptions, so a failed write or reopen changes what later
// messages do.
std::mutex logMutex;       // serialises the listener's threads
unsigned linesSinceReopen = 0;
uint32_t localLevel = levelError;  // used before the shared record exists

enum class Kind { Debug, Info, Warning, Error, Forced, Plain };

// Error, Forced and Plain fall to the default and pass at any level. A warning is dropped only at
// levelError, and a debug line needs exactly levelDebug.
bool levelWrites(Kind k, uint32_t level) {
  switch (k) {
    case Kind::Debug: return level == levelDebug;
    case Kind::Info: return level == levelInformation || level == levelDebug;
    case Kind::Warning: return level != levelError;
    default: return true;
  }
}

// Reports its own failures straight to stdout, because writeLine calls it with logMutex held and
// logging from here would lock that mutex twice. Since the open creates a missing file, a log that
// was renamed away starts afresh under its name.
void reopenLog() {
  ServerOptions* o = psoOptions;
  if (o->logFileHandle >= 0 && close(o->logFileHandle) != 0) {
    fprintf(stdout, "VAULTD: Failed to close log file %s during update, errno = %d", o->logFileName, errno);
  }
  // Cleared before the open, so a failed open leaves -1 and writeLine skips the file from then on.
  o->logFileHandle = -1;
  int32_t h = -1;
  if (basicOpenLogFile(o->logFileName, &h) != 0) {
    fprintf(stdout, "VAULTD: Failed to open log file %s after update, errno = %d", o->logFileName, errno);
    fflush(stdout);
    return;
  }
  o->logFileHandle = h;
}

void writeLine(Kind kind, const char* function, const char* format, va_list ap) {
  uint32_t level = getLoggerLevel();
  if (!levelWrites(kind, level)) return;
  std::lock_guard<std::mutex> guard(logMutex);
  char line[1000];
  size_t used = 0;
  if (kind != Kind::Plain) {
    char stamp[30];
    TimeStampString(stamp);
    const char* word = kind == Kind::Debug ? "DEBUG " : kind == Kind::Info ? "INFO "
                     : kind == Kind::Warning ? "WARNING " : kind == Kind::Error ? "ERROR " : "";
    int n = snprintf(line, sizeof line, "%s %s%s ", stamp, word, function ? function : "");
    // snprintf returns the length it wanted, not what it stored, so the count is clamped to 997.
    // That leaves room for CR, LF and the terminator.
    used = n < 0 ? 0 : std::min<size_t>(size_t(n), sizeof line - 3);
  }
  int n = vsnprintf(line + used, sizeof line - 2 - used, format, ap);
  // A 2000-byte message is cut here: used becomes 997, CR and LF take 997 and 998, the terminator
  // 999, and 999 bytes are written.
  if (n > 0) used = std::min<size_t>(used + size_t(n), sizeof line - 3);
  line[used++] = '\r';
  line[used++] = '\n';
  line[used] = 0;

  ServerOptions* o = psoOptions;
  if (o && o->logToFile && o->logFileHandle >= 0) {
    ssize_t w = write(o->logFileHandle, line, used);
    if (w != ssize_t(used)) {
      // A short write counts as a failure too. File logging is switched off at once, so later
      // lines do not repeat the error.
      o->logToFile = 0;
      fprintf(stdout, "VAULTD: Failed to write to %s, errno = %d\n", o->logFileName, errno);
      fflush(stdout);
    } else {
      // The test comes before the increment, so with ordinary lines the counter reads 1000 when
      // the 1001st is written, and that line triggers the reopen.
      bool reopen = linesSinceReopen >= 1000 || kind == Kind::Error || kind == Kind::Forced;
      ++linesSinceReopen;
      if (reopen) {
        reopenLog();
        linesSinceReopen = 0;
      }
    }
  }
  if (o && o->logToConsole) {
    fwrite(line, 1, used, stdout);
    fflush(stdout);
  }
}

}  // namespace

#define VAULT_LOG_ROUTINE(name, kind)                             \
  void name(const char* function, const char* format, ...) {      \
    va_list ap;                                                   \
    va_start(ap, format);                                         \
    writeLine(kind, function, format, ap);                        \
    va_end(ap);                                                   \
  }
VAULT_LOG_ROUTINE(logDebugMessage, Kind::Debug)
VAULT_LOG_ROUTINE(logInfoMessage, Kind::Info)
VAULT_LOG_ROUTINE(logWarningMessage, Kind::Warning)
VAULT_LOG_ROUTINE(logErrorMessage, Kind::Error)
VAULT_LOG_ROUTINE(logForcedMessage, Kind::Forced)
#undef VAULT_LOG_ROUTINE

void logMessageToFileAndOrConsole(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  writeLine(Kind::Plain, nullptr, format, ap);
  va_end(ap);
}

void logConsoleMessage(const char* format, ...) {
  // Takes the same mutex as writeLine, so it must not be called while that is held. The level and
  // logToConsole are not consulted, and no line ending is added.
  std::lock_guard<std::mutex> guard(logMutex);
  va_list ap;
  va_start(ap, format);
  vfprintf(stdout, format, ap);
  va_end(ap);
  fflush(stdout);
}

void logGUIMessage(const char* text) {
  fprintf(stdout, "%s", text);
  fflush(stdout);
}

// A level set before psd exists stays in localLevel. Once psd is set, getLoggerLevel reads the
// shared record instead.
void setLoggerLevel(uint32_t level) {
  if (psd) storeShared(psd->logLevel, level);
  else localLevel = level;
}

uint32_t getLoggerLevel() { return psd ? loadShared(psd->logLevel) : localLevel; }

// The buffer must hold 30 bytes. In the C locale the text looks like "14:05:09 on 03/07/25", 20
// characters. If a locale's date does not fit, strftime returns 0 with the contents undefined,
// hence the empty string.
void TimeStampString(char* buffer) {
  time_t now = time(nullptr);
  struct tm tmv;
  localtime_r(&now, &tmv);
  if (strftime(buffer, 30, "%H:%M:%S on %x", &tmv) == 0) buffer[0] = 0;
}

// Leaves *handle untouched on failure, which is why callers preset it to -1.
int basicOpenLogFile(const char* name, int32_t* handle) {
  int fd = open(name, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (fd < 0) return -1;
  *handle = fd;
  return 0;
}

int basicCloseLogFile(int32_t handle) { return close(handle) == 0 ? 0 : -1; }

int fixLogFilePath() {
  ServerOptions* o = psoOptions;
  if (o->logFileName[0] == '/') return 0;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return -1;
  char full[PATH_MAX + 256];
  snprintf(full, sizeof full, "%s/%s", cwd, o->logFileName);
  // The name is replaced only when the joined path and its terminator fit the field; otherwise it
  // stays relative and the caller gets -1.
  if (strlen(full) >= sizeof o->logFileName) return -1;
  strcpy(o->logFileName, full);
  return 0;
}

int InitializeLogging() {
  ServerOptions* o = psoOptions;
  char stamp[30];
  char text[128];
  if (o->logToFile) {
    int32_t h = -1;
    if (basicOpenLogFile(o->logFileName, &h) != 0) {
      o->logFileHandle = -1;
      return -1;
    }
    o->logFileHandle = h;
    TimeStampString(stamp);
    logMessageToFileAndOrConsole("Logging to file %s", o->logFileName);
    // The extra CR LF leaves an empty line after this one, since writeLine adds its own ending.
    logMessageToFileAndOrConsole("Logging begins at [%s]%s", stamp, "\r\n");
    logMessageToFileAndOrConsole("%s", kVersionText);
    getHostOSInfo(text, sizeof text);
    logMessageToFileAndOrConsole("%s", text);
    getCodePageInfo(text, sizeof text);
    logMessageToFileAndOrConsole("%s", text);
  } else {
    TimeStampString(stamp);
    logConsoleMessage("Logging to Console begins at [%s]%s", stamp, "\r\n");
  }
  LogOptions();
  if (o->logToFile) {
    reopenLog();
    if (o->logFileHandle < 0) return -1;
  }
  return 0;
}

void TerminateLogging() {
  ServerOptions* o = psoOptions;
  if (!o || !o->logToFile || o->logFileHandle < 0) return;
  char stamp[30];
  TimeStampString(stamp);
  // Written before the mutex is taken, because writeLine locks it itself and std::mutex is not
  // recursive.
  logMessageToFileAndOrConsole("Logging to file %s ends at [%s]%s", o->logFileName, stamp, "\r\n");
  std::lock_guard<std::mutex> guard(logMutex);
  close(o->logFileHandle);
  o->logFileHandle = -1;
  o->logToFile = 0;
}

// Turns control bytes into visible escapes, a line feed into \x0a, so that text from a client
// cannot start a new log line. The size must be at least 1, as the terminator is stored even when
// nothing fits.
const char* logSafe(const char* text, char* out, unsigned size) {
  unsigned j = 0;
  // Five spare bytes cover a four-character escape and the terminator. With size 600 the last
  // escape can start at 594, ending at 597 with the terminator at 598.
  for (const unsigned char* p = (const unsigned char*)text; *p && j + 5 < size; ++p) {
    if (*p < 0x20 || *p == 0x7f) j += unsigned(snprintf(out + j, size - j, "\\x%02x", *p));
    else out[j++] = char(*p);
  }
  out[j] = 0;
  return out;
}

}  // namespace vault
