// cgi_adapter.h: the CGI program's request cycle as a function, so tests can
// run it in-process on streams of their choosing. The program's main calls
// it with the process's environment and standard streams.
#pragma once
#include <cstdio>

// Serves one request: the request variables from envp, the body from in, the
// answer to out. Log entries that have no file to go to go to err, never to
// out. Answers the exit code (0 when the response was written).
int webcgiRun(int argc, char** argv, char** envp, FILE* in, FILE* out, FILE* err);
