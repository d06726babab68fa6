// An ESDS writer killed with SIGKILL in the middle of its writes leaves a
// file whose control record and records agree: the control record points at
// the last record, every record at the one before it, and no committed
// record is missing.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "btrcalls.h"
#include "common/bytes.h"
#include "keyed_fixture.h"

namespace {

// pos holds what OpGetPosition reports for the record, in the same form as the link in a record's
// first four bytes, so the two compare directly.
struct Record {
  uint32_t pos;
  std::string bytes;
};

// Walks the file with the step operations, which follow physical order and need no key; element 0
// is therefore the control record. The first nonzero status ends the walk.
std::vector<Record> physical(const std::string& path) {
  std::vector<Record> out;
  uint8_t block[128] = {};
  std::string p = path;
  uint32_t len = 0;
  uint8_t key[256];
  EXPECT_EQ(BTRCALL(btr::OpOpen, block, nullptr, &len, p.data(), uint16_t(p.size() + 1), btr::ModeReadOnly), 0);
  std::vector<uint8_t> data(4096);
  for (uint16_t op = btr::OpStepFirst;; op = btr::OpStepNext) {
    // len is both input and output: a step overwrites it with the record's length, so it must
    // offer the full buffer again each time.
    len = uint32_t(data.size());
    if (BTRCALL(op, block, data.data(), &len, key, 255, 0)) break;
    uint8_t cell[4];
    uint32_t four = 4;
    BTRCALL(btr::OpGetPosition, block, cell, &four, key, 255, 0);
    out.push_back({kov::readLe32(cell), std::string(data.begin(), data.begin() + len)});
  }
  BTRCALL(btr::OpClose, block, nullptr, &len, key, 255, 0);
  return out;
}

// Starts the writer and answers its pid and the read end of its stdout.
pid_t startWriter(long first, FILE** out) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    std::string prog = std::string(KOV_TEST_DIR) + "/esds_writer";
    std::string firstText = std::to_string(first);
    execl(prog.c_str(), prog.c_str(), firstText.c_str(), "200000", static_cast<char*>(nullptr));
    _exit(127);
  }
  // With the parent's write end closed, a writer that dies early gives fgets an end of file
  // instead of an endless wait.
  close(fds[1]);
  *out = fdopen(fds[0], "r");
  return pid;
}

}  // namespace

TEST(EsdsKill, ControlRecordAndRecordsAgreeAfterSigkill) {
  fixture::TempDir dir;
  fixture::writeFile(dir.file("assoc.raf"),
                     "ASSOCIATE FILEID=ES FILETYPE=BTRIEVE VSAMTYPE=ESDS SYSNAME=" + dir.file("es.btr") + " LRECL=10\n");
  // The writer inherits this variable through fork and execl and finds the file by it.
  setenv("KOVRAF", dir.file("assoc.raf").c_str(), 1);
  ASSERT_EQ(fixture::createFile(dir.file("es.btr"), 5, {}), 0);
  std::mt19937 rng{uint32_t(getpid())};
  // Larger than the writer's limit of 200000, so rounds never share numbers: round 2 writes from
  // 2000000 to 2199999 at most.
  const long kRound = 1000000;
  std::vector<long> written;  // highest number found per round
  for (int round = 0; round < 5; ++round) {
    FILE* out = nullptr;
    pid_t pid = startWriter(round * kRound, &out);
    ASSERT_GT(pid, 0);
    char line[32] = {};
    // Blocks until the writer has 21 successful writes behind it; the random delay of up to 19999
    // microseconds then varies where the kill lands.
    bool ready = std::fgets(line, sizeof line, out) != nullptr;
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    std::fclose(out);
    ASSERT_TRUE(ready) << "the writer did not start";
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended before it was killed";

    auto recs = physical(dir.file("es.btr"));
    ASSERT_GE(recs.size(), 2u);
    const Record& control = recs[0];
    EXPECT_EQ(control.bytes.size(), 15u);
    EXPECT_EQ(control.bytes[4], '\0');
    EXPECT_EQ(kov::readLe32(control.bytes.data()), recs.back().pos) << "round " << round;
    long expected = 0;
    int currentRound = -1;
    for (size_t i = 1; i < recs.size(); ++i) {
      const std::string& r = recs[i].bytes;
      ASSERT_EQ(r.size(), 15u);
      EXPECT_EQ(r[4], ' ');
      // Record 1 links back to the control record, each later one to its predecessor.
      EXPECT_EQ(kov::readLe32(r.data()), recs[i - 1].pos) << "record " << i;
      long n = std::stol(r.substr(5));
      // Records of earlier rounds stay in the file and are checked again. When n goes from round 1
      // to 2000000, the quotient becomes 2 and expected restarts at 2000000, since the last number
      // before a kill is unknown.
      if (n / kRound != currentRound) {
        currentRound = int(n / kRound);
        expected = currentRound * kRound;
      }
      EXPECT_EQ(n, expected) << "no committed record is missing, none doubled";
      expected = n + 1;
    }
    EXPECT_EQ(currentRound, round);
  }
}
