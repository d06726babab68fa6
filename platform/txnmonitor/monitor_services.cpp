// Built-in services of the monitor stand-in: what a transaction program and
// the terminal library need to run end to end without a script.
//
// A command is decoded by its form: pointer k carries option
// pointerOption[k] of the form's verb, so the services find an answer field
// by option index, never by position. Forms 1..62 must come with their verb's
// command code; anything else is answered "invalid request" (16).
// Answers that are addresses (SET buffers, GETMAIN storage, ADDRESS areas)
// come from low memory and are written as 32-bit words.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "lowmem.h"
#include "sim_state.h"

namespace simmon {
namespace {

// Indexed by form. Several forms share one code, such as 18, 19 and 20 with 53, or 22 and 25 with
// 121, so the form and not the code has to select the service.
constexpr uint16_t kFormCode[63] = {
    0,   70,  74,  40,  46,  47,  41,  42,  43,  44,  45,  48,  49,  100, 116, 110,
    101, 98,  53,  53,  53,  54,  121, 120, 122, 121, 120, 122, 90,  174, 173, 125,
    124, 123, 94,  0,   102, 180, 181, 182, 201, 203, 51,  202, 202, 204, 52,  52,
    52,  52,  54,  53,  172, 30,  30,  30,  30,  30,  130, 31,  64,  131, 11};

// ASSIGN's twelve answer fields: length and whether it is a number.
constexpr uint8_t kAssignLength[12] = {4, 8, 2, 4, 8, 4, 4, 2, 4, 2, 2, 8};
// The options marked as numbers (2, 9 and 10) all have length 2, which is what assign's 16-bit
// store relies on. Option 7 is two bytes long as well, but is text.
constexpr bool kAssignNumber[12] = {false, false, true, false, false, false,
                                    false, false, false, true,  true,  false};

// A view of one command for the length of serveCommand. It owns nothing and refers to the caller's
// descriptor and pointer array, so it must not be kept.
struct Command {
  const COMMAND_DESCRIPTOR& d;
  void* const* pointers;
  uint8_t* block;
  // Returns the argument itself, or null when the option was not passed; the put helpers take null
  // as "no answer wanted".
  void* option(int index) const {
    for (uint32_t k = 0; k < d.pointerCount; ++k)
      if (d.pointerOption[k] == index) return pointers[k];
    return nullptr;
  }
  // Tests the mask, which is separate from the pointer list. With mask 0x24, options 2 and 5 are
  // given. The bound on the index keeps the shift within 32 bits.
  bool given(int index) const { return index < 32 && (d.mask >> index & 1u); }
};

// Copies bytes because an answer field may sit at any address, aligned or not.
void put16(void* p, uint16_t v) { if (p) memcpy(p, &v, 2); }
void put32(void* p, uint32_t v) { if (p) memcpy(p, &v, 4); }

std::string blockText(const uint8_t* block, size_t offset, size_t length) {
  return std::string(reinterpret_cast<const char*>(block + offset), length);
}

// A temporary storage queue and a transient data queue may bear the same name and remain distinct.
// Names are compared with their blank padding.
Queue* findQueue(const std::string& name, bool ts) {
  for (Queue& q : state().queues)
    if (q.temporaryStorage == ts && q.name == name) return &q;
  return nullptr;
}

// Creates the queue on its first write. Use the reference before another queue is added or erased.
Queue& queueFor(const std::string& name, bool ts) {
  if (Queue* q = findQueue(name, ts)) return *q;
  state().queues.push_back(Queue{name, ts, {}, 0});
  return state().queues.back();
}

void eraseQueue(const std::string& name, bool ts) {
  auto& qs = state().queues;
  for (size_t i = 0; i < qs.size(); ++i)
    if (qs[i].temporaryStorage == ts && qs[i].name == name) {
      // Erasing shifts the later queues, so the loop must not go on with its index; one match is
      // enough because queueFor never adds a duplicate.
      qs.erase(qs.begin() + long(i));
      return;
    }
}

// Hands out data through a SET answer: a fresh low-memory copy that stays
// valid until the next SET answer.
uint32_t setAnswer(const std::vector<uint8_t>& bytes) {
  State& s = state();
  lowFree(s.setBuffer);
  // The extra byte gives an empty answer a real address too, so a zero-length record differs from
  // the 0 returned when low memory is exhausted.
  s.setBuffer = lowAlloc(bytes.size() + 1);
  if (!s.setBuffer) return 0;
  if (!bytes.empty()) memcpy(s.setBuffer, bytes.data(), bytes.size());
  return lowAddress(s.setBuffer);
}

// Milliseconds since 1900-01-01 as 15 packed digits and a sign nibble.
int64_t nowMillis1900() {
  // The seconds are 25567 days of 86400 seconds each.
  constexpr int64_t kEpochOffset = 2208988800LL * 1000;  // 1900 -> 1970
  int64_t unixMs = state().clockMillis;
  // A negative setting selects the system clock, and resetServices restores that choice with -1.
  if (unixMs < 0) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    unixMs = int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }
  return unixMs + kEpochOffset;
}

// Digits fill nibbles 14 down to 0, and nibble 15 holds the sign 0xC. The value 123 becomes six
// zero bytes, then 0x12 and 0x3C. Negative values are packed as 0.
void packMillis(uint8_t out[8], int64_t value) {
  uint64_t v = value < 0 ? 0 : uint64_t(value);
  uint8_t nibbles[16];
  nibbles[15] = 0xC;
  for (int i = 14; i >= 0; --i) {
    nibbles[i] = uint8_t(v % 10);
    v /= 10;
  }
  for (int i = 0; i < 8; ++i) out[i] = uint8_t(nibbles[2 * i] << 4 | nibbles[2 * i + 1]);
}

// Reads the 15 digits and ignores the sign nibble. A nibble above 9 fails the call and leaves the
// result untouched. Fifteen digits always fit in 64 bits.
bool unpackMillis(const uint8_t in[8], int64_t* value) {
  int64_t v = 0;
  for (int i = 0; i < 15; ++i) {
    int nib = (i % 2 == 0) ? in[i / 2] >> 4 : in[i / 2] & 0xF;
    if (nib > 9) return false;
    v = v * 10 + nib;
  }
  *value = v;
  return true;
}

struct Civil { int year, month, day, dayOfYear; };

Civil civilFromDays1900(int64_t days) {
  // Days since 1970-01-01 to y/m/d (proleptic Gregorian).
  int64_t z = days - 25567 + 719468;
  // The day count now starts at 0000-03-01, so a leap day falls at the end of its year. The
  // adjustment for negative values makes the division round down into 400-year eras of 146097
  // days.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int d = int(doy - (153 * mp + 2) / 5 + 1);
  int m = int(mp < 10 ? mp + 3 : mp - 9);
  // January and February were counted with the March-based year before. Day 0 gives y 1899 and
  // month 1 at this point, and the addition makes it 1900-01-01.
  y += m <= 2;
  static const int kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // The table is for common years, so a leap year adds one day from March on: 1 March 2024 is 59 +
  // 1 + 1 = 61.
  int yday = kBefore[m - 1] + d + (leap && m > 2 ? 1 : 0);
  return Civil{int(y), m, d, yday};
}

// Writes exactly the given length, blank-padded and without a terminator. The length must not
// exceed the 16 bytes of the buffer; a null target is skipped.
void putText(void* p, const char* text, size_t length) {
  if (!p) return;
  char buf[16];
  memset(buf, ' ', sizeof buf);
  size_t n = strnlen(text, sizeof buf);
  memcpy(buf, text, n);
  memcpy(p, buf, length);
}

// Turns the packed time at +0x1C into every form the command has a field for. Fields not passed
// are null and the put helpers skip them, so no option needs its own test.
uint32_t formatTime(const Command& c) {
  int64_t ms;
  if (!unpackMillis(c.block + kBlockField1C, &ms)) return kRespInvalidRequest;
  // The block's separator counts only when option 3 is given and the byte is not zero; otherwise
  // the slash is used. The time separator below works the same way with option 15.
  char ds = c.given(3) && c.block[kBlockField66] ? char(c.block[kBlockField66]) : '/';
  char ts = c.given(15) && c.block[kBlockField67] ? char(c.block[kBlockField67]) : ':';
  int64_t days = ms / 86400000;
  int64_t msOfDay = ms % 86400000;
  Civil t = civilFromDays1900(days);
  int yy = t.year % 100;
  // For 3723000 ms into the day this gives 1, 62 % 60 = 2 and 3723 % 60 = 3, hence 01:02:03.
  int hh = int(msOfDay / 3600000), mi = int(msOfDay / 60000 % 60), ss = int(msOfDay / 1000 % 60);
  char b[32];
  // Formats three numbers with the date separator between them, so each format string must take
  // its arguments as number, character, number, character, number.
  auto text = [&](int option, size_t len, const char* fmt, int a, int bb, int cc) {
    snprintf(b, sizeof b, fmt, a, ds, bb, ds, cc);
    putText(c.option(option), b, len);
  };
  snprintf(b, sizeof b, "%02d%02d%02d", t.day, t.month, yy);
  putText(c.option(1), b, 6);
  text(2, 8, "%02d%c%02d%c%02d", t.day, t.month, yy);
  put32(c.option(4), uint32_t(days));
  put32(c.option(5), uint32_t(t.day));
  // Day 0 gives 1 for Monday, and day 6 gives 7 % 7 = 0 for Sunday.
  put32(c.option(6), uint32_t((days + 1) % 7));  // 1900-01-01 was a Monday; 0 = Sunday
  put32(c.option(7), uint32_t(t.month));
  snprintf(b, sizeof b, "%02d%02d%02d", t.month, t.day, yy);
  putText(c.option(8), b, 6);
  text(9, 8, "%02d%c%02d%c%02d", t.month, t.day, yy);
  text(10, 8, "%02d%c%02d%c%02d", yy, t.day, t.month);
  text(11, 8, "%02d%c%02d%c%02d", yy, t.month, t.day);
  snprintf(b, sizeof b, "%04d%c%03d", t.year, ds, t.dayOfYear);
  putText(c.option(12), b, 8);
  put32(c.option(13), uint32_t(t.year));
  snprintf(b, sizeof b, "%04d%02d%02d", t.year, t.month, t.day);
  putText(c.option(14), b, 8);
  text(16, 10, "%02d%c%02d%c%04d", t.day, t.month, t.year);
  text(17, 10, "%02d%c%02d%c%04d", t.month, t.day, t.year);
  snprintf(b, sizeof b, "%02d%c%02d%c%02d", hh, ts, mi, ts, ss);
  putText(c.option(18), b, 8);
  text(19, 10, "%04d%c%02d%c%02d", t.year, t.month, t.day);
  text(20, 10, "%04d%c%02d%c%02d", t.year, t.day, t.month);
  return kRespNormal;
}

void screenWrite(const uint8_t* data, size_t length) {
  State& s = state();
  // Data of exactly screen size replaces the whole picture and homes the cursor. Anything else is
  // written at the cursor and wraps: 4 bytes from position 1918 fill 1918, 1919, 0 and 1 and leave
  // the cursor at 2.
  if (length == sizeof s.screen) {
    memcpy(s.screen, data, length);
    s.cursor = 0;
    return;
  }
  for (size_t i = 0; i < length; ++i) {
    s.screen[s.cursor] = char(data[i]);
    s.cursor = (s.cursor + 1) % sizeof s.screen;
  }
}

uint32_t send(const Command& c) {
  State& s = state();
  if (c.d.form == 19) {  // control only; option 1 erases
    if (c.given(1)) {
      memset(s.screen, ' ', sizeof s.screen);
      s.cursor = 0;
    }
    return kRespNormal;
  }
  if (c.d.form != 18 && c.d.form != 20) return kRespNormal;  // conversation send
  uint16_t length = monitorGet16(c.block, kBlockField04);
  auto data = static_cast<const uint8_t*>(c.option(0));
  if (!data && length) return kRespInvalidRequest;
  screenWrite(data, length);
  return kRespNormal;
}

// Takes one queued input per call. With none queued the answer is a normal response with length 0.
uint32_t receive(const Command& c) {
  State& s = state();
  std::vector<uint8_t> in;
  if (!s.input.empty()) {
    in = std::move(s.input.front());
    s.input.pop_front();
  }
  uint32_t resp = kRespNormal;
  // The limit at +0x14 applies only with option 2. An input of 5 bytes with a limit of 3 delivers
  // the first 3 and answers 22; the rest is discarded, not kept for the next call.
  if (c.given(2)) {
    uint16_t max = monitorGet16(c.block, kBlockField14);
    if (in.size() > max) {
      in.resize(max);
      resp = kRespLength;
    }
  }
  // The length is answered in a 16-bit field, so the data is cut to what that field can express.
  if (in.size() > 0xFFFF) in.resize(0xFFFF);
  put32(c.option(0), setAnswer(in));
  put16(c.option(1), uint16_t(in.size()));
  return resp;
}

uint32_t writeQueue(const Command& c, bool ts) {
  std::string name = blockText(c.block, kBlockField1C, ts ? 8 : 4);
  uint16_t length = monitorGet16(c.block, kBlockField04);
  auto data = static_cast<const uint8_t*>(c.option(1));
  if (!data && length) return kRespInvalidRequest;
  Queue& q = queueFor(name, ts);
  q.items.emplace_back(data, data + length);
  // The new item's number is the queue's size after the append, so numbering starts at 1.
  if (ts) put16(c.option(3), uint16_t(q.items.size()));
  if (!ts && name == "CSMT" && !state().csmtFile.empty()) {
    // Copying to the file is a side effect only: if it cannot be opened, the record is still
    // queued and the response stays normal.
    if (FILE* f = fopen(state().csmtFile.c_str(), "a")) {
      fwrite(data, 1, length, f);
      fputc('\n', f);
      fclose(f);
    }
  }
  return kRespNormal;
}

uint32_t readQueue(const Command& c, bool ts) {
  std::string name = blockText(c.block, kBlockField1C, ts ? 8 : 4);
  Queue* q = findQueue(name, ts);
  if (!q) return kRespQueueId;
  size_t index;
  if (ts) {
    // Item numbers start at 1. Item 0 wraps to the largest size_t and so fails the range test
    // below. Without option 5 the read continues from the queue's cursor.
    index = c.given(5) ? size_t(monitorGet16(c.block, kBlockField14)) - 1 : q->next;
    if (index >= q->items.size()) return kRespItem;
    // A read by number moves the cursor too: after item 3, the next sequential read returns item
    // 4.
    q->next = index + 1;
    put16(c.option(3), uint16_t(q->items.size()));
  } else {
    // A queue read to its end still exists and answers 23; only a queue never written or since
    // deleted answers 44.
    if (q->items.empty()) return kRespQueueEmpty;
    index = 0;
  }
  // Copied first, because a transient data read removes the record before its bytes are handed
  // out.
  std::vector<uint8_t> item = q->items[index];
  if (!ts) q->items.erase(q->items.begin());
  put32(c.option(1), setAnswer(item));
  put16(c.option(2), uint16_t(item.size()));
  return kRespNormal;
}

uint32_t deleteQueue(const Command& c, bool ts) {
  std::string name = blockText(c.block, kBlockField1C, ts ? 8 : 4);
  if (!findQueue(name, ts)) return kRespQueueId;
  eraseQueue(name, ts);
  return kRespNormal;
}

uint32_t getmain(const Command& c) {
  uint32_t length = monitorGet32(c.block, kBlockFieldBE);
  // Accepts 1 to 16777216 bytes. Zero, a larger request and exhausted low memory share one
  // response.
  if (length == 0 || length > (16u << 20)) return kRespLength;
  void* p = lowAlloc(length);
  if (!p) return kRespLength;
  if (c.given(2)) memset(p, c.block[kBlockField1C], length);
  // freemain accepts only addresses on this list, and resetServices releases whatever is left on
  // it.
  state().storage.push_back(p);
  put32(c.option(0), lowAddress(p));
  return kRespNormal;
}

uint32_t freemain(const Command& c) {
  auto& st = state().storage;
  // Here option 0 is the storage address itself, whereas in getmain it is the word that receives
  // the address.
  void* p = c.option(0);
  for (size_t i = 0; i < st.size(); ++i)
    if (st[i] == p) {
      lowFree(p);
      st.erase(st.begin() + long(i));
      return kRespNormal;
    }
  // An address not obtained from getmain, or freed already, is refused before it can reach
  // lowFree.
  return kRespInvalidRequest;
}

uint32_t assign(const Command& c) {
  for (int o = 0; o < 12; ++o) {
    void* p = c.option(o);
    if (!p) continue;
    if (kAssignNumber[o]) {
      // Numeric options are answered 0 whatever text monitorSimSetAssign stored. Text options
      // without a setting come out as blanks.
      put16(p, 0);
      continue;
    }
    putText(p, state().assign[o].c_str(), kAssignLength[o]);
  }
  return kRespNormal;
}

// Walks the pointers in order instead of looking options up. An unknown option or null pointer
// ends the walk with 16, but the answers already written remain.
uint32_t address(const Command& c) {
  State& s = state();
  for (uint32_t k = 0; k < c.d.pointerCount; ++k) {
    void* answer;
    switch (c.d.pointerOption[k]) {
      case 6: answer = s.block; break;
      case 5: answer = s.areas[0]; break;
      case 3: answer = s.areas[1]; break;
      case 2: answer = s.areas[2]; break;
      case 1: answer = s.areas[3]; break;
      default: answer = nullptr; break;
    }
    if (!answer || !c.pointers[k]) return kRespInvalidRequest;
    put32(c.pointers[k], lowAddress(answer));
  }
  return kRespNormal;
}

// Only notes how the transaction ended; control still returns to the program. A later ending
// command overwrites the note, and an unnamed one clears the name.
void endWith(int how, const uint8_t* block, size_t offset, size_t length, bool named) {
  state().endState = how;
  state().endName = named ? blockText(block, offset, length) : std::string();
}

}  // namespace

