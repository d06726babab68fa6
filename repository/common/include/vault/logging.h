// Server logging: one log file shared by every server process (opened with
// O_APPEND, each line written with one write, so lines of different processes
// never mix) and an optional echo on the console. One level in the shared
// server record decides for all processes which lines are written.
#pragma once
#include <cstdint>

namespace vault {

enum LogLevel : uint32_t { levelInformation = 0, levelWarning = 1, levelError = 2, levelDebug = 3 };

void logDebugMessage(const char* function, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logInfoMessage(const char* function, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logWarningMessage(const char* function, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logErrorMessage(const char* function, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logForcedMessage(const char* function, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logMessageToFileAndOrConsole(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logConsoleMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logGUIMessage(const char* text);

void setLoggerLevel(uint32_t level);
uint32_t getLoggerLevel();
int InitializeLogging();
void TerminateLogging();
void TimeStampString(char* buffer);  // at least 30 bytes
int basicOpenLogFile(const char* name, int32_t* handle);
int basicCloseLogFile(int32_t handle);
// Makes the options' log file name absolute against the current directory.
int fixLogFilePath();
// Copies client-supplied text for a log line with control characters escaped.
const char* logSafe(const char* text, char* out, unsigned size);

}  // namespace vault
