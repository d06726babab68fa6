// vaultd and vaultconn as real processes on a loopback port, driven by a
// raw-protocol client: records on disk, lock contention and release,
// concurrency, orderly stop, hostile input and start-up failures.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <random>
#include <set>
#include <thread>

#include "vault_process.h"
#include "vault/results.h"

using namespace vault;
using namespace vault::test;

namespace {

// Follows one repository from creation through inserts, an overwrite and reads, then compares the
// file on disk with bytes assembled by the test. The replies are checked along the way, since
// later requests take their positions from earlier ones.
TEST(Server, RecordsReachTheFileByteForByte) {
  VaultServer server;
  ASSERT_TRUE(server.start());
  RawClient c(server.port);
  ASSERT_TRUE(c.ok());
  // Connection numbers start at 1; the tests that look for a connection program subtract 1 to get
  // its slot.
  EXPECT_GE(c.connection(), 1u);
  ASSERT_EQ(c.call(opCreate, words({0}) + "team.dat").result, 0);
  ASSERT_EQ(c.call(opOpen, words({2}) + "team.dat").result, 0);
  std::string header = repositoryHeader(kForm1Gb, 256);
  ASSERT_EQ(c.call(opWrite, words({0, 256}) + header).result, 0);
  std::string r1 = record(60, 'a'), r2 = record(40000, 'b');
  Reply r = c.call(opInsert, words({0, 60, 4}) + r1);
  ASSERT_EQ(r.result, 0);
  // The reply's first word is the end of the data after the insert and the second is where the
  // record begins: 256 + 60 = 316.
  EXPECT_EQ(wordAt(r.data, 0), 316u);
  EXPECT_EQ(wordAt(r.data, 1), 256u);
  // A large record in two pieces.
  r = c.call(opInsert, words({0, 30000, 1}) + r2.substr(0, 30000));
  ASSERT_EQ(r.result, 0);
  // The second piece passes on the position returned for the first. In these inserts the third
  // word is 1 for an opening piece, 3 for the closing one and 4 for a record sent whole.
  r = c.call(opInsert, words({wordAt(r.data, 0), 10000, 3}) + r2.substr(30000));
  ASSERT_EQ(r.result, 0);
  ASSERT_EQ(c.call(opWrite, words({256 + 24, 4}) + "EDIT").result, 0);
  // The header must have moved its end of data to 40316, which is 256 + 60 + 40000. The edit was
  // written at 256 + 24, hence the replacement at 280 in the expected bytes.
  std::string expected = repositoryHeader(kForm1Gb, 316 + 40000) + r1 + r2;
  expected.replace(280, 4, "EDIT");
  EXPECT_EQ(server.file("team.dat"), expected);
  // Read back: a plain read and a streamed record read.
  r = c.call(opRead, words({276, 12}));
  // Bytes 276 to 287 include the edit at 280, so the read must return the overwritten text and not
  // what was inserted.
  EXPECT_EQ(r.data, expected.substr(276, 12));
  c.sendRequest(opReadRecord, words({316, 0}));
  Reply first = c.readReply(), second = c.readReply();
  // A streamed record comes back in pieces of at most 30720 bytes, here 30720 and then 9280. Both
  // replies are read before the next request, or the quit below would be matched with leftover
  // record data.
  EXPECT_EQ(first.data.size(), 30720u);
  EXPECT_EQ(first.data + second.data, r2);
  EXPECT_EQ(c.call(opQuit).result, 0);
  EXPECT_TRUE(c.closedByServer());
}

// A client may send requests before it has read the replies of earlier
// ones (vaultnet's reads keep several in flight). Every request here goes
// out in one send, far more reply bytes than the socket buffers hold, and
// the replies must come back complete and in order, each request seeing the
// effects of those before it.
TEST(Server, RequestsSentAheadAreAnsweredInOrder) {
  VaultServer server;
  std::string rec = record(40000, 'b');
  std::string file = repositoryHeader(kForm1Gb, 256 + 40000) + rec;
  server.writeFile("p.dat", file);
  ASSERT_TRUE(server.start());
  RawClient c(server.port);
  ASSERT_TRUE(c.ok());
  // Builds a request by hand so that many can be joined into one buffer. The 12-byte header holds
  // the opcode, the padding length and the parameter length; the padding follows the parameters
  // and is not counted in paramlen.
  auto request = [](uint32_t op, const std::string& params, uint32_t pad = 0) {
    uint8_t h[12];
    encodeRequestHeader(h, {op, pad, uint32_t(params.size())});
    return std::string(reinterpret_cast<char*>(h), 12) + params + std::string(pad, 'P');
  };
  struct Expect {
    int32_t result;
    std::string data;
  };
  std::string wire = request(opOpen, words({2}) + "p.dat");
  std::vector<Expect> expect = {{0, ""}};
  for (uint32_t k = 0; k < 40; ++k) {
    // Start positions cycle through 0, 1000 and so on up to 8000. The furthest read ends at 8000 +
    // 30720 = 38720, inside the 40256-byte file, so none of the 40 replies is cut short by the end
    // of the file.
    uint32_t at = k * 1000 % 9000;
    wire += request(opRead, words({at, 30720}));
    expect.push_back({0, file.substr(at, 30720)});
  }
  wire += request(opOpen, words({2}) + std::string(257, 'x'));  // paramlen 261: refused, the rest goes on
  expect.push_back({kBadParamLength, ""});
  // If the four padding bytes were left in the stream, they would be taken for the start of the
  // next header and the replies after this one would go wrong.
  wire += request(opRead, words({276, 12}), 4);  // padding is consumed
  expect.push_back({0, file.substr(276, 12)});
  wire += request(opWrite, words({300, 4}) + "EDIT");
  expect.push_back({0, ""});
  // The expected copy changes only here, after the data for the earlier reads was taken from it. A
  // read sent before the write must therefore show the old bytes at 300, and the one sent after it
  // the new ones.
  file.replace(300, 4, "EDIT");
  wire += request(opRead, words({296, 12}));
  expect.push_back({0, file.substr(296, 12)});
  wire += request(opReadRecord, words({256, 0}));  // two streamed replies
  // One request, two expected entries: the 40000-byte record is answered with 30720 bytes and then
  // the remaining 9280. From here on replies and requests no longer pair up one to one.
  expect.push_back({0, file.substr(256, 30720)});
  expect.push_back({0, file.substr(256 + 30720)});
  wire += request(opGetEOF, "");
  expect.push_back({0, words({uint32_t(file.size())})});
  wire += request(opQuit, "");
  expect.push_back({0, ""});
  c.sendRaw(wire);
  for (size_t i = 0; i < expect.size(); ++i) {
    Reply r = c.readReply();
    ASSERT_FALSE(r.closed) << "reply " << i;
    EXPECT_EQ(r.result, expect[i].result) << "reply " << i;
    // Compared with EXPECT_TRUE so that a mismatch prints the reply's number and size, not 30 KB
    // of data.
    EXPECT_TRUE(r.data == expect[i].data) << "reply " << i << ": " << r.data.size() << " bytes";
  }
  EXPECT_TRUE(c.closedByServer());
}

// The server takes a request's header and parameters from whatever has
// arrived: requests whose bytes arrive one segment each are served the same,
// and a connection that closes in the middle of a request's parameters is
// ended without a reply while another is served.
TEST(Server, RequestsArrivingByteByByteAreServed) {
  VaultServer server;
  std::string rec = record(100, 'q');
  std::string file = repositoryHeader(kForm1Gb, 356) + rec;
  server.writeFile("b.dat", file);
  ASSERT_TRUE(server.start());
  RawClient c(server.port), other(server.port);
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(other.ok());
  auto request = [](uint32_t op, const std::string& params) {
    uint8_t h[12];
    encodeRequestHeader(h, {op, 0, uint32_t(params.size())});
    return std::string(reinterpret_cast<char*>(h), 12) + params;
  };
  auto trickle = [](RawClient& to, const std::string& bytes) {
    for (char b : bytes) {
      to.sendRaw(std::string(1, b));
      // The pause keeps neighbouring bytes from travelling together, so the server keeps finding a
      // header or parameters that are not yet complete.
      usleep(300);
    }
  };
  trickle(c, request(opOpen, words({2}) + "b.dat"));
  EXPECT_EQ(c.readReply().result, 0);
  trickle(c, request(opRead, words({250, 20})));
  EXPECT_EQ(c.readReply().data, file.substr(250, 20));
  trickle(c, request(opReadRecord, words({256, 0})));
  EXPECT_EQ(c.readReply().data, rec);
  // The whole request is 20 bytes, a 12-byte header and 8 of parameters. Cutting it at 15 leaves a
  // complete header that promises 8 parameter bytes, of which 3 arrive.
  trickle(other, request(opRead, words({250, 20})).substr(0, 15));
  other.closeNow();
  EXPECT_EQ(c.call(opGetEOF).data, words({uint32_t(file.size())}));
  EXPECT_EQ(c.call(opQuit).result, 0);
  EXPECT_TRUE(c.closedByServer());
}

// Checks that a lock holds against another connection's lock and write requests alike, and that a
// client which simply goes away gives its locks back.
TEST(Server, LockContentionAndReleaseOnDisconnect) {
  VaultServer server;
  server.writeFile("l.dat", repositoryHeader(kForm1Gb, 256));
  ASSERT_TRUE(server.start());
  RawClient b(server.port);
  ASSERT_EQ(b.call(opOpen, words({2}) + "l.dat").result, 0);
  {
    RawClient a(server.port);
    ASSERT_EQ(a.call(opOpen, words({2}) + "l.dat").result, 0);
    ASSERT_EQ(a.call(opLock, words({1000, 100})).result, 0);
    // Connection a holds 1000 to 1099, so 1050 to 1059 lies wholly inside its range.
    EXPECT_EQ(b.call(opLock, words({1050, 10})).result, kLocked);
    EXPECT_EQ(b.call(opWrite, words({1050, 2}) + "zz").result, kLocked);
  }  // a disconnects without unlocking
  // The release happens in the server some time after the client's socket closes, so the request
  // is repeated until it succeeds.
  EXPECT_TRUE(eventually([&] { return b.call(opLock, words({1050, 10})).result == 0; }));
  // Position 1000 is outside the range b has just locked. The write succeeds only if a's whole
  // range is free, not just the part b asked for.
  EXPECT_EQ(b.call(opWrite, words({1000, 2}) + "zz").result, 0);
}

// SIGKILL cannot be caught, so the connection program gets no chance to clean up after itself. Its
// locks, its unfinished insert and its slot must still not block anybody else.
TEST(Server, LocksAndSlotReleasedWhenConnectionProgramIsKilled) {
  VaultServer server;
  server.writeFile("k.dat", repositoryHeader(kForm1Gb, 256));
  ASSERT_TRUE(server.start({"-M2"}));
  RawClient b(server.port);
  ASSERT_TRUE(b.ok());
  ASSERT_EQ(b.call(opOpen, words({2}) + "k.dat").result, 0);
  auto a = std::make_unique<RawClient>(server.port);
  ASSERT_TRUE(a->ok());
  ASSERT_EQ(a->call(opOpen, words({2}) + "k.dat").result, 0);
  // The opening piece is sent without its closing one, which leaves the insert unfinished when the
  // program is killed.
  ASSERT_EQ(a->call(opInsert, words({0, 10, 1}) + std::string(10, 'p')).result, 0);  // holds the end-of-data lock
  ASSERT_EQ(a->call(opLock, words({5000, 10})).result, 0);
  // Find a's connection program by its slot and kill it outright.
  std::string suffix = std::to_string(server.pid) + "-" + std::to_string(a->connection() - 1);
  pid_t victim = -1;
  for (pid_t p : connectionPrograms(server.pid))
    if (slurp("/proc/" + std::to_string(p) + "/cmdline").find(suffix) != std::string::npos) victim = p;
  ASSERT_GT(victim, 0);
  kill(victim, SIGKILL);
  EXPECT_TRUE(a->closedByServer());
  EXPECT_TRUE(eventually([&] { return b.call(opLock, words({5000, 10})).result == 0; }));
  // This insert needs the end-of-data lock that a's unfinished insert was holding, so it fails if
  // that lock outlived the program.
  Reply r = b.call(opInsert, words({0, 24, 4}) + record(24, 'q'));
  EXPECT_EQ(r.result, 0);
  // The killed program's slot is freed for the next client.
  a.reset();
  // With -M2 and b still connected, a further client gets in only once the killed program's slot
  // is free again.
  EXPECT_TRUE(eventually([&] { return RawClient(server.port).ok(); }));
}

// The end request any server process sends (SIGUSR1 to the connection
// program): the connection ends in order and its locks are released.
TEST(Server, EndRequestFromAnotherProcessEndsTheConnection) {
  VaultServer server;
  server.writeFile("u.dat", repositoryHeader(kForm1Gb, 256));
  ASSERT_TRUE(server.start({"-s0"}));
  RawClient a(server.port), b(server.port);
  ASSERT_EQ(a.call(opOpen, words({2}) + "u.dat").result, 0);
  ASSERT_EQ(b.call(opOpen, words({2}) + "u.dat").result, 0);
  ASSERT_EQ(a.call(opLock, words({64, 8})).result, 0);
  std::string suffix = std::to_string(server.pid) + "-" + std::to_string(a.connection() - 1);
  pid_t program = -1;
  for (pid_t p : connectionPrograms(server.pid))
    if (slurp("/proc/" + std::to_string(p) + "/cmdline").find(suffix) != std::string::npos) program = p;
  ASSERT_GT(program, 0);
  kill(program, SIGINT);  // the console's interrupt is the listener's business
  // A served request after SIGINT shows that the program is still running, so the close seen below
  // is the work of SIGUSR1.
  EXPECT_EQ(a.call(opGetEOF).result, 0);
  kill(program, SIGUSR1);
  EXPECT_TRUE(a.closedByServer());
  EXPECT_TRUE(eventually([&] { return b.call(opLock, words({64, 8})).result == 0; }));
  // The log entry may be written after the client has seen the close, so the log is polled.
  EXPECT_TRUE(eventually([&] {
    return server.log().find("Disconnect [" + std::to_string(a.connection() - 1) + ":") != std::string::npos;
  }));
}

// Runs 32 clients at once, each inserting 40 records, and checks both the replies and the finished
// file. A lost update to the end of data would show as a duplicate position, a gap or an overlap
// in the final walk.
TEST(Server, ManyConcurrentClientsGetEveryReplyRight) {
  VaultServer server;
  server.writeFile("c.dat", repositoryHeader(kForm1Gb, 256));
  ASSERT_TRUE(server.start());
  constexpr int kClients = 32, kRecords = 40;
  // Workers count failures instead of using ASSERT macros, which would return from the thread's
  // lambda. A thread that left before the latch would keep the others waiting there forever.
  std::atomic<int> failures{0};
  // Sized before the threads start, and each thread writes only to its own element, so no mutex is
  // needed. The main thread reads them after the joins.
  std::vector<std::vector<uint32_t>> positions(kClients);
  std::vector<uint32_t> numbers(kClients);
  std::latch connected(kClients);
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      RawClient c(server.port);
      auto check = [&](bool ok) { if (!ok) ++failures; };
      check(c.ok());
      numbers[size_t(i)] = c.connection();
      connected.arrive_and_wait();  // all connected at once: no slot may be shared
      check(c.call(opOpen, words({2}) + "c.dat").result == 0);
      for (int k = 0; k < kRecords; ++k) {
        // Lengths run from 30 to 229 bytes and the fill letter depends on the client, so a reply
        // carrying another client's record is likely to differ in size or content.
        std::string rec = record(uint32_t(30 + (i * 7 + k) % 200), char('A' + i % 26));
        Reply r = c.call(opInsert, words({0, uint32_t(rec.size()), 4}) + rec);
        check(r.result == 0 && r.data.size() == 8);
        uint32_t at = wordAt(r.data, 1);
        positions[size_t(i)].push_back(at);
        check(wordAt(r.data, 0) == at + rec.size());
        c.sendRequest(opReadRecord, words({at, 0}));
        Reply back = c.readReply();
        check(back.result == 0 && back.data == rec);
        // Each client locks 50 bytes in a stretch of 100 of its own; client 3 takes 10000300 to
        // 10000349. The records end below 300000, so these locks meet neither each other nor the
        // data, and a refusal is an error.
        uint32_t mine = 10000000u + uint32_t(i) * 100;
        check(c.call(opLock, words({mine, 50})).result == 0);
        r = c.call(opRead, words({at + 8, 4}));
        check(r.result == 0 && r.data == "4321");
        check(c.call(opUnlock, words({mine, 50})).result == 0);
        r = c.call(opGetEOF);
        // Other clients may have appended in the meantime, so the end can only be checked against
        // a lower bound.
        check(r.result == 0 && wordAt(r.data, 0) > at);
      }
      check(c.call(opQuit).result == 0);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(std::set<uint32_t>(numbers.begin(), numbers.end()).size(), size_t(kClients));
  // Every record is where its insert said, and they tile the file.
  std::string file = server.file("c.dat");
  // The set sorts the positions and drops duplicates. A size of 1280 therefore means that no two
  // inserts were given the same place.
  std::set<uint32_t> all;
  for (auto& p : positions) all.insert(p.begin(), p.end());
  EXPECT_EQ(all.size(), size_t(kClients * kRecords));
  uint32_t at = 256;
  for (uint32_t p : all) {
    ASSERT_EQ(p, at);
    // The record's length is stored 16 bytes into it. Adding it gives the place where the next
    // position must be: a 30-byte record at 256 has to be followed by one at 286.
    at += le32(reinterpret_cast<const uint8_t*>(file.data()) + p + 16);
  }
  EXPECT_EQ(at, file.size());
  // The header keeps the end of data at offset 252; it must agree with both the walk and the real
  // file size.
  EXPECT_EQ(le32(reinterpret_cast<const uint8_t*>(file.data()) + 252), at);
}

// Stops the server while one client holds a lock and another is merely connected. Both must be
// disconnected, and no connection program or hand-over name may outlast the listener.
TEST(Server, OrderlyStopLeavesNothingBehind) {
  VaultServer server;
  server.writeFile("s.dat", repositoryHeader(kForm1Gb, 256));
  ASSERT_TRUE(server.start({"-s1"}));
  RawClient a(server.port), b(server.port);
  ASSERT_EQ(a.call(opOpen, words({2}) + "s.dat").result, 0);
  ASSERT_EQ(a.call(opLock, words({0, 10})).result, 0);
  ASSERT_TRUE(b.ok());
  // Waits until the connection programs are really running, so that the stop has something to end.
  ASSERT_TRUE(eventually([&] { return connectionPrograms(server.pid).size() >= 2; }));
  // Kept aside because the checks after the stop still look for leftovers under this pid.
  pid_t listener = server.pid;
  int status = server.stop();
  ASSERT_NE(status, -1);
  EXPECT_TRUE(WIFEXITED(status));
  // An orderly stop ends with status 1, so this value does not signal a failure here.
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(server.out().find("\r\nVAULTD: Unloading...\r\n"), std::string::npos);
  EXPECT_TRUE(a.closedByServer());
  EXPECT_TRUE(b.closedByServer());
  EXPECT_TRUE(eventually([&] { return connectionPrograms(listener).empty(); }, 2000));
  EXPECT_TRUE(handOverNames(listener).empty());
  EXPECT_NE(server.log().find("VAULTD was terminated with active connections."), std::string::npos);
  EXPECT_NE(server.log().find("Logging to file"), std::string::npos);
}

// Sends forbidden paths, lengths that do not match the data, and broken requests, while a
// well-behaved connection stays open throughout. Refused requests leave their connection usable,
// garbage ends it, and neither may disturb the others or the files.
TEST(Server, HostileInputIsRefusedAndOthersAreServed) {
  VaultServer server;
  // This file lies beside the data directory, not in it, and the symbolic link made below leads to
  // it from inside. The same target can thus be tried by relative path, by link and by absolute
  // path.
  std::string outside = server.dir + "/outside.dat";
  std::ofstream(outside) << "outside data";
  std::filesystem::create_symlink(outside, server.data + "/link.dat");
  server.writeFile("passwd.dat", "admin secret\n");
  server.writeFile("h.dat", repositoryHeader(kForm1Gb, 256));
  ASSERT_TRUE(server.start());
  RawClient good(server.port);
  ASSERT_EQ(good.call(opOpen, words({2}) + "h.dat").result, 0);

  RawClient c(server.port);
  for (const char* path : {"../outside.dat", "..\\outside.dat", "link.dat", "passwd.dat", "./sub/../../outside.dat"}) {
    EXPECT_EQ(c.call(opOpen, words({2}) + path).result, kAccessDenied) << path;
    EXPECT_EQ(c.call(opCreate, words({0}) + path).result, kAccessDenied) << path;
  }
  EXPECT_EQ(c.call(opOpen, words({2}) + outside).result, kAccessDenied);
  EXPECT_EQ(c.call(opCreate, words({0}) + server.dir + "/new.dat").result, kAccessDenied);
  ASSERT_EQ(c.call(opOpen, words({2}) + "h.dat").result, 0);
  EXPECT_EQ(c.call(opRead, words({0, 0xFFFFFFFF})).result, kBadParamLength);
  EXPECT_EQ(c.call(opWrite, words({256, 0xFFFFFFFF}) + "x").result, kBadParamLength);
  // The request announces 30000 bytes of record data but carries one.
  EXPECT_EQ(c.call(opInsert, words({0, 30000, 4}) + "x").result, kBadParamLength);
  EXPECT_EQ(c.call(opRename, words({0xFFFFFFF0, 4}) + std::string("a\0b\0", 4)).result, kBadParamLength);
  // The two lengths, 2 and 4, add up to the 6 bytes sent, so the sizes are consistent. What is
  // wrong is the second name, whose 4 bytes contain no terminating NUL.
  EXPECT_EQ(c.call(opCopyResource, words({2, 4}) + std::string("a\0bbbb", 6)).result, kBadParamLength);
  EXPECT_EQ(c.call(opRead, words({0, 4})).data, "4321");  // still served

  // Half a header, then gone; garbage; an absurd paramlen: the connection ends.
  {
    RawClient half(server.port);
    // Eight of the header's 12 bytes, after which the client goes out of scope.
    half.sendRaw(words({3, 0}));
  }
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(42);
  for (int i = 0; i < 5; ++i) {
    RawClient junk(server.port);
    std::string bytes(200, '\0');
    for (char& ch : bytes) ch = char(rng());
    // The first word becomes 100 to 104, above the opcodes in use, so that random bytes cannot
    // happen to form a real request.
    bytes.replace(0, 4, words({uint32_t(100 + i)}));
    junk.sendRaw(bytes);
    EXPECT_TRUE(junk.closedByServer());
  }
  {
    RawClient huge(server.port);
    huge.sendRaw(words({4, 0, 0xFFFFFFFF}) + "short");
    huge.closeNow();
  }
  EXPECT_EQ(good.call(opRead, words({0, 4})).data, "4321");
  RawClient after(server.port);
  EXPECT_TRUE(after.ok());
  EXPECT_EQ(slurp(outside), "outside data");
  EXPECT_EQ(slurp(server.data + "/passwd.dat"), "admin secret\n");
  std::set<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(server.dir)) names.insert(e.path().filename());
  // An exact list of names also shows that the refused create of new.dat left no file behind.
  EXPECT_EQ(names, (std::set<std::string>{"data", "outside.dat", "stdout.txt", "vaultd.log"}));
}

