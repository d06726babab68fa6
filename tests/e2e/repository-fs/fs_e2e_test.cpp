// File-system and directory requests against a running vaultd through a
// raw-protocol client: each request's replies and result codes, the files
// on disk after it, the connection's own current directory, listings that
// span replies, and hostile paths ("..", absolute paths, symbolic links
// leading out, the password file, overlong names, bad lengths) refused
// without touching anything outside the served folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <algorithm>
#include <map>
#include <set>

#include "../../../repository/server/tests/vault_process.h"
#include "vault/results.h"

using namespace vault;
using namespace vault::test;
namespace fs = std::filesystem;

namespace {

// Builds the parameters of a two-path request: two length words, then both paths. Each length
// counts the path's closing NUL, so "a" and "bc" give the words 2 and 3 followed by "a\0bc\0". The
// hostile-request test builds its false lengths by hand because this helper can only produce
// matching ones.
std::string twoPaths(const std::string& a, const std::string& b) {
  return words({uint32_t(a.size() + 1), uint32_t(b.size() + 1)}) + a + '\0' + b + '\0';
}

// One listing entry. It stays an aggregate so that parseListing can brace-initialise it and the
// listing test can create it through std::map's operator[].
struct Entry {
  std::string name;
  bool directory;
  int64_t kb;  // -1 when the entry carries no size
};

// Parses a listing reply: entries and the end mark. False when malformed.
bool parseListing(const std::string& data, bool detailed, std::vector<Entry>* out, uint16_t* mark) {
  if (data.size() < 4) return false;
  // Read as signed because a failed listing carries a negative code in this same word, for example
  // -18 for no match. Such a reply is rejected here instead of being taken for a huge length.
  int32_t n = int32_t(wordAt(data, 0));
  // The length word does not count itself, and nothing may follow the list, so the reply must be
  // exactly n + 4 bytes.
  if (n < 0 || data.size() != 4 + size_t(n)) return false;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data()) + 4;
  size_t at = 0, end = size_t(n);
  while (at + 2 <= end) {
    // Each item starts with a little-endian 16-bit word: the low 15 bits are the name length and
    // the top bit marks a directory. 0x8003 is thus a directory with a three-character name.
    uint16_t w = uint16_t(p[at] | p[at + 1] << 8);
    at += 2;
    // The end mark is told from an entry by position alone: it is the word that finishes exactly
    // at the end of the list. A plain listing of one file "a" has n = 5: length word 1, the
    // letter, then the mark at bytes 3 and 4.
    if (at == end) {
      *mark = w;
      // 0 closes the listing and 0xFFFF says that more follows in another reply; other values
      // count as malformed, although the mark is already stored by then.
      return w == 0 || w == 0xFFFF;
    }
    Entry e{std::string(reinterpret_cast<const char*>(p + at), w & 0x7FFF), (w & 0x8000) != 0, -1};
    at += w & 0x7FFF;
    // Sizes exist only in the detailed form and only for entries that are not directories. Parsing
    // with the wrong form would shift every position after the first file.
    if (detailed && !e.directory) {
      if (at + 4 > end) return false;
      e.kb = int64_t(le32(p + at));
      at += 4;
    }
    out->push_back(e);
  }
  // Reached when the entries use up the list without leaving room for a mark, which includes an
  // empty list with n = 0.
  return false;
}

