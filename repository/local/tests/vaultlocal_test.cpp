// libvaultlocal.so loaded by module name, as an image loads it, and driven
// through its exports on real files in a private temporary folder. Files
// are checked byte by byte against the repository layout with the server's
// own layout code.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "exports.h"
#include "os.h"
#include "vault/repofile.h"

namespace proto {
// These declarations only supply types for PFN; the functions are found at run time through
// lookup. A signature here must match the export exactly, since the cast in lookup checks nothing.
int32_t managerFileCreate(const char*, uint32_t);
int32_t managerFileOpen(const char*, uint32_t, uint32_t);
int32_t managerFileClose(uint32_t);
int32_t managerFileRead(uint32_t, uint32_t, char*, uint32_t, uint32_t);
int32_t managerFileWrite(uint32_t, uint32_t, const char*, uint32_t, uint32_t);
int32_t managerFileGetEOF(uint32_t, uint32_t*);
int32_t managerFileLock(uint32_t, uint32_t, uint32_t);
int32_t managerFileUnlock(uint32_t, uint32_t, uint32_t);
int32_t managerConnect(const char*);
int32_t managerDisconnect(int32_t, uint32_t);
int32_t managerFilePrimitiveVersion();
int32_t managerFileMaxData();
int32_t networkWorkstationAddress(void*, uint32_t);
int32_t networkFreeLibrary();
int32_t networkPrimitiveVersion();
int32_t networkName(char*);
int32_t networkVerifyUserPassword(const char*, const char*, uint32_t, uint32_t);
int32_t networkDLLVersion();
int32_t networkLoginUserId(char*, uint32_t);
int32_t operationWorkstationAddress(void*, uint32_t);
int32_t operationNetworkName(char*);
int32_t operationVerifyUserPassword(const char*, const char*, uint32_t, uint32_t);
int32_t operationLoginUserId(char*, uint32_t);
int32_t operationFilterString(const char*, int32_t, char*, int32_t, uint32_t, const char*);
int32_t operationDecompress(char*, int32_t, const char*, int32_t);
}  // namespace proto

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The library is loaded on first use and shared by the tests of this process, so its process-wide
// state, such as the last error and the pending record read, carries over from one test to the
// next.
const kov::os::Module& library() {
  static kov::os::Module module = [] {
    kov::os::Module m;
    std::string error;
    // The module name an image uses, in the folder the programs run from
    // (a test program runs from its own folder, so it names that folder).
    std::string file = std::string(KOV_BIN_DIR) + "/" + kov::os::moduleFileName("VAULTLOCAL");
    int rc = kov::os::loadModule(file, &m, &error);
    // ADD_FAILURE records the failure without leaving the function, so a module without a handle
    // can be returned; lookup tests for that.
    if (rc != 0) ADD_FAILURE() << "loading VAULTLOCAL: " << rc << " " << error;
    return m;
  }();
  return module;
}

// F is a function type, so the result is a function pointer. A missing export is reported here by
// name and answers null.
template <typename F>
F* lookup(const char* name) {
  void* p = library().handle ? kov::os::moduleSymbol(library(), name) : nullptr;
  if (!p) ADD_FAILURE() << "no export " << name;
  return reinterpret_cast<F*>(p);
}
// The name serves both as the symbol to find and as the source of its type, so the two cannot
// drift apart. FN takes the type from the included headers, PFN from the declarations in proto.
#define FN(name) lookup<decltype(name)>(#name)
#define PFN(name) lookup<decltype(proto::name)>(#name)