// The command line of a running process can be read through /proc, so the server has to remove the
// password from it after parsing.
TEST(Server, StartPasswordDoesNotStayInTheCommandLine) {
  VaultServer server;
  ASSERT_TRUE(server.start({"-p", "s3cret-word"}));
  std::string cmdline = slurp("/proc/" + std::to_string(server.pid) + "/cmdline");
  EXPECT_EQ(cmdline.find("s3cret-word"), std::string::npos);
  // Finding the option itself shows that the command line was really read; an empty string would
  // pass the check above.
  EXPECT_NE(cmdline.find("-p"), std::string::npos);
  EXPECT_EQ(server.log().find("s3cret-word"), std::string::npos);
}

TEST(Server, SecondListenerOnTheSamePortFails) {
  VaultServer server;
  ASSERT_TRUE(server.start());
  std::string out = server.dir + "/second.txt";
  // The second listener shares the port and the data directory but gets its own log and output
  // file, so its messages cannot be mixed up with those of the first.
  pid_t second = spawnProgram("vaultd", {"-P" + std::to_string(server.port), "-W", server.data, "-lf",
                                         server.dir + "/second.log"}, out);
  int status = waitExit(second, 15000);
  ASSERT_NE(status, -1);
  std::string text = slurp(out);
  EXPECT_NE(text.find("Failed to bind socket to address.  rc is "), std::string::npos) << text;
  EXPECT_NE(text.find("VAULTD failed to startup.\r\n"), std::string::npos);
  EXPECT_TRUE(RawClient(server.port).ok());
}

