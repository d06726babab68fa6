// fuzz_txnbuild_template: the builder's scan and replace of the template's
// name over an arbitrary template. The input's first byte says whether the
// template body starts just before the end of the builder's first read
// chunk (so that names straddle it), the second where exactly, the third
// the program name's length; the rest is the template body.
//
// The program file must be the template with every occurrence of
// "TXNBATCH" that lies wholly inside one of the builder's 65500-byte read
// chunks, scanned from each chunk's start without overlaps, replaced by the
// NUL-padded program name, and the byte before the first one (in the chunk
// before, when the name opens a chunk) set to the name's length; a template without the name builds nothing and answers
// -7. No temporary file is left behind either way.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz_input.h"

using fuzzin::fail;

int buildProgramFile(const std::string& ownDirectory, const std::string& programName,
                     const std::string& imageDirectory);

namespace {

constexpr size_t kChunk = 65500;  // the builder's read size
std::string own, image;

std::string slurp(const std::string& path) {
  std::string s;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return s;
  char b[65536];
  for (size_t n; (n = fread(b, 1, sizeof b, f)) > 0;) s.append(b, n);
  fclose(f);
  return s;
}

size_t entries(const std::string& dir) {
  size_t n = 0;
  DIR* d = opendir(dir.c_str());
  if (!d) fail("image folder");
  while (dirent* e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) ++n;
  closedir(d);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string folder = fuzzin::scratchFolder("fuzz-txnbuild");
  own = folder + "/own/";
  image = folder + "/image/";
  std::filesystem::create_directory(own);
  std::filesystem::create_directory(image);
  if (!freopen("/dev/null", "w", stdout)) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  std::string templ;
  if (data[0] & 1) templ.assign(kChunk - 24 + data[1] % 48, 'F');
  std::string name;
  for (int i = 0; i < data[2] % 8 + 1; ++i) name += char('A' + (data[2] + i) % 26);
  templ.append(reinterpret_cast<const char*>(data + 3), size - 3);
  FILE* f = fopen((own + "TXNBATCH.tem").c_str(), "wb");
  if (!f) fail("template file");
  fwrite(templ.data(), 1, templ.size(), f);
  fclose(f);

  // The builder reads 65500-byte chunks and replaces the names wholly inside
  // one; a name split by a chunk's end stays as it is.
  std::string want = templ;
  size_t occurrences = 0;
  for (size_t i = 0; i + 8 <= want.size();) {
    if (i % kChunk > kChunk - 8) {
      i = (i / kChunk + 1) * kChunk;
      continue;
    }
    if (want.compare(i, 8, "TXNBATCH") != 0) {
      ++i;
      continue;
    }
    std::string padded = name;
    padded.resize(8, '\0');
    want.replace(i, 8, padded);
    if (occurrences++ == 0 && i > 0) want[i - 1] = char(name.size());
    i += 8;
  }

  int rc = buildProgramFile(own, name, image);
  std::string output = image + name + ".dll";
  if (occurrences == 0) {
    if (rc != -7) fail("a template without the name was not refused with -7");
    if (entries(image) != 0) fail("a refused build left a file");
    return 0;
  }
  if (rc != 0) fail("build failed");
  if (slurp(output) != want) fail("program file differs from the template with the name replaced");
  if (entries(image) != 1) fail("a temporary file was left behind");
  unlink(output.c_str());
  return 0;
}
