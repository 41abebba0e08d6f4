// The text console layer: an 80x25 text screen as cells of video memory
// (character byte, then attribute byte, 160 bytes a row), a window inside it,
// a cursor kept by the console and shown through the BIOS cursor, and the
// keyboard through BIOS int 16h. Written once over the machine services.
//
// Wrap is immediate: writing the window's last column puts the cursor at
// column 1 of the next row at once (scrolling at the bottom), as the PC's
// classic text consoles do.
#include "platform/console.h"
#include "platform/machine.h"

namespace {

enum : uint8_t {
    screenColumns = 80,
    screenRows = 25,
    monoMode = 7,
    defaultAttr = 0x07,
    bellChar = 7,
    backspaceChar = 8,
    lineFeedChar = 10,
    carriageReturnChar = 13,
    ctrlCChar = 3,
    blankChar = ' ',
};

// Ctrl-C or Ctrl-Break read with the break check on ends the program in
// order, through its exit procedures, with the exit code of every other
// ending of these programs (a board takes any other code for a failure). The
// door's start-up reads keys with the check on: its local logon's name prompt.
constexpr uint8_t breakExitCode = 0;

// CGA status register: bit 0 is set while the display is not drawing (retrace).
constexpr uint16_t cgaStatusPort = 0x3DA;
constexpr uint8_t cgaStatusRetrace = 0x01;
// Bound on the retrace waits, so that an adapter without the register (it
// reads FFh, or never changes) costs a few polls and never a hang.
constexpr uint16_t retracePollLimit = 200;

struct ConsoleState {
    uint8_t startMode;
    uint16_t videoSegment;
    uint8_t left, top, right, bottom;     // window, 0-based screen coordinates
    uint8_t column, row;                  // cursor, 0-based screen coordinates
    uint8_t ownAttr;
    uint8_t* boundAttr;                   // ConUseAttribute; null: ownAttr
    bool checkBreak;
    bool checkSnow;
    uint8_t pendingScan;                  // second code of an extended key
    bool scanPending;
};

PROGRAM_DATA ConsoleState con = {
    /* startMode */ 3,
    /* videoSegment */ colourVideoSegment,
    /* left */ 0, /* top */ 0, /* right */ screenColumns - 1, /* bottom */ screenRows - 1,
    /* column */ 0, /* row */ 0,
    /* ownAttr */ defaultAttr,
    /* boundAttr */ nullptr,
    /* checkBreak */ true,
    /* checkSnow */ false,
    /* pendingScan */ 0,
    /* scanPending */ false,
};

uint8_t& Attr() { return con.boundAttr ? *con.boundAttr : con.ownAttr; }

uint16_t CellOffset(uint8_t column, uint8_t row) {
    return static_cast<uint16_t>((row * screenColumns + column) * 2u);
}

uint16_t Cell(uint8_t ch) { return static_cast<uint16_t>(ch | (Attr() << 8)); }

// With snow checking on a colour adapter, wait for the start of a retrace
// before touching video memory: first out of a retrace in progress, then into
// the next one.
void WaitRetrace() {
    if (!con.checkSnow || con.videoSegment == monoVideoSegment) return;
    for (uint16_t i = 0; i < retracePollLimit && (PortIn(cgaStatusPort) & cgaStatusRetrace); ++i) {}
    for (uint16_t i = 0; i < retracePollLimit && !(PortIn(cgaStatusPort) & cgaStatusRetrace); ++i) {}
}

void PutCell(uint8_t column, uint8_t row, uint16_t cell) {
    WaitRetrace();
    PokeWord(con.videoSegment, CellOffset(column, row), cell);
}

// Fill columns from..to (inclusive) of a screen row with one cell.
void FillRow(uint8_t row, uint8_t from, uint8_t to, uint16_t cell) {
    if (from > to) return;
    uint16_t cells[screenColumns];
    uint8_t count = static_cast<uint8_t>(to - from + 1);
    for (uint8_t i = 0; i < count; ++i) cells[i] = cell;
    WaitRetrace();
    CopyToMemory(con.videoSegment, CellOffset(from, row), cells, static_cast<uint16_t>(count * 2u));
}

void ShowCursor() { BiosSetCursorPos(con.column, con.row); }

// Move the window's rows up by one; the bottom row becomes blank.
void ScrollUp() {
    uint16_t cells[screenColumns];
    uint16_t bytes = static_cast<uint16_t>((con.right - con.left + 1) * 2u);
    for (uint8_t r = con.top; r < con.bottom; ++r) {
        WaitRetrace();
        CopyFromMemory(con.videoSegment, CellOffset(con.left, static_cast<uint8_t>(r + 1)), cells, bytes);
        WaitRetrace();
        CopyToMemory(con.videoSegment, CellOffset(con.left, r), cells, bytes);
    }
    FillRow(con.bottom, con.left, con.right, Cell(blankChar));
}

void LineFeed() {
    if (con.row < con.bottom) ++con.row;
    else ScrollUp();
}

// One character's effect on cells and cursor; the BIOS cursor is left alone.
void PutChar(uint8_t ch) {
    switch (ch) {
    case bellChar:
        SpeakerBell();
        break;
    case backspaceChar:
        if (con.column > con.left) --con.column;
        break;
    case carriageReturnChar:
        con.column = con.left;
        break;
    case lineFeedChar:
        LineFeed();
        break;
    default:
        PutCell(con.column, con.row, Cell(ch));
        if (con.column < con.right) {
            ++con.column;
        } else {
            con.column = con.left;
            LineFeed();
        }
        break;
    }
}

void PutChars(const uint8_t* chars, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) PutChar(chars[i]);
    ShowCursor();
}

