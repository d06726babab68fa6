// The message client: language choice, catalogue loading, and the tools'
// formatting with the fallback text.
//
// The country and code page come from $KOV_COUNTRY ("country,codepage", for
// tests and for systems whose locale says nothing useful), else from the
// locale's territory and code set; with neither the query counts as failed
// and country 1, code page 850 are taken, as the original did.
#include "msg_client.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "os.h"

namespace {

struct LanguageRow {
  uint32_t country;
  uint32_t codePage;
  char letter;
};

// A pair must match in both columns. A pair without a row, such as 55 with 437, leaves the
// caller's default letter in place.
const LanguageRow kLanguages[] = {
    {0, 0, ' '},   {1, 437, 'E'},  {1, 850, 'E'},  {81, 932, 'J'},
    {81, 942, 'J'}, {81, 437, 'J'}, {81, 850, 'J'}, {55, 850, 'P'},
};
static_assert(sizeof kLanguages / sizeof kLanguages[0] == 8, "eight rows");

// The three fields are set together, and only once a catalogue has loaded and its getMessage was
// found.
struct ClientState {
  char letter = 0;
  GetMessageFunction getMessage = nullptr;
  kov::os::Module module;
};

ClientState& client() {
  static ClientState s;
  return s;
}

bool hasNoCase(const std::string& text, const char* what) {
  std::string t = text, w = what;
  for (char& c : t) c = char(tolower(static_cast<unsigned char>(c)));
  for (char& c : w) c = char(tolower(static_cast<unsigned char>(c)));
  return t.find(w) != std::string::npos;
}

// The country information of the system: false when it cannot be had.
bool queryCountry(uint32_t* country, uint32_t* codePage) {
  if (const char* forced = getenv("KOV_COUNTRY"); forced && *forced) {
    unsigned c = 0, p = 0;
    // A value that is set but lacks either number, such as "81", fails the query at once; the
    // locale is not consulted then.
    if (sscanf(forced, "%u,%u", &c, &p) != 2) return false;
    *country = c;
    *codePage = p;
    return true;
  }
  // The first variable that is set and not empty decides; later ones are not looked at, even if
  // this one names no territory.
  const char* locale = getenv("LC_ALL");
  if (!locale || !*locale) locale = getenv("LC_MESSAGES");
  if (!locale || !*locale) locale = getenv("LANG");
  if (!locale || !*locale) return false;
  std::string l = locale;
  size_t us = l.find('_');
  // Two characters must follow the underscore, so "C" and "POSIX" fail here and the caller falls
  // back to 1 and 850.
  if (us == std::string::npos || l.size() < us + 3) return false;
  std::string territory = l.substr(us + 1, 2);
  if (territory == "JP") *country = 81;
  else if (territory == "BR") *country = 55;
  else *country = 1;
  std::string codeset = l.find('.') != std::string::npos ? l.substr(l.find('.') + 1) : "";
  // Matching is by substring and ignores case. "ja_JP.SJIS" gives 81 and 932, hence 'J';
  // "pt_BR.UTF-8" matches no test, takes 850 and so gives 'P'.
  if (hasNoCase(codeset, "932") || hasNoCase(codeset, "sjis") || hasNoCase(codeset, "shift_jis"))
    *codePage = 932;
  else if (hasNoCase(codeset, "942")) *codePage = 942;
  else if (hasNoCase(codeset, "437")) *codePage = 437;
  else *codePage = 850;
  return true;
}

}  // namespace

int32_t languageForCountry(char* letter) {
  *letter = 'E';
  uint32_t country = 0, codePage = 0;
  if (!queryCountry(&country, &codePage)) {
    country = 1;
    codePage = 850;
  }
  for (const LanguageRow& row : kLanguages)
    if (row.country == country && row.codePage == codePage) {
      *letter = row.letter;
      break;
    }
  return 0;
}

// The letter 'E' makes the name "TXNMSE40". The client state is touched only after both steps
// succeed, so a failed attempt leaves an earlier catalogue in use.
int32_t loadMessageLibrary(char letter) {
  char name[16];
  snprintf(name, sizeof name, "TXNMS%c40", letter);
  kov::os::Module m;
  if (kov::os::loadModule(name, &m) != 0) return kMsgNoCatalogue;
  auto fn = reinterpret_cast<GetMessageFunction>(kov::os::moduleSymbol(m, "getMessage"));
  if (!fn) {
    kov::os::freeModule(&m);
    return kMsgNoCatalogue;
  }
  ClientState& s = client();
  s.module = m;
  s.getMessage = fn;
  s.letter = letter;
  return 0;
}

int32_t getMessageText(MSG_REQUEST* request) {
  ClientState& s = client();
  if (!s.getMessage) {
    char letter = 'E';
    languageForCountry(&letter);
    // English is the second try when the catalogue of the chosen language cannot be loaded.
    if (loadMessageLibrary(letter) != 0 && loadMessageLibrary('E') != 0) {
      s.letter = 0;
      return kMsgNoCatalogue;
    }
  }
  // Results other than done and cut are folded into kMsgUnknown, so callers see only the
  // documented codes.
  int32_t rc = s.getMessage(request);
  if (rc == kMsgDone) return kMsgDone;
  if (rc == kMsgCut) return kMsgCut;
  return kMsgUnknown;
}

char loadedMessageLanguage(void) { return client().letter; }

void formatToolMessage(char* out, size_t bufferSize, const char* idFormat, uint32_t number,
                       int count, const char* const* inserts) {
  char id[32];
  const char* list[12] = {};
  // Element 0 stays unused. With an identifier and two inserts, list[1] is the identifier, list[2]
  // and list[3] are the inserts and list[4] is the closing null.
  int k = 1;
  if (idFormat) {
    snprintf(id, sizeof id, idFormat, number);
    list[k++] = id;
  }
  // A null insert becomes an empty string, because a null would end the list and hide the inserts
  // after it. Stopping at 11 keeps the last of the 12 elements for the closing null.
  for (int i = 0; i < count && k < 11; ++i) list[k++] = inserts[i] ? inserts[i] : "";
  list[k] = nullptr;
  MSG_REQUEST request{number, out, int32_t(bufferSize), 0, list};
  int32_t rc = getMessageText(&request);
  // This covers kMsgCut too: a text that did not fit is replaced by the fallback, not shown
  // shortened.
  if (rc != 0) snprintf(out, bufferSize, "KOVX9999E  NLS Failure, RC= %d (MSG# %d)", rc, int(number));
}
