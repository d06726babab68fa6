// fuzz_txnterm_screen: the terminal library's rectangles, VPUTC and VPUTS,
// with arbitrary rows, columns, extents and texts. Each input is a list of
// calls (kind, four 32-bit numbers, and for VPUTS a text up to a NUL).
//
// The screen must come out as the rectangle rule says, worked out here
// cell by cell: the k-th cell of the rectangle, in row order, is byte
// (row - 1 + r) * 80 + (column - 1 + c) for k = r * columns + c; the cells
// that land inside the 1920 bytes take the character (VPUTS: text byte k,
// a blank past the text's end), all others are dropped; nothing else
// changes, the cursor included.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "txnmonitor_sim.h"
#include "txnterm.h"

using fuzzin::fail;

namespace {

constexpr int64_t kColumns = 80, kCells = 1920;

struct Reader : fuzzin::Reader {
  // Small values most of the time, any 32-bit value now and then.
  int32_t number() {
    uint8_t form = byte();
    if (form & 0x80) {
      uint32_t v = 0;
      for (int i = 0; i < 4; ++i) v = v << 8 | byte();
      return int32_t(v);
    }
    return int32_t(int8_t(form << 1)) / 2 + (form & 0x40 ? 24 : 0);
  }
};

// The model: every cell of the rectangle that lands on the screen, without
// visiting the ones that do not.
void model(char* cells, int64_t row, int64_t column, int64_t rows, int64_t columns, const std::string* text,
           char character) {
  if (rows <= 0 || columns <= 0) return;
  for (int64_t r = 0; r < rows; ++r) {
    int64_t start = (row - 1 + r) * kColumns + (column - 1);
    if (start >= kCells) break;  // later rows start further on
    int64_t c0 = start < 0 ? -start : 0;
    if (c0 >= columns) continue;
    for (int64_t c = c0; c < columns && start + c < kCells; ++c) {
      int64_t k = r * columns + c;
      char v = character;
      if (text) v = k < int64_t(text->size()) ? (*text)[size_t(k)] : ' ';
      cells[start + c] = v;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!monitorSimBegin(nullptr)) abort();
  monitorSimSetRecording(0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{{data, size}};
  VRESET();
  VINIT();
  char want[kCells];
  memcpy(want, txntermScreen(), kCells);
  int32_t row0, column0, lines0;
  txntermCursor(&row0, &column0, &lines0);
  for (int call = 0; call < 8 && in.n > 0; ++call) {
    uint8_t kind = in.byte();
    int32_t row = in.number(), column = in.number(), rows = in.number(), columns = in.number();
    // Extents the loops would take too long over are left for the model to
    // reason about only when they cannot reach the screen.
    if (int64_t(rows > 0 ? rows : 0) * int64_t(columns > 0 ? columns : 0) > 4000000) continue;
    if (kind & 1) {
      std::string text;
      while (in.n > 0) {
        char c = char(in.byte());
        if (c == 0) break;
        text += c;
      }
      VPUTS(row, column, rows, columns, text.c_str());
      model(want, row, column, rows, columns, &text, 0);
    } else {
      char c = char(in.byte());
      VPUTC(row, column, rows, columns, c);
      model(want, row, column, rows, columns, nullptr, c);
    }
    if (memcmp(want, txntermScreen(), kCells) != 0) fail("screen differs from the rectangle rule");
  }
  int32_t row1, column1, lines1;
  txntermCursor(&row1, &column1, &lines1);
  if (row1 != row0 || column1 != column0 || lines1 != lines0) fail("a rectangle moved the cursor");
  return 0;
}