void BreakCheck(uint16_t key) {
    // The BIOS stores Ctrl-Break as a key of code 0000h; Ctrl-C comes as character 3.
    if (con.checkBreak && (key == 0 || (key & 0xFF) == ctrlCChar)) ExitProgram(breakExitCode);
}

}  // namespace

void ConInit() {
    con.startMode = BiosVideoMode();
    con.videoSegment = con.startMode == monoMode ? monoVideoSegment : colourVideoSegment;
    con.left = 0;
    con.top = 0;
    con.right = screenColumns - 1;
    con.bottom = screenRows - 1;
    uint8_t column = 0, row = 0;
    BiosGetCursorPos(column, row);
    con.column = column < screenColumns ? column : 0;
    con.row = row < screenRows ? row : 0;
    con.boundAttr = nullptr;
    con.ownAttr = defaultAttr;
    con.scanPending = false;
}

uint8_t ConStartMode() { return con.startMode; }
uint16_t ConVideoSegment() { return con.videoSegment; }

uint8_t ConGetAttr() { return Attr(); }
void ConSetAttr(uint8_t attr) { Attr() = attr; }

void ConUseAttribute(uint8_t* attr) {
    if (attr) *attr = Attr();
    else con.ownAttr = Attr();
    con.boundAttr = attr;
}

void ConWindow(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2) {
    if (x1 < 1 || y1 < 1 || x2 > screenColumns || y2 > screenRows || x1 > x2 || y1 > y2) return;
    con.left = static_cast<uint8_t>(x1 - 1);
    con.top = static_cast<uint8_t>(y1 - 1);
    con.right = static_cast<uint8_t>(x2 - 1);
    con.bottom = static_cast<uint8_t>(y2 - 1);
    con.column = con.left;
    con.row = con.top;
    ShowCursor();
}

uint8_t ConWindowLeft() { return static_cast<uint8_t>(con.left + 1); }
uint8_t ConWindowTop() { return static_cast<uint8_t>(con.top + 1); }
uint8_t ConWindowRight() { return static_cast<uint8_t>(con.right + 1); }
uint8_t ConWindowBottom() { return static_cast<uint8_t>(con.bottom + 1); }

uint8_t ConWhereX() { return static_cast<uint8_t>(con.column - con.left + 1); }
uint8_t ConWhereY() { return static_cast<uint8_t>(con.row - con.top + 1); }

void ConGotoXY(int16_t x, int16_t y) {
    // Compare in int so that no coordinate, however far out, wraps into the window.
    int width = con.right - con.left + 1;
    int height = con.bottom - con.top + 1;
    if (x < 1 || y < 1 || x > width || y > height) return;
    con.column = static_cast<uint8_t>(con.left + x - 1);
    con.row = static_cast<uint8_t>(con.top + y - 1);
    ShowCursor();
}

void ConClrScr() {
    uint16_t blank = Cell(blankChar);
    for (uint8_t r = con.top; r <= con.bottom; ++r) FillRow(r, con.left, con.right, blank);
    con.column = con.left;
    con.row = con.top;
    ShowCursor();
}

void ConClrEol() { FillRow(con.row, con.column, con.right, Cell(blankChar)); }

void ConWriteChar(uint8_t ch) {
    PutChar(ch);
    ShowCursor();
}

void ConWrite(const Text& text) { PutChars(text.chars, text.length); }

void ConWrite(const char* text) {
    while (*text) PutChar(static_cast<uint8_t>(*text++));
    ShowCursor();
}

void ConWriteLn(const Text& text) {
    ConWrite(text);
    ConWrite("\r\n");
}

void ConWriteLn(const char* text) {
    ConWrite(text);
    ConWrite("\r\n");
}

bool ConKeyPressed() { return con.scanPending || BiosKeyWaiting(); }

uint8_t ConReadKey() {
    if (con.scanPending) {
        con.scanPending = false;
        return con.pendingScan;
    }
    uint16_t key = BiosReadKey();
    BreakCheck(key);
    uint8_t ch = static_cast<uint8_t>(key & 0xFF);
    if (ch == 0) {
        con.pendingScan = static_cast<uint8_t>(key >> 8);
        con.scanPending = true;
    }
    return ch;
}

void ConReadLine(Text& line) {
    line.Clear();
    for (;;) {
        uint8_t ch = ConReadKey();
        if (ch == 0) {
            ConReadKey();                 // an extended key: its scan code is dropped
        } else if (ch == carriageReturnChar) {
            break;
        } else if (ch == backspaceChar) {
            if (line.Empty()) continue;
            line.Truncate(static_cast<uint8_t>(line.length - 1));
            // Rub out the last character, back across a wrapped row edge too.
            if (con.column > con.left) {
                --con.column;
            } else if (con.row > con.top) {
                con.column = con.right;
                --con.row;
            }
            PutCell(con.column, con.row, Cell(blankChar));
            ShowCursor();
        } else if (ch >= blankChar && ch != 127 && line.length < Text::capacity) {
            line.Append(ch);
            ConWriteChar(ch);
        }
    }
    ConWrite("\r\n");
}

void ConDelay(uint16_t ms) { DelayMs(ms); }

void ConSetCheckBreak(bool on) { con.checkBreak = on; }
bool ConCheckBreak() { return con.checkBreak; }
void ConSetCheckSnow(bool on) { con.checkSnow = on; }
bool ConCheckSnow() { return con.checkSnow; }
