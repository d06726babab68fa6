// The transaction program stubs under the monitor's runner, as real
// processes: txnbatch (through a library the builder made), txnstub with
// its VM thread and splash, and txnstarter on its own.
#include <gtest/gtest.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "os.h"
#include "tool_test_util.h"

namespace {

using ttu::TempDir;

// Compares whole lines, so an expected line must be given in full.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Reads the file again every 10 ms until the text appears; the default of 600 tries gives up after
// about 6 seconds. Needed where another process may still be writing.
bool waitFor(const std::string& path, const std::string& text, int tries = 600) {
  for (int i = 0; i < tries; ++i) {
    if (ttu::readFile(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The process id and the test's name keep runs at the same time from sharing an event. Process 42
// with "serve" gives \SEM32\TXNT42serve\@STARTUP.
std::string uniqueEvent(const char* test) {
  return std::string("\\SEM32\\TXNT") + std::to_string(getpid()) + test + "\\@STARTUP";
}

// What a transaction must show however its image fared: exit code 0, no protocol error, and RETURN
// as the last command logged. The ASSERT leaves only this helper, so the calling test goes on
// after it fails.
void expectCleanEnd(const ttu::SimRun& s) {
  EXPECT_EQ(s.result.status, 0) << s.result.out << s.result.err;
  EXPECT_EQ(s.result.err.find("protocol error"), std::string::npos) << s.result.err;
  ASSERT_FALSE(s.log.empty());
  EXPECT_EQ(s.log.back().rfind("code=110 form=15", 0), 0u) << s.log.back();
}

// ---- txnbatch ----------------------------------------------------------------

// A program library made by the builder in its own folder.
struct BatchProgram {
  TempDir dir;
  std::string library;
  // The builder needs an existing image file to take the name from, so a dummy is written and then
  // removed. The folder thus holds no image until image() is called, which the case without an
  // image relies on. EXPECT is used because a constructor cannot return from a failed ASSERT.
  explicit BatchProgram(const std::string& name = "MYPGM") {
    std::string placeholder = dir / (name + ".icx");
    ttu::writeFile(placeholder, "x");
    ttu::RunResult r = ttu::run(ttu::bin("txnbuild"), {placeholder});
    EXPECT_EQ(r.status, 0) << r.out;
    unlink(placeholder.c_str());
    library = dir / (name + ".dll");
  }
  void image(const std::string& file, const std::vector<std::string>& directives) const {
    ttu::writeFile(dir / file, ttu::imageText(directives));
  }
  // Runs the library under the monitor. Settings already made by the caller win over the defaults
  // filled in here.
  ttu::SimRun run(const std::vector<std::string>& extra = {}, ttu::RunOptions options = {}) const {
    TempDir elsewhere;
    // An empty working folder, so that the image cannot be found by chance through the current
    // directory.
    if (options.cwd.empty()) options.cwd = elsewhere.path;
    // The program's folder comes second, behind one that does not exist, so the search has to get
    // past a bad entry.
    if (!options.env.count("CICSWRK")) options.env["CICSWRK"] = "/nonexistent:" + dir.path;
    return ttu::simmon(dir, library, extra, options);
  }
};

// The image calls back into the library that runs it, by path, and into the terminal library. An
// unknown verb gives the image -10 but does not end the transaction.
TEST(BatchProgram, RunsItsImageAndServesItsCommandsDirectly) {
  BatchProgram p;
  p.image("MYPGM.ic", {"show imageFileName imageDirectory", ttu::call("cicsSend \"" + p.library + "\" \"HELLO\""),
                       ttu::call("term \"PUTTERM\" \"on the terminal\""),
                       ttu::call("cicsAddress \"" + p.library + "\""),
                       ttu::call("cicsVerb \"" + p.library + "\" \"NOSUCH\" 7")});
  ttu::SimRun s = p.run();
  expectCleanEnd(s);
  std::vector<std::string> out = ttu::lines(s.result.out);
  EXPECT_TRUE(contains(out, "imageFileName=MYPGM.ic")) << s.result.out;
  EXPECT_TRUE(contains(out, "imageDirectory=" + p.dir.path));
  EXPECT_TRUE(contains(out, "CALLCICS SEND2 -> 0 resp 0"));
  EXPECT_TRUE(contains(out, "CALLCICS NOSUCH -> -10 resp 0"));
  // Without the D value the ADDRESS command fills area3 itself, so the substitute address must not
  // show up.
  EXPECT_FALSE(contains(out, "ADDRESS area3=0xff000000"));
  EXPECT_TRUE(s.csmt.empty());
  ASSERT_EQ(s.screen.size(), 24u);
  EXPECT_EQ(s.screen[0].substr(0, 15), "on the terminal");  // VTERM sent the page
  // Entry 2 is the stub's ADDRESS command with five pointers, one of them for area3; the next test
  // sees four in the same place.
  EXPECT_EQ(s.log.at(1), "code=102 form=36 mask=0 pointers=1 source=290");
  EXPECT_EQ(s.log.at(2), "code=105 form=100 mask=0 pointers=5 source=303");
  EXPECT_EQ(s.log.back(), "code=110 form=15 mask=0 pointers=0 source=470");
}

// With this assigned value the stub leaves area3 out of its ADDRESS command, hence four pointers,
// and stores 0xFF000000 in its place. The image then reads that value through its own ADDRESS
// call.
TEST(BatchProgram, AssignValueDMakesArea3ReadFF000000) {
  BatchProgram p;
  p.image("MYPGM.icx", {ttu::call("cicsAddress \"" + p.library + "\"")});
  ttu::SimRun s = p.run({"--assign", "7=D"});
  expectCleanEnd(s);
  EXPECT_TRUE(contains(ttu::lines(s.result.out), "ADDRESS area3=0xff000000")) << s.result.out;
  EXPECT_EQ(s.log.at(2), "code=105 form=100 mask=0 pointers=4 source=294");
}

// The cases share one library and differ in the search path and the image file. Each must give
// exactly one message and still end with RETURN.
TEST(BatchProgram, ReportsEachFailureOnCsmtAndStillReturns) {
  BatchProgram p;
  BatchProgram other;  // a library of the same name that is not the one loaded
  struct Case {
    const char* what;
    std::vector<std::string> image;  // file, then directives
    std::string cicswrk;
    std::string message;
  } cases[] = {
      {"not on the path", {}, "/nonexistent",
       "TXNSTUB.301  Module MYPGM.dll not in Path indicated by variable: CICSWRK"},
      {"another copy", {}, other.dir.path,
       "TXNSTUB.302  Module MYPGM.dll not loaded from Path indicated by variable: CICSWRK"},
      {"no image", {}, "", "TXNSTUB.303  Image Not Found: " + p.dir.path + "/MYPGM"},
      {"bad image", {"MYPGM.icx", "OBJENGINE-IMAGE 1", "nonsense directive"}, "",
       "TXNSTUB.104  Unable to Load Image: " + p.dir.path + "/MYPGM.icx(.ICX or .IC)  RC=37"},
      {"failing image", {"MYPGM", "exit 7"}, "",
       "TXNSTUB.105  Image Execution completed with Error: RC=7"},
  };
  for (const Case& c : cases) {
    // Removes the previous case's image under each name the stub might pick up; otherwise the case
    // without an image would find one.
    for (const char* f : {"MYPGM.icx", "MYPGM.ic", "MYPGM"}) unlink((p.dir / f).c_str());
    if (!c.image.empty()) {
      std::string text;
      for (size_t i = 1; i < c.image.size(); ++i) text += c.image[i] + "\n";
      // Adds the header line unless the case brings its own, as the bad image does. That one
      // therefore fails on its directive and not on a missing header.
      if (c.image[1].rfind("OBJENGINE", 0) != 0) text = "OBJENGINE-IMAGE 1\n" + text;
      ttu::writeFile(p.dir / c.image[0], text);
    }
    ttu::RunOptions o;
    // An empty value keeps the default path from run(), which does contain the program.
    if (!c.cicswrk.empty()) o.env["CICSWRK"] = c.cicswrk;
    o.env["KOV_BEEP_FILE"] = p.dir / "beeps";
    // Starts each case without old beeps, so the two lines expected below belong to this case's
    // single message.
    unlink((p.dir / "beeps").c_str());
    ttu::SimRun s = p.run({}, o);
    SCOPED_TRACE(c.what);
    expectCleanEnd(s);
    EXPECT_EQ(ttu::messages(s.csmt), std::vector<std::string>{c.message});
    EXPECT_EQ(ttu::readFile(p.dir / "beeps"), "1200 200\n900 200\n");
  }
}

// The clock, the assigned value and the transaction name are fixed from outside, so the whole log
// line can be compared, including the prefix that the other tests strip with ttu::messages.
TEST(BatchProgram, LogRecordsCarryTheMonitorsDateTimeAndNames) {
  BatchProgram p;
  p.image("MYPGM.icx", {"exit 3"});
  ttu::SimRun s = p.run({"--clock", "2026-01-02T03:04:05", "--assign", "1=APPLID01", "--trans", "TRN9"});
  expectCleanEnd(s);
  EXPECT_EQ(s.csmt, std::vector<std::string>{
                        "01/02/2026 03:04:05 APPLID01 TRN9 TXNSTUB.105  Image Execution completed with Error: RC=3"});
  // The log record's commands carry the runtime stub's source positions.
  std::vector<std::string> tail(s.log.end() - 5, s.log.end() - 1);
  EXPECT_EQ(tail[0], "code=102 form=36 mask=0 pointers=1 source=1170");
  EXPECT_EQ(tail[1], "code=90 form=28 mask=0 pointers=1 source=1173");
  EXPECT_EQ(tail[2], "code=174 form=29 mask=0x8008 pointers=2 source=1175");
  EXPECT_EQ(tail[3], "code=120 form=26 mask=0 pointers=1 source=1138");
}

TEST(BatchProgram, WithoutTheBridgeReportsItAndReturns) {
  // The runner and every library but txnbridge, in a folder of their own.
  BatchProgram p;
  p.image("MYPGM.icx", {"print never"});
  // Leaving txnbridge out of this folder is the point of the test; a library added to the list
  // below must not bring it back.
  TempDir tools;
  ttu::copyFile(ttu::bin("simmon"), tools / "simmon");
  for (const char* lib : {"libtxnmonitor.so", "liblowmem.so", "libtxnterm.so", "libobjengine.so", "libpm.so",
                          "libtxnmse40.so"})
    ttu::copyFile(ttu::bin(lib), tools / lib);
  ttu::RunOptions o;
  // Makes the loader look in the reduced folder for the libraries.
  o.env["LD_LIBRARY_PATH"] = tools.path;
  o.env["CICSWRK"] = p.dir.path;
  std::string csmt = p.dir / "csmt.txt";
  ttu::RunResult r = ttu::run(tools / "simmon", {"--csmt", csmt, p.library}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ttu::messages(ttu::lines(ttu::readFile(csmt))),
            std::vector<std::string>{"TXNSTUB.101  Unable to Load CICS program: TXNBRIDGE"});
  // The image is valid and would print, so the missing text shows that the VM is not started once
  // binding the bridge has failed.
  EXPECT_EQ(r.out.find("never"), std::string::npos);
}

// Rebuilds the library while its own transaction is held inside the image. Two files do the
// timing: the image creates "started" and then waits for "go".
TEST(BatchProgram, ARebuildDoesNotDisturbARunningTransaction) {
  BatchProgram p;
  std::string started = p.dir / "started", go = p.dir / "go";
  p.image("MYPGM.icx", {"touch " + started, "wait-file " + go + " 20000",
                        ttu::call("cicsSend \"" + p.library + "\" \"STILL HERE\"")});
  struct stat before {};
  stat(p.library.c_str(), &before);
  ttu::SimRun s;
  // The thread writes s, so s may be read only after the join below.
  std::thread transaction([&] { s = p.run(); });
  for (int i = 0; i < 1000 && !ttu::exists(started); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // An EXPECT, since returning here would destroy a thread that is still joinable and end the
  // whole test process.
  EXPECT_TRUE(ttu::exists(started));
  ttu::RunResult rebuild = ttu::run(ttu::bin("txnbuild"), {p.dir / "MYPGM.icx"});
  // Written even if the rebuild failed, so the image can go on and the join does not have to wait
  // for its time limit.
  ttu::writeFile(go, "");
  transaction.join();
  EXPECT_EQ(rebuild.status, 0) << rebuild.out;
  expectCleanEnd(s);
  EXPECT_TRUE(contains(ttu::lines(s.result.out), "CALLCICS SEND2 -> 0 resp 0")) << s.result.out;
  struct stat after {};
  stat(p.library.c_str(), &after);
  // A new inode means the builder put a new file in place of the old one. Writing into the old
  // file would change pages that the running transaction has mapped.
  EXPECT_NE(before.st_ino, after.st_ino);
}

// ---- txnstub -------------------------------------------------------------------

struct DevSetup {
  // The image lies in the folder of app.ini and is named without a path, so the stub must find it
  // through the configuration's location.
  TempDir dir;
  std::string config = dir / "cfg/app.ini";
  std::string trace = dir / "pm.txt";
  DevSetup() {
    mkdir((dir / "cfg").c_str(), 0755);
    ttu::writeFile(config, "[app]\n");
  }
  // The working folder is the root, which keeps the current directory from helping to find the
  // image. The test's name goes into the event name.
  ttu::RunOptions options(const char* test) const {
    ttu::RunOptions o;
    o.cwd = "/";
    o.env["KOVCICSCNFNAME"] = config;
    o.env["KOVCICSDEVIMAGE"] = "dev.icx";  // found in the configuration's folder
    o.env["KOV_STARTUP_EVENT"] = uniqueEvent(test);
    o.env["PM_TRACE"] = trace;
    o.timeoutMs = 30000;
    return o;
  }
  void image(const std::vector<std::string>& directives) const {
    ttu::writeFile(dir / "cfg/dev.icx", ttu::imageText(directives));
  }
};

// The image runs on a thread of its own, yet its commands have to be issued by the transaction's
// thread. The calls cover the stub's own entry point as well as the terminal library.
TEST(DevelopmentStub, ServesTheImagesCommandsOnTheTransactionThread) {
  DevSetup d;
  d.image({"show imageFileName", ttu::call("cicsSend \"TXNSTUB\" \"HELLO\""),
           ttu::call("term \"VPUTS\" 2 1 1 20 \"FROM THE IMAGE\""), ttu::call("term \"VFLUSH\""),
           ttu::call("cicsVerb \"TXNSTUB\" \"NOSUCH\" 7"),
           ttu::call("cicsWriteq \"TXNSTUB\" \"CSMT\" \"logged by the image\""),
           ttu::call("term \"VERROR\" \"@IMG.DMP@bad thing\"")});
  ttu::SimRun s = ttu::simmon(d.dir, ttu::bin("libtxnstub.so"), {}, d.options("serve"));
  expectCleanEnd(s);
  std::vector<std::string> out = ttu::lines(s.result.out);
  EXPECT_TRUE(contains(out, "imageFileName=dev.icx")) << s.result.out;
  EXPECT_TRUE(contains(out, "CALLCICS SEND2 -> 0 resp 0"));
  EXPECT_TRUE(contains(out, "CALLCICS NOSUCH -> -10 resp 0"));
  EXPECT_TRUE(contains(out, "CALLCICS WRITEQTD -> 0 resp 0"));
  // txnterm's commands from the VM thread ran on the transaction thread
  // (expectCleanEnd found no protocol error).
  ASSERT_EQ(s.csmt.size(), 3u);
  // Compared as it stands: the image wrote this record directly, so it has no date and name prefix
  // to strip.
  EXPECT_EQ(s.csmt[0], "logged by the image");
  EXPECT_EQ(ttu::messages({s.csmt[1], s.csmt[2]}),
            (std::vector<std::string>{"TXNTERM.401  Error Occurred!  Creating Stack Dump File: IMG.DMP",
                                      "  >> bad thing"}));
  ASSERT_EQ(s.screen.size(), 24u);
  // The text was put on row 2, which is index 1 here. Its 14 characters are padded with 6 blanks
  // to the width of 20 given in the call.
  EXPECT_EQ(s.screen[1].substr(0, 20), "FROM THE IMAGE      ");
  // The end: one blank sent, then RETURN.
  ASSERT_GE(s.log.size(), 2u);
  EXPECT_EQ(s.log[s.log.size() - 2].rfind("code=53 form=20", 0), 0u);
  EXPECT_EQ(s.log.at(1).rfind("code=105 form=100 mask=0 pointers=5", 0), 0u);
}

// Every case spoils one setting of an otherwise working set-up, so the message can only come from
// that setting. With no image variable the stub looks for KOV.ICX, which the folder lacks.
TEST(DevelopmentStub, ReportsSetUpFailuresOnCsmtAndStillReturns) {
  DevSetup d;
  d.image({"print never"});
  // Longer than the 260 bytes of a path field in the start record.
  std::string longPath(300, 'a');
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::vector<std::string> unset;
    std::string message;
  } cases[] = {
      {"no configuration", {}, {"KOVCICSCNFNAME"}, "TXNSTUB.205  Environment Variable Required: KOVCICSCNFNAME"},
      {"long configuration", {{"KOVCICSCNFNAME", longPath}}, {},
       "TXNSTUB.204  Filename Exceeds Maximum Length Allowed: KOVCICSCNFNAME"},
      {"long image", {{"KOVCICSDEVIMAGE", longPath}}, {},
       "TXNSTUB.204  Filename Exceeds Maximum Length Allowed: KOVCICSDEVIMAGE"},
      {"missing configuration", {{"KOVCICSCNFNAME", d.dir / "none.ini"}}, {},
       "TXNSTUB.206  File referenced by Variable not found: KOVCICSCNFNAME"},
      {"missing image", {{"KOVCICSDEVIMAGE", "gone.icx"}}, {}, "TXNSTUB.203  Development Image Not Found: gone.icx"},
      {"default image", {}, {"KOVCICSDEVIMAGE"}, "TXNSTUB.203  Development Image Not Found: KOV.ICX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ttu::RunOptions o = d.options("fail");
    for (const auto& [k, v] : c.env) o.env[k] = v;
    o.unset = c.unset;
    // The defaults from options() contain these variables, so they must go from the map as well;
    // listing them in unset alone would leave the two in conflict.
    for (const std::string& k : c.unset) o.env.erase(k);
    ttu::SimRun s = ttu::simmon(d.dir, ttu::bin("libtxnstub.so"), {}, o);
    expectCleanEnd(s);
    EXPECT_EQ(ttu::messages(s.csmt), std::vector<std::string>{c.message});
    EXPECT_EQ(s.result.out.find("never"), std::string::npos);
    // The blank screen comes before RETURN here too, just as after a successful run.
    EXPECT_EQ(s.log[s.log.size() - 2].rfind("code=53 form=20", 0), 0u);
  }
}

// The message names the image as it was configured, without a folder, unlike the batch stub's
// message, which holds the full path.
TEST(DevelopmentStub, ALoadFailureIsReportedAndTheSplashStillCloses) {
  DevSetup d;
  ttu::writeFile(d.dir / "cfg/dev.icx", "not an image\n");
  ttu::SimRun s = ttu::simmon(d.dir, ttu::bin("libtxnstub.so"), {}, d.options("load"));
  expectCleanEnd(s);
  EXPECT_EQ(ttu::messages(s.csmt),
            std::vector<std::string>{"TXNSTUB.104  Unable to Load Image: dev.icx(.ICX or .IC)  RC=37"});
  // The splash saw the end of the load: it closes 2 seconds later.
  EXPECT_TRUE(waitFor(d.trace, "WinPostMsg hwnd=65536 msg=41", 800)) << ttu::readFile(d.trace);
  EXPECT_NE(ttu::readFile(d.trace).find("WinLoadDlg parent=1 module=0 id=100"), std::string::npos);
}

// The null call ends the serving while the image is still running. The SEND2 after it must get -10
// straight away, since waiting for a thread that no longer serves would hang the image; "done"
// shows that it ran on to its end.
TEST(DevelopmentStub, AnImageThatEndsTheServingEarlyGetsAnswersAtOnce) {
  DevSetup d;
  d.image({ttu::call("cicsFinish \"TXNSTUB\""), ttu::call("cicsSend \"TXNSTUB\" \"LATE\""), "print done"});
  ttu::SimRun s = ttu::simmon(d.dir, ttu::bin("libtxnstub.so"), {}, d.options("early"));
  expectCleanEnd(s);
  std::vector<std::string> out = ttu::lines(s.result.out);
  EXPECT_TRUE(contains(out, "CALLCICS null -> 0 resp 0")) << s.result.out;
  EXPECT_TRUE(contains(out, "CALLCICS SEND2 -> -10 resp 0"));
  EXPECT_TRUE(contains(out, "done"));
  EXPECT_TRUE(s.csmt.empty());
}

// ---- txnstarter ---------------------------------------------------------------

TEST(Starter, EndsAtOnceWithoutTheStartupEvent) {
  TempDir dir;
  ttu::RunOptions o;
  // Nobody creates this event, so the program has nothing to wait for and must leave before it
  // loads its dialog.
  o.env["KOV_STARTUP_EVENT"] = uniqueEvent("none");
  o.env["PM_TRACE"] = dir / "pm.txt";
  o.timeoutMs = 5000;
  ttu::RunResult r = ttu::run(ttu::bin("txnstarter"), {}, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ttu::readFile(dir / "pm.txt").find("WinLoadDlg"), std::string::npos);
}

// The event is already posted when the program starts, so it must notice a post made earlier.
// Centring halves the remaining space and drops the fraction: 768 - 173 is 595, which gives y =
// 297.
TEST(Starter, ShowsTheSplashCentredAndClosesAfterTheEvent) {
  TempDir dir;
  std::string name = uniqueEvent("show");
  kov::os::Event e;
  ASSERT_EQ(kov::os::createEvent(name, &e), 0);
  ASSERT_EQ(kov::os::postEvent(e), 0);  // the image loaded before the splash ran
  ttu::RunOptions o;
  o.env["KOV_STARTUP_EVENT"] = name;
  o.env["PM_TRACE"] = dir / "pm.txt";
  o.timeoutMs = 10000;
  ttu::RunResult r = ttu::run(ttu::bin("txnstarter"), {}, o);
  e.owner = false;  // txnstarter removed the name
  kov::os::closeEvent(&e);
  EXPECT_EQ(r.status, 0);
  std::string trace = ttu::readFile(dir / "pm.txt");
  EXPECT_NE(trace.find("WinLoadDlg parent=1 module=0 id=100 hwnd=65536 controls=2"), std::string::npos) << trace;
  // (1024 - 250) / 2 and (768 - 173) / 2 on the stand-in's default screen.
  EXPECT_NE(trace.find("WinSetWindowPos hwnd=65536 behind=3 x=387 y=297"), std::string::npos);
  EXPECT_NE(trace.find("WinPostMsg hwnd=65536 msg=41"), std::string::npos);
  kov::os::Event again;
  // Opening has to fail: the name must be gone once the splash has ended, or a later start would
  // find the old event already posted.
  EXPECT_NE(kov::os::openEvent(name, &again), 0);
}

}  // namespace