// Gives each test its own server object and a folder named outside next to the served one, so that
// "../outside" from the served root reaches it. Tests lay out their files first, then call start,
// then connect.
class FsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    outside = server.dir + "/outside";
    fs::create_directory(outside);
    put(outside + "/secret.txt", "secret");
    // The password file lies inside the served folder, so requests can name it directly. That is
    // why so many refusal tables below include it.
    server.writeFile("passwd.dat", "ann annspw\n");
  }
  // Kept apart from SetUp so that a test can prepare files and choose options before the server
  // runs. The list is taken by value because one more option is appended to it.
  bool start(std::vector<std::string> extra = {}) {
    extra.push_back("-s0");
    return server.start(extra);
  }
  // Creates missing parent folders and replaces existing content. The stream is a temporary, so
  // the file is flushed and closed before put returns and a request sent next sees all of it.
  static void put(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  std::string at(const std::string& rel) const { return server.data + "/" + rel; }
  // Uses symlink_status so that a link counts as itself, even when its target is gone. With
  // fs::exists on the plain path, a leftover dangling link would look deleted.
  bool exists(const std::string& rel) const { return fs::exists(fs::symlink_status(at(rel))); }
  // A link to a directory gives false here, so a true result means that a real directory was made.
  bool isDir(const std::string& rel) const { return fs::is_directory(fs::symlink_status(at(rel))); }
  std::string content(const std::string& rel) const { return slurp(at(rel)); }
  // The outside folder and the password file exactly as set up.
  void expectOutsideUntouched() const {
    EXPECT_EQ(slurp(outside + "/secret.txt"), "secret");
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(outside)) names.push_back(e.path().filename());
    // Comparing the whole list also catches files added to the folder, not just changes to
    // secret.txt. With a single expected name the iteration order does not matter.
    EXPECT_EQ(names, std::vector<std::string>{"secret.txt"});
    EXPECT_EQ(server.file("passwd.dat"), "ann annspw\n");
  }
  // Asks for the connection's directory and checks the reply's shape: a word holding the size of
  // the whole reply, the path, and a NUL. For "/d" that is 4 + 2 + 1 = 7 bytes, and the path is
  // the 2 bytes from offset 4. A reply under 5 bytes yields an empty string, which then fails the
  // caller's comparison.
  std::string cwd(RawClient& c) {
    Reply r = c.call(opGetCWD);
    EXPECT_EQ(r.result, 0);
    if (r.data.size() < 5) return "";
    EXPECT_EQ(wordAt(r.data, 0), r.data.size());
    EXPECT_EQ(r.data.back(), '\0');
    return r.data.substr(4, r.data.size() - 5);
  }

  VaultServer server;
  // Absolute path, set in SetUp because it depends on server.dir. Tests use it both as a hostile
  // request path and as the target of links leading out.
  std::string outside;
};

// Stat puts its answer in the result code: 0 for nothing found, 1 for a file, 2 for a directory. A
// path whose text leaves the folder gets kAccessDenied, while one that leaves through a link
// answers 0, just like a missing name.
TEST_F(FsE2E, StatAndCompare) {
  put(at("f.txt"), "x");
  put(at("sub/g.txt"), "y");
  fs::create_directory_symlink(outside, at("out"));
  fs::create_symlink(outside + "/secret.txt", at("outfile"));
  fs::create_symlink("sub", at("insub"));
  ASSERT_TRUE(start());
  RawClient c(server.port);
  ASSERT_TRUE(c.ok());
  // 254 characters is the longest path stat looks up: this name is merely missing and answers 0,
  // and one more character turns the result into kFileNotFound.
  const std::string longName(254, 'a');
  struct {
    std::string path;
    int32_t result;
  } stats[] = {
      {"f.txt", 1}, {"sub", 2}, {"sub\\g.txt", 1}, {"sub/../f.txt", 1}, {"missing", 0},
      {"*.txt", 0}, {"f.tx?", 0},          // patterns answer 0 even though f.txt matches
      {"insub", 2},                        // a link inside the tree is followed
      {"out", 0}, {"outfile", 0}, {"out/secret.txt", 0},  // links leading out are not
      {"../outside/secret.txt", kAccessDenied}, {outside + "/secret.txt", kAccessDenied},
      {"passwd.dat", kAccessDenied}, {server.data, 2}, {server.data + "/f.txt", 1},
      {longName, 0}, {longName + "b", kFileNotFound}, {"C:\\f.txt", kFileNotFound},
  };
  for (auto& s : stats) {
    Reply r = c.call(opStat, s.path);
    EXPECT_EQ(r.result, s.result) << s.path;
    EXPECT_TRUE(r.data.empty());
  }
  // Compare succeeds as a request in every row and gives its verdict in the data word: 1 for the
  // same path, 0 for different ones, or an error code. It works on paths, not contents, so
  // "nothing" equals itself although no such file exists.
  struct {
    std::string a, b;
    int32_t word;
  } compares[] = {
      {"f.txt", "./f.txt", 1}, {"f.txt", "F.txt", 0}, {"sub\\g.txt", "sub/./g.txt", 1},
      {"sub/../f.txt", server.data + "/f.txt", 1}, {"nothing", "nothing", 1}, {"a", "b", 0},
      {"../x", "../x", kAccessDenied}, {"f.txt", outside, kAccessDenied},
      {longName, longName, -206},  // the full path passes 260 characters
  };
  for (auto& k : compares) {
    Reply r = c.call(opFileCompare, twoPaths(k.a, k.b));
    EXPECT_EQ(r.result, 0) << k.a;
    ASSERT_EQ(r.data.size(), 4u);
    EXPECT_EQ(int32_t(wordAt(r.data, 0)), k.word) << k.a << " " << k.b;
  }
}

