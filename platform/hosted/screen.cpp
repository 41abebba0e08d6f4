// The sysop's picture of the PC screen on a terminal. A shadow of the
// terminal's cells decides what to send: changed cells only, a run of blanks
// as one ECH (erase characters, in the current background), a scrolled window
// as a scroll of the terminal's region (DECSTBM, then LF at its bottom). The
// cursor goes the cheapest way (CUP, CR, LF, BS, CUU/CUD/CUF/CUB, or
// reprinting the few cells in between); colours change by the SGR parameters
// that differ. The PC's colour numbers are not ANSI's: blue is 1 on the PC,
// 4 in SGR, red the other way round, cyan and brown likewise.
#include "platform/hosted/screen.h"

#include <string.h>

#include "platform/hosted/cp437.h"

namespace {

const int ansiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};   // PC colour -> SGR colour
constexpr int echMin = 8;      // blanks in a run before one ECH beats writing them
constexpr int gapMax = 8;      // cells worth reprinting instead of a cursor move

bool IsBlankCell(uint16_t cell) { return (cell >> 8) == 0x20; }

void AppendNumber(std::string& out, int n) { out += std::to_string(n); }

std::string Csi(int n, char final) {
    std::string s = "\x1b[";
    if (n != 1) s += std::to_string(n);
    s += final;
    return s;
}

std::string CursorTo(int column, int row) {   // CUP, 0-based arguments
    std::string s = "\x1b[";
    if (row > 0 || column > 0) s += std::to_string(row + 1);
    if (column > 0) s += ";" + std::to_string(column + 1);
    s += 'H';
    return s;
}

int ForegroundCode(uint8_t attr) { return (attr & 8 ? 90 : 30) + ansiColour[attr & 7]; }
int BackgroundCode(uint8_t attr) { return 40 + ansiColour[(attr >> 4) & 7]; }

}  // namespace

ScreenRenderer::ScreenRenderer() {
    for (uint16_t& cell : shadow_) cell = unknownCell;
}

uint16_t ScreenRenderer::Canonical(uint8_t ch, uint8_t attr) {
    if (ch == 0x00 || ch == 0x20 || ch == 0xFF) return uint16_t(0x2000 | (attr & 0x70));
    return uint16_t(ch << 8 | attr);
}

void ScreenRenderer::Resize(int terminalColumns, int terminalRows) {
    if (terminalColumns == terminalColumns_ && terminalRows == terminalRows_) return;
    terminalColumns_ = terminalColumns;
    terminalRows_ = terminalRows;
    // A terminal that changed its size may have reflowed or cut its cells.
    Invalidate();
}

void ScreenRenderer::Invalidate() {
    clearFirst_ = true;
    noticeShown_ = false;
    row_ = column_ = -1;
    sgr_ = -1;
    cursorShown_ = -1;
}

bool ScreenRenderer::TooSmall() const {
    return terminalColumns_ > 0 && terminalRows_ > 0 &&
           (terminalColumns_ < columns || terminalRows_ < rows);
}

void ScreenRenderer::ClearAll(std::string& out) {
    out += "\x1b[0m\x1b[H\x1b[2J";
    sgr_ = -1;
    row_ = column_ = 0;
    for (uint16_t& cell : shadow_) cell = unknownCell;
    clearFirst_ = false;
}

void ScreenRenderer::DrawNotice(std::string& out) {
    std::string text = "Terminal too small: needs 80x25, is " + std::to_string(terminalColumns_) +
                       "x" + std::to_string(terminalRows_);
    if (int(text.size()) > terminalColumns_) text.resize(size_t(terminalColumns_));
    int column = (terminalColumns_ - int(text.size())) / 2;
    int row = (terminalRows_ - 1) / 2;
    out += "\x1b[0m\x1b[?25l\x1b[H\x1b[2J";
    out += CursorTo(column, row);
    out += text;
    for (uint16_t& cell : shadow_) cell = unknownCell;
    noticeShown_ = true;
    clearFirst_ = true;   // the picture comes back on a cleared terminal
    sgr_ = -1;
    cursorShown_ = 0;
    row_ = column_ = -1;
}

void ScreenRenderer::SetAttr(uint8_t attr, std::string& out) {
    if (sgr_ == attr) return;
    std::string full = "0;" + std::to_string(ForegroundCode(attr)) + ";" +
                       std::to_string(BackgroundCode(attr)) + (attr & 0x80 ? ";5" : "");
    std::string change;
    if (sgr_ >= 0) {
        uint8_t was = uint8_t(sgr_);
        auto add = [&change](const std::string& p) {
            if (!change.empty()) change += ';';
            change += p;
        };
        if ((was & 0x0F) != (attr & 0x0F)) {
            // A console that shows 90-97 as bold intensity keeps it for 30-37.
            if ((was & 8) && !(attr & 8)) add("22");
            add(std::to_string(ForegroundCode(attr)));
        }
        if ((was & 0x70) != (attr & 0x70)) add(std::to_string(BackgroundCode(attr)));
        if ((was & 0x80) != (attr & 0x80)) add(attr & 0x80 ? "5" : "25");
    }
    out += "\x1b[";
    out += sgr_ >= 0 && change.size() < full.size() ? change : full;
    out += 'm';
    sgr_ = attr;
}

