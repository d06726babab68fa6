// Password verification (11): the start password (`CheckNative`) and the
// administrator's passwd.dat (`scanPasswordFile`), chosen by the
// authentication mode; an empty user name always means the start password.
// The outcome is recorded in the connection entry for the access rules.
//
// passwd.dat is opened by the absolute path fixed at start-up, never
// relative to the connection's current directory. Its lines hold a user
// name, blanks and the password, at most 79 characters once trailing white
// space and control characters are gone; a longer line is ignored as a
// whole, so no part of it can pass for a line of its own. Passwords never
// reach the log, and client text written there is escaped.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "vault/confine.h"
#include "vault/handlers.h"
#include "vault/logging.h"
#include "vault/options.h"
#include "vault/results.h"
#include "vault/serveradmin.h"
#include "vault/shared.h"

namespace vault {
namespace {

constexpr size_t kMaxLine = 79;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isTrailing(unsigned char c) { return c <= ' ' || c == 0x7f; }

// Reads one line without its terminator; false at the end of the file.
// Past kMaxKept bytes nothing more is kept: a further character that is not
// trailing white space or control marks the line as overlong.
constexpr size_t kMaxKept = 1024;
bool readLine(FILE* f, std::string* line, bool* overlong) {
  line->clear();
  *overlong = false;
  int c;
  bool any = false;
  while ((c = fgetc(f)) != EOF) {
    any = true;
    if (c == '\n') return true;
    if (line->size() < kMaxKept) line->push_back(char(c));
    else if (!isTrailing((unsigned char)c)) *overlong = true;
  }
  return any;
}

}  // namespace

int32_t CheckNative(const char* user, const char* password) {
  if (strcmp(password, psoOptions->startPassword) == 0) return 0;
  char safe[200];
  logWarningMessage("CheckNative", "Wrong Password for user %s", logSafe(user, safe, sizeof safe));
  return kPasswordMismatch;
}

int32_t scanPasswordFileAt(const char* path, const char* user, const char* password) {
  FILE* f = fopen(path, "re");
  if (!f) {
    logErrorMessage("scanPasswordFile", "Failed to open %s, errno = %d.", path, errno);
    return kNoPasswordFile;
  }
  std::string line;
  int number = 0;
  int32_t outcome = kFailed;
  bool overlong = false;
  while (readLine(f, &line, &overlong)) {
    ++number;
    while (!line.empty() && isTrailing((unsigned char)line.back())) line.pop_back();
    if (overlong || line.size() > kMaxLine) {
      logWarningMessage("scanPasswordFile", "Line %d of %s is longer than %d characters and is ignored", number,
                        path, int(kMaxLine));
      continue;
    }
    size_t blank = 0;
    while (blank < line.size() && !isBlank(line[blank])) ++blank;
    if (blank == line.size()) continue;
    size_t rest = blank;
    while (rest < line.size() && isBlank(line[rest])) ++rest;
    if (line.compare(0, blank, user) != 0 || strlen(user) != blank) continue;
    outcome = line.compare(rest, std::string::npos, password) == 0 ? kOk : kFailed;
    break;
  }
  fclose(f);
  return outcome;
}

int32_t scanPasswordFile(const char* user, const char* password) {
  if (psoOptions->authenticationMode != 1) return kOk;
  return scanPasswordFileAt(passwordFilePath(), user, password);
}

// Parameters: user name, NUL, password, NUL, all within paramlen (the NUL
// that the dispatcher puts after the parameters ends an unterminated
// password). A user name without its NUL is refused.
int32_t operationVerifyUser(Request& rq) {
  ConnectionEntry* e = rq.entry;
  const char* p = reinterpret_cast<const char*>(rq.params);
  const char* userEnd = static_cast<const char*>(memchr(p, 0, rq.paramlen));
  char safe[200];
  if (!userEnd) {
    logInfoMessage("operationVerifyUser", "PARAMETERS username=[%s] password=[******]",
                   logSafe(std::string(p, rq.paramlen > 100 ? 100 : rq.paramlen).c_str(), safe, sizeof safe));
    logWarningMessage("operationVerifyUser", "Password verification failed");
    if (e) e->verified = verifiedNone;
    return kFailed;
  }
  const char* user = p;
  const char* password = userEnd + 1;  // inside params, or the dispatcher's NUL
  logInfoMessage("operationVerifyUser", "PARAMETERS username=[%s] password=[******]", logSafe(user, safe, sizeof safe));
  int32_t outcome;
  bool native = false;
  if (user[0] == 0) {
    logInfoMessage("operationVerifyUser", "[%s] started VAULTD", logSafe(getUserName(), safe, sizeof safe));
    outcome = CheckNative(user, password);
    native = true;
  } else if (psoOptions->authenticationMode == 2) {
    outcome = CheckNative(user, password);
    native = true;
  } else if (psoOptions->authenticationMode == 1) {
    outcome = scanPasswordFile(user, password);
  } else {
    outcome = kOk;
  }
  if (e) {
    uint32_t flags = verifiedNone;
    if (outcome == kOk) flags = verifiedUser | (native ? uint32_t(verifiedStart) : 0u);
    e->verified = flags;
  }
  if (outcome != kOk) logWarningMessage("operationVerifyUser", "Password verification failed");
  logDebugMessage("operationVerifyUser", "Return value for password verification is %d", int(outcome));
  return outcome;
}

}  // namespace vault
