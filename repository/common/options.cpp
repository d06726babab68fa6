// The server options record, the listener's command line and the texts that
// describe the options (usage, start-up report, options report).
// Every refusal prints its message on standard output and ends parsing with
// -1; the listener then exits with code 0.
#include "vault/options.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "vault/logging.h"
#include "vault/oslayer.h"
#include "vault/shared.h"

namespace vault {

// Holds the process's single options record and turns the command line into it, then describes it
// as text. InitializePrivateGlobals points psoOptions at clientParams and fills in the defaults,
// and it has to run first, because the parser, the reports and getUserName dereference psoOptions
// without a null check. CheckCommandLineArguments then overwrites individual fields, and
// LogOptions and genericGetOptions read the result back. The logging level is not part of this
// record: it goes through setLoggerLevel and getLoggerLevel, while the -Z switches go to the
// shared psd block.
ServerOptions clientParams;
ServerOptions* psoOptions = nullptr;

namespace {

// Checked signed conversion of a text that IsStringValidNumber accepted.
long numberOf(const char* text) { return text[0] ? strtol(text, nullptr, 10) : 0; }

// stat follows symbolic links, so a link to a directory counts as one. The result is tested first
// because st is not filled in when the call fails.
bool isDirectory(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

const char* yesNo(int v) { return v ? "Yes" : "No"; }

// Modes other than 1 and 2 read as "Disabled". The command line can only select mode 1, through
// -rp.
const char* authenticationWord(int mode) {
  return mode == 2 ? "Native" : mode == 1 ? "passwd.dat" : "Disabled";
}

}  // namespace

// The memset comes first so that fields not named below, such as the password, user name, working
// directory and port warning, start out zero or empty. It clears raw bytes, so ServerOptions must
// stay a plain structure without members that need construction.
void setOptionDefaults(ServerOptions* o) {
  memset(o, 0, sizeof *o);
  o->port = 4800;
  o->maxConnections = 512;
  strcpy(o->logFileName, "vaultd.log");
  o->authenticationMode = 0;
  o->allowTruncation = 1;
  o->fsRequiresReadLocks = 0;
  o->fsReleasesLocks = 1;
  o->inactivitySeconds = 30;
  o->lockSleep = 100;
  o->logToFile = 1;
  o->logToConsole = 0;
  o->diskThreshold = 10000;
  // Zero is a valid descriptor, so "no log file open" needs -1 rather than the zero left by the
  // memset.
  o->logFileHandle = -1;
  o->slot = 0;
  o->clientSocket = 0;
  o->startTime = currentTime();
}

int InitializePrivateGlobals() {
  psoOptions = &clientParams;
  setOptionDefaults(psoOptions);
  return 0;
}

// Erases only the start password; the record is static storage, so there is nothing to free and
// psoOptions stays usable. explicit_bzero is used because a plain memset before exit could be
// dropped by the optimizer.
void FreePrivateGlobals() {
  if (psoOptions) explicit_bzero(psoOptions->startPassword, sizeof psoOptions->startPassword);
}

// Prints its own reason before returning 0, and callers usually add a second line naming the
// option. An empty text passes and counts as 0, so a bare "-b" sets the threshold to 0, while a
// bare "-a" or "-P" fails its later range check. Signs and spaces are refused, since only the
// characters 0 to 9 get through.
int IsStringValidNumber(const char* text) {
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') {
      printf("A numeric value is required.\r\n");
      return 0;
    }
  }
  // Digits only; a value that does not fit a signed 32-bit word would have
  // turned negative in the original's conversion.
  errno = 0;
  // errno was cleared just above because strtol sets it on overflow but never resets it.
  // 2147483647 is accepted and 2147483648 refused, which keeps the later casts to uint32_t and int
  // lossless.
  long v = text[0] ? strtol(text, nullptr, 10) : 0;
  if (errno == ERANGE || v < 0 || v > INT32_MAX) {
    printf("Option arguments must be positive numbers.\r\n");
    return 0;
  }
  return 1;
}