// A refused option prints its message and ends with status 0, unlike a failure later in start-up,
// which ends with 1.
TEST(Server, OptionRefusalEndsWithCodeZero) {
  std::string out = std::filesystem::temp_directory_path() / ("vaultd-opt-" + std::to_string(getpid()) + ".txt");
  pid_t p = spawnProgram("vaultd", {"-P80"}, out);
  int status = waitExit(p, 10000);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(slurp(out), "Port number must be greater than 1024.\n");
  std::filesystem::remove(out);
}

// Sizes from the command line are checked before memory is committed.
TEST(Server, HugeConnectionCountIsAStartupFailure) {
  // This server is not started; it only lends its directories and log path to the program spawned
  // below.
  VaultServer server;
  std::string out = server.dir + "/huge.txt";
  pid_t p = spawnProgram("vaultd", {"-P" + std::to_string(freePort()), "-M2000000000", "-W", server.data, "-lf",
                                    server.logPath()}, out);
  int status = waitExit(p, 15000);
  ASSERT_NE(status, -1);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::string text = slurp(out);
  EXPECT_NE(text.find("Failed to allocate connection table.  rc is 8.\r\nVAULTD failed to startup.\r\n"),
            std::string::npos) << text;
}

TEST(Server, OneSlotRefusesTheSecondClient) {
  VaultServer server;
  ASSERT_TRUE(server.start({"-M1"}));
  // The start-up probe's slot is freed once its program has ended.
  std::unique_ptr<RawClient> first;
  // Until the probe's slot is free the client is refused, so new connections are tried until one
  // is accepted. The pointer outlives the lambda and keeps that connection, and with it the only
  // slot, occupied.
  ASSERT_TRUE(eventually([&] {
    first = std::make_unique<RawClient>(server.port);
    return first->ok();
  }));
  RawClient second(server.port);
  EXPECT_FALSE(second.ok());
  EXPECT_NE(server.log().find("Failed to allocate entry in connection table."), std::string::npos);
  // The invalid-handle result is expected because no repository is open. It shows that the first
  // client is still being served after the second was turned away.
  EXPECT_EQ(first->call(opGetEOF).result, kInvalidHandle);
}

