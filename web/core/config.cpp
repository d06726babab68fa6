// config.cpp: reading the configuration file into the configuration record.
//
// One directive per line, read in pieces of at most 1023 characters; '#'
// starts a comment; tokens are split at " \a\b\t\n\v\f\r"; keywords compare
// without regard to case. The keyword's data is the rest of the line after
// the one character that ends the keyword, up to the line feed. Directives
// apply in file order, and the first one that fails stops the reading. A
// transport library that cannot be loaded does not fail its line: it is left
// out, and a Link naming it then fails with its own message.
#include <cstdio>
#include <cstring>

#include "core_memory.h"
#include "kovwsi.h"

// Fills the shared Config record from a file. KovWscLoadConfig opens the file, sets the default
// file names and hands each piece to applyLine, which isolates the keyword and calls its handler
// from the directives table. Handlers cut their data with nextToken, store copies they own, and
// return 0 to go on or -1 to stop. A Link is resolved to a transport record as its line is read,
// so the Transport line has to come first. A reading that ends without a transport or without a
// link counts as failed.
static const char separators[] = KOVWSI_SEPARATORS;

// strchr also finds the terminating zero of its string, so without the first test the end of the
// text would count as a separator and the scans would run past it.
static bool isSeparator(char c) { return c != 0 && strchr(separators, c) != nullptr; }

// A token of a line: where it starts and how long it is; `end` is the index
// just past it (its ending character, or the end of the text).
struct Token {
  // Points into the scanned text and is not terminated, so comparisons have to use length, and the
  // text must outlive the token.
  const char* start;
  size_t length;
  const char* end;
};

// The next token of text from its start, skipping separators; length 0 when
// the text holds only separators.
static Token nextToken(const char* text) {
  // Passing the end of one token back in yields the next: in "/app* t" the first token ends at the
  // blank, and a call from there finds "t". At the end of the text the result has length 0, so
  // callers can ask for a missing token and test its length.
  const char* p = text;
  while (isSeparator(*p)) ++p;
  const char* s = p;
  while (*p && !isSeparator(*p)) ++p;
  return Token{s, size_t(p - s), p};
}

static char* copyToken(KovWsiTransaction* trans, const Token& t) { return coreDup(trans, t.start, t.length); }

static size_t trimmedLength(const char* text) {
  size_t n = strlen(text);
  while (n > 0 && isSeparator(text[n - 1])) --n;
  return n;
}

// 1 true, 0 false, -1 neither.
static int parseBoolean(const Token& t) {
  // The length must match as well as the letters; otherwise a shortened word such as "o" would
  // pass for "on", since only t.length characters are compared.
  static const char* const truths[] = {"True", "on", "1", "+"};
  static const char* const falsities[] = {"False", "off", "0", "-"};
  for (const char* word : truths)
    if (strlen(word) == t.length && KovStrnicmp(t.start, word, int(t.length)) == 0) return 1;
  for (const char* word : falsities)
    if (strlen(word) == t.length && KovStrnicmp(t.start, word, int(t.length)) == 0) return 0;
  return -1;
}

// Reports and returns -1 in one step, so a handler can return the call directly. The empty strings
// fill the message arguments that are not used.
static int notEnough(KovWsiTransaction* trans, const char* keyword) {
  KovWscError(trans, "Not enough parameters for the keyword '%s' were defined in the configuration file.", keyword,
              "", "");
  return -1;
}

static int invalidData(KovWsiTransaction* trans, const Token& value, const char* keyword) {
  // The token is not terminated, so the message needs its own copy; if that allocation fails, the
  // error is still reported with an empty value.
  char* text = copyToken(trans, value);
  KovWscError(trans, "Invalid data '%s' was defined for the keyword '%s' in the configuration file.",
              text ? text : "", keyword, "");
  coreFree(trans, text);
  return -1;
}

