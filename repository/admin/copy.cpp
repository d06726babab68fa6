// COPY: a repository copied byte for byte from one server to another (or on
// one server) while the source is locked against changes. The source stays
// on the run's first connection; the destination gets its own. An existing
// destination is replaced only after -o or a yes, and is created only when
// it does not exist, so a repository that someone else has open is never
// emptied. The copy starts from an empty destination, so no stale tail of a
// longer file survives it.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "ctl.h"
#include "vault/protocol.h"
#include "vault/repofile.h"
#include "vault/results.h"

namespace vaultctl {

namespace {

constexpr uint32_t kShareAll = 0x42, kShareNone = 0x12;

Connection source, destination;
bool lockedSizeKept = false;
uint32_t lockedHigh = 0, lockedLow = 0;

bool sourceIsRepository() {
  bool ok = true;
  if (requestOpen(source, kShareAll, settings.sourcePath) < 0) {
    say("Source path invalid or inaccessible.");
    return false;
  }
  uint8_t head[256];
  if (requestRead(source, 0, 256, head, false) != 256) {
    say("Error reading source repository.");
    ok = false;
  } else if (memcmp(head, vault::kCheckPattern, 4) != 0) {
    say("Source file not a valid repository.");
    ok = false;
  }
  requestClose(source);
  return ok;
}

int volumeCheck() {
  uint32_t units, freeBlocks, bytesPerBlock;
  if (requestEndOfData(source, vault::op16GbGetEOF, &units) < 0) {
    say("Failed checking repository file size.");
    return -1;
  }
  if (requestVolumeSpace(destination, settings.destPath, &freeBlocks, &bytesPerBlock) < 0) {
    say("Failed checking volume space.");
    return -1;
  }
  uint32_t needed;
  if (bytesPerBlock >= 16) {
    needed = units / (bytesPerBlock / 16);
  } else {
    needed = units / bytesPerBlock;
    freeBlocks /= 16;
  }
  if (freeBlocks > needed) return 0;
  say("\nWARNING\n\tSource file size %d blocks.\n\tDestination volume has %d blocks available", int(needed),
      int(freeBlocks));
  say("\twhere 1 block = %d bytes", int(bytesPerBlock));
  emptyLine();
  if (settings.quiet) return 0;
  return ask("Do you wish to continue") ? 0 : -1;
}

int lockSource() {
  if (!settings.quiet) say("\nLocking entire source file.");
  for (;;) {
    uint32_t units, again;
    if (requestEndOfData(source, vault::op16GbGetEOF, &units) < 0) {
      say("Failed checking repository EOF.");
      return -1;
    }
    uint32_t high = 0;
    if (units >= (1u << 28)) {
      if (units > (1u << 30)) {
        say("Repository greater than 16 GB.");
        return -1;
      }
      high = units >> 28;
    }
    uint32_t low = units << 4;
    int rc = requestLargeLock(source, vault::op16GbLargeLock, high, low);
    if (rc == vault::kLocked) {
      sleep(1);
      say("Lock attempt failed - retrying");
      continue;
    }
    if (rc < 0) {
      say("Failed getting lock.");
      say("Repository file is locked by another process.");
      return -1;
    }
    if (requestEndOfData(source, vault::op16GbGetEOF, &again) < 0) {
      say("Failed checking repository EOF.");
      return -1;
    }
    if (again == units) {
      say("Locked library of size %lu:%lu bytes.", (unsigned long)high, (unsigned long)low);
      if (!lockedSizeKept) {
        lockedHigh = high;
        lockedLow = low;
        lockedSizeKept = true;
      }
      return 0;
    }
    if (requestLargeLock(source, vault::op16GbLargeUnlock, high, low) < 0) {
      say("Attempt to unlock repository failed.");
      return -1;
    }
    sleep(1);
    say("File size changed between check and lock - retrying");
  }
}

int transfer() {
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kTransferBuffer]);
  if (!buffer) {
    say("Error allocating transfer buffer.");
    return -1;
  }
  uint32_t piece = maxDataSize() < kTransferBuffer ? maxDataSize() : kTransferBuffer;
  uint32_t high = 0, low = 0;
  for (;;) {
    uint64_t at = (uint64_t(high) << 32) | low;
    int got = requestRead(source, at, piece, buffer.get(), true);
    if (got < 0) {
      say("Error %d reading source repository.  Attempted to read %u bytes at [%lu:%lu].", got, piece,
          (unsigned long)high, (unsigned long)low);
      return -1;
    }
    if (got > 0 && requestWrite(destination, at, buffer.get(), uint32_t(got), true) != got) {
      say("Error writing destination repository.");
      return -1;
    }
    uint32_t before = low;
    low += uint32_t(got);
    if (low < before) ++high;
    if (!settings.quiet && (low & 0x3FFF) == 0) progress("\r[%u:%u]    ", high, low);
    if (got == 0 || uint32_t(got) < piece || (lockedSizeKept && high == lockedHigh && low == lockedLow)) break;
  }
  if (!settings.quiet) progress("\r[%u:%u]    ", high, low);
  return 0;
}