void ScreenRenderer::SetBackground(uint8_t background, std::string& out) {
    if (sgr_ < 0) {
        SetAttr(uint8_t(0x07 | background << 4), out);
        return;
    }
    if (((sgr_ >> 4) & 7) == background) return;
    out += "\x1b[";
    AppendNumber(out, 40 + ansiColour[background]);
    out += 'm';
    sgr_ = (sgr_ & 0x8F) | background << 4;
}

// What reprinting the terminal's own cells from fromColumn up to toColumn
// costs, or -1 when they cannot be printed in the colours set now.
int ScreenRenderer::GapCost(int row, int fromColumn, int toColumn) const {
    if (sgr_ < 0) return -1;
    int cost = 0;
    for (int c = fromColumn; c < toColumn; ++c) {
        uint16_t cell = shadow_[row * columns + c];
        if (cell == unknownCell) return -1;
        if (IsBlankCell(cell) ? (cell & 0x70) != (sgr_ & 0x70) : (cell & 0xFF) != sgr_) return -1;
        cost += Cp437Utf8Length(uint8_t(cell >> 8));
    }
    return cost;
}

void ScreenRenderer::MoveTo(int column, int row, std::string& out) {
    if (row_ == row && column_ == column) return;
    std::string best = CursorTo(column, row);
    bool reprint = false;
    if (row_ >= 0) {
        std::string s;
        int from = column_;
        if (from < 0 || column == 0) {
            if (from != 0) s += '\r';
            from = 0;
        }
        int dr = row - row_;
        if (dr > 0) s += dr <= 4 ? std::string(size_t(dr), '\n') : Csi(dr, 'B');
        if (dr < 0) s += Csi(-dr, 'A');
        int dc = column - from;
        if (dc > 0) {
            std::string forward = Csi(dc, 'C');
            if (dr == 0 && from == column_ && dc <= gapMax) {
                int cost = GapCost(row, from, column);
                if (cost >= 0 && size_t(cost) < forward.size() && s.size() + size_t(cost) < best.size())
                    reprint = true;
            }
            s += forward;
        } else if (dc < 0) {
            std::string back = -dc <= 4 ? std::string(size_t(-dc), '\b') : Csi(-dc, 'D');
            std::string fromStart = column > 0 ? "\r" + Csi(column, 'C') : "\r";
            s += back.size() <= fromStart.size() ? back : fromStart;
        }
        if (reprint) {
            for (int c = column_; c < column; ++c) Cp437AppendUtf8(uint8_t(shadow_[row * columns + c] >> 8), out);
            column_ = column;
            return;
        }
        if (s.size() < best.size()) best = s;
    }
    out += best;
    row_ = row;
    column_ = column;
}

void ScreenRenderer::PutCell(int row, int column, uint16_t cell, std::string& out) {
    if (IsBlankCell(cell))
        SetBackground(uint8_t((cell >> 4) & 7), out);
    else
        SetAttr(uint8_t(cell & 0xFF), out);
    Cp437AppendUtf8(uint8_t(cell >> 8), out);
    shadow_[row * columns + column] = cell;
    // After the last column the terminal waits to wrap: where its cursor is
    // then differs between terminals.
    column_ = column + 1 < columns ? column + 1 : -1;
}

void ScreenRenderer::DrawRow(int row, const uint16_t* fresh, std::string& out) {
    const uint16_t* want = fresh + row * columns;
    uint16_t* have = shadow_ + row * columns;
    int c = 0;
    while (c < columns) {
        if (want[c] == have[c]) {
            ++c;
            continue;
        }
        if (IsBlankCell(want[c])) {
            int end = c;
            while (end < columns && want[end] == want[c]) ++end;
            while (end > c && have[end - 1] == want[c]) --end;
            if (end - c >= echMin) {
                MoveTo(c, row, out);
                SetBackground(uint8_t((want[c] >> 4) & 7), out);
                out += Csi(end - c, 'X');
                for (int i = c; i < end; ++i) have[i] = want[c];
                c = end;
                continue;
            }
        }
        MoveTo(c, row, out);
        PutCell(row, c, want[c], out);
        ++c;
    }
}

