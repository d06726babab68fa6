// The in-memory screen: set-up, rectangles, teletype output with scrolling,
// and the SENDs that put it on the user's terminal.
//
// Invariants: row 1..24, column 1..81 (81: the next character wraps first),
// line count 1..24. The set-up flag is set at load, by VRESET and by VTERM;
// every screen operation first calls VINIT, which acts only while it is set.
#include <cstring>

#include "monitor_call.h"
#include "txnterm.h"

namespace {

constexpr int kRows = 24, kColumns = 80, kCells = kRows * kColumns;

struct Screen {
  char cells[kCells];
  int32_t row = 1, column = 1, lines = 1;
  bool setUpPending = true;
};

Screen& screen() {
  static Screen s;
  return s;
}

void putCell(int64_t index, char c) {
  if (index >= 0 && index < kCells) screen().cells[index] = c;
}

// Calls fill(index, k) for every screen cell that the rectangle reaches,
// where k is the number (in row order, r * columns + c) of the last
// rectangle cell landing on it: cells of later rows overwrite earlier ones
// when the rectangle is wider than a row, so that is what the screen keeps.
// Worked out per screen cell, so any extent costs 1920 steps and a
// rectangle that starts before the screen still reaches all of it.
template <typename Fill>
void forRectangle(int32_t row, int32_t column, int32_t rows, int32_t columns, Fill fill) {
  if (rows <= 0 || columns <= 0) return;
  const int64_t base = (int64_t(row) - 1) * kColumns + (int64_t(column) - 1);
  for (int64_t index = 0; index < kCells; ++index) {
    int64_t offset = index - base;  // from the rectangle's first cell
    if (offset < 0) continue;
    // The last row starting at or before the cell leaves it the smallest
    // column; if even that lies past the rectangle, no row reaches it.
    int64_t r = offset / kColumns < rows ? offset / kColumns : rows - 1;
    int64_t c = offset - r * kColumns;
    if (c < columns) fill(index, r * int64_t(columns) + c);
  }
}

}  // namespace

extern "C" {

int32_t VINIT(void) {
  Screen& s = screen();
  if (!s.setUpPending) return 0;
  s.setUpPending = false;
  s.row = 1;
  s.column = 1;
  s.lines = 1;
  memset(s.cells, ' ', sizeof s.cells);
  issueCommand(kCodeSend, kVerbSendControl, 1u << 1, {}, nullptr, 102);
  return 0;
}

int32_t VFLUSH(void) {
  VINIT();
  if (uint8_t* block = monitorBlock()) {
    monitorPut16(block, kBlockField04, kCells);
    void* p[1] = {screen().cells};
    issueCommand(kCodeSend, kVerbSend2, 0, {0}, p, 319);
  }
  return 0;
}

int32_t VTERM(void) {
  Screen& s = screen();
  if (!s.setUpPending) {
    VFLUSH();
    s.setUpPending = true;
  }
  return 0;
}

int32_t VRESET(void) {
  screen().setUpPending = true;
  return 0;
}

int32_t VCLEAR(void) {
  memset(screen().cells, ' ', sizeof screen().cells);
  return 0;
}

int32_t VPUTC(int32_t row, int32_t column, int32_t rows, int32_t columns, int32_t character) {
  VINIT();
  forRectangle(row, column, rows, columns, [&](int64_t index, int64_t) { putCell(index, char(character)); });
  return 0;
}

int32_t VPUTS(int32_t row, int32_t column, int32_t rows, int32_t columns, const char* text) {
  VINIT();
  const char* from = text ? text : "";
  const int64_t length = int64_t(strlen(from));
  forRectangle(row, column, rows, columns,
               [&](int64_t index, int64_t k) { putCell(index, k < length ? from[k] : ' '); });
  return 0;
}

int32_t VWCLEAR(int32_t row, int32_t column, int32_t rows, int32_t columns) {
  return VPUTC(row, column, rows, columns, ' ');
}

int32_t VPUTCHR(int32_t row, int32_t column, int32_t character) {
  return VPUTC(row, column, 1, 1, character);
}

int32_t NEWLINE(void) {
  VINIT();
  Screen& s = screen();
  s.row += 1;
  s.lines += 1;
  if (s.lines > kRows) {
    VFLUSH();
    s.lines = 1;
  }
  if (s.row > kRows) {
    s.row = kRows;
    memmove(s.cells, s.cells + kColumns, (kRows - 1) * kColumns);
    memset(s.cells + (kRows - 1) * kColumns, ' ', kColumns);
  }
  s.column = 1;
  return 0;
}

int32_t PUTTERM(const char* text) {
  if (!text || !*text) return 0;
  VINIT();
  Screen& s = screen();
  for (const char* p = text; *p; ++p) {
    if (s.column > kColumns) NEWLINE();
    putCell(int64_t(s.row - 1) * kColumns + (s.column - 1), *p);
    s.column += 1;
  }
  return 0;
}

int32_t VDELAY(int32_t seconds) {
  if (seconds < 1) return 0;
  if (uint8_t* block = monitorBlock()) {
    monitorPut32(block, kBlockField2C, 0);
    monitorPut32(block, kBlockField38, 0);
    monitorPut32(block, kBlockField3C, uint32_t(seconds));
    issueCommand(kCodeDelay, kVerbDelay, (1u << 1) | (1u << 3) | (1u << 4) | (1u << 5), {}, nullptr, 305);
  }
  return 0;
}

int32_t CICSMonitorPoint(void) { return 0; }

void txntermSetCommandRunner(void (*runner)(void (*command)(void*), void* context)) {
  setCommandRunner(runner);
}

const char* txntermScreen(void) { return screen().cells; }

void txntermCursor(int32_t* row, int32_t* column, int32_t* lines) {
  if (row) *row = screen().row;
  if (column) *column = screen().column;
  if (lines) *lines = screen().lines;
}

}  // extern "C"
