// Every ELF program and library in the build's bin folder carries RUNPATH
// "$ORIGIN" alone and no old-style RPATH, so a copy of the folder finds its
// own libraries and never the build tree's. Read from the files' dynamic
// sections with <elf.h>, with no outside tool.
#include <dirent.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct DynamicPaths {
  bool elf = false;
  std::vector<std::string> runpath, rpath;
};

// size bytes at offset, or an empty vector when the file is shorter.
std::vector<char> readAt(int fd, uint64_t offset, uint64_t size) {
  std::vector<char> b(size);
  if (size > (1u << 26) || pread(fd, b.data(), size, off_t(offset)) != ssize_t(size)) return {};
  return b;
}

// The DT_RUNPATH and DT_RPATH strings of a 64-bit ELF file; elf false for
// anything else. Only the headers, the dynamic section and its strings are
// read.
DynamicPaths dynamicPaths(int fd) {
  DynamicPaths out;
  std::vector<char> head = readAt(fd, 0, sizeof(Elf64_Ehdr));
  if (head.empty() || memcmp(head.data(), ELFMAG, SELFMAG) != 0 || head[EI_CLASS] != ELFCLASS64) return out;
  out.elf = true;
  Elf64_Ehdr eh;
  memcpy(&eh, head.data(), sizeof eh);
  if (eh.e_shentsize != sizeof(Elf64_Shdr)) return out;
  std::vector<char> table = readAt(fd, eh.e_shoff, uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr));
  std::vector<Elf64_Shdr> sections(table.size() / sizeof(Elf64_Shdr));
  memcpy(sections.data(), table.data(), sections.size() * sizeof(Elf64_Shdr));
  for (const Elf64_Shdr& s : sections) {
    if (s.sh_type != SHT_DYNAMIC || s.sh_link >= sections.size()) continue;
    std::vector<char> dyn = readAt(fd, s.sh_offset, s.sh_size);
    std::vector<char> strings = readAt(fd, sections[s.sh_link].sh_offset, sections[s.sh_link].sh_size);
    for (size_t k = 0; k + sizeof(Elf64_Dyn) <= dyn.size(); k += sizeof(Elf64_Dyn)) {
      Elf64_Dyn d;
      memcpy(&d, dyn.data() + k, sizeof d);
      if (d.d_tag == DT_NULL) break;
      if ((d.d_tag != DT_RUNPATH && d.d_tag != DT_RPATH) || d.d_un.d_val >= strings.size()) continue;
      const char* text = strings.data() + d.d_un.d_val;
      std::string value(text, strnlen(text, strings.size() - d.d_un.d_val));
      (d.d_tag == DT_RUNPATH ? out.runpath : out.rpath).push_back(value);
    }
  }
  return out;
}

TEST(Deliverables, RunpathIsOriginAlone) {
  DIR* dir = opendir(KOV_BIN_DIR);
  ASSERT_NE(dir, nullptr) << KOV_BIN_DIR;
  while (dirent* e = readdir(dir)) {
    if (e->d_type != DT_REG) continue;
    int fd = open((std::string(KOV_BIN_DIR) + "/" + e->d_name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    DynamicPaths p = dynamicPaths(fd);
    close(fd);
    if (!p.elf) continue;
    SCOPED_TRACE(e->d_name);
    EXPECT_EQ(p.runpath, std::vector<std::string>{"$ORIGIN"});
    EXPECT_TRUE(p.rpath.empty());
  }
  closedir(dir);
}

}  // namespace
