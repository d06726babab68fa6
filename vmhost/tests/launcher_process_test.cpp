// The launchers kov and conlaunch as real processes: the image search, the
// banner, exit statuses and error texts, the single-instance mutex, the
// splash as the window-system trace shows it, messageLevel, and the host
// file primitives used by an image with new space moving.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_files.h"

namespace {

using vmt::RunOptions;

// Runs the built launchers as child processes on small script images and judges them by exit
// status, standard output and error, and a trace file of window calls. The tests make a temporary
// folder, place launcher links, images, bitmaps or ini files in it as needed, set environment
// variables that force failures or a desktop, run, then compare. An image ending with code 9000 +
// N exits with N and no report, while smaller codes such as 33 exit with themselves and an error
// line; the tests use such statuses to tell whether the image ran.
const std::string kBannerHead =
    "\nQuorvis Smalltalk Enterprise, Version 6.0.1  - 10/28/2002\nVM Timestamp: ";
const std::string kNoImage = "Exit due to error: 33 - Could not open image file\n";

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A launcher reached through a link in dir/bin, so that its program name
// (and the folder beside it) are the test's.
std::string linkLauncher(const vmt::TempDir& dir, const std::string& launcher,
                         const std::string& name, const std::string& sub = "bin") {
  // The link's own name decides the default image name and the bitmap name, and sub lets one test
  // hold two launchers of the same name in different folders.
  vmt::makeDirs(dir / sub);
  std::string link = dir / (sub + "/" + name);
  vmt::symlinkTo(vmt::binPath(launcher), link);
  return link;
}

// Ends with status 1, which differs from both a plain end (0) and a missing image (33), so the
// status alone shows that the image ran.
const std::string kShowImage =
    vmt::imageText({"show imageFileName imageDirectory", "exit 9001"});

TEST(LauncherProcess, FindsTheImageAsTheSearchRulesSay) {
  // In the row for "-inothere.icx" the default conlaunch.icx is present, yet the status is 33: a
  // missing explicit name does not fall back to the search.
  struct Case {
    const char* what;
    std::vector<std::string> files;  // relative to the temp folder
    std::vector<std::string> args;
    int status;
    const char* out;  // "@" is the temp folder
    const char* err;
  } cases[] = {
      {"beside the program", {"bin/conlaunch.icx", "cwd/conlaunch.icx"}, {}, 1,
       "imageFileName=conlaunch.icx\nimageDirectory=@/bin\n", ""},
      {"in the current folder", {"cwd/conlaunch.icx"}, {}, 1,
       "imageFileName=conlaunch.icx\nimageDirectory=\n", ""},
      {"the file image", {"cwd/image"}, {}, 1, "imageFileName=image\nimageDirectory=\n", ""},
      {"an explicit name is not searched", {"cwd/conlaunch.icx"}, {"-inothere.icx"}, 33, "",
       "Exit due to error: 33 - Could not open image file\n"},
      {"an explicit name", {"cwd/other.icx", "cwd/conlaunch.icx"}, {"-iother.icx"}, 1,
       "imageFileName=other.icx\n", ""},
      {".ICX in any case", {"cwd/App.ICX"}, {"App.ICX"}, 1, "imageFileName=App.ICX\n", ""},
      {"-x.icx is not an image name", {"cwd/-x.icx"}, {"-x.icx"}, 33, "", kNoImage.c_str()},
      {"nothing found", {}, {}, 33, "", kNoImage.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vmt::TempDir dir;
    std::string program = linkLauncher(dir, "conlaunch", "conlaunch");
    vmt::makeDirs(dir / "cwd");
    for (auto& f : c.files) vmt::writeFile(dir / f, kShowImage);
    RunOptions o;
    o.cwd = dir / "cwd";
    auto r = vmt::run(program, c.args, o);
    std::string out = c.out;
    if (size_t at = out.find('@'); at != std::string::npos) out.replace(at, 1, dir.path);
    EXPECT_EQ(r.status, c.status);
    // Searched for rather than compared whole, because the banner comes first, and it comes even
    // when no image is found.
    EXPECT_TRUE(has(r.out, out)) << r.out;
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(has(r.out, kBannerHead)) << r.out;
  }
}

TEST(LauncherProcess, PrintsTheBannerExactly) {
  for (const char* launcher : {"kov", "conlaunch"}) {
    SCOPED_TRACE(launcher);
    vmt::TempDir dir;
    vmt::writeFile(dir / "a.icx", vmt::imageText({"print after the banner"}));
    // Uses spawn because the expected text holds the child's process id. The output goes to files,
    // which are complete only once waitFor has returned.
    int pid = vmt::spawn(vmt::binPath(launcher), {"-i" + (dir / "a.icx")}, {}, dir / "out",
                         dir / "err");
    ASSERT_EQ(vmt::waitFor(pid), 0);
    std::string out = vmt::readFile(dir / "out");
    std::string want = kBannerHead + "objengine stand-in 1.0\n" +
                       "Copyright (c) 1994, 2002 by its authors. All rights reserved.\n"
                       "This program is licensed software: use, copying and distribution are\n"
                       "subject to the terms of the licence that came with it.\n"
                       "Virtual Machine PID: " +
                       std::to_string(pid) + "\nafter the banner\n";
    EXPECT_EQ(out, want);
    EXPECT_EQ(vmt::readFile(dir / "err"), "");
  }
}

TEST(LauncherProcess, ExitStatusesAndReportedErrors) {
  struct Case {
    const char* what;
    std::string image;  // file contents; "" for none
    // OBJENGINE_FAIL names a step and, after a colon, the code it fails with: "load:34" makes
    // loading fail with 34. Without a code the image step gives 12.
    std::map<std::string, std::string> env;
    int status;
    const char* err;
    // Shows where the banner falls in the start: a failure to make the image record or the target
    // interface comes before it, a load failure after it.
    bool banner;
  } cases[] = {
      {"9000 is a normal end", vmt::imageText({"exit 9000"}), {}, 0, "", true},
      {"9100 exits 100", vmt::imageText({"exit 9100"}), {}, 100, "", true},
      {"end of the image", vmt::imageText({"print x"}), {}, 0, "", true},
      {"an error code is shown", vmt::imageText({"exit 42"}), {}, 42,
       "Exit due to error: 42 - Non-Maskable Interrupt Occurred\n", true},
      {"not an image", "garbage\n", {}, 37, "Exit due to error: 37 - Image file is not an image\n",
       true},
      {"an unknown host primitive", vmt::imageText({"prim noSuchPrimitive"}), {}, 13,
       "Exit due to error: 13 - User primitive not found\n", true},
      {"no image record", vmt::imageText({"exit 9000"}), {{"OBJENGINE_FAIL", "image"}}, 12,
       "Exit due to error: 12 - Not enough memory\n", false},
      {"target interface fails", vmt::imageText({"exit 9000"}), {{"OBJENGINE_FAIL", "target:38"}},
       38, "Exit due to error: 38 - Missing Zelko/Smalltalk support DLL\n", false},
      {"load fails", vmt::imageText({"exit 9000"}), {{"OBJENGINE_FAIL", "load:34"}}, 34,
       "Exit due to error: 34 - Read error occurred while loading image\n", true},
  };
  for (const char* launcher : {"kov", "conlaunch"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(launcher) + ": " + c.what);
      vmt::TempDir dir;
      vmt::writeFile(dir / "a.icx", c.image);
      RunOptions o;
      o.env = c.env;
      auto r = vmt::run(vmt::binPath(launcher), {"-i" + (dir / "a.icx")}, o);
      EXPECT_EQ(r.status, c.status);
      // The report is the last line; the stand-in may explain before it.
      std::string want = c.err;
      // Compares just the tail of the error output: with 80 characters and a 50-character report
      // it starts at 30. Output shorter than the report is compared whole, which keeps the
      // subtraction from wrapping below zero.
      EXPECT_EQ(r.err.substr(r.err.size() >= want.size() ? r.err.size() - want.size() : 0), want);
      // An empty report matches the tail of anything, so silence needs its own check.
      if (want.empty()) {
        EXPECT_EQ(r.err, "");
      }
      EXPECT_EQ(has(r.out, kBannerHead), c.banner) << r.out;
    }
  }
}

TEST(LauncherProcess, EveryVmErrorTextIsResource1000PlusN) {
  // Each code makes the run fail with it; the launcher shows the text the
  // VM finds as string resource 1000 + N of the program.
  const std::map<int, std::string> spotChecks = {
      {1, "Invalid class"},
      {14, "Error(14)"},
      {27, "#doesNotUnderstand: is missing"},
      {33, "Could not open image file"},
      {47, "Precision must be greater then scale"},
      {62, "Exit due to error with stack dump provided"}};
  vmt::TempDir dir;
  vmt::writeFile(dir / "a.icx", vmt::imageText({"exit 9000"}));
  int shown = 0;
  for (int n = 1; n <= 62; ++n) {
    SCOPED_TRACE(n);
    RunOptions o;
    o.env = {{"OBJENGINE_FAIL", "execute:" + std::to_string(n)}};
    auto r = vmt::run(vmt::binPath("conlaunch"), {"-i" + (dir / "a.icx")}, o);
    EXPECT_EQ(r.status, n);
    std::string prefix = "Exit due to error: " + std::to_string(n);
    if (n == 40 || n == 61) {  // no text: the VM's fallback
      EXPECT_EQ(r.err, prefix + "\n");
      continue;
    }
    EXPECT_EQ(r.err.substr(0, prefix.size() + 3), prefix + " - ");
    // The " - " and the newline take 4 characters, so more than that means at least one character
    // of text.
    EXPECT_GT(r.err.size(), prefix.size() + 4);
    if (auto it = spotChecks.find(n); it != spotChecks.end()) {
      EXPECT_EQ(r.err, prefix + " - " + it->second + "\n");
    }
    ++shown;
  }
  EXPECT_EQ(shown, 60);
}

TEST(LauncherProcess, ASecondSingleInstanceStartEndsAtOnceWithZero) {
  // The three names count as one program, so neither letter case nor ".exe" nor the folder tells
  // instances apart.
  for (const char* second : {"kov", "KOV.EXE", "Kov.exe"}) {
    SCOPED_TRACE(second);
    vmt::TempDir dir;
    std::string first = linkLauncher(dir, "kov", "kov", "one");
    std::string other = linkLauncher(dir, "kov", second, "two");
    // The two marker files fix the order of events: ready shows the first instance is running its
    // image, and it stays running until release appears or the wait runs out. Its 9007 gives
    // status 7, unlike the 0 of a refused start.
    vmt::writeFile(dir / "wait.icx",
                   vmt::imageText({"touch " + (dir / "ready"), "wait-file " + (dir / "release") +
                                                                   " 20000",
                                   "exit 9007"}));
    RunOptions o;
    o.env = {{"KOV_RUNTIME_DIR", dir.path}};
    int pid = vmt::spawn(first, {"-singleinstance", "-i" + (dir / "wait.icx")}, o, dir / "out1",
                         dir / "err1");
    ASSERT_TRUE(vmt::waitForFile(dir / "ready"));
    auto r = vmt::run(other, {"-singleinstance", "-i" + (dir / "wait.icx")}, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");  // not even the banner
    EXPECT_EQ(r.err, "");
    // Without the option the name is not taken.
    vmt::writeFile(dir / "quick.icx", vmt::imageText({"exit 9002"}));
    // Run while the first instance still holds the name; status 2 shows this image ran through.
    EXPECT_EQ(vmt::run(other, {"-i" + (dir / "quick.icx")}, o).status, 2);
    vmt::writeFile(dir / "release", "");
    EXPECT_EQ(vmt::waitFor(pid), 7);
    // The first one's end released the name.
    EXPECT_EQ(vmt::run(other, {"-singleinstance", "-i" + (dir / "quick.icx")}, o).status, 2);
  }
}

// ---- splash ----------------------------------------------------------------

struct SplashRun {
  vmt::RunResult result;
  std::string trace;
};

// A null bitmap means none is written; an empty bitmapName means kov.bmp. env is taken by value
// because the trace path is added to it, and the trace is read before the temporary folder goes
// out of scope.
SplashRun runSplash(const std::string& programName, const std::vector<uint8_t>* bitmap,
                    const std::vector<std::string>& args, std::map<std::string, std::string> env,
                    const std::string& bitmapName = "") {
  vmt::TempDir dir;
  std::string program = linkLauncher(dir, "kov", programName);
  if (bitmap) {
    std::string name = bitmapName.empty() ? "kov.bmp" : bitmapName;
    vmt::writeBytes(dir / ("bin/" + name), *bitmap);
  }
  vmt::writeFile(dir / "a.icx", vmt::imageText({"print image ran", "exit 9005"}));
  RunOptions o;
  env["PM_TRACE"] = dir / "trace";
  o.env = env;
  std::vector<std::string> all = args;
  all.push_back("-i" + (dir / "a.icx"));
  SplashRun s;
  s.result = vmt::run(program, all, o);
  s.trace = vmt::readFile(dir / "trace");
  return s;
}

TEST(LauncherProcess, SplashSizesAndCentresTheDialogFromTheBitmap) {
  auto bmp = vmt::bitmapFile(40, 20);
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    // The dialog is the bitmap plus the frame on both sides, centred: 40 + 2 * 3 = 46 and 20 + 2 *
    // 3 = 26, and on a screen of 1024 by 768 (1024 - 46) / 2 = 489 and (768 - 26) / 2 = 371. With
    // a 5x4 frame the size is 50 by 28 at 487, 370. On the 20x10 screen the centred position would
    // be negative, and it is held at 0.
    const char* dialogPos;
  } cases[] = {
      {"default screen", {{"PM_DESKTOP", "1"}}, " behind=3 x=489 y=371 cx=46 cy=26 fl=3 ok=1"},
      {"larger frame", {{"PM_DESKTOP", "1"}, {"PM_DLGFRAME", "5x4"}},
       " behind=3 x=487 y=370 cx=50 cy=28 fl=3 ok=1"},
      {"screen smaller than the dialog", {{"PM_DESKTOP", "1"}, {"PM_SCREEN", "20x10"}},
       " behind=3 x=0 y=0 cx=46 cy=26 fl=3 ok=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SplashRun s = runSplash("kov.exe", &bmp, {}, c.env);
    EXPECT_EQ(s.result.status, 5);
    EXPECT_TRUE(has(s.result.out, "image ran\n"));
    const std::string& t = s.trace;
    EXPECT_TRUE(has(t, "WinLoadDlg parent=1 module=0 id=100 hwnd=")) << t;
    EXPECT_TRUE(has(t, " id=112 hwnd=")) << t;
    EXPECT_FALSE(has(t, " id=112 hwnd=0\n")) << t;
    EXPECT_TRUE(has(t, "cx=40 cy=20 bitcount=24")) << t;
    std::string frame = c.env.count("PM_DLGFRAME") ? "x=5 y=4" : "x=3 y=3";
    EXPECT_TRUE(has(t, " behind=3 " + frame + " cx=40 cy=20 fl=3 ok=1")) << t;
    EXPECT_TRUE(has(t, c.dialogPos)) << t;
    size_t shown = t.find("WinShowWindow hwnd=");
    size_t drawn = t.find("WinDrawBitmap");
    // The end of loading posts WM_QUIT (at any point of the above); the
    // dialog goes once its loop has taken it.
    size_t destroyed = t.find("WinDestroyWindow");
    ASSERT_NE(shown, std::string::npos) << t;
    ASSERT_NE(drawn, std::string::npos) << t;
    EXPECT_TRUE(has(t, " msg=42 ")) << t;
    EXPECT_LT(shown, drawn);
    EXPECT_LT(drawn, destroyed);
    EXPECT_TRUE(has(t.substr(drawn), " x=0 y=0 cx=40 cy=20 fore=-2 back=-2 fl=0 ok=1")) << t;
    EXPECT_TRUE(has(t, "GpiDeleteBitmap")) << t;
  }
}

TEST(LauncherProcess, SplashShowsOnlyWhenTheRulesSaySo) {
  auto good = vmt::bitmapFile(8, 8);
  auto shortFile = std::vector<uint8_t>{'B', 'M', 6, 0};
  auto wrongSize = good;
  // Bytes 2 to 5 of a bitmap file hold its length; flipping the lowest bit makes it differ from
  // the real length by one.
  wrongSize[2] ^= 1;
  auto offsetPastEnd = good;
  // Bytes 10 to 13 hold the offset of the pixel bits, low byte first: 0xF0 and 0xFF make at least
  // 65520, far beyond an 8 by 8 bitmap's file.
  offsetPastEnd[10] = 0xF0;
  offsetPastEnd[11] = 0xFF;
  struct Case {
    const char* what;
    std::string program;
    const std::vector<uint8_t>* bitmap;
    std::vector<std::string> args;
    bool pm;
    // Two stages: dialog says that the window was loaded, shown that it also became visible. A
    // missing or bad bitmap stops between them, while -nosplash, no desktop or a program name
    // without .exe stops before the first.
    bool dialog, shown;
    std::string bitmapName;
  } cases[] = {
      {"-NOSPLASH is not the option", "kov.exe", &good, {"-NOSPLASH"}, true, true, true, ""},
      {"upper-case program name", "KOV.EXE", &good, {}, true, true, true, "KOV.bmp"},
      {"-nosplash", "kov.exe", &good, {"-nosplash"}, true, false, false, ""},
      {"not a Presentation Manager process", "kov.exe", &good, {}, false, false, false, ""},
      {"no .exe", "kov", &good, {}, true, false, false, "kov.bmp"},
      {"no bitmap file", "kov.exe", nullptr, {}, true, true, false, ""},
      {"short bitmap file", "kov.exe", &shortFile, {}, true, true, false, ""},
      {"size field differs from the length", "kov.exe", &wrongSize, {}, true, true, false, ""},
      {"bits offset past the end", "kov.exe", &offsetPastEnd, {}, true, true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, std::string> env;
    if (c.pm) env["PM_DESKTOP"] = "1";
    SplashRun s = runSplash(c.program, c.bitmap, c.args, env, c.bitmapName);
    EXPECT_EQ(s.result.status, 5);
    EXPECT_TRUE(has(s.result.out, "image ran\n")) << s.result.out;
    EXPECT_EQ(s.result.err, "");
    EXPECT_EQ(has(s.trace, "WinLoadDlg"), c.dialog) << s.trace;
    EXPECT_EQ(has(s.trace, "WinShowWindow"), c.shown) << s.trace;
    if (c.dialog) {
      EXPECT_TRUE(has(s.trace, "WinDestroyWindow")) << s.trace;
      EXPECT_TRUE(has(s.trace, "WinDestroyMsgQueue")) << s.trace;
    }
  }
}

TEST(LauncherProcess, MessageLevelIsClearedBeforeTheIniFileIsRead) {
  auto bmp = vmt::bitmapFile(4, 4);
  struct Case {
    const char* what;
    std::string launcher;
    bool splash;
    const char* ini;  // null: no ini file
    const char* want;
  } cases[] = {
      {"console, no ini", "conlaunch", false, nullptr, "messageLevel=0\n"},
      {"console, ini wins", "conlaunch", false, "messageLevel=4\n", "messageLevel=4\n"},
      {"splash shown, ini wins", "kov", true, "messageLevel=6\n", "messageLevel=6\n"},
      {"splash shown, no ini", "kov", true, nullptr, "messageLevel=0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vmt::TempDir dir;
    // The .exe name and the bitmap are supplied for conlaunch too, so the console rows meet these
    // splash conditions and differ in the launcher and PM_DESKTOP.
    std::string program = linkLauncher(dir, c.launcher, c.launcher + ".exe");
    vmt::writeBytes(dir / ("bin/" + c.launcher + ".bmp"), bmp);
    vmt::writeFile(dir / "a.icx", vmt::imageText({"show messageLevel"}));
    // The ini file is found through the image: a.icx leads to a.ini beside it, without any option.
    if (c.ini) vmt::writeFile(dir / "a.ini", c.ini);
    RunOptions o;
    o.env = {{"PM_DESKTOP", c.splash ? "1" : "0"}};
    auto r = vmt::run(program, {"-i" + (dir / "a.icx")}, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.out, c.want)) << r.out;
  }
}

TEST(LauncherProcess, AnImageUsesTheHostFilePrimitivesWithNewSpaceMoving) {
  vmt::TempDir dir;
  vmt::writeFile(dir / "data.txt", "0123456789");
  // Here $r is the answer of an earlier step, the descriptor. Reading 5 bytes into a buffer of 4
  // fails with code 11 and culprit 2, and the missing file with 18 and ENOENT, which is 2. Neither
  // failure ends the image, and data.txt is opened again to give OSSize a descriptor.
  vmt::writeFile(dir / "a.icx",
                 vmt::imageText({"prim OSOpen \"" + (dir / "data.txt") + "\" 1",
                                 "prim OSRead $r buf:4 5",
                                 "prim OSOpen \"" + (dir / "missing") + "\" 1",
                                 "prim OSOpen \"" + (dir / "data.txt") + "\" 1", "prim OSSize $r",
                                 "prim OSUnlink \"" + (dir / "data.txt") + "\"", "exit 9000"}));
  RunOptions o;
  o.env = {{"OBJENGINE_MOVE", "1"}};
  auto r = vmt::run(vmt::binPath("conlaunch"), {"-i" + (dir / "a.icx")}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "OSRead failed 11/2\n")) << r.out;
  EXPECT_TRUE(has(r.out, "OSOpen failed 18/2\n")) << r.out;
  EXPECT_TRUE(has(r.out, "OSSize -> 10\n")) << r.out;
  EXPECT_TRUE(has(r.out, "OSUnlink -> 0\n")) << r.out;
  // The script has no step that closes its descriptors; unlinking an open file still removes its
  // name at once.
  EXPECT_FALSE(vmt::exists(dir / "data.txt"));
}

}  // namespace
