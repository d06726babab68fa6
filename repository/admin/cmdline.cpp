// The command line: the command word (matched on a prefix of fixed length,
// without regard to case), then the options, parsed in argument order so
// that options and the host (or COPY's two endpoints) may come in any order
// whatever POSIXLY_CORRECT says. -p takes the following argument as its
// value unless that begins with "-". Numeric values must be digits only.
// Answers 0 to go on, 1 when the usage was printed (exit code 1) and 2 when
// a range or length error ends the run (exit code 0).
#include <getopt.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "ctl.h"

namespace vaultctl {

Settings settings;
const char* const kLoopbackHost = "localhost";

namespace {

struct CommandWord { const char* word; size_t compared; Command command; };
const CommandWord kCommands[] = {
    {"STATS", 3, cmdStats}, {"LIST", 1, cmdList}, {"OPTS", 1, cmdOpts}, {"STOP", 3, cmdStop},
    {"COPY", 3, cmdCopy},   {"BENCH", 1, cmdBench}, {"TEST", 1, cmdTest},
};

enum { kGoOn = 0, kUsage = 1, kEnd = 2 };

// The numeric check of an option value. 0 and the value, or kUsage.
int numericValue(const char* text, size_t maxDigits, long* value) {
  if (!text || !*text) {
    say("A numeric value is required.");
    return kUsage;
  }
  if (text[0] == '-') {
    say("[%s] must be a positive number.", text);
    return kUsage;
  }
  for (const char* p = text; *p; ++p)
    if (*p < '0' || *p > '9') {
      say("A numeric value is required.");
      return kUsage;
    }
  if (strlen(text) > maxDigits) {
    say("[%s] is out of range.", text);
    return kUsage;
  }
  *value = strtol(text, nullptr, 10);
  return kGoOn;
}

int pathValue(const char* text, std::string* out, const char* tooLong) {
  if (strlen(text) > size_t(kMaxPath)) {
    say(tooLong, text);
    return kEnd;
  }
  *out = text;
  return kGoOn;
}

}  // namespace

Command lookupCommand(const char* word) {
  if (!word || word[0] == '-' || word[0] == '/') return cmdNone;
  for (const CommandWord& c : kCommands)
    if (strlen(word) >= c.compared && strncasecmp(word, c.word, c.compared) == 0) return c.command;
  return cmdNone;
}

int parseCommandLine(int argc, char** argv) {
  Settings& s = settings;
  if (argc < 2 || (s.command = lookupCommand(argv[1])) == cmdNone) {
    printBanner();
    printUsage();
    return kUsage;
  }
  std::vector<char*> rest;
  bool sGiven = false, lGiven = false, fGiven = false;
  std::string sValue, lValue;
  opterr = 0;
  optind = 2;
  int rc = kGoOn;
  // A leading "-" hands every non-option to us in order; ":" reports a
  // missing value apart from an unknown option.
  static const char kOptions[] = "-:c:f:hP:oqbpr:s:l:t:k:Z:";
  int opt;
  long v;
  while (rc == kGoOn && (opt = getopt(argc, argv, kOptions)) != -1) {
    switch (opt) {
      case 1: rest.push_back(optarg); break;
      case 'h': rc = kUsage; break;
      case 'P':
        if ((rc = numericValue(optarg, 4, &v)) == kGoOn) s.port = uint16_t(v);
        break;
      case 'q': s.quiet = true; break;
      case 'o': s.overwrite = true; break;
      case 'b': s.skipVolumeCheck = true; break;
      case 'p': {
        const char* value = (optind < argc && argv[optind][0] != '-') ? argv[optind++] : nullptr;
        bool duplicate = s.passwordGiven || s.emptyPassword;
        if (value && strlen(value) > size_t(kMaxPassword)) {
          if (duplicate) { say("duplicate parameter for password"); rc = kUsage; }
          else { say("Password is too long."); rc = kEnd; }
        } else if (duplicate) {
          say(value ? "Duplicate parameter for password" : "duplicate parameter for password");
          rc = kUsage;
        } else if (value) {
          s.password = value;
          s.passwordGiven = true;
        } else {
          s.emptyPassword = true;
        }
        break;
      }
      case 'k':
        if ((rc = numericValue(optarg, 3, &v)) == kGoOn) s.killConnection = int(v);
        break;
      case 's': sGiven = true; sValue = optarg; break;
      case 'l': lGiven = true; lValue = optarg; break;
      case 'c':
        if ((rc = numericValue(optarg, 5, &v)) == kGoOn) {
          if (v < 1024 || v > 36864) {
            say("largest read chunk size must be between %d and %d\n", 1024, 36864);
            rc = kEnd;
          } else {
            s.largestChunk = int(v);
          }
        }
        break;
      case 't': rc = pathValue(optarg, &s.testLibrary, "Path [%s] is too long."); break;
      case 'r': rc = pathValue(optarg, &s.testRepository, "Repository path is too long."); break;
      case 'f':
        if (s.command != cmdTest) {
          say("Invalid parameter [%s]", "-f");
          rc = kUsage;
          break;
        }
        fGiven = true;
        rc = pathValue(optarg, &s.resultFileName, "Temporary file path is too long.");
        break;
      case 'Z':
        if ((rc = numericValue(optarg, 3, &v)) != kGoOn) break;
        if (v == 99) s.skipVolumeCheck = true;
        else if (v == 100) s.noStopConfirmation = true;
        else rc = kUsage;
        break;
      case ':': {
        bool listing = s.command == cmdList, bench = s.command == cmdBench;
        if ((optopt == 's' && !listing && !bench && s.command != cmdOpts) || (optopt == 'l' && !listing && !bench))
          break;  // ignored for this command
        if (strchr("PkcZs", optopt) || (optopt == 'l' && listing)) say("A numeric value is required.");
        else say("Invalid parameter [%s]", argv[optind - 1]);
        rc = kUsage;
        break;
      }
      default:  // '?': -? itself, or an option we do not know
        if (optopt != '?') say("Invalid parameter [%s]", argv[optind - 1]);
        rc = kUsage;
        break;
    }
  }
  // -s and -l mean something for LIST, OPTS (-s) and BENCH only.
  if (rc == kGoOn && s.command == cmdList) {
    if (sGiven && lGiven) {
      say("Only one of -s or -l can be specified.");
      emptyLine();
      rc = kUsage;
    } else if (sGiven || lGiven) {
      if ((rc = numericValue((sGiven ? sValue : lValue).c_str(), 4, &v)) == kGoOn) {
        s.listSelector = sGiven ? 's' : 'l';
        s.listConnection = int(v);
      }
    }
  } else if (rc == kGoOn && s.command == cmdOpts && sGiven) {
    if ((rc = numericValue(sValue.c_str(), 1, &v)) == kGoOn) {
      s.logLevelGiven = true;
      s.logLevel = int(v);
    }
  } else if (rc == kGoOn && s.command == cmdBench) {
    if (sGiven && (rc = numericValue(sValue.c_str(), 5, &v)) == kGoOn) {
      if (uint16_t(v) < 4096) {
        say("Sweep size must be between 4096 and 65536");
        rc = kEnd;
      } else {
        s.sweepSize = uint16_t(v);
      }
    }
    if (rc == kGoOn && lGiven) {
      if (lValue.size() > size_t(kMaxPath)) {
        say("Path [%s] is too long.", lValue.c_str());
        rc = kEnd;
      } else if (!lValue.empty() && (lValue[0] == '\n' || lValue[0] == '\r' || lValue[0] == ' ')) {
        say("File name [%s] is invalid.", lValue.c_str());
        rc = kEnd;
      } else {
        s.benchLog = lValue;
      }
    }
  }
  if (rc == kEnd) return kEnd;
  s.resultFileMode = rc == kGoOn && fGiven && !s.testRepository.empty();
  printBanner();
  if (rc == kUsage) {
    printUsage();
    return kUsage;
  }
  if (s.command == cmdTest) {
    if (s.testRepository.empty()) {
      say("Repository path must be specified using -r for test command.");
      printUsage();
      return kUsage;
    }
    if (fGiven) {
      s.resultFile = fopen(s.resultFileName.c_str(), "w+");
      if (!s.resultFile) {
        progress("Error creating temporary file %s.\n", s.resultFileName.c_str());
        return kEnd;
      }
    }
  }
  if (s.command == cmdCopy) return copySetUp(int(rest.size()), rest.data());
  s.host = rest.empty() ? kLoopbackHost : rest[0];
  return kGoOn;
}

}  // namespace vaultctl
