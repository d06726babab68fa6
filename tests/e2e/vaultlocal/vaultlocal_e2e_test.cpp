// The single-user library and the server on one repository file, in both
// forms: records the library inserts are streamed back whole by the
// server's record read, and a record the server appends is read back by
// the library's two-step record read, at the positions both agree on.
#include <gtest/gtest.h>

#include "exports.h"
#include "os.h"
#include "vault_process.h"
#include "vault/results.h"

using namespace vault;
using namespace vault::test;

namespace {

const kov::os::Module& library() {
  static kov::os::Module module = [] {
    kov::os::Module m;
    std::string error;
    std::string file = std::string(KOV_BIN_DIR) + "/" + kov::os::moduleFileName("VAULTLOCAL");
    if (kov::os::loadModule(file, &m, &error) != 0) ADD_FAILURE() << error;
    return m;
  }();
  return module;
}

template <typename F>
F* lookup(const char* name) {
  void* p = library().handle ? kov::os::moduleSymbol(library(), name) : nullptr;
  if (!p) ADD_FAILURE() << "no export " << name;
  return reinterpret_cast<F*>(p);
}
#define FN(name) lookup<decltype(name)>(#name)

struct Inserted {
  uint32_t position;  // bytes
  std::string bytes;
};

// Creates a repository of the given form with the library and inserts the
// records; answers where each landed.
std::vector<Inserted> writeWithLibrary(const std::string& path, uint8_t form, const std::vector<std::string>& records) {
  std::vector<Inserted> out;
  EXPECT_EQ(FN(operationFileCreate)(path.c_str()), 0);
  int32_t h = FN(operationFileOpen)(path.c_str(), 0x12);
  EXPECT_GE(h, 0);
  std::string header = repositoryHeader(form, form == kForm16Gb ? 16 : 256);
  EXPECT_EQ(FN(operationFileWrite)(h, 0, header.data(), 256, 0), 256);
  for (const auto& r : records) {
    int32_t at = form == kForm16Gb ? FN(operation16GbFileInsert)(h, 0, 0, r.data(), uint32_t(r.size()), 0)
                                   : FN(operationFileInsert)(h, 0, r.data(), uint32_t(r.size()), 0);
    EXPECT_GE(at, form == kForm16Gb ? 16 : 256);
    out.push_back({form == kForm16Gb ? uint32_t(at) * 16 : uint32_t(at), r});
  }
  EXPECT_EQ(FN(operationFileClose)(h), 0);
  return out;
}

// The server's streamed record read: every reply's data, together.
std::string serverRecord(RawClient& c, bool sixteen, uint32_t position, uint32_t used) {
  c.sendRequest(sixteen ? op16GbReadRecord : opReadRecord,
                sixteen ? words({0, position, 0}) : words({position, 0}));
  std::string all;
  while (all.size() < used) {
    Reply r = c.readReply();
    EXPECT_EQ(r.result, 0);
    if (r.closed || r.result != 0 || r.data.empty()) break;
    all += r.data;
  }
  return all;
}

// The library's record read of one record: header and body.
std::string libraryRecord(const std::string& path, bool sixteen, uint32_t position) {
  int32_t h = FN(operationFileOpen)(path.c_str(), 0x40);
  EXPECT_GE(h, 0);
  uint8_t header[24];
  int32_t size = sixteen ? FN(operation16GbFileReadRecordSize)(h, 0, position, 0, header)
                         : FN(operationFileReadRecordSize)(h, position, 0, header);
  std::string out;
  if (size >= 24) {
    std::string body(size_t(size) - 24, '\0');
    EXPECT_EQ(FN(operationFileReadRecordData)(h, body.data(), uint32_t(body.size()), 0), size - 24);
    out = std::string(reinterpret_cast<char*>(header), 24) + body;
  }
  FN(operationFileClose)(h);
  return out;
}

class SharedRepository : public ::testing::TestWithParam<uint8_t> {};

TEST_P(SharedRepository, LibraryAndServerReadEachOthersRecords) {
  const uint8_t form = GetParam();
  const bool sixteen = form == kForm16Gb;
  VaultServer server;
  std::string name = sixteen ? "local16.dat" : "local1.dat";
  std::string path = server.data + "/" + name;
  // One record that takes the server two replies (more than 30720 bytes).
  auto written = writeWithLibrary(path, form, {record(60, 'a'), record(40000, 'b'), record(24, 'c'), record(333, 'd')});
  ASSERT_TRUE(server.start());
  RawClient c(server.port);
  ASSERT_TRUE(c.ok());
  ASSERT_EQ(c.call(opOpen, words({2}) + name).result, 0);
  for (const auto& w : written)
    EXPECT_EQ(serverRecord(c, sixteen, w.position, uint32_t(w.bytes.size())), w.bytes) << "record at " << w.position;
  // The server appends where the library's end-of-data word says.
  const Inserted& last = written.back();
  uint32_t expectedAt = sixteen ? uint32_t(unitsOf(last.position + last.bytes.size()) * 16)
                                : uint32_t(last.position + last.bytes.size());
  std::string appended = record(500, 'e');
  Reply r = sixteen ? c.call(op16GbInsert, words({0, 0, 500, 4}) + appended)
                    : c.call(opInsert, words({0, 500, 4}) + appended);
  ASSERT_EQ(r.result, 0);
  EXPECT_EQ(sixteen ? wordAt(r.data, 3) : wordAt(r.data, 1), expectedAt);
  EXPECT_EQ(c.call(opClose).result, 0);
  EXPECT_EQ(c.call(opQuit).result, 0);
  EXPECT_EQ(libraryRecord(path, sixteen, expectedAt), appended);
  // And the library appends after the server's record.
  int32_t h = FN(operationFileOpen)(path.c_str(), 0x42);
  ASSERT_GE(h, 0);
  std::string more = record(77, 'f');
  int32_t at = sixteen ? FN(operation16GbFileInsert)(h, 0, 0, more.data(), 77, 0)
                       : FN(operationFileInsert)(h, 0, more.data(), 77, 0);
  FN(operationFileClose)(h);
  uint32_t after = sixteen ? uint32_t(unitsOf(expectedAt + 500) * 16) : expectedAt + 500;
  EXPECT_EQ(sixteen ? uint32_t(at) * 16 : uint32_t(at), after);
  RawClient c2(server.port);
  ASSERT_TRUE(c2.ok());
  ASSERT_EQ(c2.call(opOpen, words({2}) + name).result, 0);
  EXPECT_EQ(serverRecord(c2, sixteen, after, 77), more);
}

INSTANTIATE_TEST_SUITE_P(Forms, SharedRepository, ::testing::Values(kForm1Gb, kForm16Gb),
                         [](const auto& info) { return info.param == kForm16Gb ? "Form16Gb" : "Form1Gb"; });

}  // namespace