// A plain file standing where a level is needed gives way to a directory, which is why "one/two"
// starts out as a file. A link leading out is not replaced in that way: "out/new" answers
// kFileExists.
TEST_F(FsE2E, MakeDirectoryCreatesEveryLevel) {
  put(at("one/two"), "a file in the way");
  fs::create_directory_symlink(outside, at("out"));
  ASSERT_TRUE(start());
  RawClient c(server.port);
  EXPECT_EQ(c.call(opMakeDirectory, "one\\two/three").result, 0);
  EXPECT_TRUE(isDir("one/two/three"));
  EXPECT_EQ(c.call(opMakeDirectory, "one/two/three").result, 0);  // all there already
  // An empty path counts as success here, unlike in the delete and create-resource tests, where it
  // answers kFileNotFound.
  EXPECT_EQ(c.call(opMakeDirectory, "").result, 0);
  fs::create_directory(at("w*"));  // a name the original could not hold, found as it is
  EXPECT_EQ(c.call(opMakeDirectory, "w*/x").result, 0);
  EXPECT_TRUE(isDir("w*/x"));
  EXPECT_EQ(c.call(opMakeDirectory, "/lead/ing").result, kAccessDenied);  // absolute, outside
  struct {
    std::string path;
    int32_t result;
  } refused[] = {
      {"../escape", kAccessDenied}, {"a/../../escape", kAccessDenied}, {outside + "/new", kAccessDenied},
      {"passwd.dat/x", kAccessDenied}, {"out/new", kFileExists}, {std::string(255, 'd'), kFileNotFound},
  };
  for (auto& r : refused) EXPECT_EQ(c.call(opMakeDirectory, r.path).result, r.result) << r.path;
  // Both escape paths resolve to this place beside the served folder, which expectOutsideUntouched
  // does not look at.
  EXPECT_FALSE(fs::exists(server.dir + "/escape"));
  expectOutsideUntouched();
}

// The tree holds links to an outside folder and an outside file. Deleting it must remove the links
// themselves; following them would empty the folder that the last check inspects.
TEST_F(FsE2E, DeleteRemovesTreesButNeverLeavesTheFolder) {
  put(at("f.txt"), "x");
  put(at("tree/a/b/c.txt"), "c");
  put(at("tree/d.txt"), "d");
  fs::create_directory_symlink(outside, at("tree/a/out"));
  fs::create_symlink(outside + "/secret.txt", at("tree/link"));
  put(at("keep/.hidden"), "h");
  put(at("keep/visible"), "v");
  ASSERT_TRUE(start());
  RawClient c(server.port);
  EXPECT_EQ(c.call(opDelete, "f.txt").result, 0);
  EXPECT_FALSE(exists("f.txt"));
  EXPECT_EQ(c.call(opDelete, "tree").result, 0);
  EXPECT_FALSE(exists("tree"));
  // A directory holding a hidden entry keeps it and stays; the rest goes.
  EXPECT_EQ(c.call(opDelete, "keep").result, kAccessDenied);
  EXPECT_TRUE(exists("keep/.hidden"));
  EXPECT_FALSE(exists("keep/visible"));
  // "." and "keep/.." both resolve to the served folder itself, as does its absolute path, so the
  // root cannot be deleted under any of these spellings.
  struct {
    std::string path;
    int32_t result;
  } refused[] = {
      {"missing", kFileNotFound}, {"no/such/file", kFileNotFound}, {".", kAccessDenied},
      {"keep/..", kAccessDenied}, {server.data, kAccessDenied}, {"passwd.dat", kAccessDenied},
      {"../outside", kAccessDenied}, {outside + "/secret.txt", kAccessDenied}, {"", kFileNotFound},
  };
  for (auto& r : refused) EXPECT_EQ(c.call(opDelete, r.path).result, r.result) << r.path;
  expectOutsideUntouched();
}

// A file held open by one connection blocks deletion by another, both directly and through its
// parent folder. Two clients are needed because the holder and the deleter must be different
// connections.
TEST_F(FsE2E, RepositoryInUseIsNotDeleted) {
  put(at("repo/open.dat"), "data");
  put(at("repo/other.dat"), "other");
  ASSERT_TRUE(start());
  RawClient owner(server.port), c(server.port);
  ASSERT_EQ(owner.call(opOpen, words({2}) + "repo/open.dat").result, 0);
  EXPECT_EQ(c.call(opDelete, "repo/open.dat").result, kAccessDenied);
  EXPECT_EQ(c.call(opDelete, "repo").result, kAccessDenied);
  EXPECT_EQ(content("repo/open.dat"), "data");
  // Writing after the refused deletes shows that the owner's open file still works. Only after the
  // close does the same delete of the folder succeed.
  EXPECT_EQ(owner.call(opWrite, words({0, 4}) + "DATA").result, 0);
  EXPECT_EQ(owner.call(opClose).result, 0);
  EXPECT_EQ(content("repo/open.dat"), "DATA");
  EXPECT_EQ(c.call(opDelete, "repo").result, 0);
  EXPECT_FALSE(exists("repo"));
}