// Walks the arguments once, left to right, and stores each value as soon as it is checked, so
// options accepted before a refusal remain in the record when -1 is returned. Numeric values are
// attached to the letter (-P4900), whereas -lf, -p, -u and -W take the following argument and
// advance i past it.
int CheckCommandLineArguments(int argc, char** argv) {
  ServerOptions* o = psoOptions;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-') {
      printf("\r\nInvalid option %s, options must be preceeded by a '-'\r\n", arg);
      return -1;
    }
    // For a lone "-" the value must stop at the terminator, since arg + 2 would point beyond the
    // string. That argument then falls to the default case and is refused.
    const char* value = arg[1] ? arg + 2 : arg + 1;
    switch (arg[1]) {
      case 'A':
      case 'R': {
        if (!IsStringValidNumber(value)) {
          printf("VAULTD started with an invalid option %s.\n", arg);
          return -1;
        }
        long n = numberOf(value);
        if (n >= 2) {
          printf(arg[1] == 'A' ? "Valid -A options are -A0 (default) or -A1.\n"
                               : "Valid -R options are -R0 or -R1 (default).\n");
          return -1;
        }
        // Only the value that differs from the default is written: -A1 turns read locks on and -R0
        // turns lock release off, while -A0 and -R1 leave the field as it is.
        if (arg[1] == 'A' && n == 1) o->fsRequiresReadLocks = 1;
        if (arg[1] == 'R' && n == 0) o->fsReleasesLocks = 0;
        break;
      }
      case 'a': {
        if (!IsStringValidNumber(value)) {
          printf("Option -a must be followed by a valid number, %s is invalid.\n", arg);
          return -1;
        }
        long n = numberOf(value);
        // The lowest accepted value is -a15; -a14 ends parsing.
        if (n < 15) {
          printf("%d seconds is too low for a connection inactivity time.  The minimum value is %d\n", int(n), 15);
          return -1;
        }
        o->inactivitySeconds = uint32_t(n);
        break;
      }
      case 'b':
        if (!IsStringValidNumber(value)) {
          printf("Option -b must be followed by a valid number, %s is invalid.\n", arg);
          return -1;
        }
        o->diskThreshold = uint32_t(numberOf(value));
        break;
      // Asking for help returns -1 like a refusal, so the listener does not start.
      case 'h':
        PrintUsage();
        return -1;
      case 'l':
        if (arg[2] == 'c') {
          o->logToConsole = 1;
        } else if (arg[2] == 'f') {
          if (arg[3] != 0) {
            printf("-lf syntax is '-lf <string>', where string is the log file name.\n");
            return -1;
          }
          if (i + 1 >= argc) {
            printf("Option -lf must include a file name.\n");
            return -1;
          }
          const char* name = argv[++i];
          // strcpy has no bound of its own, so the length test has to stay ahead of the copy.
          if (strlen(name) > 255) {
            printf("Log file name is too long.\n");
            return -1;
          }
          strcpy(o->logFileName, name);
          o->logToFile = 1;
        } else {
          printf("Option %s is invalid.\n", arg);
          return -1;
        }
        break;
      case 'M':
        if (!IsStringValidNumber(value)) {
          printf("VAULTD started with an invalid option.\n");
          return -1;
        }
        o->maxConnections = uint32_t(numberOf(value));
        break;
      case 'P': {
        if (!IsStringValidNumber(value)) {
          printf("VAULTD started with an invalid option.\n");
          return -1;
        }
        long n = numberOf(value);
        // The accepted ports are 1025 to 65535, both ends included.
        if (n <= 1024) {
          printf("Port number must be greater than 1024.\n");
          return -1;
        }
        if (n > 65535) {
          printf("Port number must be less than 65536.\n");
          return -1;
        }
        o->port = uint32_t(n);
        // Logging is not open yet: the warning is written once it is.
        o->portWarning = (n >= 5000 && n <= 6999) ? 1 : 0;
        break;
      }
      case 'p':
        if (arg[2] != 0) {
          printf("-p syntax is '-p <string>', where string is the password string.\n");
          return -1;
        }
        // The password is optional: when the next argument is absent or begins with '-', it is
        // left for the loop to read as an option and the stored password stays unchanged. A
        // password given this way therefore cannot start with '-'. scrubPasswordArgument repeats
        // this test, and the two must agree.
        if (i + 1 < argc && argv[i + 1][0] != '-') {
          const char* pw = argv[++i];
          // Using >= keeps one byte for the terminator that strcpy writes.
          if (strlen(pw) >= sizeof o->startPassword) {
            printf("Password is too long; the maximum is %d characters.\n", int(sizeof o->startPassword - 1));
            return -1;
          }
          strcpy(o->startPassword, pw);
        }
        break;
      case 'r':
        if (arg[2] == 'p') o->authenticationMode = 1;
        break;
      case 's': {
        if (!IsStringValidNumber(value)) {
          printf("VAULTD started with an invalid option.\n");
          return -1;
        }
        long n = numberOf(value);
        if (n > 3) {
          printf("Logging level must be within the range 0-2.\n");
          return -1;
        }
        setLoggerLevel(uint32_t(n));
        break;
      }
      case 't':
        o->allowTruncation = 0;
        break;
      case 'u': {
        if (i + 1 >= argc) {
          printf("Option -u must be followed a space and a username.\n");
          return -1;
        }
        const char* user = argv[++i];
        if (strlen(user) >= sizeof o->startUserName) {
          printf("User name is too long; the maximum is %d characters.\n", int(sizeof o->startUserName - 1));
          return -1;
        }
        strcpy(o->startUserName, user);
        break;
      }
      case 'W': {
        if (arg[2] != 0) {
          printf("-W syntax is '-W <string>' where string is the working directory path.\n");
          return -1;
        }
        if (i + 1 >= argc) {
          printf("Option -W must include a path name.\n");
          return -1;
        }
        const char* path = argv[++i];
        if (strlen(path) > 255) {
          printf("Working directory path is too long.\n");
          return -1;
        }
        // Checked while parsing, so a missing directory stops the start. The path is only stored
        // here; the process does not change directory.
        if (!isDirectory(path)) {
          printf("The path name specified for -W is not a valid directory.\n");
          return -1;
        }
        strcpy(o->workingDirectory, path);
        break;
      }
      case 'X':
        if (!IsStringValidNumber(value)) return -1;
        o->lockSleep = uint32_t(numberOf(value));
        break;
      case 'Z': {
        if (!IsStringValidNumber(value)) return -1;
        long n = numberOf(value);
        if (n == 99) {
          // These switches live in the shared block, not in the options record, so they take
          // effect only if psd is already set when parsing runs; otherwise they are accepted and
          // dropped.
          if (psd) psd->skipOsCheck = 1;
        } else if (n == 100) {
          if (psd) psd->remoteDrivesAllowed = 1;
        } else {
          printf("VAULTD started with an invalid option\n");
          return -1;
        }
        break;
      }
      default:
        printf("VAULTD started with an invalid option\n");
        return -1;
    }
  }
  return 0;
}

