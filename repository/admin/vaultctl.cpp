// vaultctl: one command against one repository server (two for COPY), then
// the end. Exit code 1 only when the usage was printed; 0 for every other
// run, whatever the command's outcome (scripts read TEST's result file).
#include <clocale>

#include "ctl.h"

using namespace vaultctl;

int main(int argc, char** argv) {
  setlocale(LC_ALL, "");
  int rc = parseCommandLine(argc, argv);
  if (rc == 1) return 1;
  if (rc == 2) return 0;
  if (settings.command == cmdCopy) {
    commandCopy();
    return 0;
  }
  Connection c;
  if (connectServer(c, settings.host, settings.resultFileMode) != 0) return 0;
  if (serverCheck(c) != 0) {
    closeResultFile();
    return 0;
  }
  if (c.kind == 1 && settings.command != cmdOpts && settings.command != cmdStop) {
    say("Supported VAULTALT commands are OPTS and STOP only.");
    return 0;
  }
  if (c.kind != 0 && requestVersion(c) < 0) return 0;
  switch (settings.command) {
    case cmdStats: commandStats(c); break;
    case cmdList: commandList(c); break;
    case cmdOpts: commandOpts(c); break;
    case cmdStop: commandStop(c); return 0;
    case cmdBench: commandBench(c); break;
    case cmdTest: commandTest(c); break;
    default: break;
  }
  endConnection(c);
  return 0;
}
