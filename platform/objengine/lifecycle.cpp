// lifecycle.cpp: creating, loading, running and ending an image; the VM's
// command-line options, the ini file, binding primitives by module and
// export name, and the private entries for re-saving images.
//
// An image file is text: an optional 32-byte binary header (magic
// 0x4875781A, as a re-saved image has it), the magic line
// "OBJENGINE-IMAGE 1", then one directive per line (script.cpp). The heap
// is built in code by RyInitializeImage, so tests can use an image without
// loading a file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "common/bytes.h"
#include "common/paths.h"
#include "common/text.h"
#include "engine.h"
#include "lowmem.h"
#include "os.h"

namespace oe {
namespace {

// Takes an image from allocation to teardown. RyInitializeImage allocates the record, context,
// host area and engine and builds the heap; RyLoadFileImage or the private load entry parses a
// file into the engine; RyExecuteImage runs the parsed directives; RyShutdownImage frees the lot.
// The engine's loaded flag ties loading to execution, since executing without a successful load
// returns VmErrorNotAnImage. Bound primitive modules belong to no image: they sit in a
// process-wide table behind a mutex.
constexpr char kMagicLine[] = "OBJENGINE-IMAGE 1";
constexpr uint32_t kHeaderMagic = 0x4875781A;
// 16 MiB. The test is "greater than", so a file of exactly 16777216 bytes is still accepted.
constexpr size_t kMaxImageBytes = 16u << 20;

// Runs before createHeap. imageVersion stays 2 unless the loaded file has a binary header that
// names another version.
void setDefaults(ImageRecord* r) {
  r->imageVersion = 2;
  r->newSpaceSize = 4u << 20;
  r->oldSpaceSize = 32u << 20;
  r->fixedSpaceSize = 8u << 20;
  r->messageLevel = 1;
}

// The name buffers may be full without a terminating NUL, so strnlen bounds each copy at
// RY_NAME_BUFFER.
std::string imagePath(const ImageRecord* r) {
  std::string dir(r->imageDirectory, strnlen(r->imageDirectory, RY_NAME_BUFFER));
  std::string name(r->imageFileName, strnlen(r->imageFileName, RY_NAME_BUFFER));
  return dir.empty() ? name : kov::joinPath(dir, name);
}

// Reads a whole file: 0, or 33 (cannot open) / 34 (read error) / 37 (too
// large to be an image).
int32_t readImageFile(const std::string& path, std::string* out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return VmErrorImageNotFound;
  out->clear();
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    // A signal can interrupt the read before any data arrives; that is a retry, not a read error.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return VmErrorImageRead;
    }
    if (n == 0) break;
    out->append(buf, size_t(n));
    // Checked after each chunk, so an oversized or endless source is dropped at most one 64 KiB
    // buffer past the limit.
    if (out->size() > kMaxImageBytes) {
      close(fd);
      return VmErrorNotAnImage;
    }
  }
  close(fd);
  return 0;
}

struct ParsedImage {
  uint32_t version = 0;  // 0: no binary header
  std::vector<Directive> script;
  std::string text;
};

// Errors begin with the line number they concern, 0 for the binary header and 1 for the magic
// line, so that loadImageText can print them as path:line: reason. Input shorter than 32 bytes
// cannot have a header and goes straight to the magic line test.
int32_t parseImage(const std::string& bytes, ParsedImage* out, std::string* error) {
  size_t pos = 0;
  if (bytes.size() >= 32 && kov::readLe32(bytes.data()) == kHeaderMagic) {
    uint32_t version = kov::readLe32(bytes.data() + 4);
    if (version != 1 && version != 2) {
      *error = "0: image header version " + std::to_string(version);
      return VmErrorNotAnImage;
    }
    out->version = version;
    pos = 32;
  }
  size_t eol = bytes.find('\n', pos);
  std::string first = bytes.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
  // Trailing blanks and a carriage return are dropped, so a file with CRLF line ends still
  // matches.
  while (!first.empty() && (first.back() == '\r' || first.back() == ' ' || first.back() == '\t'))
    first.pop_back();
  if (first != kMagicLine) {
    *error = "1: not an image file (no " + std::string(kMagicLine) + " line)";
    return VmErrorNotAnImage;
  }
  // The kept text starts after the magic line, which is why parseScript is told that its first
  // line is number 2.
  out->text = eol == std::string::npos ? std::string() : bytes.substr(eol + 1);
  return parseScript(out->text, 2, &out->script, error);
}

int32_t loadImageText(Engine* e, const std::string& path, const std::string& bytes) {
  ParsedImage parsed;
  std::string error;
  // Nothing in the engine changes until the parse has succeeded, so a bad file leaves an earlier
  // script, source and loaded flag as they were.
  if (int32_t rc = parseImage(bytes, &parsed, &error)) {
    diag("objengine: %s:%s\n", path.c_str(), error.c_str());
    return rc;
  }
  if (parsed.version) e->image->imageVersion = parsed.version;
  e->script = std::move(parsed.script);
  // Kept verbatim, comments and blank lines included, because privateSave writes this text back
  // rather than rebuilding it from the directives.
  e->source = std::move(parsed.text);
  e->loaded = true;
  return 0;
}