// Overwrites the password in argv itself, which is what process listings show on Linux. It must
// run after CheckCommandLineArguments, which would otherwise copy the asterisks as the password.
// The length of the password remains visible.
void scrubPasswordArgument(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (strcmp(argv[i], "-p") == 0 && argv[i + 1][0] != '-') {
      memset(argv[i + 1], '*', strlen(argv[i + 1]));
      ++i;
    }
  }
}

void PrintUsage() {
  printf("\n%s\n", kVersionText);
  printf("%s\n", kNoticeLine);
  printf("\nVAULTD: Usage - VAULTD <options>\n");
  printf("    -A<0/1> File system requires read locks (0 = off (default), 1 = on)\n");
  printf("    -a<seconds> Set number of seconds before a connection with a repository\n");
  printf("               lock is deemed inactive (default is %lu seconds)\n", 30ul);
  printf("    -b<KBytes> Set the low disk space warning threshold (default is %lu KB)\n", 10000ul);
  printf("    -h Display this text\n");
  printf("    -lf <filename> Use <filename> as the error log\n");
  printf("    -lc Log messages to the Console\n");
  printf("    -M<maxcons> Maximum number of concurrent connections (default is %lu)\n", 512ul);
  printf("    -P<port> Change port number for requests\n");
  printf("    -p [password] Specifies the password to use when VAULTD logs in\n");
  printf("    -R<0/1> File system releases locks (0 = off, 1 = on (default))\n");
  printf("    -rp Authenticate clients using passwd.dat file\n");
  printf("    -s<0/1/2> Change logging level\n");
  printf("        0 - Log all operations to log file\n");
  printf("        1 - Log warnings and error messages\n");
  printf("        2 - Log only error messages (default)\n");
  printf("    -t Protect existing repositories from truncation - will not\n");
  printf("       allow repositories to be created over existing ones\n");
  printf("    -W <path> Set the VAULTD working directory\n");
  printf("NOTE: All numerical values are specified in decimal\n");
}

