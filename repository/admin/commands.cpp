// The query and control commands: STATS, LIST, OPTS and STOP, and the
// password check that STOP, OPTS -s and COPY make first. The server formats
// every report; the tool frames it with lines of "=" and prints every LF as
// CR LF.
#include <cstring>
#include <string>

#include "ctl.h"
#include "vault/protocol.h"

namespace vaultctl {

namespace {

const char kRule[] = "==============================================================================";
static_assert(sizeof kRule - 1 == 78);

char textArea[kTextArea];

const char* levelName(int level) {
  static const char* const names[] = {"Information", "Warning", "Error", "Debug"};
  return level >= 0 && level <= 3 ? names[level] : "";
}

}  // namespace

// The start password, from -p or typed without echo; sent with an empty
// user name so that the server compares it with its start password.
int passwordCheck(Connection& c) {
  std::string password = settings.password;
  if (!settings.passwordGiven && !settings.emptyPassword) {
    std::string prompt = std::string("Enter the password of the account used to start ") +
                         (c.kind == 1 ? "VAULTALT " : "VAULTD ") + ": ";
    readPassword(prompt.c_str(), &password);
  }
  int rc = requestVerify(c, "", password);
  if (rc != 0) {
    say("Password is invalid.");
    return -1;
  }
  return 0;
}

void commandStats(Connection& c) {
  emptyLine();
  say("%s", kRule);
  if (requestText(c, vault::opGetStatistics, 0, 0, textArea) < 0) {
    say("Failed receiving statistics.");
    return;
  }
  sayText(textArea);
  say("%s", kRule);
}

void commandList(Connection& c) {
  emptyLine();
  say("%s", kRule);
  if (settings.listSelector == 0) {
    if (requestText(c, vault::opGetConnectionList, 0, 0, textArea) < 0) {
      say("Could not get connection list on %s.", c.host.c_str());
      return;
    }
    sayText(textArea);
    say("%s", kRule);
    return;
  }
  bool stats = settings.listSelector == 's';
  int n = settings.listConnection;
  if (requestText(c, stats ? vault::opGetConnectionStatistics : vault::opGetLockList, 1, uint32_t(n), textArea) < 0) {
    say(stats ? "Connection %d is not active, could not get connection stats."
              : "Connection %d is not active, could not get lock list.",
        n);
    return;
  }
  sayText(textArea);
  emptyLine();
}

void commandOpts(Connection& c) {
  if (!settings.logLevelGiven) {
    if (requestText(c, vault::opGetOptions, 0, 0, textArea) < 0) {
      say("Error retrieving VAULTD options.");
      return;
    }
    emptyLine();
    say("%s", kRule);
    sayText(textArea);
    say("%s", kRule);
    return;
  }
  if (passwordCheck(c) != 0) {
    say("Change logging level cancelled.");
    return;
  }
  if (settings.logLevel > 3) {
    say("Invalid log level specified, change logging level cancelled.");
    return;
  }
  // Reported only once the server took the level.
  if (requestWord(c, vault::opLogLevel, uint32_t(settings.logLevel)) != 0) {
    say("Change logging level cancelled.");
    return;
  }
  say("Logging level set to [%s].", levelName(settings.logLevel));
}

void commandStop(Connection& c) {
  if (passwordCheck(c) != 0) return;
  if (settings.killConnection >= 0) {
    if (c.kind == 1) {
      say("VAULTALT command STOP -k is not supported.");
      return;
    }
    int n = settings.killConnection;
    if (requestWord(c, vault::opKillConnection, uint32_t(n)) == 0) say("Connection %d on host %s killed.", n, c.host.c_str());
    else say("Connection %d is not active on host %s.", n, c.host.c_str());
    return;
  }
  if (c.kind == 0 && !settings.noStopConfirmation) {
    int count = requestText(c, vault::opGetConnectionList, 0, 0, textArea);
    if (count < 0) count = 0;
    if (count > 0) {
      char question[160];
      if (count == 1) snprintf(question, sizeof question, "There is 1 active connection.\nAre you sure you want to stop the server?");
      else snprintf(question, sizeof question, "There are %d active connections.\nAre you sure you want to stop the server?", count);
      if (!ask(question)) {
        say("\nStop cancelled.");
        return;
      }
    }
  }
  requestStop(c);
  say("\nServer has been scheduled to stop.");
  closeConnection(c);
}

}  // namespace vaultctl