static int applyLog(KovWsiTransaction* trans, const char* data) {
  Token value = nextToken(data);
  if (value.length == 0) return notEnough(trans, "Log");
  if (value.length == 5 && KovStrnicmp(value.start, "Debug", 5) == 0) {
    // Debug implies logging, so both flags are set.
    Config->debug = 1;
    Config->log = 1;
  } else {
    int b = parseBoolean(value);
    if (b < 0) {
      // A value that is neither a boolean nor Debug switches both flags off before the line fails.
      Config->log = 0;
      Config->debug = 0;
      return invalidData(trans, value, "Log");
    }
    Config->log = uint32_t(b);
  }
  // The file name is what follows the character that ends the value; its
  // leading blanks are part of it, trailing white space is not.
  if (*value.end && value.end[1]) {
    // For "Log on my.log" the value ends at the blank, and the name is "my.log". A line without a
    // name skips this block and keeps the name set earlier, by default the base name with .log.
    const char* rest = value.end + 1;
    // The copy is made before the old name is freed, so a failed allocation leaves the old one in
    // place.
    char* name = coreDup(trans, rest, trimmedLength(rest));
    if (!name) return -1;
    coreFree(trans, Config->logFile);
    Config->logFile = name;
  }
  return 0;
}

static int applyVerbose(KovWsiTransaction* trans, const char* data) {
  Token value = nextToken(data);
  if (value.length == 0) return notEnough(trans, "Verbose");
  int b = parseBoolean(value);
  if (b < 0) {
    Config->verbose = 0;
    return invalidData(trans, value, "Verbose");
  }
  // Stored as exactly 0 or 1; the error page adds its details when the value equals 1.
  Config->verbose = uint32_t(b);
  return 0;
}

// The last transport in file order whose name matches pattern.
static KovWsiTransportRecord* findTransport(const char* pattern) {
  // The Link's second word is itself a pattern: with transports t1 and t2 read in that order, t*
  // selects t2. The loop runs to the end of the list instead of stopping at the first match.
  KovWsiTransportRecord* found = nullptr;
  for (KovWsiTransportRecord* t = Config->firstTransportRecord; t; t = t->nextRecord)
    if (KovWscMatchWildcardString(t->name, pattern)) found = t;
  return found;
}

// Takes a path pattern and a transport name; further words on the line are ignored. Since the
// search covers the transports read so far, a Transport line further down cannot satisfy this
// Link.
static int applyLink(KovWsiTransaction* trans, const char* data) {
  Token pattern = nextToken(data);
  Token transportName = nextToken(pattern.end);
  if (pattern.length == 0 || transportName.length == 0) return notEnough(trans, "Link");
  char* name = copyToken(trans, transportName);
  if (!name) return -1;
  KovWsiTransportRecord* transport = findTransport(name);
  if (!transport) {
    KovWscError(trans, "An invalid link transport '%s' was specified in the configuration file.", name, "", "");
    coreFree(trans, name);
    return -1;
  }
  coreFree(trans, name);
  auto* link = static_cast<KovWsiLinkRecord*>(coreCalloc(trans, sizeof(KovWsiLinkRecord)));
  char* path = link ? copyToken(trans, pattern) : nullptr;
  if (!link || !path) {
    coreFree(trans, link);
    return 0;
  }
  link->pathInfo = path;
  // The link owns its path but merely points at the transport, which stays in its own list. The
  // transport record must therefore live as long as the link is used.
  link->transport = transport;
  // Appending at the tail keeps the links in file order. lastLinkRecord is read only when the list
  // already has a first record.
  if (!Config->firstLinkRecord)
    Config->firstLinkRecord = link;
  else
    Config->lastLinkRecord->nextRecord = link;
  Config->lastLinkRecord = link;
  return 0;
}

// Takes a record and its strings apart, also one that was only partly filled, whose unset fields
// are null from coreCalloc. It does not touch the list, so a linked record has to be unlinked
// first.
void freeTransportRecord(KovWsiTransaction* trans, KovWsiTransportRecord* t) {
  if (!t) return;
  coreFree(trans, t->name);
  coreFree(trans, t->lib);
  coreFree(trans, t->initData);
  coreFree(trans, t->data);
  coreFree(trans, t);
}

