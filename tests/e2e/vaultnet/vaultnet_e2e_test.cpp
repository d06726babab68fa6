// libvaultnet.so loaded by name with dlopen, as an image loads it: every
// export of the three families is found by its name, and the exports move
// data, locks and queries through a real vaultd. The file-system and
// directory requests are checked only for keeping the connection in step
// (the server may still answer them as not supported).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "../../../repository/server/tests/vault_process.h"
#include "vault/netexports.h"

using namespace vault;
using namespace vault::test;

namespace {

constexpr int32_t kNotSupported = -50;
constexpr int32_t kAccessDenied = -5;
constexpr uint32_t kUpper = 0xABCD0000;  // bits a 16-bit argument drops

const char* const kExports[] = {
    // operation family
    "operationConnect", "operationConnectToPort", "operationDisconnect", "operationFileSetRetries",
    "operationGetMaxData", "operationGetInternetAddress", "operationInternetAddress",
    "operationGetIpAddressFromString", "operationVerifyPassword", "operationQueryServerType",
    "operationQueryPasswordChecking", "operationQueryMaxLibrarySize", "operationGetMaxLibrarySize",
    "operationFileGetVolSpace", "operationFileCreate", "operationFileOpen", "operationFileClose",
    "operationFileFlush", "operationFileGetEOF", "operation16GbFileGetEOF", "operationFileRead",
    "operation16GbFileRead", "operationFileWrite", "operation16GbFileWrite", "operationFileWriteNUnlock",
    "operationFileInsert", "operation16GbFileInsert", "operationFileLock", "operationFileUnlock",
    "operation16GbFileLock", "operation16GbFileUnlock", "operationFileLockNRead", "operation16GbFileLockNRead",
    "operationFileReadRecordSize", "operation16GbFileReadRecordSize", "operationFileReadRecordData",
    "operationFileCompare", "operationGetDirList", "operationSetCwd", "operationGetCwd", "operationFindFirst",
    "operationFindNext", "operationDecompress", "operationFilterString", "operationFileMaxData", "operationUserID",
    "operationFreeLibrary", "operationPrimitiveVersion", "operationDLLVersion",
    // forwarding requests
    "operationConnectToServer", "operationFileOpenOnServer", "operationFileCloseOnServer",
    "operationDisconnectFromServer", "operationFileSend", "operationFileReceive", "operationMessageForward",
    // manager family
    "managerFileCreate", "managerFileOpen", "managerFileClose", "managerFileRead", "managerFileWrite",
    "managerFileLock", "managerFileUnlock", "managerFileGetEOF", "managerFilePrimitiveVersion",
    "managerFileMaxData", "managerConnect", "managerDisconnect", "managerInternetAddress", "managerUserID",
    "managerVerifyPassword", "managerFileFlush", "managerFreeLibrary", "managerFileDLLVersion",
    "managerFileSetRetries", "managerFileLockNRead", "managerConnectToPort", "managerFileGetVolSpace",
    "managerGetInternetAddress", "managerGetMaxData",
    // network family and its operation functions
    "networkWorkstationAddress", "networkFreeLibrary", "networkPrimitiveVersion", "networkName",
    "networkVerifyUserPassword", "networkDLLVersion", "networkLoginUserId", "operationWorkstationAddress",
    "operationNetworkName", "operationVerifyUserPassword", "operationLoginUserId",
};

// Internal routines that must not be visible to an image.
const char* const kHidden[] = {"managerConnectToServer", "maxDataFor", "socketSendBuffer", "socketConnectToHost"};

class Library {
 public:
  // By its file name in the program folder, where the launcher looks for
  // the libraries an image names (a bare name would depend on who calls
  // dlopen: under the address sanitizer that is its runtime).
  Library() : handle_(dlopen((std::string(KOV_BIN_DIR) + "/libvaultnet.so").c_str(), RTLD_NOW | RTLD_LOCAL)) {}
  ~Library() {
    if (handle_) dlclose(handle_);
  }
  bool ok() const { return handle_ != nullptr; }
  void* find(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }
  template <typename F>
  F get(const char* name) const {
    return reinterpret_cast<F>(find(name));
  }

 private:
  void* handle_;
};

// A local pointer named as the export, typed from its declaration.
#define EXPORT(name) auto name = lib.get<decltype(&::name)>(#name)

TEST(VaultNetLibrary, EveryExportIsFoundByName) {
  Library lib;
  ASSERT_TRUE(lib.ok()) << dlerror();
  for (const char* name : kExports) EXPECT_NE(lib.find(name), nullptr) << name;
  for (const char* name : kHidden) EXPECT_EQ(lib.find(name), nullptr) << name;
  EXPORT(operationDecompress);
  char out[8];
  EXPECT_EQ(operationDecompress(out, sizeof out, "", 0), -1);  // the filters' own answer for an empty source
}

class VaultNetE2E : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lib.ok()) << dlerror();
    server.writeFile("passwd.dat", "ann annspw\n");
    ASSERT_TRUE(server.start({"-rp"}));
  }
  Library lib;
  VaultServer server;
};