uint32_t serveCommand(const COMMAND_DESCRIPTOR& d, void* const* pointers, uint32_t* resp2) {
  State& s = state();
  Command c{d, pointers, s.block};
  *resp2 = 0;
  if (d.form == kFormPreamble) return kRespNormal;
  if (d.form == kFormAddress) return d.commandCode == kCodeAddress ? address(c) : uint32_t(kRespInvalidRequest);
  // The range test comes first, as it keeps the table index within its 63 entries.
  if (d.form == 0 || d.form > 62 || kFormCode[d.form] != d.commandCode) {
    protocolError("form %u with command code %u", d.form, d.commandCode);
    return kRespInvalidRequest;
  }
  switch (d.form) {
    case 1: return getmain(c);
    case 2: return freemain(c);
    case 15: endWith(kEndReturn, s.block, kBlockField72, 4, c.given(0)); return kRespNormal;
    case 16: endWith(kEndXctl, s.block, kBlockField1C, 8, true); return kRespNormal;
    case 34: endWith(kEndAbend, s.block, kBlockField20, 4, c.given(0)); return kRespNormal;
    case 18: case 19: case 20: return send(c);
    case 21: return receive(c);
    case 22: return readQueue(c, true);
    case 23: return writeQueue(c, true);
    case 24: return deleteQueue(c, true);
    case 25: return readQueue(c, false);
    case 26: return writeQueue(c, false);
    case 27: return deleteQueue(c, false);
    case 28: {
      uint8_t packed[8];
      packMillis(packed, nowMillis1900());
      if (void* p = c.option(0)) memcpy(p, packed, 8);
      return kRespNormal;
    }
    case 29: return formatTime(c);
    case 36: return assign(c);
    default:
      // Forms 40 to 52 get the answer 1 at +0x28. A script for the command replaces this service,
      // so it must set field28 itself if the program reads it.
      if (d.form >= 40 && d.form <= 52) monitorPut32(s.block, kBlockField28, 1);
      return kRespNormal;
  }
}