static int applyTransport(KovWsiTransaction* trans, const char* data) {
  Token name = nextToken(data);
  Token lib = nextToken(name.end);
  if (name.length == 0 || lib.length == 0) return notEnough(trans, "Transport");
  // What follows the character after the library name is passed on as it stands: "Transport t
  // lib.so a b" gives "a b". When the line ends with the library name, the data is an empty
  // string.
  const char* init = *lib.end ? lib.end + 1 : lib.end;
  auto* t = static_cast<KovWsiTransportRecord*>(coreCalloc(trans, sizeof(KovWsiTransportRecord)));
  if (!t) return 0;
  t->name = copyToken(trans, name);
  t->lib = copyToken(trans, lib);
  t->initData = coreDup(trans, init, strlen(init));
  if (!t->name || !t->lib || !t->initData) {
    freeTransportRecord(trans, t);
    return 0;
  }
  int rc = KovWscLoadModule(t->lib, &t->moduleHandle);
  if (rc != 0) {
    char number[16];
    snprintf(number, sizeof number, "%d", rc);
    KovWscError(trans, "An error occurred loading the link transport library '%s'; error = %s'.", t->lib, number,
                "");
    freeTransportRecord(trans, t);
    // The error is reported but the line succeeds, so later lines are still read. If no other
    // transport loads, the check at the end of KovWscLoadConfig fails the configuration.
    return 0;
  }
  // The order matters: found is filled by the same index, and the casts below take positions 0 to
  // 3 as init, send, get and reset.
  static const char* const entries[4] = {"KovWstInit", "KovWstSendRequest", "KovWstGetResponse",
                                         "KovWstResetTransport"};
  KovFunctionPointer found[4] = {};
  for (int i = 0; i < 4; ++i) {
    rc = KovWscLoadFunction(t->moduleHandle, entries[i], &found[i]);
    if (rc != 0) {
      char number[16];
      snprintf(number, sizeof number, "%d", rc);
      KovWscError(trans, "An error occurred loading the function '%s' from transport library '%s'; error = %s.",
                  entries[i], t->lib, number);
      freeTransportRecord(trans, t);
      return 0;
    }
  }
  t->initPtr = reinterpret_cast<PF_KOVWSTINIT>(found[0]);
  t->sendRequestPtr = reinterpret_cast<PF_KOVWSTSENDREQUEST>(found[1]);
  t->getResponsePtr = reinterpret_cast<PF_KOVWSTGETRESPONSE>(found[2]);
  t->resetTransportPtr = reinterpret_cast<PF_KOVWSTRESETTRANSPORT>(found[3]);
  // The record joins the list only after all four functions were found, so a Link cannot pick a
  // transport that lacks one of them.
  if (!Config->firstTransportRecord)
    Config->firstTransportRecord = t;
  else
    Config->lastTransportRecord->nextRecord = t;
  Config->lastTransportRecord = t;
  return 0;
}

static int applyCodePage(KovWsiTransaction* trans, const char* data) {
  // A code page that the transaction already has is kept, whether it was there before the reading
  // or came from an earlier line. The value goes into the request header, not into Config.
  if (trans->req.hdr.codePage) return 0;
  char* page = coreDup(trans, data, trimmedLength(data));
  if (!page) return -1;
  trans->req.hdr.codePage = page;
  return 0;
}

// Replaces the default page name that KovWscLoadConfig derived from the base name. One token is
// taken, so a name with blanks ends at the first blank.
static int applyErrorFormat(KovWsiTransaction* trans, const char* data) {
  Token file = nextToken(data);
  if (file.length == 0) return notEnough(trans, "ErrorFormat");
  char* name = copyToken(trans, file);
  if (!name) return -1;
  coreFree(trans, Config->errorFile);
  Config->errorFile = name;
  return 0;
}

struct Directive {
  const char* keyword;
  int (*apply)(KovWsiTransaction* trans, const char* data);
};

// A new keyword needs an entry here and a handler that reports its own error before returning -1.
static const Directive directives[] = {
    {"Log", applyLog},
    {"Verbose", applyVerbose},
    {"Link", applyLink},
    {"Transport", applyTransport},
    {"CodePage", applyCodePage},
    {"ErrorFormat", applyErrorFormat},
};