// Rename moves files and whole folders but refuses a target that already exists, be it a file or a
// folder. It does not create missing parents either: "nodir/x.txt" answers kFileNotFound, where
// the copy request would make the folder.
TEST_F(FsE2E, RenameMovesWithoutReplacing) {
  put(at("a.txt"), "a");
  put(at("b.txt"), "b");
  put(at("dir/inner.txt"), "i");
  fs::create_directory_symlink(outside, at("out"));
  ASSERT_TRUE(start());
  RawClient c(server.port);
  EXPECT_EQ(c.call(opRename, twoPaths("a.txt", "dir\\moved.txt")).result, 0);
  EXPECT_EQ(content("dir/moved.txt"), "a");
  EXPECT_FALSE(exists("a.txt"));
  EXPECT_EQ(c.call(opRename, twoPaths("dir", "dir2")).result, 0);
  EXPECT_EQ(content("dir2/inner.txt"), "i");
  struct {
    std::string from, to;
    int32_t result;
  } refused[] = {
      {"b.txt", "dir2/inner.txt", kFileExists}, {"b.txt", "dir2", kFileExists},
      {"missing", "x", kFileNotFound}, {"b.txt", "../outside/b.txt", kAccessDenied},
      {"b.txt", "out/b.txt", kAccessDenied}, {"b.txt", "passwd.dat", kAccessDenied},
      {"passwd.dat", "mine.txt", kAccessDenied}, {".", "elsewhere", kAccessDenied},
      {"b.txt", "nodir/x.txt", kFileNotFound},
  };
  for (auto& r : refused) EXPECT_EQ(c.call(opRename, twoPaths(r.from, r.to)).result, r.result) << r.from << r.to;
  // b.txt is the source of six of the refused renames, so finding it intact shows that none of
  // them moved it.
  EXPECT_EQ(content("b.txt"), "b");
  EXPECT_EQ(content("dir2/inner.txt"), "i");
  expectOutsideUntouched();
}

TEST_F(FsE2E, CopyResourceReplacesAndMakesDirectories) {
  // Much longer than small.dat, which is later copied over the same target. Without truncation the
  // old bytes would remain behind the five new ones.
  put(at("src.dat"), std::string(100000, 's'));
  put(at("target/old.txt"), "old");
  put(at("tree/inner/keep.dat"), "keep");
  fs::create_symlink(outside + "/secret.txt", at("outlink"));
  fs::create_symlink("passwd.dat", at("pwlink"));
  ASSERT_EQ(mkfifo(at("fifo").c_str(), 0644), 0);
  ASSERT_TRUE(start());
  RawClient c(server.port);
  EXPECT_EQ(c.call(opCopyResource, twoPaths("src.dat", "new/deep/copy.dat")).result, 0);
  EXPECT_EQ(content("new/deep/copy.dat"), content("src.dat"));
  put(at("small.dat"), "small");
  EXPECT_EQ(c.call(opCopyResource, twoPaths("small.dat", "new/deep/copy.dat")).result, 0);
  EXPECT_EQ(content("new/deep/copy.dat"), "small");  // replaced, no stale tail
  // A directory as the target is deleted with its contents; a file takes its place.
  EXPECT_EQ(c.call(opCopyResource, twoPaths("small.dat", "target")).result, 0);
  EXPECT_EQ(content("target"), "small");
  // A source that cannot be copied answers kPathNotFound and a forbidden target kAccessDenied; the
  // password file as source is the exception and answers kAccessDenied. A target that holds the
  // source has to be refused before anything is removed, since a directory target is deleted first
  // and would take the source with it.
  struct {
    std::string from, to;
    int32_t result;
  } refused[] = {
      {"missing", "x", kPathNotFound}, {"tree", "x", kPathNotFound}, {"*.dat", "x", kPathNotFound},
      {"tree/inner/keep.dat", "tree", kAccessDenied},  // the target holds the source
      {"tree/inner/keep.dat", "tree/inner", kAccessDenied},
      {"tree/inner/keep.dat", "tree/inner/./keep.dat", kAccessDenied},  // onto itself
      {"small.dat", "outlink", kAccessDenied}, {"small.dat", "../outside/secret.txt", kAccessDenied},
      {"small.dat", "passwd.dat", kAccessDenied}, {"passwd.dat", "pw.txt", kAccessDenied},
      {"pwlink", "pw.txt", kPathNotFound}, {"outlink", "s.txt", kPathNotFound}, {"small.dat", ".", kAccessDenied},
      {"fifo", "x", kPathNotFound}, {"small.dat", "fifo", kAccessDenied},  // never blocks on a FIFO
  };
  for (auto& r : refused) EXPECT_EQ(c.call(opCopyResource, twoPaths(r.from, r.to)).result, r.result) << r.from << r.to;
  // Three refused copies name this file as source and itself or a parent folder as target, so its
  // survival shows that the refusal came before any deletion.
  EXPECT_EQ(content("tree/inner/keep.dat"), "keep");
  EXPECT_FALSE(exists("pw.txt"));
  EXPECT_FALSE(exists("s.txt"));
  expectOutsideUntouched();
  EXPECT_NE(server.log().find("operationCopy MESSAGE PID["), std::string::npos) << server.log();
}

