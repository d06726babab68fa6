// image_run.h: running an image file in a real host process, for process
// tests of primitive libraries and of the stand-in itself. ImageDir is a
// fresh temporary folder (unique per process and call, removed with all it
// holds when the object goes); runImage starts a host program on an image
// with the arguments, environment and working folder asked for, and answers
// what it printed on stdout and stderr and how it ended.
//
// runInTestHost runs the stand-in's test host (oetesthost in the tests
// folder) with the program folder on the loader's path, as a launcher that
// lies beside another folder finds the system's libraries: a `callprim` of
// module M then loads lib<M>.so from the program folder. It is defined only
// where the test target provides KOV_TEST_DIR and KOV_BIN_DIR, as is
// runImageText, the whole round for a test with one image: write, run, clean.
#pragma once
#include <string>
#include <vector>

namespace oetk {

class ImageDir {
 public:
  // A new folder /tmp/<tag>-XXXXXX; ok() is false when it could not be made.
  explicit ImageDir(const std::string& tag);
  ~ImageDir();
  ImageDir(const ImageDir&) = delete;
  ImageDir& operator=(const ImageDir&) = delete;
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // Writes text (bytes as given) to <folder>/<name>; answers the full path.
  std::string write(const std::string& name, const std::string& text) const;

 private:
  std::string path_;
};

struct ImageRunOptions {
  std::vector<std::string> args;  // after the image argument
  std::vector<std::string> env;   // "NAME=value", set for the host (over the inherited ones)
  std::string workDir;            // the host's current folder; "" = this process's
  bool mergeStderr = false;       // stderr into out, in the order written (as 2>&1)
};

// Options with stderr merged into out (the common case of a console check).
inline ImageRunOptions mergedOutput() {
  ImageRunOptions o;
  o.mergeStderr = true;
  return o;
}

struct ImageRun {
  bool exited = false;  // ended by exit (not by a signal)
  int code = -1;        // exit code, or 128 + signal; -1 when it could not be started
  std::string out, err;
};

// Runs `host image args...` with loaderPath (when not empty) as
// LD_LIBRARY_PATH, waits for the end and collects both streams. A host that
// cannot be executed ends with 127 and a line on err.
ImageRun runImage(const std::string& host, const std::string& loaderPath, const std::string& image,
                  const ImageRunOptions& options = {});

#if defined(KOV_TEST_DIR) && defined(KOV_BIN_DIR)
inline std::string testHostPath() { return std::string(KOV_TEST_DIR) + "/oetesthost"; }

inline ImageRun runInTestHost(const std::string& image, const ImageRunOptions& options = {}) {
  return runImage(testHostPath(), KOV_BIN_DIR, image, options);
}

// Writes text as <fresh ImageDir(tag)>/<name>, runs it in the test host by
// its full path and removes the folder again. A folder that cannot be made
// answers code -1 with the reason on err.
inline ImageRun runImageText(const std::string& tag, const std::string& name, const std::string& text,
                             const ImageRunOptions& options = {}) {
  ImageDir dir(tag);
  if (!dir.ok()) {
    ImageRun r;
    r.err = "runImageText: cannot make a temporary folder for " + tag;
    return r;
  }
  return runInTestHost(dir.write(name, text), options);
}
#endif

}  // namespace oetk