// ---- private entries (for re-saving images) -----------------------------

int32_t privateLoad(const char* fileName, ImageRecord* image) {
  // Opens fileName as given; the image record's directory and file name play no part, unlike in
  // RyLoadFileImage.
  if (!fileName || !image || !image->engine) return VmErrorImageNotFound;
  std::string bytes;
  if (int32_t rc = readImageFile(fileName, &bytes)) return rc;
  return loadImageText(engineOf(image), fileName, bytes);
}

// The caller's header must be at least 32 bytes long; it is copied as it stands, without a look at
// its magic or version. Every failure answers 44, and one that comes after the open leaves a
// truncated or partial file behind.
int32_t privateSave(VmContext* context, const char* fileName, const void* header) {
  if (!context || !fileName || !header) return 44;
  Engine* e = engineOf(context);
  int fd = open(fileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return 44;
  std::string out(static_cast<const char*>(header), 32);
  out += kMagicLine;
  out += '\n';
  out += e->source;
  const char* p = out.data();
  size_t left = out.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return 44;
    }
    // write may take fewer bytes than asked, so the loop goes on from where it stopped.
    p += n;
    left -= size_t(n);
  }
  // Some file systems report a failed write only at close, so its result decides success too.
  return close(fd) == 0 ? 0 : 44;
}

// The two header values the stand-in records: the directive count and the
// length of the script.
uint32_t privateHeaderValue1(VmContext* context) {
  // Comments and blank lines are not counted: the source "print a\n# x\n" gives 1 here and 12 from
  // privateHeaderValue2.
  return context ? uint32_t(engineOf(context)->script.size()) : 0;
}
uint32_t privateHeaderValue2(VmContext* context) {
  return context ? uint32_t(engineOf(context)->source.size()) : 0;
}

// Reverses the bytes of each of the eight 32-bit words in place, so calling it twice restores the
// header. The magic, stored as 1A 78 75 48, becomes 48 75 78 1A.
void privateSwapHeader(void* header) {
  if (!header) return;
  uint8_t* b = static_cast<uint8_t*>(header);
  for (int i = 0; i < 8; ++i) {
    uint8_t* w = b + 4 * i;
    std::swap(w[0], w[3]);
    std::swap(w[1], w[2]);
  }
}

// Modules bound so far (kept loaded for the life of the process).
std::mutex gModulesLock;
// Keyed by the module name exactly as passed in, so two spellings of one library get two entries.
// Guarded by gModulesLock.
std::unordered_map<std::string, kov::os::Module> gModules;

}  // namespace
}  // namespace oe

using namespace oe;