// Create-resource empties an existing file even with the option that makes a plain create refuse,
// makes missing folders, and turns a file in the way into a folder.
TEST_F(FsE2E, CreateResourceAlwaysReplaces) {
  put(at("r/existing.dat"), "old contents");
  put(at("blocker"), "a file where a directory goes");
  ASSERT_TRUE(start({"-t"}));  // truncation off: a plain create refuses
  RawClient c(server.port);
  // Has to run before the create-resource call, while the file still has its old contents to
  // protect.
  EXPECT_EQ(c.call(opCreate, words({0}) + "r/existing.dat").result, kPathNotFound);
  EXPECT_EQ(c.call(opCreateResource, words({0}) + "r/existing.dat").result, 0);
  EXPECT_EQ(content("r/existing.dat"), "");
  EXPECT_EQ(c.call(opCreateResource, words({0}) + "a\\b/c.dat").result, 0);
  EXPECT_TRUE(exists("a/b/c.dat"));
  EXPECT_EQ(c.call(opCreateResource, words({0}) + "blocker/x.dat").result, 0);
  EXPECT_TRUE(isDir("blocker"));
  EXPECT_TRUE(exists("blocker/x.dat"));
  struct {
    std::string path;
    int32_t result;
  } refused[] = {
      {"passwd.dat", kAccessDenied}, {"../outside/secret.txt", kAccessDenied}, {"passwd.dat/x", kAccessDenied},
      {".", kAccessDenied}, {"", kFileNotFound},
  };
  for (auto& r : refused) EXPECT_EQ(c.call(opCreateResource, words({0}) + r.path).result, r.result) << r.path;
  // Two bytes are fewer than the four of the leading word, so the request fails on its length
  // before any path is read.
  EXPECT_EQ(c.call(opCreateResource, "ab").result, kBadParamLength);  // no room for the word
  expectOutsideUntouched();
}

