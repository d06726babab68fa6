// fuzz_input.h: what the harnesses share to take an input apart and to say
// that an invariant broke: a byte reader, NUL-separated argument lists, a
// guard-padded area, a scratch folder removed at exit, and the failure
// report (an abort, so that libFuzzer keeps the input).
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fuzzin {

[[noreturn]] inline void fail(const char* what) {
  fprintf(stderr, "fuzz invariant: %s\n", what);
  abort();
}

// Bytes in order; 0 once the input is used up.
struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t byte() { return n ? (--n, *p++) : 0; }
};

// The texts between NULs; a last text without its NUL counts too.
inline std::vector<std::string> splitAtNul(const uint8_t* data, size_t size) {
  std::vector<std::string> out;
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      out.push_back(current);
      current.clear();
    } else {
      current.push_back(char(data[i]));
    }
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

// A program's argument list: the program name, then the input's texts.
struct Arguments {
  std::vector<std::string> texts;
  std::vector<char*> argv;
  Arguments(const char* program, const uint8_t* data, size_t size) : texts(splitAtNul(data, size)) {
    texts.insert(texts.begin(), program);
    for (auto& t : texts) argv.push_back(t.data());
    argv.push_back(nullptr);
  }
  int argc() const { return int(texts.size()); }
};

// Bytes with guard bytes on both sides: code that writes past the area it
// was given changes a guard.
struct Guarded {
  static constexpr size_t kGuard = 32;
  uint8_t* block;
  size_t size;
  explicit Guarded(size_t n) : block(static_cast<uint8_t*>(malloc(n + 2 * kGuard))), size(n) {
    for (size_t i = 0; i < n + 2 * kGuard; ++i) block[i] = 0xA5;
  }
  ~Guarded() { free(block); }
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;
  uint8_t* data() { return block + kGuard; }
  void check() const {
    for (size_t i = 0; i < kGuard; ++i)
      if (block[i] != 0xA5 || block[kGuard + size + i] != 0xA5) fail("write past the caller's area");
  }
};

// A fresh folder under /tmp, removed when the fuzzer exits.
inline std::string scratchFolder(const char* name) {
  static std::vector<std::string> made;
  std::string pattern = std::string("/tmp/") + name + "-XXXXXX";
  if (!mkdtemp(pattern.data())) abort();
  if (made.empty())
    atexit([] {
      std::error_code ec;
      for (const std::string& f : made) std::filesystem::remove_all(f, ec);
    });
  made.push_back(pattern);
  return pattern;
}

}  // namespace fuzzin