extern "C" {

ImageRecord* RyInitializeImage(void) {
  if (stepFailure(OE_STEP_IMAGE)) return nullptr;
  auto* image = static_cast<ImageRecord*>(lowAlloc(sizeof(ImageRecord)));
  auto* context = static_cast<VmContext*>(lowAlloc(sizeof(VmContext)));
  auto* host = static_cast<HostCallbackArea*>(lowAlloc(sizeof(HostCallbackArea)));
  Engine* e = new (std::nothrow) Engine;
  // The allocations are tested together, so one cleanup path covers any mix of successes and
  // failures.
  if (!image || !context || !host || !e) {
    lowFree(image);
    lowFree(context);
    lowFree(host);
    delete e;
    return nullptr;
  }
  e->image = image;
  e->context = context;
  image->engine = e;
  context->engine = e;
  image->vmContext = context;
  image->hostArea = host;
  setDefaults(image);
  context->imageRecord = image;
  // The only context links to itself, a ring of one.
  context->nextContext = context;
  context->primitiveErrorArgument = -1;
  // destroyHeap also runs when createHeap itself failed, so it has to accept a partly built heap.
  if (!createHeap(e) || !bootstrap(e)) {
    destroyHeap(e);
    lowFree(image);
    lowFree(context);
    lowFree(host);
    delete e;
    return nullptr;
  }
  image->segmentDirectory = e->directory;
  // The remembered set's segment sits one past the ordinary spaces in the array; moveNewSpace
  // reads it through this context field.
  context->rememberedSetSegment = e->segments[kSpaceCount];
  return image;
}

int32_t RyInitializeTargetInterface(int, char**, char**, ImageRecord* image) {
  if (!image) return VmErrorInternal;
  if (int32_t code = stepFailure(OE_STEP_TARGET)) return code;
  engineOf(image)->targetUp = true;
  return 0;
}

// The VM's own options: -lcon (console output, which is all the stand-in
// has) is accepted; everything else is left to the host.
void RyPrivateParseCommandLineOptions(int, char**, char**, ImageRecord*) {}

void RyParseIniFileOptions(ImageRecord* image, const IniOption* table) {
  if (!image || !table) return;
  std::string path(image->iniFileName, strnlen(image->iniFileName, RY_NAME_BUFFER));
  // An explicit ini name is used as it is, without the image directory. Otherwise the image's own
  // name with the extension .ini is looked up in that directory.
  if (path.empty()) {
    std::string name(image->imageFileName, strnlen(image->imageFileName, RY_NAME_BUFFER));
    if (name.empty()) return;
    std::string dir(image->imageDirectory, strnlen(image->imageDirectory, RY_NAME_BUFFER));
    std::string ini = kov::replaceExtension(name, ".ini");
    path = dir.empty() ? ini : kov::joinPath(dir, ini);
  }
  std::string text;
  // A missing or unreadable ini file is no error: the options simply keep their values.
  if (readImageFile(path, &text) != 0) return;
  applyIni(text, table);
}

// A failed read or parse still goes on to the splash shutdown, while a null image or a step
// failure returns before it.
int32_t RyLoadFileImage(int, char**, char**, ImageRecord* image) {
  if (!image) return VmErrorInternal;
  if (int32_t code = stepFailure(OE_STEP_LOAD)) return code;
  Engine* e = engineOf(image);
  std::string path = imagePath(image);
  std::string bytes;
  int32_t rc = readImageFile(path, &bytes);
  if (rc == 0) rc = loadImageText(e, path, bytes);
  // Loading is over: the splash has done its work.
  RySplashShutDown(image);
  return rc;
}

int32_t RyExecuteImage(ImageRecord* image) {
  if (!image) return VmErrorInternal;
  if (int32_t code = stepFailure(OE_STEP_EXECUTE)) return code;
  Engine* e = engineOf(image);
  // Without this test an image that was never loaded would run an empty script and report success.
  if (!e->loaded) return VmErrorNotAnImage;
  return runScript(e);
}

void RyShutDownTargetInterface(ImageRecord* image) {
  if (image) engineOf(image)->targetUp = false;
}

void RyShutdownImage(ImageRecord* image) {
  if (!image) return;
  // Fetched first, because the engine is reached through the image record that is freed below.
  Engine* e = engineOf(image);
  destroyHeap(e);
  lowFree(image->hostArea);
  lowFree(image->vmContext);
  lowFree(image);
  delete e;
}

// Returns the entry's address as an integer, which the caller must cast back to that entry's exact
// signature. An unknown identifier gives -1, not 0, so a null test does not catch it.
intptr_t RyPrivateCall(int32_t identifier) {
  switch (identifier) {
    case 6820: return reinterpret_cast<intptr_t>(&privateLoad);
    case 22782: return reinterpret_cast<intptr_t>(&privateSave);
    case 7535: return reinterpret_cast<intptr_t>(&privateHeaderValue1);
    case 27302: return reinterpret_cast<intptr_t>(&privateHeaderValue2);
    case 31796: return reinterpret_cast<intptr_t>(&privateSwapHeader);
    default: return -1;
  }
}

int32_t OeBindPrimitive(const char* module, const char* exportName, PrimitiveFunction* out) {
  // Cleared before any check, so the caller finds null after every failure.
  if (out) *out = nullptr;
  if (!module || !*module) return VmErrorMissingLibrary;
  if (!exportName || !*exportName || !out) return VmErrorUnboundFunction;
  std::lock_guard<std::mutex> g(gModulesLock);
  auto it = gModules.find(module);
  if (it == gModules.end()) {
    kov::os::Module m;
    std::string why;
    // A failed load is not stored, so a later call with the same name tries again.
    if (kov::os::loadModule(module, &m, &why) != 0) return VmErrorMissingLibrary;
    it = gModules.emplace(module, m).first;
  }
  void* sym = kov::os::moduleSymbol(it->second, exportName);
  if (!sym) return VmErrorUnboundFunction;
  *out = reinterpret_cast<PrimitiveFunction>(sym);
  return 0;
}

// Runs the same parse as a real load but needs no image and changes none. The message is emptied
// first and filled only on failure; null bytes with length 0 count as an empty text, which fails
// for want of the magic line.
int32_t OeCheckImageText(const char* bytes, size_t length, char* message, int32_t size) {
  if (message && size > 0) message[0] = 0;
  if (!bytes && length) return VmErrorNotAnImage;
  ParsedImage parsed;
  std::string error;
  int32_t rc = parseImage(std::string(bytes ? bytes : "", length), &parsed, &error);
  if (rc && message && size > 0) kov::boundedCopy(message, size_t(size), error);
  return rc;
}

int32_t OeApplyIniText(const char* text, size_t length, const IniOption* table) {
  if (!table || (!text && length)) return 0;
  return applyIni(std::string(text ? text : "", length), table);
}

// Groups end at a null primitives pointer and entries at a null name, so tables must carry both
// terminators. With duplicate names the first match wins, in group order.
PrimitiveFunction OeFindUserPrimitive(ImageRecord* image, const char* name) {
  if (!image || !name || !image->userPrimitives) return nullptr;
  for (const UserPrimitiveGroup* g = image->userPrimitives; g->primitives; ++g)
    for (const UserPrimitive* p = g->primitives; p->name; ++p)
      if (strcmp(p->name, name) == 0) return p->function;
  return nullptr;
}

}  // extern "C"