TEST_F(VaultNetE2E, RepositoryRequestsThroughTheLoadedLibrary) {
  EXPORT(operationConnectToPort);
  EXPORT(operationDisconnect);
  EXPORT(networkVerifyUserPassword);
  EXPORT(networkWorkstationAddress);
  EXPORT(networkLoginUserId);
  EXPORT(networkName);
  EXPORT(operationQueryServerType);
  EXPORT(operationQueryPasswordChecking);
  EXPORT(operationQueryMaxLibrarySize);
  EXPORT(operationGetMaxLibrarySize);
  EXPORT(managerFileCreate);
  EXPORT(managerFileOpen);
  EXPORT(managerFileClose);
  EXPORT(managerFileWrite);
  EXPORT(managerFileRead);
  EXPORT(managerFileGetEOF);
  EXPORT(managerFileFlush);
  EXPORT(managerFileLock);
  EXPORT(managerFileUnlock);
  EXPORT(managerGetMaxData);
  EXPORT(operationFileFlush);
  EXPORT(operation16GbFileInsert);
  EXPORT(operation16GbFileGetEOF);
  EXPORT(operation16GbFileReadRecordSize);
  EXPORT(operationFileReadRecordData);
  EXPORT(operation16GbFileLock);
  EXPORT(operation16GbFileUnlock);
  EXPORT(operation16GbFileLockNRead);
  EXPORT(operationFileUnlock);

  int32_t h = operationConnectToPort("127.0.0.1", server.port);
  ASSERT_GT(h, 0);
  uint32_t hh = uint32_t(h) | kUpper;

  // The network family: the address the server reported, the fixed texts,
  // and the password check that opens repository requests in this mode.
  uint8_t area[10];
  ASSERT_EQ(networkWorkstationAddress(area, 0), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(area), 4), std::string("\x01\x00\x00\x7f", 4));
  char text[64];
  ASSERT_EQ(networkName(text), 0);
  EXPECT_STREQ(text, "VAULTD");
  ASSERT_EQ(networkLoginUserId(text, 0), 0);
  EXPECT_STREQ(text, "__VAULTD__");
  EXPECT_EQ(managerFileCreate("net.dat", hh), kAccessDenied);
  EXPECT_EQ(networkVerifyUserPassword("ann", "wrong", 0, hh), -1);
  ASSERT_EQ(networkVerifyUserPassword("ann", "annspw", 0, hh), 0);

  // Queries.
  EXPECT_EQ(operationQueryServerType(h) & 0xF00, 0x500);
  EXPECT_EQ(operationQueryPasswordChecking(h), 1);
  EXPECT_EQ(operationQueryMaxLibrarySize(h), 2097152);
  EXPECT_EQ(operationGetMaxLibrarySize(h, "net.dat"), 2097152);
  EXPECT_EQ(managerGetMaxData(hh), 30720);

  // A 16 GB repository through the manager calls, a record inserted in two
  // pieces and read back in two steps.
  ASSERT_EQ(managerFileCreate("net.dat", hh), 0);
  ASSERT_EQ(managerFileOpen("net.dat", 0x10042, hh), h);
  std::string header = repositoryHeader(kForm16Gb, 256 / 16);
  ASSERT_EQ(managerFileWrite(hh, 0, reinterpret_cast<const uint8_t*>(header.data()), 0x10000 | 256, 0), 256);
  uint8_t back[300];
  ASSERT_EQ(managerFileRead(hh, 0, back, 0x20000 | 8, 0x10000 | 2), 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back) + 2, 4), "4321");
  std::string rec = record(40000, 'q');
  ASSERT_EQ(operation16GbFileInsert(h, 0, 0, reinterpret_cast<const uint8_t*>(rec.data()), 40000, 0), 256 / 16);
  uint32_t units = 0;
  ASSERT_EQ(operation16GbFileGetEOF(h, &units), 0);
  EXPECT_EQ(units, (256u + 40000 + 15) / 16);
  uint32_t length = 0;
  ASSERT_EQ(managerFileGetEOF(hh, &length), 0);
  EXPECT_EQ(length, 256u + 40000);
  uint8_t head[24];
  int32_t first = operation16GbFileReadRecordSize(h, 0, 256, 0, head);
  ASSERT_EQ(first, 30720);
  std::string body(40000 - 24, '\0');
  ASSERT_EQ(operationFileReadRecordData(h, reinterpret_cast<uint8_t*>(body.data()), 40000 - 24, 0, first - 24),
            40000 - 24);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(head), 24) + body, rec);

  // Locks in both forms, held against a second connection.
  int32_t other = operationConnectToPort("127.0.0.1", server.port);
  ASSERT_GT(other, 0);
  ASSERT_EQ(networkVerifyUserPassword("ann", "annspw", 0, uint32_t(other)), 0);
  ASSERT_EQ(managerFileOpen("net.dat", 0x42, uint32_t(other)), other);
  ASSERT_EQ(managerFileLock(hh, 1000, 0x10000 | 10), 0);
  EXPECT_NE(managerFileLock(uint32_t(other), 1005, 2), 0);  // inside the 10 locked bytes
  ASSERT_EQ(managerFileUnlock(hh, 1000, 10), 0);
  EXPECT_EQ(managerFileLock(uint32_t(other), 1005, 2), 0);
  EXPECT_EQ(managerFileUnlock(uint32_t(other), 1005, 2), 0);
  ASSERT_EQ(operation16GbFileLock(h, 0, 2000, 16), 0);
  EXPECT_EQ(operation16GbFileUnlock(h, 0, 2000, 16), 0);
  ASSERT_EQ(operation16GbFileLockNRead(h, 0, 256, back, 24, 0), 24);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 24), rec.substr(0, 24));
  EXPECT_EQ(operationFileUnlock(h, 256, 24), 0);
  EXPECT_EQ(operationDisconnect(0, other), 0);

  EXPECT_EQ(operationFileFlush(1, 2, 3, h), 0);
  EXPECT_EQ(managerFileFlush(hh), 0);
  EXPECT_EQ(managerFileClose(hh), 0);
  EXPECT_EQ(server.file("net.dat").substr(256), rec);
  EXPECT_EQ(operationDisconnect(0, h), 0);
}

