// Names, module loading, and the named objects shared by two real processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "os.h"

extern char** environ;
using namespace kov::os;

namespace {

std::string helper() { return std::string(KOV_TEST_DIR) + "/os_helper"; }

// argv points into the strings of args, which is taken by value and so lives until posix_spawn
// returns. argv[0] must be a path, since posix_spawn does not search PATH.
pid_t spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Folds both endings into one number: the exit code as it is, or the signal negated, so a process
// killed by SIGKILL gives -9.
int waitExit(pid_t pid) {
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
}

// Polls up to 500 times, 10 ms apart, so it gives up after about 5 seconds.
bool waitForFile(const std::string& p) {
  struct stat st;
  for (int i = 0; i < 500; ++i) {
    if (stat(p.c_str(), &st) == 0) return true;
    usleep(10000);
  }
  return false;
}

// The process id keeps test runs going on at the same time from sharing system-wide names.
std::string unique(const char* stem) {
  return std::string(stem) + std::to_string(getpid());
}

}  // namespace

TEST(OsNames, MapsOs2NamesOntoPosix) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"\\SEM32\\VAULTD123-4", "/VAULTD123-4"},
      {"\\SHAREMEM\\VAULTD77-1", "/VAULTD77-1"},
      {"\\SEM32\\CICS_OS2\\@STARTUP", "/CICS_OS2.@STARTUP"},
      {"\\sem32\\KOVSINGLE_START_MUTEX", "/KOVSINGLE_START_MUTEX"},
      {"PLAIN", "/PLAIN"},
      {"\\A\\B", "/A.B"},
  };
  for (const auto& c : cases) EXPECT_EQ(posixName(c.in), c.out) << c.in;
}

TEST(OsModules, LoadsByNameFromProgramFolderInAnyCase) {
  // Each spelling is lower-cased to libostestmod.so; the path check below proves it came from the
  // program's folder and not the loader's path.
  for (const char* name : {"ostestmod", "OSTESTMOD", "OsTestMod"}) {
    Module m;
    ASSERT_EQ(loadModule(name, &m), 0) << name;
    auto fn = reinterpret_cast<int (*)()>(moduleSymbol(m, "osTestAnswer"));
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn(), 42);
    EXPECT_EQ(moduleSymbol(m, "noSuchExport"), nullptr);
    EXPECT_EQ(m.path, std::string(KOV_TEST_DIR) + "/libostestmod.so");
    freeModule(&m);
  }
}

TEST(OsModules, PathsMissingAndBrokenModules) {
  Module m;
  ASSERT_EQ(loadModule(std::string(KOV_TEST_DIR) + "/libostestmod.so", &m), 0);
  freeModule(&m);
  std::string err;
  EXPECT_EQ(loadModule("nosuchmodule", &m, &err), -ENOENT);
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(loadModule("/nonexistent/dir/libx.so", &m), -ENOENT);
  EXPECT_EQ(loadModule("", &m), -ENOENT);
  std::string junk = std::string(KOV_TEST_DIR) + "/libjunkmod.so";
  // The temporary stream is closed at the end of this statement, so the text is on file before
  // loadModule opens it.
  std::ofstream(junk) << "not an object file";
  EXPECT_EQ(loadModule(junk, &m, &err), -ENOEXEC);
  EXPECT_EQ(m.handle, nullptr);
  unlink(junk.c_str());
}

TEST(OsMutex, HeldByAnotherProcessUntilItDies) {
  std::string name = "\\SEM32\\" + unique("OSTEST") + "SINGLE_START_MUTEX";
  std::string ready = std::string(KOV_TEST_DIR) + "/" + unique("mutex-ready");
  // A file left from an earlier run would end the wait below before the helper holds the lock.
  unlink(ready.c_str());
  pid_t holder = spawn({helper(), "mutex", name, ready});
  ASSERT_GT(holder, 0);
  // The helper creates this file only after taking the mutex, so the refusal checked next does not
  // depend on timing.
  ASSERT_TRUE(waitForFile(ready));
  int fd;
  EXPECT_EQ(tryAcquireNamedMutex(name, &fd), 1);
  kill(holder, SIGKILL);
  // Reaping the holder first makes sure its descriptors are closed, and so the lock released,
  // before the next attempt.
  EXPECT_EQ(waitExit(holder), -SIGKILL);
  ASSERT_EQ(tryAcquireNamedMutex(name, &fd), 0) << "a dead holder must release the mutex";
  // While we hold it, a second process is refused (exit 11 = held).
  pid_t second = spawn({helper(), "mutex", name, ready + "2"});
  // The helper exits with 10 plus the result 1, before it would create its ready file, so there is
  // no second file to remove.
  EXPECT_EQ(waitExit(second), 11);
  releaseNamedMutex(fd);
  unlink(ready.c_str());
  unlink(mutexFilePath(name).c_str());
}

TEST(OsEvent, PostedByAnotherProcess) {
  std::string name = "\\SEM32\\" + unique("OSTESTEV");
  Event e;
  ASSERT_EQ(createEvent(name, &e), 0);
  Event dup;
  EXPECT_EQ(createEvent(name, &dup), -EEXIST);
  EXPECT_EQ(waitEvent(e, 50), -ETIMEDOUT);
  pid_t p = spawn({helper(), "post", name});
  EXPECT_EQ(waitExit(p), 0);
  EXPECT_EQ(waitEvent(e, 5000), 0);
  // The single post was used up by the wait above, so this one times out.
  EXPECT_EQ(waitEvent(e, 20), -ETIMEDOUT);
  closeEvent(&e);
  Event gone;
  EXPECT_EQ(openEvent(name, &gone), -ENOENT) << "the creator unlinks the name";
}

TEST(OsSharedMemory, SharedWithAnotherProcessAndUnlinked) {
  std::string name = "\\SHAREMEM\\" + unique("OSTESTSHM");
  SharedMemory m;
  ASSERT_EQ(createSharedMemory(name, 4096, &m), 0);
  SharedMemory dup;
  EXPECT_EQ(createSharedMemory(name, 4096, &dup), -EEXIST);
  EXPECT_EQ(static_cast<char*>(m.base)[0], 0);
  pid_t p = spawn({helper(), "shm", name, "hello from the child"});
  EXPECT_EQ(waitExit(p), 0);
  // The text is read through the mapping made before the helper ran, which shows that both
  // processes share the same memory.
  EXPECT_STREQ(static_cast<char*>(m.base), "hello from the child");
  EXPECT_EQ(unlinkSharedMemory(m), 0);
  SharedMemory again;
  EXPECT_EQ(openSharedMemory(name, &again), -ENOENT);
  // The name is already gone and ownership dropped, so this only unmaps and resets m for the next
  // call.
  closeSharedMemory(&m);
  EXPECT_EQ(createSharedMemory(name, 0, &m), -EINVAL);
}
