// script.cpp: the image script, the stand-in's stand-in for running
// Smalltalk code. parseScript checks every line when the image loads (a bad
// line makes the file "not an image", 37); runScript runs the directives in
// order for RyExecuteImage. The directives are listed in the README.
//
// Primitives are called in the VM's convention: the receiver and then the
// arguments are pushed (each argument is made only after the ones before it
// are on the stack, so a move in between keeps them), the function gets
// (context, n, n), and the stack pointer is put back afterwards.
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine.h"

namespace oe {
namespace {

// Turns script text into checked directives and then carries them out. parseScript passes each
// line through tokenize and checkDirective, so runDirective can index words and ignore
// number-parsing results. State travels between directives in the Engine: recv sets nextReceiver,
// a primitive call consumes it and records lastAnswer and lastFailed, and $r and exit-if-failed
// read those. callin hands a fixed-space block to ZOInitialize, and replyMethod answers from that
// block in the way reply has set.
constexpr uint32_t kMaxBuffer = 16u << 20;
// A length word, an address word and two 64-byte text fields: 4 + 4 + 64 + 64 = 136. replyMethod
// reads at these offsets, so the two must change together.
constexpr uint32_t kCallinBlockSize = 136;

// ---- parsing ----------------------------------------------------------------

// Splits a line into words; a double-quoted word keeps a leading '"' as its
// marker and has its escapes decoded.
bool tokenize(const std::string& line, size_t from, std::vector<std::string>* out,
              std::string* error) {
  size_t i = from;
  while (i < line.size()) {
    char ch = line[i];
    if (ch == ' ' || ch == '\t' || ch == '\r') {
      ++i;
      continue;
    }
    std::string w;
    if (ch == '"') {
      // The marker tells the string "nil" from the bare word nil. It also makes an empty string a
      // one-character word, so no word is ever empty and checkDirective may look at w[0][0] once
      // it knows a word exists.
      w = "\"";
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // Apart from \n and \t, an escaped character stands for itself, which covers \" and \\. A
        // backslash at the very end of the line is kept as text, and the string is then
        // unterminated.
        if (c == '\\' && i < line.size()) {
          char n = line[i++];
          w += n == 'n' ? '\n' : n == 't' ? '\t' : n;
        } else {
          w += c;
        }
      }
      if (!closed) {
        *error = "unterminated string";
        return false;
      }
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') w += line[i++];
    }
    // A closing quote ends the word even with no blank after it, so "a"b gives two words, while a
    // quote inside a bare word is an ordinary character.
    out->push_back(std::move(w));
  }
  return true;
}

bool parseInt64(const std::string& s, int64_t* out) {
  if (s.empty()) return false;
  const char* p = s.c_str();
  // strtoll would also take leading blanks or a plus sign; this test refuses them.
  if (!(*p == '-' || (*p >= '0' && *p <= '9'))) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure.
  errno = 0;
  // Base 0 follows the C prefixes: 0x10 is 16 and 010 is 8. A lone "-" fails because the
  // conversion stops before it.
  long long v = strtoll(p, &end, 0);
  if (errno != 0 || *end != 0) return false;
  *out = v;
  return true;
}

bool parseInt32(const std::string& s, int32_t* out) {
  int64_t v;
  if (!parseInt64(s, &v) || v < INT32_MIN || v > INT32_MAX) return false;
  *out = int32_t(v);
  return true;
}

// Must accept no more than makeLiteral can build, since makeLiteral parses the same numbers again
// without checking the result. For example buf:16777216 passes and buf:16777217 is refused.
bool isLiteral(const std::string& w) {
  int64_t v;
  if (w.empty()) return false;
  if (w[0] == '"') return true;
  if (w[0] == '#') return w.size() > 1;
  if (w == "nil" || w == "true" || w == "false" || w == "$r") return true;
  if (w.rfind("buf:", 0) == 0) return parseInt64(w.substr(4), &v) && v >= 0 && v <= kMaxBuffer;
  if (w.rfind("char:", 0) == 0) return parseInt64(w.substr(5), &v) && v >= 0 && v <= 0xFFFF;
  return parseInt64(w, &v);
}

// Serves both as the check for show's arguments and as the print order when show has none. A name
// added here also needs a branch in showValue, which otherwise prints 0 for it.
const char* const kShowFields[] = {
    "imageFileName", "imageDirectory", "defaultImageName", "iniFileName", "fixedSpaceSize",
    "newSpaceSize", "oldSpaceSize", "allocationIncrement", "lowMinimum", "maximumMemoryLimit",
    "codeCacheSize", "runtimeFlags", "messageLevel", "copyOnWrap", "tenureFailedGCCount"};

bool isShowField(const std::string& w) {
  for (const char* f : kShowFields)
    if (w == f) return true;
  return false;
}

std::string showValue(const ImageRecord* r, const std::string& f) {
  auto text = [](const char* b) { return std::string(b, strnlen(b, RY_NAME_BUFFER)); };
  if (f == "imageFileName") return text(r->imageFileName);
  if (f == "imageDirectory") return text(r->imageDirectory);
  if (f == "defaultImageName") return text(r->defaultImageName);
  if (f == "iniFileName") return text(r->iniFileName);
  uint32_t v = 0;
  if (f == "fixedSpaceSize") v = r->fixedSpaceSize;
  else if (f == "newSpaceSize") v = r->newSpaceSize;
  else if (f == "oldSpaceSize") v = r->oldSpaceSize;
  else if (f == "allocationIncrement") v = r->allocationIncrement;
  else if (f == "lowMinimum") v = r->lowMinimum;
  else if (f == "maximumMemoryLimit") v = r->maximumMemoryLimit;
  else if (f == "codeCacheSize") v = r->codeCacheSize;
  else if (f == "runtimeFlags") v = r->runtimeFlags;
  else if (f == "messageLevel") v = r->messageLevel;
  else if (f == "copyOnWrap") v = r->copyOnWrap;
  else if (f == "tenureFailedGCCount") v = r->tenureFailedGCCount;
  return std::to_string(v);
}

// Checks one directive's words; empty when sound, else the reason.
std::string checkDirective(const Directive& d) {
  const auto& w = d.words;
  // Reports the first bad word from index k on; when there are none left it passes, so a primitive
  // may be called without arguments.
  auto literalsFrom = [&](size_t k) -> std::string {
    for (size_t i = k; i < w.size(); ++i)
      if (!isLiteral(w[i])) return "bad argument '" + w[i] + "'";
    return "";
  };
  int32_t n;
  if (d.op == "print") return "";
  if (d.op == "show") {
    for (const auto& f : w)
      if (!isShowField(f)) return "unknown field '" + f + "'";
    return "";
  }
  if (d.op == "recv") return w.size() == 1 ? literalsFrom(0) : "recv takes one argument";
  // A quoted name is refused because its marker would become part of the name looked up.
  if (d.op == "prim") return w.empty() || w[0][0] == '"' ? "prim needs a name" : literalsFrom(1);
  if (d.op == "callprim")
    return w.size() < 2 || w[0][0] == '"' || w[1][0] == '"' ? "callprim needs a module and an export"
                                                              : literalsFrom(2);
  if (d.op == "exit" || d.op == "exit-if-failed")
    return w.size() == 1 && parseInt32(w[0], &n) ? "" : d.op + " needs a number";
  if (d.op == "callin") return w.size() == 1 && w[0][0] != '"' ? "" : "callin needs a selector";
  if (d.op == "reply") {
    if (w.size() == 1 && w[0] == "sum") return "";
    // Zero is refused because replyMethod takes a zero replyFailCode to mean "answer the sum".
    if (w.size() == 2 && w[0] == "fail" && parseInt32(w[1], &n) && n != 0) return "";
    return "reply takes 'sum' or 'fail N'";
  }
  if (d.op == "touch") return w.size() == 1 ? "" : "touch needs a path";
  if (d.op == "wait-file")
    return w.size() == 2 && parseInt32(w[1], &n) && n >= 0 ? "" : "wait-file needs a path and ms";
  if (d.op == "sleep") return w.size() == 1 && parseInt32(w[0], &n) && n >= 0 ? "" : "sleep needs ms";
  return "unknown directive '" + d.op + "'";
}

// A path word: quoted or bare.
std::string pathOf(const std::string& w) { return w[0] == '"' ? w.substr(1) : w; }

// ---- running ----------------------------------------------------------------

ObjectRef makeInteger64(Engine* e, int64_t v) {
  // Three sizes are possible. 1073741823 still fits a tagged integer; 1073741824 needs an object
  // with one word; 2147483648 is past INT32_MAX and takes two words, the low one 0x80000000 and
  // the high one 0.
  if (oe::fitsSmallInteger(v)) return oe::makeSmallInteger(int32_t(v));
  bool oneWord = v >= INT32_MIN && v <= INT32_MAX;
  ObjectRef r = OeAllocateRaw(e->context, known(e, KnownLargeInteger), FormatWords32 | Indexable,
                              oneWord ? 4 : 8, OeSpaceNew);
  if (!r) return 0;
  oe::units32(r)[0] = uint32_t(uint64_t(v));
  if (!oneWord) oe::units32(r)[1] = uint32_t(uint64_t(v) >> 32);
  return r;
}

ObjectRef makeBytes(Engine* e, ObjectRef cls, const char* data, uint32_t n) {
  ObjectRef r = OeAllocateRaw(e->context, cls, FormatBytes | Indexable, n, OeSpaceNew);
  // Null data, as buf: passes, skips the copy and leaves the body as the allocator returned it.
  if (r && data) memcpy(oe::body(r), data, n);
  return r;
}

// The object a literal word stands for; 0 when it cannot be made (memory).
ObjectRef makeLiteral(Engine* e, const std::string& w) {
  int64_t v = 0;
  if (w[0] == '"') return makeBytes(e, known(e, KnownString), w.data() + 1, uint32_t(w.size() - 1));
  if (w[0] == '#') return intern(e, w.data() + 1, w.size() - 1);
  if (w == "nil") return RY_NIL;
  if (w == "true") return RY_TRUE;
  if (w == "false") return RY_FALSE;
  // moveNewSpace relocates lastAnswer along with the other roots, so $r still names the same
  // object after a move.
  if (w == "$r") return e->lastAnswer;
  if (w.rfind("buf:", 0) == 0) {
    parseInt64(w.substr(4), &v);
    return makeBytes(e, known(e, KnownByteObject), nullptr, uint32_t(v));
  }
  if (w.rfind("char:", 0) == 0) {
    parseInt64(w.substr(5), &v);
    return oe::makeCharacter(uint32_t(v));
  }
  parseInt64(w, &v);
  return makeInteger64(e, v);
}

std::string describe(Engine* e, ObjectRef r) {
  char buf[512];
  OeDescribe(e->context, r, buf, sizeof buf);
  return buf;
}

// Calls fn with the receiver set by `recv` (nil by default) and the literal
// arguments; prints the outcome under label.
void callPrimitive(Engine* e, const std::string& label, PrimitiveFunction fn,
                   const std::vector<std::string>& args, size_t first) {
  VmContext* c = e->context;
  ObjectRef* saved = c->stackPointer;
  // The stack grows downward, so the receiver gets the highest address of the call and each
  // argument goes one slot below the last.
  oe::pushRef(c, e->nextReceiver);
  // A recv holds for one call; the next primitive starts from nil again.
  e->nextReceiver = RY_NIL;
  int32_t n = 0;
  for (size_t i = first; i < args.size(); ++i, ++n) {
    ObjectRef v = makeLiteral(e, args[i]);
    if (!v) {
      // The primitive is not called at all: the half-built frame is dropped and the line reports
      // no memory, with -1 for "no particular argument".
      c->stackPointer = saved;
      e->lastFailed = true;
      RyPrintf("%s failed %d/%d\n", label.c_str(), VmErrorNoMemory, -1);
      return;
    }
    oe::pushRef(c, v);
  }
  c->primitiveError = 0;
  c->primitiveErrorArgument = -1;
  // Remembered so that a primitive that shifts the stack pointer is reported, and its answer is
  // still read from the right slot.
  ObjectRef* expected = c->stackPointer;
  int32_t ok = fn(c, n, n);
  if (c->stackPointer != expected)
    diag("objengine: primitive %s moved the stack pointer by %ld slots\n", label.c_str(),
         long(c->stackPointer - expected));
  if (ok) {
    // The answer replaces the receiver, which lies n slots above the last argument: with two
    // arguments, expected[2] is the receiver, expected[1] the first and expected[0] the second.
    // After a failure lastAnswer keeps the earlier value.
    e->lastAnswer = expected[n];
    e->lastFailed = false;
    RyPrintf("%s -> %s\n", label.c_str(), describe(e, e->lastAnswer).c_str());
  } else {
    e->lastFailed = true;
    RyPrintf("%s failed %d/%d\n", label.c_str(), c->primitiveError, c->primitiveErrorArgument);
  }
  c->stackPointer = saved;
}

// The native method behind a call-in selector: reads the shared block.
int32_t replyMethod(VmContext* c, int32_t, int32_t receiverIndex) {
  // callin passed the engine as the method's data when it defined the method.
  Engine* e = static_cast<Engine*>(OeMethodData(c));
  if (e->replyFailCode) return oe::primFail(c, e->replyFailCode, -1);
  const uint8_t* block = oe::body(e->callinBlock);
  int32_t length = int32_t(block[0] | block[1] << 8 | block[2] << 16 | uint32_t(block[3]) << 24);
  uint32_t data = block[4] | block[5] << 8 | block[6] << 16 | uint32_t(block[7]) << 24;
  uint64_t sum = 0;
  if (length > 0 && data) {
    uint8_t* p = reinterpret_cast<uint8_t*>(uintptr_t(data));
    for (int32_t i = 0; i < length; ++i) {
      // The byte is added before it is changed to upper case in the caller's buffer, so the sum
      // reflects what was sent and the buffer shows that the method could write to it.
      sum += p[i];
      if (p[i] >= 'a' && p[i] <= 'z') p[i] = uint8_t(p[i] - 32);
    }
  }
  // The text lengths are put in higher places of the sum. For the data "ab" with texts of 3 and 2
  // characters the answer is 97 + 98 + 256 * 3 + 65536 * 2 = 132035. strnlen stops at 64 because a
  // full field has no NUL.
  sum += 256 * strnlen(reinterpret_cast<const char*>(block + 8), 64);
  sum += 65536 * strnlen(reinterpret_cast<const char*>(block + 72), 64);
  ObjectRef answer;
  if (RyMakeUnsignedInteger(uint32_t(sum), &answer, c) != 0) return oe::primFail(c, VmErrorNoMemory, -1);
  return oe::primAnswer(c, receiverIndex, answer);
}

// Returns false when execution ends (with *code).
bool callin(Engine* e, const std::string& selector, int32_t* code) {
  VmContext* c = e->context;
  PrimitiveFunction init = OeFindUserPrimitive(e->image, "ZOInitialize");
  if (!init) {
    *code = VmErrorUserPrimitiveNotFound;
    return false;
  }
  ObjectRef server = classNamed(e, "CallinServer");
  // Fixed space, because the block's raw address is handed out below as a plain integer, which a
  // move could not update; moveNewSpace shifts new space alone.
  e->callinBlock = OeAllocateRaw(c, known(e, KnownByteObject), FormatBytes | Indexable,
                                 kCallinBlockSize, OeSpaceFixed);
  e->callinReceiver = OeAllocateIn(c, server, 0, OeSpaceFixed);
  if (!e->callinBlock || !e->callinReceiver) {
    *code = VmErrorNoMemory;
    return false;
  }
  ObjectRef sel = intern(e, selector.data(), selector.size());
  OeDefineMethod(c, server, selector.c_str(), replyMethod, e);
  ObjectRef address;
  ObjectRef* saved = c->stackPointer;
  oe::pushRef(c, RY_NIL);
  if (RyMakeUnsignedInteger(HeapAddr(uintptr_t(oe::body(e->callinBlock))), &address, c) != 0) {
    c->stackPointer = saved;
    *code = VmErrorNoMemory;
    return false;
  }
  // With the nil receiver already pushed, the arguments go in this order: block address, receiver
  // object, selector.
  oe::pushRef(c, address);
  oe::pushRef(c, e->callinReceiver);
  oe::pushRef(c, sel);
  c->primitiveError = 0;
  c->primitiveErrorArgument = -1;
  // A failure here is printed but does not end the script, and lastFailed stays as it was.
  if (!init(c, 3, 3))
    RyPrintf("ZOInitialize failed %d/%d\n", c->primitiveError, c->primitiveErrorArgument);
  c->stackPointer = saved;
  return true;
}

bool fileExists(const std::string& p) {
  struct stat st;
  // Any stat failure counts as absent, not just a missing file; a directory counts as present.
  return stat(p.c_str(), &st) == 0;
}

// Runs one directive; false when execution ends (with *code).
bool runDirective(Engine* e, const Directive& d, int32_t* code) {
  const auto& w = d.words;
  if (d.op == "print") {
    RyPrintf("%s\n", d.rest.c_str());
  } else if (d.op == "show") {
    if (w.empty()) {
      for (const char* f : kShowFields) RyPrintf("%s=%s\n", f, showValue(e->image, f).c_str());
    } else {
      for (const auto& f : w) RyPrintf("%s=%s\n", f.c_str(), showValue(e->image, f).c_str());
    }
  } else if (d.op == "recv") {
    ObjectRef v = makeLiteral(e, w[0]);
    // If the literal could not be made for lack of memory, the receiver falls back to nil and the
    // script goes on.
    e->nextReceiver = v ? v : RY_NIL;
  } else if (d.op == "prim") {
    PrimitiveFunction fn = OeFindUserPrimitive(e->image, w[0].c_str());
    // A primitive that cannot be found ends execution with an error code, whereas one that runs
    // and fails just sets lastFailed.
    if (!fn) {
      diag("objengine: user primitive %s not found\n", w[0].c_str());
      *code = VmErrorUserPrimitiveNotFound;
      return false;
    }
    callPrimitive(e, w[0], fn, w, 1);
  } else if (d.op == "callprim") {
    PrimitiveFunction fn;
    int32_t rc = OeBindPrimitive(w[0].c_str(), w[1].c_str(), &fn);
    if (rc) {
      diag("objengine: cannot bind %s in module %s (%d)\n", w[1].c_str(), w[0].c_str(), rc);
      *code = rc;
      return false;
    }
    callPrimitive(e, w[1], fn, w, 2);
  } else if (d.op == "exit") {
    parseInt32(w[0], code);
    return false;
  } else if (d.op == "exit-if-failed") {
    if (e->lastFailed) {
      parseInt32(w[0], code);
      return false;
    }
  } else if (d.op == "callin") {
    return callin(e, w[0], code);
  } else if (d.op == "reply") {
    e->replyFailCode = 0;
    // Reset to 0 first, so "reply sum" undoes an earlier "reply fail N".
    if (w[0] == "fail") parseInt32(w[1], &e->replyFailCode);
  } else if (d.op == "touch") {
    // Without O_TRUNC an existing file keeps its content. A failed open is ignored.
    int fd = open(pathOf(w[0]).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) close(fd);
  } else if (d.op == "wait-file") {
    int32_t ms = 0;
    parseInt32(w[1], &ms);
    std::string p = pathOf(w[0]);
    // Polls every 10 ms and counts sleeps, not real time: with 25 it sleeps at 0, 10 and 20, so up
    // to 30 ms. Running out of time is no error; the next directive runs either way.
    for (int32_t waited = 0; !fileExists(p) && waited < ms; waited += 10) usleep(10000);
  } else if (d.op == "sleep") {
    int32_t ms = 0;
    parseInt32(w[0], &ms);
    usleep(useconds_t(ms) * 1000);
  }
  return true;
}

}  // namespace