// Each file-system request is either served or refused as not supported;
// either way the next request on the connection gets its own answer.
TEST_F(VaultNetE2E, FileSystemRequestsKeepTheConnectionInStep) {
  EXPORT(operationConnectToPort);
  EXPORT(operationDisconnect);
  EXPORT(operationVerifyPassword);
  EXPORT(operationQueryMaxLibrarySize);
  EXPORT(operationFileGetVolSpace);
  EXPORT(operationFileCompare);
  EXPORT(operationGetDirList);
  EXPORT(operationSetCwd);
  EXPORT(operationGetCwd);
  EXPORT(operationFindFirst);
  EXPORT(operationFindNext);
  server.writeFile("one.dat", repositoryHeader(kForm1Gb, 256));
  int32_t h = operationConnectToPort("127.0.0.1", server.port);
  ASSERT_GT(h, 0);
  ASSERT_EQ(operationVerifyPassword(h, "ann", 3, "annspw", 6), 0);
  std::vector<uint8_t> buffer(netclient::kReplyTextRoom);
  auto holds = [&](const char* name) {
    return std::search(buffer.begin(), buffer.end(), name, name + strlen(name)) != buffer.end();
  };
  struct {
    const char* name;
    std::function<int32_t()> call;
    int32_t lowest;                     // the least answer of a served request
    std::function<bool(int32_t)> good;  // what a served answer must show
  } rows[] = {
      {"volume space", [&] { return operationFileGetVolSpace(h, "."); }, 0, nullptr},
      {"compare", [&] { return operationFileCompare(h, "one.dat", "./one.dat"); }, 0,
       [](int32_t rc) { return rc == 1; }},
      {"directory list", [&] { return operationGetDirList(h, "*", buffer.data()); }, 0,
       [&](int32_t) { return holds("one.dat"); }},
      {"current directory", [&] { return operationGetCwd(h, buffer.data()); }, 5, nullptr},
      {"set directory", [&] { return operationSetCwd(h, ".", buffer.data()); }, 0, nullptr},
      {"find first", [&] { return operationFindFirst(h, "*", buffer.data()); }, 0, nullptr},
      {"find next", [&] { return operationFindNext(h, buffer.data()); }, 0, nullptr},
  };
  for (auto& row : rows) {
    std::fill(buffer.begin(), buffer.end(), 0);
    int32_t rc = row.call();
    EXPECT_TRUE(rc == kNotSupported || rc >= row.lowest) << row.name << ": " << rc;
    if (rc != kNotSupported && row.good) {
      EXPECT_TRUE(row.good(rc)) << row.name << ": " << rc;
    }
    EXPECT_EQ(operationQueryMaxLibrarySize(h), 2097152) << "after " << row.name;
  }
  EXPECT_EQ(operationDisconnect(0, h), 0);
}

// The server serves no forwarding request: it ends the connection, and the
// handle stays dead until it is disconnected.
TEST_F(VaultNetE2E, ForwardingRequestsEndTheConnection) {
  EXPORT(operationConnectToPort);
  EXPORT(operationDisconnect);
  EXPORT(operationFileSend);
  EXPORT(operationConnectToServer);
  EXPORT(operationQueryMaxLibrarySize);
  int32_t h = operationConnectToPort("127.0.0.1", server.port);
  ASSERT_GT(h, 0);
  uint8_t flag = 0;
  const uint8_t bytes[4] = {1, 2, 3, 4};
  EXPECT_EQ(operationFileSend(h, bytes, 4, 0, &flag), kClientReceiveFailed);
  int32_t rc = operationQueryMaxLibrarySize(h);
  EXPECT_TRUE(rc == kClientSendFailed || rc == kClientReceiveFailed) << rc;
  operationDisconnect(0, h);

  h = operationConnectToPort("127.0.0.1", server.port);
  ASSERT_GT(h, 0);
  EXPECT_EQ(operationConnectToServer(h, "127.0.0.1", 4800), kClientReceiveFailed);
  operationDisconnect(0, h);
}

}  // namespace
