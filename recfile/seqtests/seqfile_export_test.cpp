// libseqfile.so beside libkeyedfile.so in one process: both export KOVFile,
// and each must keep serving its own calls whichever is loaded first. Only
// the entries are visible; the open step linked into both stays private.
// This program links neither library; it loads them as the VM does.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lowmem.h"
#include "recfile/fcb.h"
#include "seq_fixture.h"

using recfile::FileControlBlock;

namespace {

using Entry = int (*)(FileControlBlock*);

void* load(const char* name, int flags) {
  void* h = dlopen((std::string(KOV_BIN_DIR) + "/" + name).c_str(), flags);
  EXPECT_NE(h, nullptr) << dlerror();
  return h;
}

}  // namespace

TEST(SeqExports, OnlyTheEntriesAreVisible) {
  void* seq = load("libseqfile.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(seq, nullptr);
  for (const char* name : {"KOVFile", "QsamOpen", "QsamRead", "QsamWrite", "QsamClose"})
    EXPECT_NE(dlsym(seq, name), nullptr) << name;
  for (const char* name : {"_ZN7recfile21AssocLoadControlBlockEPNS_16FileControlBlockE",
                           "_ZN7recfile15CheckMemberNameEPKc", "VsamOpen"})
    EXPECT_EQ(dlsym(seq, name), nullptr) << name;
  dlclose(seq);
}

TEST(SeqExports, BothLibrariesInOneProcess) {
  seqfixture::Folder env(
      "ASSOCIATE FILEID=SEQ1 FILETYPE=SEQ RECFM=V SYSNAME=$DIR/s.dat LRECL=20\n"
      "ASSOCIATE FILEID=KS FILETYPE=BTRIEVE SYSNAME=$DIR/none.btr LRECL=20\n");
  // keyedfile first and global, so its KOVFile comes first in the lookup
  // order; seqfile's own entry must still reach seqfile's calls.
  void* keyed = load("libkeyedfile.so", RTLD_NOW | RTLD_GLOBAL);
  void* seq = load("libseqfile.so", RTLD_NOW | RTLD_GLOBAL);
  ASSERT_TRUE(keyed && seq);
  auto seqEntry = reinterpret_cast<Entry>(dlsym(seq, "KOVFile"));
  auto keyedEntry = reinterpret_cast<Entry>(dlsym(keyed, "KOVFile"));
  ASSERT_TRUE(seqEntry && keyedEntry);
  ASSERT_NE(reinterpret_cast<void*>(seqEntry), reinterpret_cast<void*>(keyedEntry));

  seqfixture::Block b("SEQ1", "WRITE");
  b.fcb->operation = recfile::OpOpen;
  ASSERT_EQ(seqEntry(b.fcb), 0);
  b.setRecord("hello");
  b.fcb->operation = recfile::OpWrite;
  EXPECT_EQ(seqEntry(b.fcb), 0);
  b.fcb->operation = recfile::OpClose;
  EXPECT_EQ(seqEntry(b.fcb), 0);
  EXPECT_EQ(seqfixture::readBytes(env.file("s.dat")), seqfixture::varyingRecord("hello"));

  // keyedfile answers its own way: its record manager has no such file, and
  // an unknown operation is stored in returncode, which seqfile leaves.
  seqfixture::Block k("KS", "READ");
  k.fcb->operation = recfile::OpOpen;
  EXPECT_EQ(keyedEntry(k.fcb), 202);
  k.fcb->operation = 99;
  k.fcb->returncode = 77;
  EXPECT_EQ(keyedEntry(k.fcb), 201);
  EXPECT_EQ(k.fcb->returncode, 201);
  k.fcb->returncode = 77;
  EXPECT_EQ(seqEntry(k.fcb), 201);
  EXPECT_EQ(k.fcb->returncode, 77);
}