// Stops at the first bad line, with out holding the directives before it, so callers must use out
// only when the result is 0.
int32_t parseScript(const std::string& text, int firstLine, std::vector<Directive>* out,
                    std::string* error) {
  out->clear();
  size_t pos = 0;
  int line = firstLine;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    // A last line without a newline is still parsed; pos then lands past the end and stops the
    // loop.
    if (eol == std::string::npos) eol = text.size();
    std::string s = text.substr(pos, eol - pos);
    pos = eol + 1;
    // Taken before any line is skipped, so blank and comment lines count and messages match the
    // file.
    int number = line++;
    if (!s.empty() && s.back() == '\r') s.pop_back();
    size_t start = s.find_first_not_of(" \t");
    if (start == std::string::npos || s[start] == '#') continue;
    // Words are later passed on through c_str(), where a NUL would silently cut them short.
    if (s.find('\0') != std::string::npos) {
      *error = std::to_string(number) + ": NUL byte in line";
      return VmErrorNotAnImage;
    }
    Directive d;
    d.line = number;
    size_t end = s.find_first_of(" \t", start);
    d.op = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end != std::string::npos) {
      // Skips exactly one separator, so any further leading blanks belong to the text that print
      // writes. print is not tokenized, so stray quotes in it are fine.
      size_t r = end + 1;
      d.rest = s.substr(r);
      std::string why;
      if (d.op != "print" && !tokenize(s, r, &d.words, &why)) {
        *error = std::to_string(number) + ": " + why;
        return VmErrorNotAnImage;
      }
    }
    std::string why = checkDirective(d);
    if (!why.empty()) {
      *error = std::to_string(number) + ": " + why;
      return VmErrorNotAnImage;
    }
    out->push_back(std::move(d));
  }
  return 0;
}

int32_t runScript(Engine* e) {
  int32_t code = 0;
  for (size_t i = 0; i < e->script.size(); ++i) {
    // Posts are handled before each directive and once after the last, so what one directive
    // posted is dealt with before the next runs. When a directive ends execution, its code is
    // returned at once, without that final round.
    runPosted(e);
    if (!runDirective(e, e->script[i], &code)) return code;
  }
  runPosted(e);
  return 0;
}

}  // namespace oe