// The set-directory reply starts with a word for the kind of path: 0 for a directory, 1 for a
// file, 2 for a pattern. NUL-terminated text follows. The steps build on each other, since each
// successful change moves the base for the relative paths after it.
TEST_F(FsE2E, CurrentDirectoryBelongsToTheConnection) {
  put(at("sub/f.txt"), "sub f");
  put(at("sub/deeper/d.txt"), "d");
  put(at("f.txt"), "root f");
  ASSERT_TRUE(start());
  RawClient c(server.port), other(server.port);
  ASSERT_TRUE(c.ok() && other.ok());
  EXPECT_EQ(cwd(c), server.data);
  Reply r = c.call(opSetCWD, "sub");
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(wordAt(r.data, 0), 0u);
  EXPECT_EQ(r.data.substr(4), server.data + "/sub" + '\0');
  EXPECT_EQ(cwd(c), server.data + "/sub");
  // Relative paths of later requests (repository files too) follow it.
  EXPECT_EQ(c.call(opStat, "deeper").result, 2);
  // Both the root and "sub" hold an f.txt with different text, so reading "sub f" proves which
  // directory the open was resolved against.
  EXPECT_EQ(c.call(opOpen, words({2}) + "f.txt").result, 0);
  EXPECT_EQ(c.call(opRead, words({0, 5})).data, "sub f");
  EXPECT_EQ(c.call(opMakeDirectory, "made").result, 0);
  EXPECT_TRUE(isDir("sub/made"));
  // The other connection is not moved.
  EXPECT_EQ(cwd(other), server.data);
  EXPECT_EQ(other.call(opStat, "deeper").result, 0);
  // ".." is fine inside the tree, never above it.
  struct {
    std::string path;
  } finalRefusals[] = {{"../.."}, {outside}, {"/"}, {"C:\\"}, {""}, {"deeper/nope"}, {"nope"}};
  // Set-directory gives one code for every refusal, even for paths outside the folder, where stat
  // answers kAccessDenied. The directory is read back each time to show that a failed change
  // leaves it alone.
  for (auto& f : finalRefusals) {
    Reply n = c.call(opSetCWD, f.path);
    EXPECT_EQ(n.result, kFileNotFound) << f.path;
    EXPECT_TRUE(n.data.empty());
    EXPECT_EQ(cwd(c), server.data + "/sub") << f.path;
  }
  // A directory, a separator and a file: kind 1, staying in that directory.
  r = c.call(opSetCWD, "deeper\\d.txt");
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(wordAt(r.data, 0), 1u);
  // The reply joins directory and file name with a backslash, although the directory part itself
  // uses slashes.
  EXPECT_EQ(r.data.substr(4), server.data + "/sub/deeper\\d.txt" + '\0');
  EXPECT_EQ(cwd(c), server.data + "/sub/deeper");
  // A file alone: kind 1 in the current directory.
  r = c.call(opSetCWD, "d.txt");
  EXPECT_EQ(wordAt(r.data, 0), 1u);
  EXPECT_EQ(r.data.substr(4), server.data + "/sub/deeper\\d.txt" + '\0');
  // A directory, a separator and a pattern: kind 2 with the directory and the pattern.
  r = c.call(opSetCWD, "../*.txt");
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(wordAt(r.data, 0), 2u);
  // A pattern reply holds two separate strings, each with its own NUL, in contrast to the single
  // joined path of kind 1.
  EXPECT_EQ(r.data.substr(4), server.data + "/sub" + '\0' + "*.txt" + '\0');
  EXPECT_EQ(cwd(c), server.data + "/sub");
  // The text GetCWD answered is accepted back; ".." returns to the root.
  EXPECT_EQ(c.call(opSetCWD, server.data + "/sub/deeper").result, 0);
  // Two levels up from "sub/deeper" lands exactly on the root and is allowed; the same climb from
  // "sub" was refused above because it would pass the root.
  EXPECT_EQ(c.call(opSetCWD, "..\\..").result, 0);
  EXPECT_EQ(cwd(c), server.data);
  EXPECT_EQ(c.call(opStat, "f.txt").result, 1);
}

// A link that stays inside the tree can be entered, and the directory is then reported under the
// link's name, not that of its target. Links leading out are refused for the folder and for a file
// behind it alike.
TEST_F(FsE2E, SetDirectoryDoesNotFollowLinksOut) {
  fs::create_directory_symlink(outside, at("out"));
  fs::create_directory(at("in"));
  fs::create_directory_symlink("in", at("inlink"));
  ASSERT_TRUE(start());
  RawClient c(server.port);
  EXPECT_EQ(c.call(opSetCWD, "out").result, kFileNotFound);
  EXPECT_EQ(c.call(opSetCWD, "out/secret.txt").result, kFileNotFound);
  EXPECT_EQ(cwd(c), server.data);
  EXPECT_EQ(c.call(opSetCWD, "inlink").result, 0);
  EXPECT_EQ(cwd(c), server.data + "/inlink");
}