// Named levels return constant strings. Others are formatted into a per-thread buffer, so that
// pointer holds only until the same thread asks for another unnamed level.
const char* logLevelDescription(uint32_t level) {
  static thread_local char other[16];
  switch (level) {
    case 0: return "Information";
    case 1: return "Warning";
    case 2: return "Error";
    case 3: return "Debug";
    default: snprintf(other, sizeof other, "%2lu", (unsigned long)level); return other;
  }
}

// Returns a pointer into the options record, not a copy; the text is empty unless -u was given.
const char* getUserName() { return psoOptions->startUserName; }

void LogOptions() {
  ServerOptions* o = psoOptions;
  // Console output is forced on so that the start-up report is seen even without -lc. The saved
  // setting is put back at the end, so an early return added in between would leave console
  // logging on.
  int console = o->logToConsole;
  o->logToConsole = 1;
  char stamp[30];
  TimeStampString(stamp);
  logMessageToFileAndOrConsole("VAULTD started at %s on port %lu", stamp, (unsigned long)o->port);
  logMessageToFileAndOrConsole(" Maximum number of concurrent connections: %lu", (unsigned long)o->maxConnections);
  logMessageToFileAndOrConsole(" Logging level: %s", logLevelDescription(getLoggerLevel()));
  if (o->logToFile) logMessageToFileAndOrConsole(" Log file name: %s", o->logFileName);
  logMessageToFileAndOrConsole(" Allow connections to truncate repositories: %s", yesNo(o->allowTruncation));
  logMessageToFileAndOrConsole(" File system requires read locks: %s", yesNo(o->fsRequiresReadLocks));
  logMessageToFileAndOrConsole(" File system releases locks: %s", yesNo(o->fsReleasesLocks));
  logMessageToFileAndOrConsole(" Authentication: %s", authenticationWord(o->authenticationMode));
  // Each unit of lockSleep counts as 11 ms here, rounded down to whole seconds: the default 100
  // gives 1100 / 1000 = 1. The product is widened to 64 bits because large -X values would
  // overflow 32.
  logMessageToFileAndOrConsole(" Seconds to wait for a lock: %lu", (unsigned long)(uint64_t(o->lockSleep) * 11 / 1000));
  logMessageToFileAndOrConsole(" Working directory: %s", o->workingDirectory);
  logMessageToFileAndOrConsole("%s", "");
  o->logToConsole = console;
}

// Writes the options report into the caller's buffer and returns its length without the
// terminator. Lock sleep is shown at 10 ms per unit, so the default 100 reads 1000 ms. A null psd
// reports repositories as restricted to local filesystems.
int genericGetOptions(char* buffer, size_t size) {
  ServerOptions* o = psoOptions;
  int n = snprintf(buffer, size,
                   "Maximum number of concurrent connections: %d\nWorking directory: %s\nAuthentication: %s\n\n"
                   "Logging level: %s\nLog file name: %s\n\n"
                   "Allow connection to truncate repositories: %s\nProcess activity timeout value: %u sec\n"
                   "Sleep on lock value: %lu ms\nFree disk space warning threshold: %u KB\n"
                   "Restrict repositories to local filesystems: %s\n",
                   int(o->maxConnections), o->workingDirectory, authenticationWord(o->authenticationMode),
                   logLevelDescription(getLoggerLevel()), o->logFileName, yesNo(o->allowTruncation),
                   o->inactivitySeconds, (unsigned long)(uint64_t(o->lockSleep) * 10), o->diskThreshold,
                   (psd && psd->remoteDrivesAllowed) ? "No" : "Yes");
  if (n < 0) return 0;
  // snprintf returns the length the full text would need, even when it was cut. Clamping to size -
  // 1 gives what is really in the buffer: a 400-character report in a 100-byte buffer returns 99,
  // and a size of 0 returns 0.
  return int(std::min<size_t>(size_t(n), size ? size - 1 : 0));
}

}  // namespace vault