void resetServices() {
  State& s = state();
  for (std::string& a : s.assign) a.clear();
  s.clockMillis = -1;
  s.input.clear();
  s.queues.clear();
  s.csmtFile.clear();
  memset(s.screen, ' ', sizeof s.screen);
  s.cursor = 0;
  s.endState = kEndRunning;
  s.endName.clear();
  // Storage the program never freed is released here, so monitorSimStorageOutstanding has to be
  // read before the transaction is ended.
  for (void* p : s.storage) lowFree(p);
  s.storage.clear();
  lowFree(s.setBuffer);
  s.setBuffer = nullptr;
}

}  // namespace simmon

using namespace simmon;

extern "C" {

void monitorSimSetAssign(int option, const char* text) {
  if (option >= 0 && option < 12) state().assign[option] = text ? text : "";
}
void monitorSimSetClock(int64_t unixMillis) { state().clockMillis = unixMillis; }
int monitorSimQueueInput(const void* bytes, uint32_t length) {
  // Null is accepted with length 0 and queues an empty input, which RECEIVE consumes like any
  // other.
  if (!bytes && length) return -1;
  auto b = static_cast<const uint8_t*>(bytes);
  state().input.emplace_back(b, b + length);
  return 0;
}
// Pads or cuts a test's name to the width the services read from the block, since findQueue
// compares exactly: "AB" becomes "AB" and two blanks for transient data.
static std::string queueName(const char* name, int ts) {
  std::string n(name ? name : "");
  n.resize(ts ? 8 : 4, ' ');
  return n;
}
size_t monitorSimQueueDepth(const char* name, int temporaryStorage) {
  Queue* q = findQueue(queueName(name, temporaryStorage), temporaryStorage != 0);
  return q ? q->items.size() : 0;
}
// The pointer leads into the queue's own record, so it must not be used after that record is read
// off, deleted or reset.
const uint8_t* monitorSimQueueItem(const char* name, int temporaryStorage, size_t index,
                                   uint32_t* length) {
  Queue* q = findQueue(queueName(name, temporaryStorage), temporaryStorage != 0);
  if (!q || index >= q->items.size()) return nullptr;
  if (length) *length = uint32_t(q->items[index].size());
  return q->items[index].data();
}
void monitorSimSetCsmtFile(const char* path) { state().csmtFile = path ? path : ""; }
// The screen is filled with blanks and has no terminator, so callers must go by its size of 1920.
const char* monitorSimScreen(void) { return state().screen; }
int monitorSimWriteScreen(const char* path) {
  FILE* f = fopen(path, "w");
  if (!f) return -1;
  for (int r = 0; r < 24; ++r) {
    fwrite(state().screen + r * 80, 1, 80, f);
    fputc('\n', f);
  }
  // Buffered output may fail only when it is flushed, so the result of closing decides success.
  return fclose(f) == 0 ? 0 : -1;
}
int monitorSimEndState(void) { return state().endState; }
const char* monitorSimEndName(void) { return state().endName.c_str(); }
size_t monitorSimStorageOutstanding(void) { return state().storage.size(); }

}  // extern "C"