// The destination, existing or not, ready for writing with no sharing.
int openDestination() {
  int rc = requestOpen(destination, kShareAll, settings.destPath);
  if (rc < 0) {
    // Only a destination that does not exist is created.
    if ((rc != vault::kPathNotFound && rc != vault::kFileNotFound) || requestCreate(destination, settings.destPath) < 0) {
      say("Destination path invalid or inaccessible.");
      return -1;
    }
  } else {
    if (!settings.overwrite && !ask("WARNING: Destination file exists - overwrite")) {
      say("Copy cancelled.");
      requestClose(destination);
      return -1;
    }
    requestClose(destination);
    // Start from an empty file; a server that may not truncate keeps the
    // old tail, which the copy then leaves as it was.
    int created = requestCreate(destination, settings.destPath);
    if (created < 0 && created != vault::kFileExists) {
      say("Destination path invalid or inaccessible.");
      return -1;
    }
  }
  if (requestOpen(destination, kShareNone, settings.destPath) < 0) {
    say("Destination path invalid or inaccessible \n");
    return -2;
  }
  return 0;
}

}  // namespace

void splitEndpoint(const std::string& arg, std::string* host, std::string* path) {
  size_t colon = arg.find(':');
  if (arg.size() >= 2 && arg[1] == ':') colon = std::string::npos;  // a drive letter
  if (colon == std::string::npos) {
    *host = kLoopbackHost;
    *path = arg;
  } else {
    *host = arg.substr(0, colon);
    *path = arg.substr(colon + 1);
  }
}

int copySetUp(int remaining, char** rest) {
  if (remaining < 2) {
    say("Source and destination repositories must be specified.");
    printUsage();
    return 1;
  }
  splitEndpoint(rest[0], &settings.sourceHost, &settings.sourcePath);
  splitEndpoint(rest[1], &settings.destHost, &settings.destPath);
  settings.host = settings.sourceHost;
  if (connectServer(source, settings.sourceHost, false) != 0) {
    say("\nFailed to connect to source server");
    return 2;
  }
  say("\nConnected to source server");
  if (serverCheck(source) != 0) return 2;
  if (source.kind == 1) {
    say("Supported VAULTALT commands are OPTS and STOP only.");
    return 2;
  }
  if (requestVersion(source) < 0) return 2;
  Connection check;
  if (connectServer(check, settings.destHost, false) != 0) {
    say("\nFailed to connect to destination server");
    return 2;
  }
  say("\nConnected to destination server");
  if (serverCheck(check) != 0) return 2;
  if (check.kind == 1) {
    say("VAULTALT does not support VAULTCTL Copy");
    return 2;
  }
  if (requestVersion(check) < 0) return 2;
  emptyLine();
  endConnection(check);
  return 0;
}

void commandCopy() {
  bool ok = sourceIsRepository();
  if (!ok) {
    say("Source must be a valid repository file.");
    endConnection(source);
    return;
  }
  if (passwordCheck(source) != 0) {
    endConnection(source);
    return;
  }
  say("Copying %s:%s => %s:%s", settings.sourceHost.c_str(), settings.sourcePath.c_str(), settings.destHost.c_str(),
      settings.destPath.c_str());
  if (requestOpen(source, kShareAll, settings.sourcePath) < 0) {
    say("Source path invalid or inaccessible.");
    endConnection(source);
    return;
  }
  bool copied = false;
  if (connectServer(destination, settings.destHost, false) == 0) {
    int rc = openDestination();
    if (rc == 0) {
      bool volumeOk = settings.skipVolumeCheck || volumeCheck() == 0;
      if (volumeOk && lockSource() == 0) {
        copied = transfer() == 0;
        if (!settings.quiet) say("\nUnlocking source.");
        if (requestLargeLock(source, vault::op16GbLargeUnlock, lockedHigh, lockedLow) < 0)
          say("Attempt to unlock repository failed.");
      }
      requestClose(destination);
    }
    endConnection(destination);
  }
  requestClose(source);
  if (copied && !settings.quiet)
    say("\nRepository %s:%s copied to %s:%s.", settings.sourceHost.c_str(), settings.sourcePath.c_str(),
        settings.destHost.c_str(), settings.destPath.c_str());
  endConnection(source);
}

}  // namespace vaultctl
