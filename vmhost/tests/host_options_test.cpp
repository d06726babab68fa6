// The host's own options and the image file search, as a table of command
// lines and files present; the ini rows each host variant hands the VM.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host_core.h"
#include "objengine_testkit.h"
#include "test_files.h"

namespace {

// Runs parseHostOptions in a fresh image, with the current folder set to
// dir/cwd; "@" in an argument stands for dir.
struct Parsed {
  // 1 means a name to open was settled, not that the file exists: an explicit name gives 1
  // unsearched. 0 means the search found nothing, though imageFileName then still holds the
  // default name.
  int32_t result;
  std::string imageFileName, imageDirectory, defaultImageName, iniFileName;
};

// Works on its own copy of the arguments and copies the answers out of the image record before the
// test image is destroyed. The host variant and the current folder are process-wide, so both are
// set before the parse and put back at the end; the checks are non-fatal because gtest's fatal
// ones need a void function.
Parsed parseIn(const vmt::TempDir& dir, std::vector<std::string> args, HostKind kind) {
  for (auto& a : args)
    if (size_t at = a.find('@'); at != std::string::npos) a.replace(at, 1, dir.path);
  std::vector<char*> argv;
  // The pointers lead into the strings, so this comes after the "@" replacement, which may move
  // their characters. An empty list gives a count of 0 and an argv holding just the null.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  char* envp[] = {nullptr};
  char old[4096];
  EXPECT_NE(getcwd(old, sizeof old), nullptr);
  EXPECT_EQ(chdir((dir / "cwd").c_str()), 0);
  selectHostVariant(kind);
  oetk::TestImage t;
  Parsed p;
  p.result = parseHostOptions(int(args.size()), argv.data(), envp, t.image);
  p.imageFileName = t.image->imageFileName;
  p.imageDirectory = t.image->imageDirectory;
  p.defaultImageName = t.image->defaultImageName;
  p.iniFileName = t.image->iniFileName;
  EXPECT_EQ(chdir(old), 0);
  selectHostVariant(HostLauncher);
  return p;
}

struct Case {
  const char* what;
  std::vector<std::string> args;
  std::vector<std::string> files;  // relative to the temp folder
  HostKind kind;
  int32_t result;
  const char* imageFileName;
  const char* imageDirectory;  // "@" is the temp folder
  const char* iniFileName;
  const char* defaultImageName;
};

TEST(HostOptions, ResolvesTheImageFileAsATableOfCommandLines) {
  // The text after "-i" is the image name, which explains several rows: "-inifile" gives "nifile",
  // and "-ini:foo" gives "ni:foo" for the call-in variant, where "-ini:" is not an option. The
  // default name is the program's name with its last extension replaced: "kov.v2.exe" becomes
  // "kov.v2.icx". It is looked for beside the program first, so with a file in both bin and cwd
  // the one in bin wins.
  const Case cases[] = {
      {"explicit -i is not searched", {"@/bin/kov.exe", "-iother.icx"}, {}, HostLauncher, 1,
       "other.icx", "", "", "kov.icx"},
      {"explicit name with a folder is split", {"kov", "-I@/img/x.icx"}, {}, HostLauncher, 1,
       "x.icx", "@/img", "", "kov.icx"},
      {"image beside the program", {"@/bin/kov"}, {"bin/kov.icx", "cwd/kov.icx"}, HostLauncher, 1,
       "kov.icx", "@/bin", "", "kov.icx"},
      {"image in the current folder", {"@/bin/kov"}, {"cwd/kov.icx"}, HostLauncher, 1, "kov.icx",
       "", "", "kov.icx"},
      {"the file image", {"@/bin/kov"}, {"cwd/image"}, HostLauncher, 1, "image", "", "",
       "kov.icx"},
      {"nothing found", {"@/bin/kov"}, {}, HostLauncher, 0, "kov.icx", "@/bin", "", "kov.icx"},
      {"no arguments: ry.icx", {}, {"cwd/ry.icx"}, HostLauncher, 1, "ry.icx", "", "", "ry.icx"},
      {"the last dot goes", {"kov.v2.exe"}, {"cwd/kov.v2.icx"}, HostLauncher, 1, "kov.v2.icx", "",
       "", "kov.v2.icx"},
      {"-INI: in any case", {"kov", "-INI:my.ini"}, {"cwd/kov.icx"}, HostLauncher, 1, "kov.icx", "",
       "my.ini", "kov.icx"},
      {"-inifile names the image nifile", {"kov", "-inifile"}, {}, HostLauncher, 1, "nifile", "",
       "", "kov.icx"},
      {".ICX in any case", {"kov", "abc.ICX"}, {}, HostLauncher, 1, "abc.ICX", "", "", "kov.icx"},
      {"x.ic is not an image", {"kov", "x.ic"}, {"cwd/x.ic"}, HostLauncher, 0, "kov.icx", "", "",
       "kov.icx"},
      {"-x.icx is not an image", {"kov", "-x.icx"}, {"cwd/-x.icx"}, HostLauncher, 0, "kov.icx", "",
       "", "kov.icx"},
      {".icx alone is a name", {"kov", ".icx"}, {}, HostLauncher, 1, ".icx", "", "", "kov.icx"},
      {"a later argument wins", {"kov", "-ia.icx", "b.icx"}, {}, HostLauncher, 1, "b.icx", "", "",
       "kov.icx"},
      {"-i alone names nothing", {"kov", "-i"}, {"cwd/kov.icx"}, HostLauncher, 1, "kov.icx", "", "",
       "kov.icx"},
      {"other options are ignored", {"kov", "-lcon", "-singleinstance"}, {"cwd/kov.icx"},
       HostLauncher, 1, "kov.icx", "", "", "kov.icx"},
      {"stubs keep -ini:", {"txnstub", "-ini:s.ini", "-ia.icx"}, {}, HostTransactionStub, 1,
       "a.icx", "", "s.ini", "txnstub.icx"},
      {"call-in: -ini: names the image", {"ZOXT", "-ini:foo"}, {}, HostCallin, 1, "ni:foo", "", "",
       "ZOXT.icx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each row, since a file left by an earlier row would change what the search
    // finds. cwd must exist even when no file goes there, because parseIn changes into it.
    vmt::TempDir dir;
    vmt::makeDirs(dir / "cwd");
    vmt::makeDirs(dir / "bin");
    for (auto& f : c.files) vmt::writeFile(dir / f, "x");
    Parsed p = parseIn(dir, c.args, c.kind);
    auto expand = [&](std::string s) {
      if (size_t at = s.find('@'); at != std::string::npos) s.replace(at, 1, dir.path);
      return s;
    };
    EXPECT_EQ(p.result, c.result);
    EXPECT_EQ(p.imageFileName, c.imageFileName);
    EXPECT_EQ(p.imageDirectory, expand(c.imageDirectory));
    EXPECT_EQ(p.iniFileName, c.iniFileName);
    EXPECT_EQ(p.defaultImageName, c.defaultImageName);
  }
}

TEST(HostOptions, LongArgumentsAreCutAt2047Characters) {
  vmt::TempDir dir;
  vmt::makeDirs(dir / "cwd");
  std::string longName(3000, 'n');
  // The limit counts the text after the option prefix: 3000 characters become 2047 in both fields.
  Parsed p = parseIn(dir, {"kov", "-i" + longName, "-ini:" + longName}, HostLauncher);
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.imageFileName, longName.substr(0, 2047));
  EXPECT_EQ(p.iniFileName, longName.substr(0, 2047));

  // A program name whose default image name cannot fit still ends in .icx
  // and simply finds nothing.
  Parsed q = parseIn(dir, {std::string(2100, 'p') + ".exe"}, HostLauncher);
  EXPECT_EQ(q.result, 0);
  EXPECT_EQ(q.defaultImageName.size(), 2047u);
  // 2043 characters of the program name plus 4 for ".icx" make 2047, so the extension survives and
  // the name is what gets cut.
  EXPECT_EQ(q.defaultImageName.substr(2043), ".icx");
}

TEST(HostOptions, EachVariantHandsTheVmItsIniRows) {
  // The ini file beside the image sets every key; each variant passes on
  // only its own rows, and the targets are this record's fields.
  struct Row {
    HostKind kind;
    // Expected values: the number from the ini file where the variant has the row, 0 where it does
    // not and the field keeps the value preset below.
    uint32_t copyOnWrap, tenure;
  } rows[] = {{HostLauncher, 10, 11}, {HostTransactionStub, 10, 0}, {HostCallin, 0, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(int(r.kind));
    vmt::TempDir dir;
    vmt::makeDirs(dir / "cwd");
    vmt::writeFile(dir / "cwd/app.icx", "x");
    vmt::writeFile(dir / "cwd/app.ini",
                   "fixedSpaceSize=1\nnewSpaceSize=2\noldSpaceSize=3\nallocationIncrement=4\n"
                   "lowMinimum=5\nmaximumMemoryLimit=6\ncodeCacheSize=7\nruntimeFlags=8\n"
                   "messageLevel=9\ncopyOnWrap=10\ntenureFailedGCCount=11\n");
    std::vector<std::string> args = {"prog", "-iapp.icx"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    char* envp[] = {nullptr};
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir((dir / "cwd").c_str()), 0);
    selectHostVariant(r.kind);
    oetk::TestImage t;
    ImageRecord* im = t.image;
    im->copyOnWrap = 0;
    im->tenureFailedGCCount = 0;
    EXPECT_EQ(parseHostOptions(2, argv.data(), envp, im), 1);
    EXPECT_EQ(chdir(old), 0);
    EXPECT_EQ(im->fixedSpaceSize, 1u);
    EXPECT_EQ(im->codeCacheSize, 7u);
    EXPECT_EQ(im->messageLevel, 9u);
    EXPECT_EQ(im->copyOnWrap, r.copyOnWrap);
    EXPECT_EQ(im->tenureFailedGCCount, r.tenure);
    // The table belongs to the selected variant and its targets point into im, so it is read
    // before the variant is switched back and while the test image lives.
    const IniOption* table = hostIniOptionTable();
    int n = 0;
    for (; table[n].key; ++n) EXPECT_EQ(table[n].reserved, -1);
    EXPECT_EQ(table[n].target, nullptr);
    // Nine rows are common to the variants; copyOnWrap makes ten for the transaction stub and
    // tenureFailedGCCount eleven for the launcher.
    EXPECT_EQ(n, r.kind == HostLauncher ? 11 : r.kind == HostTransactionStub ? 10 : 9);
    EXPECT_STREQ(table[8].key, "messageLevel");
    EXPECT_EQ(table[8].target, &im->messageLevel);
    selectHostVariant(HostLauncher);
  }
}

TEST(HostOptions, EqualsIgnoreCase) {
  struct {
    const char* a;
    const char* b;
    int32_t want;
  } cases[] = {{".ICX", ".icx", 0}, {".icx", ".icx", 0}, {".icx", ".icxx", 1}, {".ic", ".icx", 1},
               {"", "", 0},         {"a", "b", 1},       {nullptr, "a", 1}};
  // The result says only equal (0) or different (1), not which sorts first. A null has to be
  // replaced in the message, as a null char pointer cannot be streamed.
  for (auto& c : cases) EXPECT_EQ(equalsIgnoreCase(c.a, c.b), c.want) << (c.a ? c.a : "null");
}

TEST(HostTables, PrimitiveGroupsInOrder) {
  const UserPrimitiveGroup* g = hostUserPrimitives();
  std::vector<std::string> names;
  // Two nested lists: groups end at a null primitives pointer, entries at a null name. The "|" put
  // after each group makes the comparison below catch an entry that moved to another group as well
  // as a wrong order.
  for (; g->primitives; ++g) {
    EXPECT_EQ(g->reserved, 0u);
    for (const UserPrimitive* p = g->primitives; p->name; ++p) {
      EXPECT_NE(p->function, nullptr);
      names.push_back(p->name);
    }
    names.push_back("|");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"installWindowProc", "installHelpHookProc",
                                             "notifySleepInOS", "|", "OSRead", "OSOpen", "OSClose",
                                             "OSWrite", "OSLSeek", "OSSize", "OSUnlink", "|"}));
}

}  // namespace
