// error_page.cpp: the HTML page that answers a transaction holding an error.
//
// The page is the site's template with each marker line replaced by the
// error block, or the built-in page around the block when no template opens.
// Every text taken from the transaction (the error, property names and
// values) and the current directory is HTML-escaped, so request data such as
// a decoded PATH_INFO never becomes markup. The template itself is copied
// raw: it is the site's own HTML. Each call opens and closes its own file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core_memory.h"
#include "kovwsi.h"
#include "webtext.h"

static const char marker[] = "#_Insert_Error_Message_Here_#";

// Appends text to *page with &, <, > and " as entities.
static void addEscaped(KovWsiTransaction* trans, char** page, const char* text) {
  if (!text) return;
  size_t length = strlen(text);
  char* escaped = static_cast<char*>(coreMalloc(trans, length * 6 + 1));  // "&quot;" is the longest
  if (!escaped) return;
  size_t n = 0;
  for (const char* p = text; *p; ++p) {
    if (const char* entity = kovwsHtmlEntity(*p)) {
      size_t e = strlen(entity);
      memcpy(escaped + n, entity, e);
      n += e;
    } else {
      escaped[n++] = *p;
    }
  }
  escaped[n] = 0;
  KovWscAddToString(trans, page, escaped);
  coreFree(trans, escaped);
}

static void addPropertyLines(KovWsiTransaction* trans, char** block, const KovWsiMessageData* data) {
  for (const KovWsiElement* e = data->firstProperty; e; e = e->next) {
    KovWscAddToString(trans, block, "<B>");
    addEscaped(trans, block, e->prop.name);
    KovWscAddToString(trans, block, "</B> = ");
    addEscaped(trans, block, e->prop.value);
    KovWscAddToString(trans, block, "\n<BR>");
  }
}

static char* buildErrorBlock(KovWsiTransaction* trans) {
  char* block = nullptr;
  KovWscAddToString(trans, &block, "<P><B><FONT SIZE=+2>");
  addEscaped(trans, &block, trans->error);
  KovWscAddToString(trans, &block, "</FONT></B></P>\n");
  if (Config && Config->verbose == 1) {
    char line[256];
    KovWscAddToString(trans, &block, "<P><B>Web Server Interface:</B></P><UL>\n");
    snprintf(line, sizeof line, "%s %d.%d\n", "Web Server Interface, version:", 2, 0);
    KovWscAddToString(trans, &block, line);
    snprintf(line, sizeof line, "<BR>%s %s, %s\n", "Compiled on:", __DATE__, __TIME__);
    KovWscAddToString(trans, &block, line);
    snprintf(line, sizeof line, "<BR>%s ", "Current directory:");
    KovWscAddToString(trans, &block, line);
    char cwd[1025];
    if (getcwd(cwd, sizeof cwd)) addEscaped(trans, &block, cwd);
    KovWscAddToString(trans, &block, "</UL>\n");
    KovWscAddToString(trans, &block, "<P><B>Request parameters:</B></P><UL>");
    addPropertyLines(trans, &block, &trans->req.data);
    KovWscAddToString(trans, &block, "</P></UL><P><B>Response parameters:</B></P><UL compact>\n");
    addPropertyLines(trans, &block, &trans->resp.data);
    KovWscAddToString(trans, &block, "</P></UL>\n");
  }
  return block;
}

// A template is a regular file; anything else (a folder, a device, a pipe)
// counts as one that cannot be opened, so a page never waits on a stream.
static FILE* openRegular(const char* name) {
  FILE* f = fopen(name, "r");
  struct stat st;
  if (f && (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode))) {
    fclose(f);
    f = nullptr;
  }
  return f;
}

static FILE* openTemplate() {
  FILE* f = nullptr;
  if (Config && Config->errorFile) f = openRegular(Config->errorFile);
  if (!f) f = openRegular("kovwsi.htm");
  return f;
}

extern "C" char* KovWscFormatHtmlError(KovWsiTransaction* trans) {
  if (!trans) return nullptr;
  char* block = buildErrorBlock(trans);
  char* page = nullptr;
  if (FILE* f = openTemplate()) {
    char line[KOVWSI_ERROR_MAX + 1];
    bool skipRest = false;   // inside the rest of a long marker line
    bool lineStart = true;   // the piece read next opens a line
    while (fgets(line, sizeof line, f)) {
      if (!line[0]) continue;
      size_t n = strlen(line);
      bool complete = line[n - 1] == '\n';
      bool opensLine = lineStart;
      lineStart = complete;
      if (skipRest) {
        skipRest = !complete;
        continue;
      }
      // Only a line that begins with the marker is a marker line: a piece of
      // a long line that happens to begin with it is copied like the rest.
      if (opensLine && KovStrnicmp(line, marker, int(sizeof marker - 1)) == 0) {
        KovWscAddToString(trans, &page, block);
        skipRest = !complete;
      } else {
        KovWscAddToString(trans, &page, line);
      }
    }
    fclose(f);
    if (!page) KovWscAddToString(trans, &page, "");
  } else {
    static const char* const head[] = {"<html>\n", "<head>\n", "<title>", "Web Server Interface Error", "</title>\n",
                                       "</head>\n", "<body>\n", "<h1>", "Web Server Interface Error", "</h1>\n\n",
                                       "<p>", "Error processing an HTTP server transaction.", "\n\n<p>\n"};
    for (const char* piece : head) KovWscAddToString(trans, &page, piece);
    KovWscAddToString(trans, &page, block);
    static const char* const tail[] = {"\n", "</body>\n", "</html>\n"};
    for (const char* piece : tail) KovWscAddToString(trans, &page, piece);
  }
  coreFree(trans, block);
  return page;
}