// Gives a test its own folder and a list of the handles it still holds. A handle the test closes
// itself has to be taken off the list with forget.
class VaultLocal : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    // The process id separates test programs running at the same time, the counter separates the
    // tests inside one program.
    dir = fs::temp_directory_path() / ("vaultlocal-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
    fs::create_directories(dir);
    // No record read is left pending by an earlier test.
    uint8_t header[24];
    // If a read is pending, a size step drops it and answers without using the handle. If none is,
    // handle -1 makes the step fail before it records a position. Nothing is pending after either
    // outcome.
    FN(operationFileReadRecordSize)(-1, 0, 0, header);
    FN(operationFileReadRecordSize)(-1, 0, 0, header);
  }
  void TearDown() override {
    // Handles are plain file descriptors, so close works on them directly. One that a test had
    // closed but not forgotten might by now belong to something else.
    for (int fd : opened) close(fd);
    fs::remove_all(dir);
  }

  std::string path(const char* name) const { return (dir / name).string(); }

  // A repository file: "4321", the form byte, the end-of-data word, and
  // then extra bytes up to `length` (at least 256 unless given shorter).
  std::string makeRepository(const char* name, uint8_t form, uint32_t eod, size_t length = 256) {
    // The length tests below keep the writes inside a short buffer. A length of 100 gives the
    // check pattern and the form byte but no end-of-data word, which InsertRefusals uses as a file
    // with an incomplete header.
    Bytes b(length, 0);
    if (length >= 4) std::memcpy(b.data(), vault::kCheckPattern, 4);
    if (length > 4) b[4] = form;
    if (length >= 256) vault::putLe32(b.data() + vault::kEodOffset, eod);
    writeBytes(name, b);
    return path(name);
  }
  void writeBytes(const char* name, const Bytes& b) {
    // The stream is a temporary that closes at the end of this statement, so the bytes are in the
    // file before the caller goes on to open it.
    std::ofstream(path(name), std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }
  Bytes readBytes(const std::string& p) {
    // A file that cannot be opened reads as an empty vector, not as an error.
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // The default 0x42 reads and writes and lets others open the file too. In these tests 0x40 is
  // the read-only counterpart and 0x12 denies the file to other opens. A failed open is reported
  // but still returned, and it is not put on the list.
  int32_t open(const std::string& p, uint32_t mode = 0x42) {
    int32_t h = FN(operationFileOpen)(p.c_str(), mode);
    EXPECT_GE(h, 0) << p;
    if (h >= 0) opened.push_back(h);
    return h;
  }
  // Belongs before the call that closes h, so that TearDown does not close the same number a
  // second time.
  void forget(int32_t h) { std::erase(opened, h); }

  fs::path dir;
  std::vector<int> opened;
};

// A record: a valid 24-byte header (record size = used length) and a body.
Bytes makeRecord(uint32_t bodyLength, uint8_t fill) {
  // The fill byte first covers the header as well; the next line clears those 24 bytes before the
  // fields are set.
  Bytes r(24 + bodyLength, fill);
  std::memset(r.data(), 0, 24);
  std::memcpy(r.data() + 8, vault::kCheckPattern, 4);
  // Both lengths include the header: a body of 40 bytes stores 64, the number the size step later
  // answers.
  vault::putLe32(r.data() + 12, 24 + bodyLength);
  vault::putLe32(r.data() + 16, 24 + bodyLength);
  return r;
}

// The server's view of a repository: the header, the end-of-data word and
// a chain of valid records from byte 256 to the end of data (16 GB form:
// each at a multiple of 16, zero filler between). Answers the records found.
int checkLayout(const Bytes& file, uint8_t form) {
  // The function returns a value, so the fatal ASSERT macros cannot be used. Each check whose
  // failure would make further reading impossible is repeated as an if that answers -1.
  EXPECT_GE(file.size(), 256u);
  if (file.size() < 256) return -1;
  EXPECT_EQ(std::memcmp(file.data(), vault::kCheckPattern, 4), 0);
  EXPECT_EQ(file[4], form);
  uint64_t eod = vault::le32(file.data() + vault::kEodOffset);
  // The 16 GB form counts units of 16 bytes: a word of 129 means byte 2064.
  if (form == vault::kForm16Gb) eod *= 16;
  EXPECT_EQ(eod, file.size());
  int records = 0;
  uint64_t pos = 256;
  while (pos < eod) {
    EXPECT_LE(pos + 24, file.size());
    // The header must lie wholly inside the file before it is decoded, or the decoding would read
    // behind the vector.
    if (pos + 24 > file.size()) return -1;
    auto h = vault::decodeRecordHeader(file.data() + pos);
    EXPECT_EQ(vault::checkRecordHeader(h), vault::RecordCheck::Valid) << "record at " << pos;
    // The walk stops at a bad header because its used length gives no dependable position for the
    // next record.
    if (vault::checkRecordHeader(h) != vault::RecordCheck::Valid) return -1;
    uint64_t end = pos + h.usedLength;
    if (form == vault::kForm16Gb) {
      EXPECT_EQ(pos % 16, 0u);
      // A 25-byte record at 256 ends at 281; the next one starts at 18 * 16 = 288, and the 7 bytes
      // between must be zero.
      uint64_t next = vault::unitsOf(end) * 16;
      for (uint64_t i = end; i < next && i < file.size(); i++) EXPECT_EQ(file[i], 0) << "filler at " << i;
      end = next;
    }
    pos = end;
    records++;
  }
  // A last record that runs past the end-of-data word also ends the loop, with pos too large, and
  // is caught here.
  EXPECT_EQ(pos, eod);
  return records;
}

TEST_F(VaultLocal, ExportsAndConstants) {
  struct Constant {
    const char* name;
    int32_t expected;
  };
  const Constant constants[] = {
      {"operationQueryMaxLibrarySize", 2097152}, {"operationQueryServerType", 0},
      {"operationQueryPasswordChecking", 0},     {"operationFileMaxData", 32767},
      {"operationPrimitiveVersion", 1280},       {"operationDLLVersion", 1280},
      {"operationFreeLibrary", 0},               {"managerFilePrimitiveVersion", 1280},
      {"managerFileMaxData", 32767},             {"networkFreeLibrary", 0},
      {"networkPrimitiveVersion", 1280},         {"networkDLLVersion", 1280},
  };
  for (const auto& c : constants) {
    // The table holds names as strings, which FN cannot take, so the shared type int32_t() is
    // given by hand. An entry must therefore be an export without parameters.
    auto f = lookup<int32_t()>(c.name);
    if (f) {
      EXPECT_EQ(f(), c.expected) << c.name;
    }
  }
  EXPECT_EQ(FN(operationGetMaxLibrarySize)(7, "x"), 2097152);
  EXPECT_EQ(FN(operationConnect)("somewhere"), 0);
  EXPECT_EQ(FN(operationDisconnect)(0, 5), 0);
  EXPECT_EQ(FN(operationFileLock)(5, 0, 10), 0);
  EXPECT_EQ(FN(operationFileUnlock)(5, 0, 10), 0);
  EXPECT_EQ(FN(operation16GbFileLock)(5, 0, 0, 10), 0);
  EXPECT_EQ(FN(operation16GbFileUnlock)(5, 0, 0, 10), 0);
  EXPECT_EQ(PFN(managerFileLock)(5, 0, 10), 0);
  EXPECT_EQ(PFN(managerFileUnlock)(5, 0, 10), 0);
  EXPECT_EQ(PFN(managerConnect)("x"), 0);
  EXPECT_EQ(PFN(managerDisconnect)(0, 5), 0);
  // Internal routines and the forwarders the interface keeps unexported.
  for (const char* hidden : {"managerGetLastError", "managerFreeLibrary", "managerFileDLLVersion", "basicOpen",
                             "_ZN5vault5local9basicOpenEPKcj", "_ZN5vault15SourceWordTableE"})
    EXPECT_EQ(dlsym(library().handle, hidden), nullptr) << hidden;
}

TEST_F(VaultLocal, CreateOpenReadWriteClose) {
  EXPECT_EQ(FN(operationFileCreate)(nullptr), -255);
  EXPECT_EQ(FN(operationFileCreate)(""), -255);
  // The missing folder gives ENOENT, which translates to 2 and is answered negated.
  EXPECT_EQ(FN(operationFileCreate)(path("no/such/dir/f").c_str()), -2);  // negated system code
  std::string p = path("plain.dat");
  ASSERT_EQ(FN(operationFileCreate)(p.c_str()), 0);
  ASSERT_TRUE(fs::exists(p));
  int32_t h = open(p);
  const char text[] = "..hello, repository";
  // Buffer offset 2 skips the two dots, so the 17 bytes behind them fill file positions 100 to
  // 116.
  EXPECT_EQ(FN(operationFileWrite)(h, 100, text, 17, 2), 17);
  char buf[32] = {};
  EXPECT_EQ(FN(operationFileRead)(h, 100, buf, 17, 3), 17);
  EXPECT_EQ(std::string(buf + 3, 17), "hello, repository");
  // The file ends at 117, so a read of 20 bytes from 110 gets 7. Starting past the end, as in the
  // next check, answers 0 and is no error.
  EXPECT_EQ(FN(operationFileRead)(h, 110, buf, 20, 0), 7);  // short at the end
  EXPECT_EQ(FN(operationFileRead)(h, 500, buf, 20, 0), 0);
  // The 16 GB forms position at the low word only.
  EXPECT_EQ(FN(operation16GbFileWrite)(h, 3, 120, "ABCD", 4, 0), 4);
  EXPECT_EQ(FN(operation16GbFileRead)(h, 9, 120, buf, 4, 0), 4);
  EXPECT_EQ(std::string(buf, 4), "ABCD");
  EXPECT_EQ(FN(operation16GbFileLockNRead)(h, 0, 100, buf, 5, 0), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  uint32_t eof = 0;
  EXPECT_EQ(FN(operationFileGetEOF)(h, &eof), 0);
  // The four bytes written at 120 set the length to 124; the high word 3 had no part in it.
  EXPECT_EQ(eof, 124u);
  EXPECT_EQ(FN(operation16GbFileGetEOF)(h, &eof), 0);
  EXPECT_EQ(eof, 8u);  // 124 bytes, rounded up to 16-byte units
  forget(h);
  EXPECT_EQ(FN(operationFileClose)(h), 0);
  // Replacing an existing file empties it.
  EXPECT_EQ(FN(operationFileCreate)(p.c_str()), 0);
  EXPECT_EQ(fs::file_size(p), 0u);
}

TEST_F(VaultLocal, NullArgumentsAnswer255) {
  std::string p = makeRepository("r.dat", 5, 256);
  int32_t h = open(p);
  const char* data = "x";
  EXPECT_EQ(FN(operationFileRead)(h, 0, nullptr, 1, 0), -255);
  EXPECT_EQ(FN(operationFileWrite)(h, 0, nullptr, 1, 0), -255);
  EXPECT_EQ(FN(operation16GbFileRead)(h, 0, 0, nullptr, 1, 0), -255);
  EXPECT_EQ(FN(operation16GbFileWrite)(h, 0, 0, nullptr, 1, 0), -255);
  EXPECT_EQ(FN(operationFileLockNRead)(h, 0, nullptr, 1, 0), -255);
  EXPECT_EQ(FN(operation16GbFileLockNRead)(h, 0, 0, nullptr, 1, 0), -255);
  EXPECT_EQ(FN(operationFileWriteNUnlock)(h, 0, nullptr, 1, 0), -255);
  EXPECT_EQ(FN(operationFileGetEOF)(h, nullptr), -255);
  EXPECT_EQ(FN(operation16GbFileGetEOF)(h, nullptr), -255);
  EXPECT_EQ(FN(operationGetLastError)(nullptr), -255);
  EXPECT_EQ(FN(operationFileCompare)(0, nullptr, data), -255);
  EXPECT_EQ(FN(operationFileCompare)(0, data, nullptr), -255);
  EXPECT_EQ(PFN(networkName)(nullptr), -255);
  EXPECT_EQ(PFN(networkWorkstationAddress)(nullptr, 0), -255);
  // The refused writes were aimed at position 0 and must not have changed the file's size.
  EXPECT_EQ(readBytes(p).size(), 256u);
}

TEST_F(VaultLocal, OpenErrorsAreMapped) {
  EXPECT_EQ(FN(operationFileOpen)(path("missing.dat").c_str(), 0x42), -2);
  EXPECT_EQ(FN(operationFileOpen)(path("missing/dir.dat").c_str(), 0x42), -2);
  EXPECT_EQ(FN(operationFileOpen)(dir.c_str(), 0x40), -5);  // a directory is no repository
  std::string p = makeRepository("r.dat", 5, 256);
  EXPECT_EQ(FN(operationFileOpen)(p.c_str(), 0x43), -87);  // no such access mode
  // Root passes the permission check whatever the mode bits say, so this case would fail for that
  // user.
  if (geteuid() != 0) {
    chmod(p.c_str(), 0400);
    EXPECT_EQ(FN(operationFileOpen)(p.c_str(), 0x42), -5);
    // Write permission has to come back before the opens below, which ask for reading and writing.
    chmod(p.c_str(), 0600);
  }
  // Deny-all against any other open, in both orders; a create never
  // empties a file somebody holds.
  int32_t exclusive = open(p, 0x12);
  EXPECT_EQ(FN(operationFileOpen)(p.c_str(), 0x40), -5);
  // The conflict that an open answers as -5 comes back from a create as -32: an open's code goes
  // through the mapping table, where 32 becomes -5, while a create's code is only negated.
  EXPECT_EQ(FN(operationFileCreate)(p.c_str()), -32);
  EXPECT_EQ(fs::file_size(p), 256u);
  forget(exclusive);
  // The exclusive handle must be gone before the shared opens that follow, which it would refuse.
  ASSERT_EQ(FN(operationFileClose)(exclusive), 0);
  int32_t shared = open(p, 0x42);
  int32_t shared2 = open(p, 0x40);
  EXPECT_GE(shared2, 0);
  // The deny-all open fails here because others already hold the file, the reverse order of the
  // check above.
  EXPECT_EQ(FN(operationFileOpen)(p.c_str(), 0x12), -5);
  // A handle opened for reading cannot write: invalid handle.
  EXPECT_EQ(FN(operationFileWrite)(shared2, 0, "x", 1, 0), -6);
  EXPECT_GE(shared, 0);
  // The handle does not leak into programs the image starts.
  EXPECT_TRUE(fcntl(shared, F_GETFD) & FD_CLOEXEC);
}

TEST_F(VaultLocal, LastErrorAndItsText) {
  char text[128];
  std::string p = makeRepository("r.dat", 5, 256);
  int32_t h = open(p);
  char buf[8];
  // A successful read sets the last error to 0, so the result below does not depend on what
  // earlier tests left behind.
  ASSERT_EQ(FN(operationFileRead)(h, 0, buf, 4, 0), 4);
  // The marker shows that the call leaves the buffer alone when there is no error to describe.
  std::strcpy(text, "untouched");
  EXPECT_EQ(FN(operationGetLastError)(text), 0);
  EXPECT_STREQ(text, "untouched");
  // 987654 stands for a handle that is not open, here and in later tests. It gives EBADF, which is
  // code 6.
  EXPECT_EQ(FN(operationFileRead)(987654, 0, buf, 4, 0), -6);
  EXPECT_EQ(FN(operationGetLastError)(text), 6);
  EXPECT_STREQ(text, std::strerror(EBADF));
  EXPECT_EQ(FN(operationFileClose)(987654), -6);
  EXPECT_EQ(FN(operationGetLastError)(text), 6);
  // A successful write clears the 6 recorded just before.
  ASSERT_EQ(FN(operationFileWrite)(h, 0, "4", 1, 0), 1);
  EXPECT_EQ(FN(operationGetLastError)(text), 0);
}

TEST_F(VaultLocal, FlushReopensUnderANewHandle) {
  std::string p = makeRepository("r.dat", 5, 256);
  int32_t h = open(p);
  ASSERT_EQ(FN(operationFileWrite)(h, 256, "abc", 3, 0), 3);
  // The flush closes h whatever becomes of the reopening, so h leaves the list first; the new
  // handle is added once it is known to be good.
  forget(h);
  int32_t h2 = FN(operationFileFlush)(h, p.c_str(), 0x42);
  ASSERT_GE(h2, 0);
  opened.push_back(h2);
  char buf[3];
  EXPECT_EQ(FN(operationFileRead)(h2, 256, buf, 3, 0), 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  // The close fails first and its error is the answer, so the file is not opened and no handle is
  // left over.
  EXPECT_EQ(FN(operationFileFlush)(987654, p.c_str(), 0x42), -6);
  forget(h2);
  // Here the close succeeds and the open fails: the answer is -2, and h2 is closed all the same.
  EXPECT_EQ(FN(operationFileFlush)(h2, path("gone.dat").c_str(), 0x42), -2);
}

TEST_F(VaultLocal, CompareExpandsPathsLexically) {
  // Relative paths are expanded from the current folder, so the expected full path has to be built
  // at run time.
  std::string cwd = fs::current_path().string();
  std::string longName(300, 'n');
  struct Case {
    std::string a, b;
    int32_t expected;
  };
  // 1 means the same path, 0 a different one, and a negative number an error. The comparison works
  // on the text alone and keeps upper and lower case apart. The name of 300 characters exceeds the
  // 260-byte path buffer and gives -206.
  const Case cases[] = {
      {"a/b.dat", "a/./b.dat", 1},
      {"a/../b.dat", "b.dat", 1},
      {"x.dat", cwd + "/x.dat", 1},
      {"/tmp//q/", "/tmp/q", 1},
      {"a.dat", "A.dat", 0},
      {"a.dat", "b.dat", 0},
      {longName, "a", -206},
  };
  for (const auto& c : cases) EXPECT_EQ(FN(operationFileCompare)(0, c.a.c_str(), c.b.c_str()), c.expected) << c.a;
}

TEST_F(VaultLocal, SixteenBitArgumentsAreMasked) {
  std::string p = makeRepository("r.dat", 5, 256);
  int32_t h = open(p);
  std::vector<char> data(70000, 'w');
  // 70000 is cut to 70000 - 65536 = 4464. The answer is still 0, since success is measured against
  // the cut count, and the file grows by 4464 bytes.
  EXPECT_EQ(FN(operationFileWriteNUnlock)(h, 256, data.data(), 70000, 0), 0);
  EXPECT_EQ(fs::file_size(p), 256u + 4464u);
  EXPECT_EQ(FN(operationFileWriteNUnlock)(h, 256, data.data(), 10, 0x10000 + 5), 0);
  char buf[16] = {};
  // Cut to 16 bits, this is 4 bytes at buf + 2. The uncut offset 0x20002 would land far outside
  // the 16-byte buffer.
  EXPECT_EQ(FN(operationFileLockNRead)(h, 256, buf, 0x10000 + 4, 0x20000 + 2), 4);
  EXPECT_EQ(std::string(buf + 2, 4), "wwww");
  // manager family: handle, count and buffer offset are 16-bit.
  uint32_t wideHandle = 0xABCD0000u | uint32_t(h);
  // The handle's upper half is filled with 0xABCD to show that it is dropped. Count and offset
  // become 3 and 4, so "456" is written at 300.
  EXPECT_EQ(PFN(managerFileWrite)(wideHandle, 300, "0123456789", 0x50000 + 3, 0x70000 + 4), 3);
  EXPECT_EQ(PFN(managerFileRead)(wideHandle, 300, buf, 0x10000 + 3, 0x30000 + 1), 3);
  EXPECT_EQ(std::string(buf + 1, 3), "456");
  uint32_t eof = 0;
  EXPECT_EQ(PFN(managerFileGetEOF)(wideHandle, &eof), 0);
  // The bytes written at 300 lie inside the existing file, so its length has not moved.
  EXPECT_EQ(eof, 256u + 4464u);
  std::string q = path("m.dat");
  EXPECT_EQ(PFN(managerFileCreate)(q.c_str(), 0xFFFF), 0);
  int32_t mh = PFN(managerFileOpen)(q.c_str(), 0xFFFF0042u, 0xFFFF);
  ASSERT_GE(mh, 0);
  EXPECT_EQ(PFN(managerFileClose)(0x12340000u | uint32_t(mh)), 0);
}

TEST_F(VaultLocal, Insert1GbAppendsAndKeepsTheLayout) {
  std::string p = makeRepository("r1.dat", 5, 1280, 1280);
  int32_t h = open(p);
  Bytes r1 = makeRecord(16, 'a'), r2 = makeRecord(100, 'b');
  // The pointer passed starts 8 bytes before the record and buffer offset 8 makes up for it; an
  // ignored offset would store the wrong bytes. Position 0 means the end of data, here 1280.
  EXPECT_EQ(FN(operationFileInsert)(h, 0, reinterpret_cast<const char*>(r1.data()) - 8, r1.size(), 8), 1280);
  Bytes file = readBytes(p);
  ASSERT_EQ(file.size(), 1280 + r1.size());
  // The 40-byte record moves the end of data from 1280 to 1320, where the second insert then goes.
  EXPECT_EQ(vault::le32(file.data() + 252), file.size());
  EXPECT_TRUE(std::equal(r1.begin(), r1.end(), file.begin() + 1280));
  int32_t second = FN(operationFileInsert)(h, 0, reinterpret_cast<const char*>(r2.data()), r2.size(), 0);
  EXPECT_EQ(second, int32_t(1280 + r1.size()));
  // An explicit position rewrites there; the word keeps the file's length.
  Bytes r3 = makeRecord(16, 'c');
  // r3 is as long as r1 and replaces it without touching r2. The end-of-data word becomes the
  // file's length, 1444, and not 1320, the end of the rewritten record.
  EXPECT_EQ(FN(operationFileInsert)(h, 1280, reinterpret_cast<const char*>(r3.data()), r3.size(), 0), 1280);
  file = readBytes(p);
  EXPECT_EQ(vault::le32(file.data() + 252), 1280 + r1.size() + r2.size());
  EXPECT_TRUE(std::equal(r3.begin(), r3.end(), file.begin() + 1280));
  // From an empty repository the server's reader walks the same chain.
  std::string q = makeRepository("r2.dat", 5, 256);
  int32_t h2 = open(q);
  // The bodies run from 0 to 148 bytes, so the chain begins with a record that is a header and
  // nothing else.
  for (uint32_t i = 0; i < 5; i++) {
    Bytes r = makeRecord(i * 37, uint8_t('k' + i));
    EXPECT_GE(FN(operationFileInsert)(h2, 0, reinterpret_cast<const char*>(r.data()), r.size(), 0), 256);
  }
  EXPECT_EQ(checkLayout(readBytes(q), vault::kForm1Gb), 5);
}

TEST_F(VaultLocal, Insert16GbPadsAndCountsUnits) {
  std::string p = makeRepository("r16.dat", 6, 80, 1280);
  int32_t h = open(p);
  // Word 80 is byte 1280. Ten bytes end at 1290, six zero bytes fill up to 1296, and the word
  // becomes 81. The answer, 80, is the record's position in units.
  EXPECT_EQ(FN(operation16GbFileInsert)(h, 0, 0, "0123456789", 10, 0), 80);
  Bytes file = readBytes(p);
  ASSERT_EQ(file.size(), 1296u);
  EXPECT_EQ(std::string(file.begin() + 1280, file.begin() + 1290), "0123456789");
  EXPECT_EQ(Bytes(file.begin() + 1290, file.end()), Bytes(6, 0));
  EXPECT_EQ(vault::le32(file.data() + 252), 81u);
  // An explicit position: its low word addresses the file, the high word
  // only goes into the answer.
  EXPECT_EQ(FN(operation16GbFileInsert)(h, 0, 2048, "xy", 2, 0), 128);
  // The low word gives 2048 / 16 = 128, and a high word of 1 adds bit 28. The bytes land at 2048
  // again, over those of the insert before.
  EXPECT_EQ(FN(operation16GbFileInsert)(h, 1, 2048, "xy", 2, 0), (1 << 28) | 128);
  file = readBytes(p);
  // The two bytes end at 2050, which is padded to 129 units or 2064 bytes.
  EXPECT_EQ(file.size(), 2064u);
  EXPECT_EQ(vault::le32(file.data() + 252), 129u);
  // Records from an empty 16 GB repository form a valid chain.
  std::string q = makeRepository("r16b.dat", 6, 16);
  int32_t h2 = open(q);
  // Unit 16 is byte 256, the first position behind the file header.
  int32_t expectedUnit = 16;
  // The record sizes are 25, 38, 51, 64, 77 and 90 bytes, taking 2, 3, 4, 4, 5 and 6 units. The
  // one of 64 bytes fits exactly and covers the case without filler.
  for (uint32_t i = 0; i < 6; i++) {
    Bytes r = makeRecord(i * 13 + 1, uint8_t('p' + i));
    EXPECT_EQ(FN(operation16GbFileInsert)(h2, 0, 0, reinterpret_cast<const char*>(r.data()), r.size(), 0),
              expectedUnit);
    expectedUnit += int32_t(vault::unitsOf(r.size()));
  }
  EXPECT_EQ(checkLayout(readBytes(q), vault::kForm16Gb), 6);
}

// Every refused insert leaves the file exactly as it was.
TEST_F(VaultLocal, InsertRefusals) {
  struct Case {
    const char* name;
    bool sixteen;
    uint32_t eod;
    size_t length;
    uint32_t position;  // 0: at the end of data
    uint32_t size;
    bool readOnly;
    int32_t expected;
  };
  // In the 1 GB form the large word is 2^30 - 1024. In the 16 GB form, 0x7FFFFFF units are 2^31 -
  // 16 bytes, so 16 more reach 2 GB exactly. Both are refused by arithmetic on the word alone, so
  // a 256-byte file is enough to test them.
  const Case cases[] = {
      {"1 GB zeroed header", false, 0, 256, 0, 30, false, -233},
      {"1 GB end of data inside the header", false, 200, 256, 0, 30, false, -233},
      {"1 GB explicit position in the header", false, 256, 256, 100, 30, false, -233},
      {"1 GB file shorter than its header", false, 0, 100, 0, 30, false, -253},
      {"1 GB past the maximum size", false, 1073740800, 256, 0, 1, false, -232},
      {"1 GB through a read-only handle", false, 256, 256, 0, 30, true, -6},
      {"16 GB explicit position in the header", true, 16, 256, 128, 30, false, -233},
      {"16 GB zeroed header", true, 0, 256, 0, 30, false, -233},
      {"16 GB file shorter than its header", true, 0, 200, 0, 30, false, -253},
      {"16 GB ending at 2 GB", true, 0x7FFFFFF, 256, 0, 16, false, -232},
      {"16 GB through a read-only handle", true, 16, 256, 0, 30, true, -6},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string name = "refuse" + std::to_string(n++) + ".dat";
    std::string p = makeRepository(name.c_str(), c.sixteen ? 6 : 5, c.eod, c.length);
    Bytes before = readBytes(p);
    // A read-only handle passes the position checks and fails at the record's write, which is
    // where -6 comes from.
    int32_t h = open(p, c.readOnly ? 0x40 : 0x42);
    std::vector<char> data(c.size, 'z');
    int32_t rc = c.sixteen ? FN(operation16GbFileInsert)(h, 0, c.position, data.data(), c.size, 0)
                           : FN(operationFileInsert)(h, c.position, data.data(), c.size, 0);
    EXPECT_EQ(rc, c.expected) << c.name;
    // The comparison covers the end-of-data word too, so a refusal that had already moved it would
    // show up here.
    EXPECT_EQ(readBytes(p), before) << c.name;
  }
}

// Runs fn in a child process whose files may not grow past limit bytes
// (a full disk, for one file), and answers what fn answered.
template <typename Fn>
int32_t withFileSizeLimit(rlim_t limit, Fn fn) {
  // The child inherits the open handles and the loaded library, so fn works on the same files,
  // while the size limit ends with the child and does not touch the later tests.
  int fds[2];
  // 12345 reports that the helper itself failed; no test expects that number.
  if (pipe(fds) != 0) return 12345;
  pid_t pid = fork();
  if (pid == 0) {
    // By default this signal kills the process at the limit. Ignored, it lets the write fail with
    // EFBIG, or come back short when some bytes still fit.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
    int32_t rc = fn();
    // The result goes through the pipe because an exit status keeps 8 bits, too few for a code
    // such as -112.
    if (write(fds[1], &rc, sizeof rc) != sizeof rc) _exit(2);
    // _exit leaves out the exit handlers and buffered output that the child copied from the test
    // program.
    _exit(0);
  }
  // The parent must drop its own write end, or the read below would wait forever if the child died
  // without answering.
  close(fds[1]);
  int32_t rc = 12345;
  if (read(fds[0], &rc, sizeof rc) != sizeof rc) rc = 12345;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return rc;
}

// A write cut short leaves the end-of-data word alone and answers a
// negative code, never a count that could pass for a record position.
TEST_F(VaultLocal, ShortWritesAreFailures) {
  struct Case {
    const char* name;
    bool sixteen;
    uint32_t size;
    rlim_t limit;
    int32_t expected;
  };
  // The record starts at 1280. A limit of 1300 lets 20 of its 100 bytes through, a short write and
  // so -1; a limit of 1280 lets none through and gives EFBIG, code 112. The 10-byte records fit,
  // and the limits 1293 and 1290 then stop their 6-byte filler after 3 bytes or at once.
  const Case cases[] = {
      {"1 GB record cut short", false, 100, 1300, -1},
      {"1 GB no room at all", false, 100, 1280, -112},
      {"16 GB record cut short", true, 100, 1300, -1},
      {"16 GB filler cut short", true, 10, 1293, -1},
      {"16 GB no room for the filler", true, 10, 1290, -112},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string name = "short" + std::to_string(n++) + ".dat";
    std::string p = makeRepository(name.c_str(), c.sixteen ? 6 : 5, c.sixteen ? 80 : 1280, 1280);
    int32_t h = open(p);
    std::vector<char> data(c.size, 'd');
    int32_t rc = withFileSizeLimit(c.limit, [&] {
      return c.sixteen ? FN(operation16GbFileInsert)(h, 0, 0, data.data(), c.size, 0)
                       : FN(operationFileInsert)(h, 0, data.data(), c.size, 0);
    });
    EXPECT_EQ(rc, c.expected) << c.name;
    Bytes file = readBytes(p);
    // Byte 252 lies far below the limits, so a write of the word would have succeeded. That it is
    // unchanged shows the insert gave up before reaching that step.
    EXPECT_EQ(vault::le32(file.data() + 252), c.sixteen ? 80u : 1280u) << c.name;
  }
  // The same limits through the plain writes: -n for a short write-and-unlock,
  // the message of the cause afterwards.
  std::string p = makeRepository("plain.dat", 5, 256);
  int32_t h = open(p);
  std::vector<char> data(100, 'd');
  // 300 - 256 leaves room for 44 bytes of the 100, answered as -44.
  EXPECT_EQ(withFileSizeLimit(300, [&] { return FN(operationFileWriteNUnlock)(h, 256, data.data(), 100, 0); }), -44);
  // Position 400 is already past the limit, so nothing can be written and the error itself is
  // answered.
  EXPECT_EQ(withFileSizeLimit(300, [&] { return FN(operationFileWrite)(h, 400, data.data(), 100, 0); }), -112);
  // The write and the question about its error have to run in the same child, because the parent's
  // copy of the library keeps its own last error.
  EXPECT_EQ(withFileSizeLimit(300, [&] {
              char text[128];
              FN(operationFileWrite)(h, 400, data.data(), 100, 0);
              int32_t last = FN(operationGetLastError)(text);
              return std::strcmp(text, std::strerror(EFBIG)) == 0 ? last : -1;
            }),
            112);
}

TEST_F(VaultLocal, RecordReadInTwoSteps) {
  std::string p = makeRepository("rr.dat", 5, 256);
  int32_t h = open(p);
  Bytes r1 = makeRecord(40, 'q'), r2 = makeRecord(3, 'r');
  // The records land at 256, taking 64 bytes, and at 320, taking 27.
  int32_t pos1 = FN(operationFileInsert)(h, 0, reinterpret_cast<const char*>(r1.data()), r1.size(), 0);
  int32_t pos2 = FN(operationFileInsert)(h, 0, reinterpret_cast<const char*>(r2.data()), r2.size(), 0);
  uint8_t header[24];
  std::vector<char> body(64, 0);
  ASSERT_EQ(FN(operationFileReadRecordSize)(h, pos1, 1, header), 64);
  EXPECT_TRUE(std::equal(header, header + 24, r1.begin()));
  // The data step takes no position: it reads from the pending record's 256 plus the 24 header
  // bytes.
  EXPECT_EQ(FN(operationFileReadRecordData)(h, body.data(), 40, 2), 40);
  EXPECT_EQ(std::string(body.begin() + 2, body.begin() + 42), std::string(40, 'q'));
  // The 16 GB twin, at the second record.
  ASSERT_EQ(FN(operation16GbFileReadRecordSize)(h, 0, pos2, 0, header), 27);
  EXPECT_EQ(FN(operationFileReadRecordData)(h, body.data(), 3, 0), 3);
  EXPECT_EQ(std::string(body.begin(), body.begin() + 3), "rrr");
  // Nothing is pending after a data step.
  EXPECT_EQ(FN(operationFileReadRecordData)(h, body.data(), 3, 0), -253);
}

TEST_F(VaultLocal, RecordReadRefusals) {
  std::string p = makeRepository("rr.dat", 5, 256);
  int32_t h = open(p);
  Bytes r = makeRecord(8, 's');
  int32_t pos = FN(operationFileInsert)(h, 0, reinterpret_cast<const char*>(r.data()), r.size(), 0);
  uint8_t header[24];
  char body[32];
  // A second size step abandons the first; the next data step finds nothing.
  ASSERT_EQ(FN(operationFileReadRecordSize)(h, pos, 0, header), 32);
  // The position is valid, yet the step is refused because a read is pending; the refusal drops
  // that read as well.
  EXPECT_EQ(FN(operationFileReadRecordSize)(h, pos, 0, header), -253);
  EXPECT_EQ(FN(operationFileReadRecordData)(h, body, 8, 0), -253);
  // Past the end, at the end, a header cut short, a high word: -253, and
  // nothing is left pending.
  uint32_t length = uint32_t(readBytes(p).size());
  // The file is 288 bytes long. 289 fails the position check, 288 passes it but reads no header
  // bytes, and 278 reads 10 of the 24, so three different paths lead to the same answer.
  const uint32_t offsets[] = {length + 1, length, length - 10};
  for (uint32_t off : offsets) {
    EXPECT_EQ(FN(operationFileReadRecordSize)(h, off, 0, header), -253) << off;
    // This also protects the next round: a read left pending would make the following size step
    // answer -253 for the wrong reason.
    EXPECT_EQ(FN(operationFileReadRecordData)(h, body, 8, 0), -253) << off;
  }
  EXPECT_EQ(FN(operation16GbFileReadRecordSize)(h, 1, pos, 0, header), -253);
  EXPECT_EQ(FN(operationFileReadRecordData)(h, body, 8, 0), -253);
  // The position is good here; the step fails when it asks for the file's length, before it makes
  // anything pending.
  EXPECT_EQ(FN(operationFileReadRecordSize)(987654, pos, 0, header), -6);
  // A used length below 24 reads as 24; one that would look negative is an
  // invalid record.
  Bytes small = makeRecord(0, 0);
  vault::putLe32(small.data() + 16, 5);
  Bytes huge = makeRecord(0, 0);
  vault::putLe32(huge.data() + 16, 0x80000010u);
  int32_t smallPos = int32_t(length);
  // Plain writes place the two odd headers at 288 and 312 without moving the end-of-data word. The
  // size step measures against the file's length, so it still reaches them.
  ASSERT_EQ(FN(operationFileWrite)(h, smallPos, reinterpret_cast<const char*>(small.data()), 24, 0), 24);
  ASSERT_EQ(FN(operationFileWrite)(h, smallPos + 24, reinterpret_cast<const char*>(huge.data()), 24, 0), 24);
  EXPECT_EQ(FN(operationFileReadRecordSize)(h, smallPos, 0, header), 24);
  // A count of 0 is enough to finish the pending read, which the next size step needs in order not
  // to be refused.
  EXPECT_EQ(FN(operationFileReadRecordData)(h, body, 0, 0), 0);
  EXPECT_EQ(FN(operationFileReadRecordSize)(h, smallPos + 24, 0, header), -224);
  EXPECT_EQ(FN(operationFileReadRecordData)(h, body, 8, 0), -253);
  // A failed data step keeps the record pending where it was: the retry
  // reads the body, not bytes 24 further on.
  ASSERT_EQ(FN(operationFileReadRecordSize)(h, pos, 0, header), 32);
  // The bad handle makes the read fail after the position was computed; the pending position
  // itself stays at the record's start.
  EXPECT_EQ(FN(operationFileReadRecordData)(987654, body, 8, 0), -6);
  EXPECT_EQ(FN(operationFileReadRecordData)(h, body, 8, 0), 8);
  EXPECT_EQ(std::string(body, 8), std::string(8, 's'));
}

TEST_F(VaultLocal, NetworkFamilyWithoutANetwork) {
  char name[32] = {};
  EXPECT_EQ(PFN(networkName)(name), 0);
  EXPECT_STREQ(name, "No Network");
  // Clearing the buffer keeps the first call's text from passing as the second call's answer.
  std::memset(name, 0, sizeof name);
  EXPECT_EQ(PFN(operationNetworkName)(name), 0);
  EXPECT_STREQ(name, "No Network");
  EXPECT_EQ(PFN(networkVerifyUserPassword)("anyone", "anything", 0, 0xFFFFFFFF), 0);
  EXPECT_EQ(PFN(networkVerifyUserPassword)("", "", 1, 2), 0);
  EXPECT_EQ(PFN(operationVerifyUserPassword)("u", "p", 0, 0), 0);
  char login[16];
  // The fill shows that a refused login query writes nothing into the caller's buffer.
  std::memset(login, 'L', sizeof login);
  EXPECT_EQ(PFN(networkLoginUserId)(login, 0), -1);
  EXPECT_EQ(PFN(operationLoginUserId)(login, 0), -1);
  EXPECT_EQ(std::string(login, sizeof login), std::string(sizeof login, 'L'));
  uint8_t area[10];
  std::memset(area, 0x5A, sizeof area);
  EXPECT_EQ(PFN(networkWorkstationAddress)(area, 0), -1);
  EXPECT_EQ(PFN(operationWorkstationAddress)(area, 0), -1);
}

TEST_F(VaultLocal, TextFiltersAreExported) {
  char out[32];
  const char src[] = "a\rb\nc\r\n";
  // 7 is the text's length without its NUL. A lone CR, a lone LF and a CR LF pair each come out as
  // one CR LF, so the result has 9 bytes.
  int32_t n = PFN(operationFilterString)(src, 7, out, sizeof out, 0x40, "\r\n");
  // A negative answer is turned into length 0, as it would otherwise become an enormous size for
  // the string.
  EXPECT_EQ(std::string(out, size_t(n > 0 ? n : 0)), "a\r\nb\r\nc\r\n");
  const char compressed[] = {1, 'x', 10, 3};
  n = PFN(operationDecompress)(out, sizeof out, compressed, 4);
  EXPECT_EQ(std::string(out, size_t(n > 0 ? n : 0)), "x\n   ");
}

}  // namespace
