// The tool's console: message lines (CR LF, flushed, suppressed in
// result-file mode), progress lines on the error output, questions and the
// password entry read key by key without echo, the banner, the usage text
// and the TEST result file. Keys come from standard input; on a terminal
// echo and line buffering are switched off for the read, elsewhere (a pipe)
// plain reads are used. End of input answers "no" and ends a password.
#include <langinfo.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <clocale>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "ctl.h"

namespace vaultctl {

namespace {

void writeLine(const char* text) {
  if (settings.resultFileMode) return;
  fputs(text, stdout);
  fputs("\r\n", stdout);
  fflush(stdout);
}

// One key without echo; -1 at end of input.
int readKey() {
  termios saved{};
  bool tty = isatty(0) && tcgetattr(0, &saved) == 0;
  if (tty) {
    termios raw = saved;
    raw.c_lflag &= ~(ICANON | ECHO);
    raw.c_iflag &= ~ICRNL;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(0, TCSANOW, &raw);
  }
  unsigned char c;
  ssize_t n;
  do n = read(0, &c, 1);
  while (n < 0 && errno == EINTR);
  if (tty) tcsetattr(0, TCSANOW, &saved);
  return n == 1 ? c : -1;
}

}  // namespace

void say(const char* format, ...) {
  char line[4096];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  writeLine(line);
}

void emptyLine() { writeLine(""); }

void sayText(const char* text) {
  if (settings.resultFileMode) return;
  for (const char* p = text; *p; ++p) {
    if (*p == '\n') fputc('\r', stdout);
    fputc(*p, stdout);
  }
  fflush(stdout);
}

void progress(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vfprintf(stderr, format, ap);
  va_end(ap);
  fflush(stderr);
}

bool ask(const char* question) {
  for (;;) {
    say("%s (Y/N)?", question);
    for (;;) {
      int k = readKey();
      if (k == 0 || k == 224) {  // extended-key prefix: skip it and its code
        readKey();
        continue;
      }
      if (k < 0) return false;
      if (k == '\r' || k == '\n') continue;
      k = toupper(k);
      if (k == 'Y') return true;
      if (k == 'N') return false;
      break;  // any other key asks again
    }
  }
}

// Reads up to CR (or LF, or end of input); keeps at most 29 characters;
// a character beyond that or a backspace on an empty entry rings the bell.
int readPassword(const char* prompt, std::string* out) {
  if (!settings.resultFileMode) {
    fputs(prompt, stdout);
    fflush(stdout);
  }
  out->clear();
  for (;;) {
    int k = readKey();
    if (k < 0 || k == '\r' || k == '\n') break;
    if (k == 8 || k == 127) {
      if (out->empty()) {
        fputc('\a', stdout);
        fflush(stdout);
      } else {
        out->pop_back();
      }
      continue;
    }
    if (out->size() >= size_t(kMaxPassword - 1)) {
      fputc('\a', stdout);
      fflush(stdout);
      continue;
    }
    out->push_back(char(k));
  }
  emptyLine();
  emptyLine();
  return 0;
}

// The process's code page from the locale's character set.
std::string codePageLine() {
  struct Entry { const char* name; unsigned long page; };
  static const Entry table[] = {
      {"UTF-8", 1208}, {"ISO-8859-1", 819}, {"ANSI_X3.4-1968", 367}, {"ISO-8859-15", 923},
      {"CP1252", 1252}, {"EUC-JP", 954}, {"SHIFT_JIS", 943}, {"GB18030", 1392},
  };
  const char* set = nl_langinfo(CODESET);
  std::string line = "Code page: Unknown";
  for (const Entry& e : table)
    if (set && strcasecmp(set, e.name) == 0) line = "Code page: " + std::to_string(e.page);
  if (MB_CUR_MAX > 1) line += " (MBCS)";
  return line;
}

void printBanner() {
  emptyLine();
  say("VAULTCTL 7.0a");
  say("Repository server administration tool");
  say("%s", codePageLine().c_str());
}

void printUsage() {
  static const char* const lines[] = {
      "\nUsage: vaultctl [command] [command modifiers] [<host>] [-P <port>]\n",
      "       where valid commands are:",
      "           stat    display server statistics",
      "           opts    display server options or set logging level",
      "                    [-s <log level>] set logging level (0-2)",
      "           list    list the server connections",
      "                    [-s <connection num> ] display statistics",
      "                    [ -l <connection num> ] display active locks",
      "           stop    stop server or kill connection",
      "                    [-k <connection num>] stop specified connection",
      "                    [-p <password>] password of user who started server",
      "           copy    copy a repository using server",
      "                   <source file> <destination file>",
      "                    [-p <password>] password of user who started server",
      "                    [-o ] overwrite mode",
      "                    [-q ] quiet mode",
      "                    [-b ] do not check for free volume space at destination",
      "           test    test repository on server",
      "                    <-r <repository name>> name of repository to test",
      "",
      " host is the TCP host name of the machine running the server (defaults to localhost)",
      " port is the port number of the server (defaults to 4800)",
      " source file and destination file are valid server paths, <host:path>",
  };
  for (const char* l : lines) say("%s", l);
}

// A result line and its message, each flushed at once.
void writeResult(int result, const char* format, ...) {
  if (!settings.resultFile) return;
  fprintf(settings.resultFile, "%d\r\n", result);
  fflush(settings.resultFile);
  if (format) {
    va_list ap;
    va_start(ap, format);
    vfprintf(settings.resultFile, format, ap);
    va_end(ap);
    fflush(settings.resultFile);
  }
}

void closeResultFile() {
  if (!settings.resultFile) return;
  if (fclose(settings.resultFile) != 0) progress("Error closing temporary file %s\n.", settings.resultFileName.c_str());
  settings.resultFile = nullptr;
}

}  // namespace vaultctl