// Two connections stay equally quiet, but only one holds a lock. The limit set with -a15 must end
// that one and leave the other alone.
TEST(Server, IdleConnectionHoldingALockIsEnded) {
  VaultServer server;
  server.writeFile("i.dat", repositoryHeader(kForm1Gb, 256));
  ASSERT_TRUE(server.start({"-a15", "-s1"}));
  RawClient holder(server.port), idle(server.port);
  ASSERT_EQ(holder.call(opOpen, words({2}) + "i.dat").result, 0);
  ASSERT_EQ(holder.call(opLock, words({0, 4})).result, 0);
  ASSERT_TRUE(idle.ok());
  EXPECT_TRUE(holder.closedByServer());  // after about 15 s
  EXPECT_NE(server.log().find("Terminated inactive connection with a lock 127.0.0.1()."), std::string::npos);
  EXPECT_EQ(idle.call(opGetEOF).result, kInvalidHandle);  // no locks: never ended
}

// Without its connection program beside it the listener logs each failed
// start, frees the slot, and goes on accepting.
TEST(Server, MissingConnectionProgramFailsEachClientOnly) {
  VaultServer server;
  std::string lonely = server.dir + "/bin";
  std::filesystem::create_directory(lonely);
  // Copying only the listener into an empty directory leaves it without the connection program it
  // expects beside it.
  std::filesystem::copy_file(std::string(KOV_BIN_DIR) + "/vaultd", lonely + "/vaultd");
  uint16_t port = freePort();
  std::string out = server.dir + "/lonely.txt";
  std::vector<std::string> args = {lonely + "/vaultd", "-P" + std::to_string(port), "-M1", "-W", server.data, "-lf",
                                   server.logPath()};
  SpawnSetup setup;
  setup.out = out;
  // Started directly from its copied path, so this test owns the process and has to end it itself
  // below.
  pid_t pid = spawnProcess(args[0], args, setup);
  ASSERT_GT(pid, 0);
  int failures = 0;
  EXPECT_TRUE(eventually([&] {
    RawClient c(port);
    EXPECT_FALSE(c.ok());
    std::string log = server.log();
    // The whole log is counted afresh on each attempt, so the count must start from zero again or
    // earlier failures would be added twice.
    failures = 0;
    for (size_t at = 0; (at = log.find("Failed to fork child process for client connection.  rc is 2.", at)) !=
                        std::string::npos; ++at)
      ++failures;
    return failures >= 2;  // the one slot was freed after the first failure
  }));
  kill(pid, SIGTERM);
  EXPECT_NE(waitExit(pid, 15000), -1);
}

