// TEST: whether a file on a server is a repository (the check pattern
// "4321", a known form byte, at least 1280 bytes). The outcome goes to the
// screen or, with -f, to the result file as a numbered result line followed
// by its message line, for scripts.
#include <cstring>

#include "ctl.h"
#include "vault/repofile.h"
#include "vault/results.h"

namespace vaultctl {

namespace {
// Both the number of header bytes read and the smallest length accepted as a repository: 1279
// bytes read already count as too small.
constexpr uint32_t kTestSize = 1280;
}

// Result numbers for scripts: 0 valid, 2 not found, 3 open denied, 4 read denied, 5 too small, 6
// check pattern missing, 7 unknown form byte, 8 other open error. Number 1 is written by
// connectServer, so it must not be reused here.
void commandTest(Connection& c) {
  const char* host = c.host.c_str();
  const char* path = settings.testRepository.c_str();
  // serverCheck sets kind from the low two bits of the server type word, so it has to run before
  // this command.
  if (c.kind == 1) {
    say("VAULTALT does not support VAULTCTL Test.");
    closeResultFile();
    return;
  }
  // Success answers the socket number, which is never negative; exchange turns server errors into
  // negative numbers, so the sign alone separates the two.
  int rc = requestOpen(c, 0x42, settings.testRepository);
  if (rc < 0) {
    if (rc == vault::kLocked || rc == vault::kAccessDenied) {
      const char* f = "Could not open repository %s:%s. Access was denied - another process may have the repository "
                      "opened in an exclusive mode.";
      say(f, host, path);
      // The screen and the file share one format; only the file's copy gets CR LF appended.
      writeResult(3, (std::string(f) + "\r\n").c_str(), host, path);
    } else if (rc == vault::kPathNotFound) {
      const char* f = "Could not open repository %s:%s. The repository does not exist or could not be found.";
      say(f, host, path);
      writeResult(2, (std::string(f) + "\r\n").c_str(), host, path);
    } else {
      say("Unexpected error rc=%d opening repository %s:%s.", rc, host, path);
      writeResult(8, nullptr);
    }
    closeResultFile();
    return;
  }
  uint8_t head[kTestSize];
  // requestRead stops at a short piece, so a 1000-byte file answered that way gives 1000 and ends
  // in the too-small branch.
  int got = requestRead(c, 0, kTestSize, head, false);
  int result = 0;
  std::string message;
  char line[2400];
  if (got == int(kTestSize)) {
    // The pattern fills bytes 0 to 3 and the form byte is byte 4, which is looked at only once the
    // pattern has matched.
    if (memcmp(head, vault::kCheckPattern, 4) != 0) {
      result = 6;
      snprintf(line, sizeof line, "%s:%s does not appear to be a valid repository. Check pattern missing in header.",
               host, path);
    } else if (head[4] == vault::kForm1Gb) {
      snprintf(line, sizeof line, "%s:%s appears to be a valid repository with a maximum size of 1 GB.", host, path);
    } else if (head[4] == vault::kForm16Gb) {
      snprintf(line, sizeof line,
               "%s:%s appears to be a valid repository with a maximum size of 16 GB (subject to limitations of the "
               "hosting file system).",
               host, path);
    } else {
      result = 7;
      snprintf(line, sizeof line, "%s:%s has an unknown version number (%d).", host, path, int(head[4]));
    }
  } else if (got == vault::kLocked || got == vault::kAccessDenied) {
    result = 4;
    snprintf(line, sizeof line,
             "Could not read from the repository %s:%s. Access was denied - another process may have the repository "
             "opened in an exclusive mode.",
             host, path);
  } else {
    result = 5;
    snprintf(line, sizeof line,
             "%s:%s does not appear to be a valid repository as it is too small.  All repositories must be at least "
             "1280 bytes in size.",
             host, path);
  }
  // The finished line goes in as an argument to "%s", here and for the result file, so a percent
  // sign in a host or path is not taken as a format.
  say("%s", line);
  writeResult(result, "%s\r\n", line);
  if (result != 0) requestClose(c);
  closeResultFile();
}

}  // namespace vaultctl
