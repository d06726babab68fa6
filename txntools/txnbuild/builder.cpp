// txnbuild: makes a transaction program library from an image. The runtime
// stub's template (TXNBATCH.tem beside txnbuild) is copied into
// <image folder>/<program>.dll with every 8-byte occurrence of the
// template's name replaced by the program name, NUL-padded, and the byte
// before the first occurrence (the name record's length byte) set to the
// name's length.
//
//   txnbuild [-option]... IMAGE
//
// Arguments of two or more characters beginning with '-' are options and
// change nothing ('/' begins a path here, never an option). The copy is
// written to a temporary file in the target folder and renamed over the
// target only when every read and write succeeded, so a running
// transaction that has the old library mapped keeps it, and no partial
// library is ever left under the program's name.
//
// Exit status: 0 built; otherwise the (negative) result, in 8 bits: -1
// usage, image or name (255), -2 output not created (254), -3 no memory
// (253), -5 read or write failed (251), -7 not a template (249).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "msg_client.h"

namespace {

constexpr size_t kChunk = 65500;
constexpr size_t kMaxProgramName = 8;
const char kTemplateName[] = "TXNBATCH";

enum BuildResult {
  kBuilt = 0,
  kNoTemplate = -1,
  kNoOutput = -2,
  kNoMemory = -3,
  kCopyFailed = -5,
  kNotTemplate = -7
};

void printMessage(bool withIdentifier, uint32_t number, int count, const char* const* inserts) {
  char text[256];
  formatToolMessage(text, sizeof text, withIdentifier ? "TXNBUILD.%03d" : nullptr, number, count, inserts);
  printf("%s\n", text);
  fflush(stdout);
}

void printMessage(uint32_t number, const std::string& insert) {
  const char* inserts[1] = {insert.c_str()};
  printMessage(true, number, 1, inserts);
}

bool isFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

// Searches the current folder, then the folders of $variable, for fileName;
// 0 with the folder (ending in '/') in *directory, else -1.
int findInPath(const char* fileName, const char* variable, std::string* directory) {
  std::string folders = ".";
  if (const char* list = getenv(variable); list && *list) {
    folders += ':';
    folders += list;
  }
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string candidate = end > start ? folders.substr(start, end - start) : std::string(".");
    candidate += '/';
    candidate += fileName;
    char resolved[PATH_MAX];
    if (isFile(candidate) && realpath(candidate.c_str(), resolved)) {
      *directory = folderOf(resolved);
      return 0;
    }
    start = end + 1;
  }
  return -1;
}

// The folder of the running program, ending in '/'; 0 or an errno.
int findOwnDirectory(const char* argv0, std::string* directory) {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = 0;
    *directory = folderOf(self);
    return 0;
  }
  if (!argv0 || !*argv0) return ENOENT;
  if (strchr(argv0, '/')) {
    char resolved[PATH_MAX];
    if (!realpath(argv0, resolved)) return errno;
    *directory = folderOf(resolved);
    return 0;
  }
  return findInPath(argv0, "PATH", directory) == 0 ? 0 : ENOENT;
}

// Replaces every occurrence wholly inside the chunk; *first tells whether
// the first occurrence of the file is still to come and receives its
// position (-1 when it lies at the very start of the chunk, whose byte
// before was written with the previous chunk).
size_t replaceInChunk(unsigned char* chunk, size_t length, const unsigned char* name,
                      size_t nameLength, bool* firstPending, long* lengthByteAt) {
  size_t count = 0;
  for (size_t i = 0; i + 8 <= length;) {
    if (memcmp(chunk + i, kTemplateName, 8) != 0) {
      ++i;
      continue;
    }
    memcpy(chunk + i, name, 8);
    if (*firstPending) {
      *firstPending = false;
      if (i > 0) chunk[i - 1] = static_cast<unsigned char>(nameLength);
      else *lengthByteAt = -1;
    }
    ++count;
    i += 8;
  }
  return count;
}