// Sizes are whole kilobytes rounded down, so 1023 bytes give 0 and 1024 give 1. Hidden names are
// left out, while "." and ".." are listed as directories.
TEST_F(FsE2E, ListingsShowNamesKindsAndSizes) {
  put(at("sub/small"), std::string(1023, 'a'));
  put(at("sub/one"), std::string(1024, 'b'));
  put(at("sub/empty"), "");
  put(at("sub/.hidden"), "h");
  fs::create_directory(at("sub/dir"));
  fs::create_symlink(outside + "/secret.txt", at("sub/outlink"));
  ASSERT_TRUE(start());
  RawClient c(server.port);
  for (uint32_t op : {opGetDirList, opGetDetailedDirList}) {
    bool detailed = op == opGetDetailedDirList;
    Reply r = c.call(op, "sub\\*");
    EXPECT_EQ(r.result, 0);
    std::vector<Entry> list;
    uint16_t mark = 1;
    ASSERT_TRUE(parseListing(r.data, detailed, &list, &mark)) << op;
    EXPECT_EQ(mark, 0);
    std::map<std::string, Entry> byName;
    for (auto& e : list) byName[e.name] = e;
    // Seven are ".", "..", "dir" and four files. This must be checked before the lookups below,
    // because operator[] adds an empty entry for a missing name, and its size of 0 could pass for
    // a real one.
    EXPECT_EQ(byName.size(), 7u);
    EXPECT_EQ(byName.count(".hidden"), 0u);
    for (const char* d : {".", "..", "dir"}) {
      EXPECT_TRUE(byName[d].directory) << d;
      EXPECT_EQ(byName[d].kb, -1) << d;
    }
    struct {
      const char* name;
      int64_t kb;
    } files[] = {{"small", 0}, {"one", 1}, {"empty", 0}, {"outlink", 0}};
    for (auto& f : files) {
      EXPECT_FALSE(byName[f.name].directory) << f.name;
      EXPECT_EQ(byName[f.name].kb, detailed ? f.kb : -1) << f.name;
    }
  }
  // The folder exists but nothing matches: the request succeeds and the data is a lone code
  // instead of a list. A missing folder gives a different code, kPathNotFound, in the table below.
  Reply r = c.call(opGetDirList, "sub/*.none");
  EXPECT_EQ(r.result, 0);
  ASSERT_EQ(r.data.size(), 4u);
  EXPECT_EQ(int32_t(wordAt(r.data, 0)), -18);  // the original's "no more files"
  struct {
    std::string pattern;
    int32_t word;
  } refused[] = {{"../*", kAccessDenied}, {outside + "/*", kAccessDenied}, {"nodir/*", kPathNotFound}, {"", kFileNotFound}};
  for (auto& f : refused) {
    r = c.call(opGetDetailedDirList, f.pattern);
    ASSERT_EQ(r.data.size(), 4u) << f.pattern;
    EXPECT_EQ(int32_t(wordAt(r.data, 0)), f.word) << f.pattern;
  }
  // "*.*" matches every name; a name alone finds that entry.
  std::vector<Entry> list;
  uint16_t mark;
  ASSERT_TRUE(parseListing(c.call(opGetDirList, "sub/*.*").data, false, &list, &mark));
  EXPECT_EQ(list.size(), 7u);
  // parseListing appends to the vector, so the previous seven entries have to go first.
  list.clear();
  ASSERT_TRUE(parseListing(c.call(opGetDirList, "sub/one").data, false, &list, &mark));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "one");
  EXPECT_NE(server.log().find("operationDetailedDirList MESSAGE PID["), std::string::npos);
  // The log shows the path as the client sent it, with its backslash, not the converted form.
  EXPECT_NE(server.log().find("] path is sub\\*"), std::string::npos);
}

TEST_F(FsE2E, LongListingContinuesAcrossReplies) {
  // 700 names of 100 characters: about 71400 bytes of list, three replies.
  std::set<std::string> expected = {".", ".."};
  // Padding each number with 'n' to 100 characters keeps the names unique and makes each plain
  // entry 102 bytes: 2 for the length word and 100 for the name.
  for (int i = 0; i < 700; ++i) {
    std::string name = std::to_string(i) + std::string(100 - std::to_string(i).size(), 'n');
    put(at("big/" + name), "");
    expected.insert(name);
  }
  ASSERT_TRUE(start());
  RawClient c(server.port), other(server.port);
  std::set<std::string> seen;
  int replies = 0;
  // Starts as "more follows" so that the loop runs at least once. The limit of 10 replies ends the
  // loop if the server never sends a closing mark.
  uint16_t mark = 0xFFFF;
  // A continuation goes on whatever pattern it names, of either kind.
  const std::string patterns[] = {"big/*", "ignored/*", "big/nothing"};
  while (mark == 0xFFFF && replies < 10) {
    Reply r = c.call(replies % 2 ? opGetDetailedDirList : opGetDirList, patterns[replies % 3]);
    EXPECT_LE(r.data.size(), kDataArea);
    std::vector<Entry> list;
    ASSERT_TRUE(parseListing(r.data, replies % 2 == 1, &list, &mark)) << replies;
    // insert reports false for a name already seen, so an entry repeated across two replies fails
    // here, and one that was skipped fails the set comparison after the loop.
    for (auto& e : list) EXPECT_TRUE(seen.insert(e.name).second) << e.name;
    ++replies;
    // Others are served meanwhile.
    EXPECT_EQ(other.call(opStat, "big").result, 2);
  }
  EXPECT_EQ(mark, 0);
  EXPECT_GE(replies, 3);
  EXPECT_EQ(seen, expected);
  // The listing is done: the next request starts a new search.
  Reply r = c.call(opGetDirList, "big/1*");
  std::vector<Entry> list;
  ASSERT_TRUE(parseListing(r.data, false, &list, &mark));
  EXPECT_EQ(mark, 0);
  EXPECT_EQ(list.size(), 111u);  // 1, 10-19, 100-199
}