// Applies one line (already cut at its comment). Answers 0 or the failure.
static int applyLine(KovWsiTransaction* trans, char* line) {
  Token keyword = nextToken(line);
  // Blank lines, and lines that held nothing but a comment, are accepted without effect.
  if (keyword.length == 0) return 0;
  // For "Log on\n" the line feed is cut, the keyword ends at index 3 and the data starts at index
  // 4. For "Log\n" the data is empty, and when the text ends with the keyword it stays null; both
  // give the message about missing parameters.
  char* lineFeed = strchr(const_cast<char*>(keyword.end), '\n');
  const char* data = nullptr;
  if (*keyword.end) {
    if (lineFeed == keyword.end) {
      data = "";
    } else {
      if (lineFeed) *lineFeed = 0;
      data = keyword.end + 1;
    }
  }
  // The terminator is written over the one character between keyword and data, so the data is not
  // disturbed. The character is put back before returning.
  char saved = *const_cast<char*>(keyword.end);
  *const_cast<char*>(keyword.end) = 0;  // the keyword alone, for messages
  int rc = 0;
  // Data made of blanks alone passes this test; handlers that need a word then report it through
  // notEnough.
  if (!data || !*data) {
    KovWscError(trans, "No parameters for the keyword '%s' were defined in the configuration file.", keyword.start,
                "", "");
    rc = -1;
  } else {
    const Directive* found = nullptr;
    for (const Directive& d : directives)
      if (KovStricmp(keyword.start, d.keyword) == 0) found = &d;
    if (!found) {
      KovWscError(trans, "An invalid keyword '%s' was found in the configuration file.", keyword.start, "", "");
      rc = -1;
    } else {
      rc = found->apply(trans, data);
    }
  }
  *const_cast<char*>(keyword.end) = saved;
  return rc;
}

static char* withSuffix(KovWsiTransaction* trans, const char* base, const char* suffix) {
  size_t b = strlen(base), s = strlen(suffix);
  // Room for both parts and the terminator, which the second memcpy brings along with s + 1. The
  // caller owns the result, or gets null when the allocation fails.
  char* name = static_cast<char*>(coreMalloc(trans, b + s + 1));
  if (!name) return nullptr;
  memcpy(name, base, b);
  memcpy(name + b, suffix, s + 1);
  return name;
}

extern "C" int KovWscLoadConfig(KovWsiTransaction* trans, const char* baseName) {
  // The record must exist before the call; this failure returns without a message.
  if (!Config) return -1;
  char* errorName = nullptr;
  char* logName = nullptr;
  char* configName = nullptr;
  FILE* file = nullptr;
  if (baseName) {
    errorName = withSuffix(trans, baseName, ".htm");
    logName = withSuffix(trans, baseName, ".log");
    configName = withSuffix(trans, baseName, ".cnf");
    if (errorName && logName && configName) file = fopen(configName, "r");
  }
  // Reached without a base name or when its .cnf did not open. The fallback is looked up in the
  // current directory, and only the configuration name changes: the page and log names still come
  // from the base name, or stay null without one.
  if (!file) {
    coreFree(trans, configName);
    configName = withSuffix(trans, "kovwsi", ".cnf");
    file = fopen("kovwsi.cnf", "r");
  }
  if (!file) {
    KovWscError(trans, "The configuration file '%s' could not be found or was unreadable.",
                configName ? configName : "kovwsi.cnf", "", "");
    coreFree(trans, configName);
    coreFree(trans, errorName);
    coreFree(trans, logName);
    return -1;
  }
  // The old names are released only once a file is open, so a missing file leaves them as they
  // were. The new ones are in place before the first line is read, which lets Log and ErrorFormat
  // override them.
  coreFree(trans, Config->configFile);
  coreFree(trans, Config->errorFile);
  coreFree(trans, Config->logFile);
  Config->configFile = configName;
  Config->errorFile = errorName;
  Config->logFile = logName;

  int rc = 0;
  char line[KOVWSI_ERROR_MAX + 1];
  // When a line does not fit the buffer, its remainder comes back from the next fgets and is
  // applied as a line of its own, its first word taken as a keyword.
  while (fgets(line, sizeof line, file)) {
    if (!line[0]) continue;
    // The cut takes the line feed with it, which applyLine allows for. There is no quoting, so a
    // value cannot contain this character.
    if (char* hash = strchr(line, '#')) *hash = 0;
    rc = applyLine(trans, line);
    // What earlier lines stored stays in Config; nothing is rolled back here.
    if (rc != 0) break;
  }
  if (rc != 0 || !Config->firstTransportRecord || !Config->firstLinkRecord) {
    KovWscError(trans, "An error occurred reading the configuration file %s.",
                Config->configFile ? Config->configFile : "", "", "");
    // Every line may have succeeded and the result still be unusable, so a missing transport or
    // link is turned into a failure.
    if (rc == 0) rc = -1;
  }
  fclose(file);
  return rc;
}
