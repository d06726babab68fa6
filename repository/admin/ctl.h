// The administration tool's shared state and routines: the settings from the
// command line, the connection record with its request exchange, the
// console (messages, questions, the password entry) and the commands.
// One run performs one command against one server (two for COPY); all state
// lives for the run. Every routine answers an int status: 0 or a positive
// value for success, negative for failure.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace vaultctl {

constexpr uint16_t kDefaultPort = 4800;
constexpr uint32_t kReplyArea = 32768;    // largest reply data + pad accepted
constexpr uint32_t kTextArea = 32768;     // caller's area for report texts
constexpr uint32_t kTransferBuffer = 262144;
constexpr int kMaxPassword = 30;
constexpr int kMaxPath = 1024;

// Error codes of the last-error state (the server's results made positive
// share the same field).
enum ErrorCode : int {
  errBadArgument = 255, errMaxDataUnknown = 250, errReplyLength = 249,
  errRefused = 247, errSocketStartup = 246, errNoConnection = 245,
  errSetupQuery = 244, errSend = 243, errReplyHeader = 242,
  errReplyTooLong = 241, errReplyBody = 240,
};

enum Command { cmdNone, cmdStats, cmdList, cmdOpts, cmdStop, cmdCopy, cmdBench, cmdTest, cmdHelp };

struct Settings {
  Command command = cmdNone;
  uint16_t port = kDefaultPort;
  bool quiet = false, overwrite = false, skipVolumeCheck = false, noStopConfirmation = false;
  bool passwordGiven = false, emptyPassword = false;
  std::string password;
  int killConnection = -1;
  char listSelector = 0;  // 's' or 'l'
  int listConnection = -1;
  bool logLevelGiven = false;
  int logLevel = 0;
  uint16_t sweepSize = 4096;
  int largestChunk = 4096;
  std::string testLibrary = "testlib.dat", benchLog = "lubench.log";
  std::string testRepository, resultFileName;
  bool resultFileMode = false;
  FILE* resultFile = nullptr;
  std::string host;  // first remaining argument, else the loopback name
  std::string sourceHost, sourcePath, destHost, destPath;
};

struct LastError {
  int code = 0;
  int serverErrno = 0;
  std::string text;
};

struct Connection {
  int socket = -1;
  int kind = 0;          // low two bits of the server-type word
  uint32_t version = 0;
  std::string host, serverName;
  uint32_t ownAddress = 0;
};

extern Settings settings;
extern LastError lastError;
extern const char* const kLoopbackHost;

// console.cpp
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void emptyLine();
void sayText(const char* text);   // a reply text with every LF as CR LF
void progress(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool ask(const char* question);
int readPassword(const char* prompt, std::string* out);
std::string codePageLine();
void printBanner();
void printUsage();
void writeResult(int result, const char* format, ...) __attribute__((format(printf, 2, 3)));
void closeResultFile();

// cmdline.cpp: 0 go on, 1 usage printed (exit code 1), 2 end the run (exit 0).
int parseCommandLine(int argc, char** argv);
Command lookupCommand(const char* word);

// link.cpp
int connectServer(Connection& c, const std::string& host, bool once);
int serverCheck(Connection& c);
int exchange(Connection& c, uint32_t opcode, const uint8_t* params, uint32_t paramlen,
             uint8_t** data, uint32_t* datalen);
void closeConnection(Connection& c);
int endConnection(Connection& c);                 // opcode 10
int requestOpen(Connection& c, uint32_t mode, const std::string& path);
int requestClose(Connection& c);
int requestCreate(Connection& c, const std::string& path);
int requestEndOfData(Connection& c, uint32_t opcode, uint32_t* value);
int requestMaxData(Connection& c);
int requestVerify(Connection& c, const std::string& user, const std::string& password);
int requestOwnAddress(Connection& c);
int requestText(Connection& c, uint32_t opcode, int hasNumber, uint32_t number, char* area);
int requestWord(Connection& c, uint32_t opcode, uint32_t value);
int requestVersion(Connection& c);
int requestVolumeSpace(Connection& c, const std::string& path, uint32_t* freeBlocks, uint32_t* bytesPerBlock);
int requestServerType(Connection& c, uint32_t* word);
int requestStop(Connection& c);
int requestRead(Connection& c, uint64_t offset, uint32_t count, uint8_t* out, bool large);
int requestWrite(Connection& c, uint64_t offset, const uint8_t* data, uint32_t count, bool large);
int requestLargeLock(Connection& c, uint32_t opcode, uint32_t lengthHigh, uint32_t lengthLow);
uint32_t maxDataSize();

// commands.cpp
int passwordCheck(Connection& c);
void commandStats(Connection& c);
void commandList(Connection& c);
void commandOpts(Connection& c);
void commandStop(Connection& c);
// copy.cpp, test.cpp, bench.cpp
int copySetUp(int remaining, char** rest);
void commandCopy();
void splitEndpoint(const std::string& arg, std::string* host, std::string* path);
void commandTest(Connection& c);
void commandBench(Connection& c);

}  // namespace vaultctl