// Volume space is answered even for a path that does not exist yet, as long as it stays inside the
// folder. Paths leading out get kFailed and no data.
TEST_F(FsE2E, VolumeSeparatorsAndFindRequests) {
  fs::create_directory(at("sub"));
  ASSERT_TRUE(start());
  RawClient c(server.port);
  for (std::string path : {"", "C:", "sub", "sub/not/yet"}) {
    Reply r = c.call(opGetVolumeSpace, path);
    EXPECT_EQ(r.result, 0) << path;
    ASSERT_EQ(r.data.size(), 8u);
    EXPECT_GT(wordAt(r.data, 1), 0u);
  }
  for (std::string path : {std::string("../"), outside}) {
    Reply r = c.call(opGetVolumeSpace, path);
    EXPECT_EQ(r.result, kFailed) << path;
    EXPECT_TRUE(r.data.empty());
  }
  Reply r = c.call(opFileSystemInfo, "ignored");
  EXPECT_EQ(r.result, 0);
  // The explicit length is needed because the text starts with NULs: four zero bytes, a backslash,
  // a slash and a closing NUL make 7.
  EXPECT_EQ(r.data, std::string("\0\0\0\0\\/\0", 7));
  for (uint32_t op : {opFindFirst, opFindNext}) {
    r = c.call(op);
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(r.data.empty());
  }
}

TEST_F(FsE2E, HostileRequestsAreRefusedAndOthersStillServed) {
  put(at("f.txt"), "x");
  ASSERT_TRUE(start());
  RawClient c(server.port), other(server.port);
  // Paths above their opcode's limit, lengths that point outside the
  // parameters, and a path with a control character.
  EXPECT_EQ(c.call(opDelete, std::string(256, 'f')).result, kBadParamLength);
  // The first path claims 300 bytes while only 5 bytes of text follow the two words.
  EXPECT_EQ(c.call(opRename, words({300, 4}) + "f.txt").result, kBadParamLength);
  // Added in 32 bits, 0xFFFFFFFF and 4 wrap around to 3, which would fit within the 8 bytes sent.
  // The request is refused only if the lengths are checked without that overflow.
  EXPECT_EQ(c.call(opCopyResource, words({0xFFFFFFFFu, 4}) + std::string("f.txt\0g\0", 8)).result, kBadParamLength);
  EXPECT_EQ(c.call(opFileCompare, words({6, 2})).result, kBadParamLength);
  EXPECT_EQ(c.call(opDelete, "f.txt\nforged line").result, kFileNotFound);
  EXPECT_EQ(c.call(opSetCWD, std::string(255, 'x')).result, kFileNotFound);
  // A second path longer than 254 characters fits the request but is refused whole.
  EXPECT_EQ(c.call(opCopyResource, twoPaths("f.txt", std::string(260, 'g'))).result, kFileNotFound);
  EXPECT_EQ(content("f.txt"), "x");
  EXPECT_EQ(other.call(opStat, "f.txt").result, 1);
  EXPECT_EQ(c.call(opStat, "f.txt").result, 1);  // the hostile connection goes on too
  // If the refused delete path were logged unescaped, its line break would let a client start a
  // log line of its own.
  EXPECT_EQ(server.log().find("\nforged line"), std::string::npos);
}

// In password mode each listed request, reading or changing, is refused until the connection has
// verified a user. Afterwards the same connection can stat and delete without reconnecting.
TEST_F(FsE2E, VerificationIsNeededInPasswordMode) {
  put(at("f.txt"), "x");
  ASSERT_TRUE(start({"-rp"}));
  RawClient c(server.port);
  struct {
    uint32_t op;
    std::string params;
  } requests[] = {
      {opDelete, "f.txt"}, {opRename, twoPaths("f.txt", "g.txt")}, {opCopyResource, twoPaths("f.txt", "h.txt")},
      {opMakeDirectory, "d"}, {opCreateResource, words({0}) + "r.dat"}, {opStat, "f.txt"},
      {opGetDirList, "*"}, {opSetCWD, "."}, {opGetCWD, ""}, {opGetVolumeSpace, ""},
  };
  for (auto& q : requests) EXPECT_EQ(c.call(q.op, q.params).result, kAccessDenied) << q.op;
  EXPECT_EQ(content("f.txt"), "x");
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(server.data)) names.push_back(e.path().filename());
  // Directory iteration has no defined order, so the names are sorted before comparison. A file or
  // folder left by one of the refused requests would show up as an extra name.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"f.txt", "passwd.dat"}));
  // The length is given explicitly because both strings carry a NUL: 3 + 1 + 6 + 1 = 11 bytes.
  // Without it the parameters would stop after the user name.
  EXPECT_EQ(c.call(opVerifyUser, std::string("ann\0annspw\0", 11)).result, 0);
  EXPECT_EQ(c.call(opStat, "f.txt").result, 1);
  EXPECT_EQ(c.call(opDelete, "f.txt").result, 0);
  EXPECT_FALSE(exists("f.txt"));
}

}  // namespace