// When rows of the new picture are rows of the shadow moved up (a window that
// scrolled), scroll that region of the terminal the same way. True when done.
bool ScreenRenderer::ScrollRegion(const uint16_t* fresh, std::string& out) {
    auto same = [](const uint16_t* a, const uint16_t* b) {
        return memcmp(a, b, columns * sizeof(uint16_t)) == 0;
    };
    int changed = 0;
    for (int r = 0; r < rows; ++r)
        if (!same(fresh + r * columns, shadow_ + r * columns)) ++changed;
    if (changed < 3) return false;

    int bestGain = 0, bestShift = 0, bestTop = 0, bestEnd = 0;
    for (int k = 1; k < rows; ++k) {
        int r = 0;
        while (r + k < rows) {
            if (!same(fresh + r * columns, shadow_ + (r + k) * columns)) {
                ++r;
                continue;
            }
            int top = r, gain = 0;
            while (r + k < rows && same(fresh + r * columns, shadow_ + (r + k) * columns)) {
                if (!same(fresh + r * columns, shadow_ + r * columns)) ++gain;
                ++r;
            }
            if (gain > bestGain) {
                bestGain = gain;
                bestShift = k;
                bestTop = top;
                bestEnd = r - 1;
            }
        }
    }
    if (bestGain < 2) return false;

    int top = bestTop, bottom = bestEnd + bestShift;
    out += "\x1b[" + std::to_string(top + 1) + ";" + std::to_string(bottom + 1) + "r";
    out += CursorTo(0, bottom);
    // The rows that come in are blank in the current background, across the
    // whole width of the terminal: beyond the PC's 80 columns that must be
    // the terminal's own.
    uint16_t incoming = fresh[(bottom - bestShift + 1) * columns];
    if (terminalColumns_ > columns) {
        out += "\x1b[0m";
        sgr_ = -1;
    } else if (IsBlankCell(incoming)) {
        SetBackground(uint8_t((incoming >> 4) & 7), out);
    }
    out += std::string(size_t(bestShift), '\n');
    out += "\x1b[r";   // the whole terminal scrolls again; the cursor is home
    row_ = column_ = 0;
    memmove(shadow_ + top * columns, shadow_ + (top + bestShift) * columns,
            size_t(bottom - bestShift - top + 1) * columns * sizeof(uint16_t));
    uint16_t blank = sgr_ >= 0 ? uint16_t(0x2000 | (sgr_ & 0x70)) : unknownCell;
    for (int i = (bottom - bestShift + 1) * columns; i < (bottom + 1) * columns; ++i) shadow_[i] = blank;
    return true;
}

void ScreenRenderer::Render(const uint8_t* screen, int cursorColumn, int cursorRow, bool cursorVisible,
                            std::string& out) {
    if (TooSmall()) {
        if (!noticeShown_) DrawNotice(out);
        return;
    }
    if (clearFirst_) ClearAll(out);
    uint16_t fresh[cells];
    for (int i = 0; i < cells; ++i) fresh[i] = Canonical(screen[2 * i], screen[2 * i + 1]);

    bool showCursor = cursorVisible && cursorColumn >= 0 && cursorColumn < columns && cursorRow >= 0 &&
                      cursorRow < rows;
    if (!showCursor && cursorShown_ != 0) {
        out += "\x1b[?25l";
        cursorShown_ = 0;
    }
    ScrollRegion(fresh, out);
    for (int r = 0; r < rows; ++r) DrawRow(r, fresh, out);
    if (showCursor) {
        MoveTo(cursorColumn, cursorRow, out);
        if (cursorShown_ != 1) {
            out += "\x1b[?25h";
            cursorShown_ = 1;
        }
    }
}

void ScreenRenderer::Park(std::string& out) {
    out += "\x1b[0m";
    sgr_ = -1;
    if (cursorShown_ != 1) {
        out += "\x1b[?25h";
        cursorShown_ = 1;
    }
}

void ScreenRenderer::Leave(std::string& out) {
    if (noticeShown_) {
        out += "\x1b[0m\x1b[?25h\r\n";
    } else if (clearFirst_) {
        out += "\x1b[0m\x1b[?25h";   // nothing of ours is on the terminal
    } else {
        int last = -1;
        for (int i = 0; i < cells; ++i)
            if (shadow_[i] != 0x2000) last = i / columns;
        if (last == rows - 1) {
            MoveTo(0, rows - 1, out);
            out += "\x1b[0m\n";
        } else {
            MoveTo(0, last + 1, out);
            out += "\x1b[0m";
        }
        out += "\x1b[J\x1b[?25h";
    }
    sgr_ = -1;
    cursorShown_ = 1;
    row_ = column_ = -1;
}