// SIGINT must produce the notice and nothing more; a new client being accepted afterwards shows
// that the listener is still at work.
TEST(Server, InterruptKeyIsRefused) {
  VaultServer server;
  ASSERT_TRUE(server.start());
  kill(server.pid, SIGINT);
  EXPECT_TRUE(eventually([&] { return server.out().find("can only be shutdown using") != std::string::npos; }));
  EXPECT_TRUE(RawClient(server.port).ok());
}

// Run by hand, the connection program must give up with status 1. The first case passes no
// argument; the second passes one of the usual pid-and-slot form for which no listener has left
// any data.
TEST(ConnectionProgram, RefusesToRunWithoutTheListener) {
  std::string out = std::filesystem::temp_directory_path() / ("vaultconn-" + std::to_string(getpid()) + ".txt");
  struct Case {
    std::vector<std::string> args;
    const char* text;
  } cases[] = {
      {{}, "VAULTCONN.MOD can only be executed by VAULTD.EXE"},
      {{"1-1"}, "Failed to get fork data or initialize global data.  rc is 2.VAULTD has failed to accept a connection."},
  };
  for (const Case& c : cases) {
    pid_t p = spawnProgram("vaultconn", c.args, out);
    int status = waitExit(p, 10000);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(slurp(out), c.text);
  }
  std::filesystem::remove(out);
}

}  // namespace