int buildProgramFile(const std::string& ownDirectory, const std::string& programName,
                     const std::string& imageDirectory) {
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kChunk]);
  if (!buffer) {
    printMessage(true, 509, 0, nullptr);
    return kNoMemory;
  }
  std::string templatePath = ownDirectory + kTemplateName + ".tem";
  std::string outputPath = imageDirectory + programName + ".dll";
  FILE* in = fopen(templatePath.c_str(), "rb");
  if (!in) {
    printMessage(510, templatePath);
    return kNoTemplate;
  }
  std::string tempPath = (imageDirectory.empty() ? std::string("./") : imageDirectory) + "." +
                         programName + ".dll.XXXXXX";
  int fd = mkstemp(tempPath.data());
  FILE* out = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (!out) {
    if (fd >= 0) {
      close(fd);
      unlink(tempPath.c_str());
    }
    printMessage(511, outputPath);
    fclose(in);
    return kNoOutput;
  }
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0755 & ~mask);

  unsigned char name[8] = {};
  memcpy(name, programName.data(), programName.size());
  bool firstPending = true, failed = false;
  long lengthByteAt = 0;
  long written = 0;
  size_t occurrences = 0;
  for (;;) {
    size_t n = fread(buffer.get(), 1, kChunk, in);
    if (n == 0) break;
    lengthByteAt = 0;
    occurrences += replaceInChunk(buffer.get(), n, name, programName.size(), &firstPending, &lengthByteAt);
    if (fwrite(buffer.get(), 1, n, out) != n) {
      failed = true;
      break;
    }
    if (lengthByteAt < 0 && written > 0) {
      // The first occurrence opened this chunk: its length byte ends the last.
      unsigned char length = static_cast<unsigned char>(programName.size());
      if (fflush(out) != 0 || pwrite(fd, &length, 1, written - 1) != 1) {
        failed = true;
        break;
      }
    }
    written += long(n);
  }
  if (ferror(in)) failed = true;
  fclose(in);
  if (fflush(out) != 0 || fsync(fd) != 0) failed = true;
  if (fclose(out) != 0) failed = true;
  if (failed) {
    unlink(tempPath.c_str());
    return kCopyFailed;
  }
  if (occurrences == 0) {
    unlink(tempPath.c_str());
    printMessage(513, templatePath);
    return kNotTemplate;
  }
  if (rename(tempPath.c_str(), outputPath.c_str()) != 0) {
    unlink(tempPath.c_str());
    printMessage(511, outputPath);
    return kNoOutput;
  }
  return kBuilt;
}

int main(int argc, char** argv) {
  std::string ownDirectory;
  if (int rc = findOwnDirectory(argc > 0 ? argv[0] : nullptr, &ownDirectory); rc != 0) {
    printMessage(501, std::to_string(rc));
    return rc;
  }
  const char* image = nullptr;
  for (int i = 1; i < argc && !image; ++i) {
    const char* a = argv[i];
    if (a[0] == '-' && strlen(a) >= 2) continue;
    image = a;
  }
  if (!image) {
    printMessage(true, 503, 0, nullptr);
    return -1;
  }
  std::string imageArgument = image;
  if (!isFile(imageArgument)) {
    printMessage(504, imageArgument);
    return -1;
  }
  std::string imageDirectory = folderOf(imageArgument);
  std::string imageFile = imageArgument.substr(imageDirectory.size());
  std::string programName = imageFile.substr(0, imageFile.rfind('.'));
  if (programName.empty() || programName.size() > kMaxProgramName) {
    printMessage(true, 502, 0, nullptr);
    return -1;
  }
  std::string output = imageDirectory + programName + ".dll";
  const char* building[1] = {output.c_str()};
  printMessage(false, 505, 1, building);
  const char* from[1] = {imageFile.c_str()};
  printMessage(false, 506, 1, from);
  int result = buildProgramFile(ownDirectory, programName, imageDirectory);
  if (result != 0) printMessage(508, std::to_string(result));
  else printMessage(false, 507, 0, nullptr);
  return result;
}
