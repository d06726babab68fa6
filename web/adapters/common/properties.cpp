// properties.cpp: "name<sep>value" lines (a server's ALL_HTTP or
// ALL_VARIABLES block) as request properties.
#include <cstring>

#include "adapter_request.h"

namespace kovwa {

int addLinesAsProperties(KovWsiTransaction* trans, char* text, char sep) {
  char* line = text;
  while (line && *line) {
    char* eol = strchr(line, '\n');
    if (eol) *eol = 0;
    if (char* s = strchr(line, sep)) {
      *s = 0;
      int rc = KovWscCreateProperty(trans, line, s + 1, &trans->req.data);
      *s = sep;
      if (rc != 0) return -1;
    }
    line = eol ? eol + 1 : nullptr;
  }
  return 0;
}

}  // namespace kovwa
