// The server options record of every server process, its defaults, the
// listener's command line, the usage text and the two options reports.
// The listener fills the record from defaults and argv; a connection program
// fills its own copy from the fork data. The record is private to its
// process: it holds the start password, which no other process may read.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vault {

struct ServerOptions {
  uint32_t port;
  uint32_t maxConnections;
  char logFileName[256];        // absolute once logging is set up
  char workingDirectory[256];
  char startUserName[51];
  char startPassword[53];
  int32_t authenticationMode;   // 0 none, 1 passwd.dat, 2 native
  int32_t allowTruncation;
  int32_t fsRequiresReadLocks;
  int32_t fsReleasesLocks;
  uint32_t inactivitySeconds;
  uint32_t lockSleep;           // ms
  int32_t logToFile;
  int32_t logToConsole;
  uint32_t diskThreshold;       // KB
  int32_t logFileHandle;
  int32_t slot;
  int32_t clientSocket;
  double startTime;
  // Set when the port lies where X servers live; logged once logging is open.
  int32_t portWarning;
};

extern ServerOptions* psoOptions;
extern ServerOptions clientParams;

constexpr const char* kVersionText = "VAULTD 7.1a for OS/2 May 28 2002 15:15:09 (EST)";
constexpr uint32_t kVersionNumber = 0x710;
constexpr const char* kNoticeLine = "Repository server for a team development environment.";

// Allocates (here: points at the process's record) and sets every default.
int InitializePrivateGlobals();
void FreePrivateGlobals();
void setOptionDefaults(ServerOptions* o);
int CheckCommandLineArguments(int argc, char** argv);
int IsStringValidNumber(const char* text);
void PrintUsage();
void LogOptions();
// Writes the options report into buffer (at most size bytes); answers its length.
int genericGetOptions(char* buffer, size_t size);
const char* logLevelDescription(uint32_t level);
const char* getUserName();
// Overwrites the value of -p in argv so that it does not stay visible.
void scrubPasswordArgument(int argc, char** argv);

}  // namespace vault
