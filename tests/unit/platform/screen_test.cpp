// The sysop's screen renderer, checked on the bytes it sends: a small model
// of a terminal (written here from the VT100/xterm rules, independent of the
// renderer) takes them, and its cells must then show the PC screen: glyph,
// colours, blink, cursor. Besides: what an unchanged or slightly changed
// screen costs, a terminal that is too small, and the last picture at exit.
#include "platform/hosted/screen.h"

#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "platform/hosted/cp437.h"

namespace {

// A terminal as xterm and tmux behave for what the renderer may send: UTF-8
// glyphs with deferred wrap, CR LF BS BEL, CUP CUU CUD CUF CUB ECH ED EL,
// SGR (with the Linux console's sticky intensity), DECSTBM, DECTCEM. Erasing and scrolling fill with the current
// background. Anything else is recorded as unexpected.
struct TermModel {
    struct Cell {
        std::string glyph = " ";
        int fg = -1, bg = -1;   // SGR colour codes, -1 the terminal's default
        bool blink = false;
    };
    int cols, rows;
    std::vector<Cell> cells;
    int x = 0, y = 0;
    bool wrapPending = false;
    int top = 0, bottom;
    bool cursorVisible = true;
    int fg = -1, bg = -1;
    bool blink = false;
    bool intense = false;   // as the Linux console: 90-97 set it, only 0 and 22 clear it
    int bells = 0;
    std::vector<std::string> unexpected;
    // parser
    enum { ground, escape, csi } state = ground;
    std::string params;
    std::string utf8;
    int utf8Need = 0;

    TermModel(int c, int r) : cols(c), rows(r), cells(size_t(c * r)), bottom(r - 1) {}

    Cell& At(int cx, int cy) { return cells[size_t(cy * cols + cx)]; }
    Cell Blank() const {
        Cell c;
        c.bg = bg;
        return c;
    }
    void ScrollUp() {
        for (int r = top; r < bottom; ++r)
            for (int c = 0; c < cols; ++c) At(c, r) = At(c, r + 1);
        for (int c = 0; c < cols; ++c) At(c, bottom) = Blank();
    }
    void LineFeed() {
        wrapPending = false;
        if (y == bottom) ScrollUp();
        else if (y < rows - 1) ++y;
    }
    void Print(const std::string& glyph) {
        if (wrapPending) {
            x = 0;
            LineFeed();
        }
        Cell& c = At(x, y);
        c.glyph = glyph;
        c.fg = intense && fg >= 30 && fg <= 37 ? fg + 60 : fg;
        c.bg = bg;
        c.blink = blink;
        if (x == cols - 1) wrapPending = true;
        else ++x;
    }
    std::vector<int> Numbers(int defaultValue) const {
        std::vector<int> n;
        std::string cur;
        std::string p = params;
        if (!p.empty() && p[0] == '?') p = p.substr(1);
        for (size_t i = 0; i <= p.size(); ++i) {
            if (i == p.size() || p[i] == ';') {
                n.push_back(cur.empty() ? defaultValue : std::stoi(cur));
                cur.clear();
            } else {
                cur += p[i];
            }
        }
        return n;
    }
    void Sgr() {
        for (int p : Numbers(0)) {
            if (p == 0) { fg = bg = -1; blink = false; intense = false; }
            else if (p == 22) intense = false;
            else if (p == 5) blink = true;
            else if (p == 25) blink = false;
            else if (p >= 30 && p <= 37) fg = p;
            else if (p >= 90 && p <= 97) { fg = p; intense = true; }
            else if (p >= 40 && p <= 47) bg = p;
            else unexpected.push_back("SGR " + std::to_string(p));
        }
    }
    void Csi(char final) {
        bool priv = !params.empty() && params[0] == '?';
        std::vector<int> n = Numbers(final == 'J' || final == 'K' ? 0 : 1);
        int n0 = n[0];
        if (priv) {
            if (params == "?25" && final == 'h') cursorVisible = true;
            else if (params == "?25" && final == 'l') cursorVisible = false;
            else unexpected.push_back("CSI " + params + final);
            return;
        }
        wrapPending = false;
        switch (final) {
        case 'H': y = std::min(std::max(n0, 1), rows) - 1; x = std::min(std::max(n.size() > 1 ? n[1] : 1, 1), cols) - 1; break;
        case 'A': y = std::max(0, y - n0); break;
        case 'B': y = std::min(rows - 1, y + n0); break;
        case 'C': x = std::min(cols - 1, x + n0); break;
        case 'D': x = std::max(0, x - n0); break;
        case 'X': for (int i = x; i < x + n0 && i < cols; ++i) At(i, y) = Blank(); break;
        case 'K': for (int i = x; i < cols; ++i) At(i, y) = Blank(); break;
        case 'J':
            if (n0 == 2) for (Cell& c : cells) c = Blank();
            else if (n0 == 0) for (int i = y * cols + x; i < cols * rows; ++i) cells[size_t(i)] = Blank();
            else unexpected.push_back("ED " + params);
            break;
        case 'm': Sgr(); break;
        case 'r':
            top = (params.empty() ? 1 : n0) - 1;
            bottom = (n.size() > 1 ? n[1] : rows) - 1;
            x = y = 0;
            break;
        default: unexpected.push_back("CSI " + params + final);
        }
    }
    void Feed(const std::string& bytes) {
        for (unsigned char b : bytes) {
            if (utf8Need) {
                utf8 += char(b);
                if (--utf8Need == 0) Print(utf8);
                continue;
            }
            switch (state) {
            case ground:
                if (b == 0x1B) state = escape;
                else if (b == '\r') { x = 0; wrapPending = false; }
                else if (b == '\n') LineFeed();
                else if (b == '\b') { if (x > 0) --x; wrapPending = false; }
                else if (b == '\a') ++bells;
                else if (b < 0x20 || b == 0x7F) unexpected.push_back("C0 " + std::to_string(b));
                else if (b < 0x80) Print(std::string(1, char(b)));
                else { utf8 = std::string(1, char(b)); utf8Need = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1; }
                break;
            case escape:
                if (b == '[') { state = csi; params.clear(); }
                else { unexpected.push_back("ESC " + std::string(1, char(b))); state = ground; }
                break;
            case csi:
                if (b >= 0x40 && b <= 0x7E) { Csi(char(b)); state = ground; }
                else params += char(b);
                break;
            }
        }
    }
};

const int sgrColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};   // the PC's colour numbers in SGR

// A PC screen: 4000 bytes, character then attribute.
struct Screen {
    uint8_t bytes[4000];
    Screen() { Fill(' ', 0x07); }
    void Fill(uint8_t ch, uint8_t attr) {
        for (int i = 0; i < 2000; ++i) { bytes[2 * i] = ch; bytes[2 * i + 1] = attr; }
    }
    void Put(int col, int row, uint8_t ch, uint8_t attr) {
        bytes[(row * 80 + col) * 2] = ch;
        bytes[(row * 80 + col) * 2 + 1] = attr;
    }
    void Text(int col, int row, const std::string& text, uint8_t attr) {
        for (size_t i = 0; i < text.size() && col + int(i) < 80; ++i) Put(col + int(i), row, uint8_t(text[i]), attr);
    }
    uint8_t Ch(int col, int row) const { return bytes[(row * 80 + col) * 2]; }
    uint8_t Attr(int col, int row) const { return bytes[(row * 80 + col) * 2 + 1]; }
};

// The model shows the PC screen: every cell's glyph and background, and
// foreground and blink where the glyph is not blank.
::testing::AssertionResult Shows(TermModel& m, const Screen& s) {
    if (!m.unexpected.empty()) return ::testing::AssertionFailure() << "unexpected output: " << m.unexpected[0];
    for (int r = 0; r < 25; ++r) {
        for (int c = 0; c < 80; ++c) {
            uint8_t ch = s.Ch(c, r), attr = s.Attr(c, r);
            std::string glyph;
            Cp437AppendUtf8(ch, glyph);
            const TermModel::Cell& cell = m.At(c, r);
            bool blank = ch == 0 || ch == ' ' || ch == 0xFF;
            int wantBg = 40 + sgrColour[(attr >> 4) & 7];
            int wantFg = (attr & 8 ? 90 : 30) + sgrColour[attr & 7];
            if (cell.glyph != glyph || cell.bg != wantBg ||
                (!blank && (cell.fg != wantFg || cell.blink != bool(attr & 0x80))))
                return ::testing::AssertionFailure()
                       << "cell " << c << "," << r << ": has '" << cell.glyph << "' fg " << cell.fg << " bg "
                       << cell.bg << " blink " << cell.blink << ", wants '" << glyph << "' fg " << wantFg
                       << " bg " << wantBg << " blink " << bool(attr & 0x80);
        }
    }
    return ::testing::AssertionSuccess();
}

int Glyphs(const std::string& out) {   // printed characters, escape sequences left out
    int n = 0;
    bool inCsi = false, inEsc = false;
    for (unsigned char b : out) {
        if (inCsi) { if (b >= 0x40 && b <= 0x7E) inCsi = false; continue; }
        if (inEsc) { inEsc = false; inCsi = b == '['; continue; }
        if (b == 0x1B) { inEsc = true; continue; }
        if (b >= 0x20 && (b < 0x80 || b >= 0xC0)) ++n;
    }
    return n;
}

void RandomScreen(Screen& s, std::mt19937& rng) {
    for (int i = 0; i < 2000; ++i) {
        s.bytes[2 * i] = uint8_t(rng() % 4 == 0 ? ' ' : rng() % 256);
        s.bytes[2 * i + 1] = uint8_t(rng() % 3 == 0 ? 0x07 : rng() % 256);
    }
}

TEST(ScreenGlyphs, Cp437CodesShowTheirPcGlyphs) {
    struct Case { uint8_t ch; const char* utf8; };
    const Case cases[] = {
        {0x00, " "}, {0x01, "☺"}, {0x03, "♥"}, {0x0D, "♪"}, {0x10, "►"}, {0x18, "↑"}, {0x1B, "←"},
        {0x1F, "▼"}, {'A', "A"}, {'~', "~"}, {0x7F, "⌂"}, {0x80, "Ç"}, {0x82, "é"}, {0x9B, "¢"},
        {0xA8, "¿"}, {0xB0, "░"}, {0xB1, "▒"}, {0xB2, "▓"}, {0xB3, "│"}, {0xBA, "║"}, {0xBB, "╗"},
        {0xBC, "╝"}, {0xC4, "─"}, {0xC5, "┼"}, {0xC8, "╚"}, {0xC9, "╔"}, {0xCD, "═"}, {0xCE, "╬"},
        {0xDA, "┌"}, {0xD9, "┘"}, {0xDB, "█"}, {0xDC, "▄"}, {0xDF, "▀"}, {0xE1, "ß"}, {0xE3, "π"},
        {0xEC, "∞"}, {0xF8, "°"}, {0xFB, "√"}, {0xFD, "²"}, {0xFE, "■"}, {0xFF, " "},
    };
    for (const Case& c : cases) {
        std::string out;
        Cp437AppendUtf8(c.ch, out);
        EXPECT_EQ(out, c.utf8) << int(c.ch);
        EXPECT_EQ(Cp437Utf8Length(c.ch), int(out.size())) << int(c.ch);
    }
    // The 256 glyphs are distinct (the two blanks aside) and map back.
    for (int ch = 1; ch < 256; ++ch) {
        EXPECT_EQ(Cp437FromUnicode(Cp437ToUnicode(uint8_t(ch))), ch) << ch;
        std::string out;
        Cp437AppendUtf8(uint8_t(ch), out);
        EXPECT_EQ(Cp437Utf8Length(uint8_t(ch)), int(out.size())) << ch;
    }
    EXPECT_EQ(Cp437FromUnicode(0x20AC), -1);   // the euro sign
}

TEST(ScreenRender, TheFirstRenderDrawsEverythingAndAnUnchangedScreenCostsNothing) {
    std::mt19937 rng(1);
    Screen s;
    RandomScreen(s, rng);
    ScreenRenderer r;
    r.Resize(80, 25);
    TermModel m(80, 25);
    for (auto& cell : m.cells) cell.glyph = "#";   // whatever was there before
    std::string out;
    r.Render(s.bytes, 17, 9, true, out);
    m.Feed(out);
    EXPECT_TRUE(Shows(m, s));
    EXPECT_EQ(m.x, 17);
    EXPECT_EQ(m.y, 9);
    EXPECT_TRUE(m.cursorVisible);

    out.clear();
    r.Render(s.bytes, 17, 9, true, out);
    EXPECT_EQ(out, "");
    // A different foreground on a blank is the same picture.
    s.Put(3, 3, ' ', 0x0E);
    s.Put(4, 3, ' ', 0x07);
    s.Put(5, 3, 0x00, 0x07);
    s.Put(6, 3, 0xFF, 0x07);
    Screen before = s;
    ScreenRenderer r2;
    r2.Resize(80, 25);
    out.clear();
    r2.Render(before.bytes, 0, 0, true, out);
    for (int c = 3; c <= 6; ++c) s.Put(c, 3, ' ', 0x8F);
    out.clear();
    r2.Render(s.bytes, 0, 0, true, out);
    EXPECT_EQ(out, "");
}

TEST(ScreenRender, OneChangedCellSendsOneGlyphAndAShortMove) {
    std::mt19937 rng(2);
    Screen s;
    RandomScreen(s, rng);
    ScreenRenderer r;
    r.Resize(80, 25);
    TermModel m(80, 25);
    std::string out;
    r.Render(s.bytes, 0, 0, true, out);
    m.Feed(out);
    struct Case { int col, row; uint8_t ch, attr; };
    const Case cases[] = {{40, 12, 0xC9, 0x1E}, {0, 0, 'x', 0x07}, {79, 24, 0xDB, 0x8C}, {79, 0, 'y', 0x70}, {1, 24, 'z', 0x0F}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.col) + "," + std::to_string(c.row));
        s.Put(c.col, c.row, c.ch, c.attr);
        out.clear();
        r.Render(s.bytes, 0, 0, true, out);
        m.Feed(out);
        EXPECT_TRUE(Shows(m, s));
        EXPECT_EQ(Glyphs(out), 1);
        EXPECT_LE(out.size(), 36u) << out.size();
    }
}

TEST(ScreenRender, ColoursAndBlinkAreThePcsInSgr) {
    struct Case { uint8_t attr; int fg, bg; bool blink; };
    const Case cases[] = {
        {0x07, 37, 40, false}, {0x0F, 97, 40, false}, {0x1E, 93, 44, false}, {0x4F, 97, 41, false},
        {0x70, 30, 47, false}, {0x8C, 91, 40, true}, {0x31, 34, 46, false}, {0x66, 33, 43, false},
        {0x08, 90, 40, false}, {0x5D, 95, 45, false}, {0xA2, 32, 42, true}, {0x0B, 96, 40, false},
    };
    Screen s;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) s.Put(int(i) * 2, 5, 'W', cases[i].attr);
    ScreenRenderer r;
    r.Resize(80, 25);
    TermModel m(80, 25);
    std::string out;
    r.Render(s.bytes, 0, 0, true, out);
    m.Feed(out);
    EXPECT_TRUE(Shows(m, s));
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const TermModel::Cell& cell = m.At(int(i) * 2, 5);
        EXPECT_EQ(cell.fg, cases[i].fg) << int(cases[i].attr);
        EXPECT_EQ(cell.bg, cases[i].bg) << int(cases[i].attr);
        EXPECT_EQ(cell.blink, cases[i].blink) << int(cases[i].attr);
    }
}

// The renderer follows a screen through many changes of the kinds a door
// makes; after each redraw the terminal shows the screen exactly.
TEST(ScreenRender, ATerminalFollowsTheScreenThroughRandomChanges) {
    std::mt19937 rng(3);
    Screen s;
    ScreenRenderer r;
    r.Resize(100, 30);   // wider and taller than the PC's screen
    TermModel m(100, 30);
    int col = 0, row = 0;
    bool visible = true;
    for (int step = 0; step < 400; ++step) {
        switch (rng() % 7) {
        case 0:   // scattered cells
            for (int i = int(rng() % 20); i > 0; --i) s.Put(int(rng() % 80), int(rng() % 25), uint8_t(rng()), uint8_t(rng()));
            break;
        case 1: {  // a line of text in one colour
            std::string text;
            for (int i = int(rng() % 60); i > 0; --i) text += char(0x20 + rng() % 0x60);
            s.Text(int(rng() % 80), int(rng() % 23), text, uint8_t(rng()));
            break;
        }
        case 2: {  // the door window (rows 1-23) scrolls up by 1-3 rows
            int k = 1 + int(rng() % 3);
            memmove(s.bytes, s.bytes + k * 160, size_t(23 - k) * 160);
            uint8_t attr = uint8_t(rng() % 2 ? 0x07 : 0x17);
            for (int rr = 23 - k; rr < 23; ++rr)
                for (int c = 0; c < 80; ++c) s.Put(c, rr, ' ', attr);
            break;
        }
        case 3: {  // a cleared window
            uint8_t attr = uint8_t(rng() % 0x80);
            int top = int(rng() % 25), bottom = top + int(rng() % (25 - top));
            for (int rr = top; rr <= bottom; ++rr)
                for (int c = 0; c < 80; ++c) s.Put(c, rr, ' ', attr);
            break;
        }
        case 4:   // box characters
            for (int c = 10; c < 70; ++c) s.Put(c, 3 + int(rng() % 5), 0xCD, 0x1F);
            break;
        case 5:
            col = int(rng() % 82);
            row = int(rng() % 26);
            visible = rng() % 4 != 0;
            break;
        default:   // the last cell of the screen, and the last column of a row
            s.Put(79, 24, uint8_t(rng()), uint8_t(rng()));
            s.Put(79, int(rng() % 25), uint8_t(rng()), uint8_t(rng()));
            break;
        }
        std::string out;
        r.Render(s.bytes, col, row, visible, out);
        m.Feed(out);
        ASSERT_TRUE(Shows(m, s)) << "step " << step;
        bool shown = visible && col < 80 && row < 25;
        ASSERT_EQ(m.cursorVisible, shown) << "step " << step;
        if (shown) {
            ASSERT_EQ(m.x, col) << "step " << step;
            ASSERT_EQ(m.y, row) << "step " << step;
        }
        for (int rr = 0; rr < 30; ++rr)
            for (int c = rr < 25 ? 80 : 0; c < 100; ++c)
                ASSERT_EQ(m.At(c, rr).bg, -1) << "outside the screen at " << c << "," << rr << ", step " << step;
    }
}

TEST(ScreenRender, AScrolledWindowScrollsTheTerminal) {
    Screen s;
    for (int row = 0; row < 23; ++row) s.Text(0, row, "line " + std::to_string(row) + std::string(70, '.'), 0x07);
    s.Text(1, 23, "status line one", 0x70);
    s.Text(1, 24, "status line two", 0x70);
    ScreenRenderer r;
    r.Resize(80, 25);
    TermModel m(80, 25);
    std::string out;
    r.Render(s.bytes, 0, 22, true, out);
    m.Feed(out);
    memmove(s.bytes, s.bytes + 160, 22 * 160);
    s.Text(0, 22, std::string(80, ' '), 0x07);
    s.Text(0, 22, "a new line", 0x07);
    out.clear();
    r.Render(s.bytes, 10, 22, true, out);
    m.Feed(out);
    EXPECT_TRUE(Shows(m, s));
    EXPECT_LT(out.size(), 60u) << "a scroll by one row costs about one row, not the window";
}

TEST(ScreenRender, ATerminalTooSmallGetsANoticeUntilItGrows) {
    Screen s;
    s.Text(0, 0, "hello", 0x0E);
    ScreenRenderer r;
    r.Resize(70, 20);
    EXPECT_TRUE(r.TooSmall());
    TermModel small(70, 20);
    std::string out;
    r.Render(s.bytes, 0, 0, true, out);
    small.Feed(out);
    const std::string notice = "Terminal too small: needs 80x25, is 70x20";
    std::string row;
    int at = (70 - int(notice.size())) / 2;
    for (int c = 0; c < 70; ++c) row += small.At(c, 9).glyph;
    EXPECT_EQ(row.substr(size_t(at), notice.size()), notice);
    EXPECT_EQ(row.find_first_not_of(' '), size_t(at));
    EXPECT_FALSE(small.cursorVisible);
    // Further changes show nothing while it is too small.
    s.Text(0, 1, "more", 0x0E);
    out.clear();
    r.Render(s.bytes, 0, 0, true, out);
    EXPECT_EQ(out, "");

    // Narrower than the notice: it is cut to the width.
    ScreenRenderer tiny;
    tiny.Resize(20, 5);
    TermModel t(20, 5);
    out.clear();
    tiny.Render(s.bytes, 0, 0, true, out);
    t.Feed(out);
    std::string top;
    for (int c = 0; c < 20; ++c) top += t.At(c, 2).glyph;
    EXPECT_EQ(top, notice.substr(0, 20));

    // Grown: the whole picture.
    r.Resize(80, 25);
    EXPECT_FALSE(r.TooSmall());
    TermModel big(80, 25);
    for (auto& cell : big.cells) cell.glyph = "?";
    out.clear();
    r.Render(s.bytes, 3, 4, true, out);
    big.Feed(out);
    EXPECT_TRUE(Shows(big, s));
    EXPECT_TRUE(big.cursorVisible);
}

TEST(ScreenRender, TheLastPictureStaysWithTheCursorBelowIt) {
    struct Case { int lastRow; int cursorRow; int scrolled; };
    const Case cases[] = {{10, 11, 0}, {0, 1, 0}, {-1, 0, 0}, {24, 24, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastRow);
        Screen s;
        for (int row = 0; row <= c.lastRow; ++row) s.Text(2, row, "row " + std::to_string(row), 0x1F);
        ScreenRenderer r;
        r.Resize(80, 25);
        TermModel m(80, 25);
        std::string out;
        r.Render(s.bytes, 5, 5, false, out);
        r.Leave(out);
        m.Feed(out);
        EXPECT_TRUE(m.unexpected.empty());
        EXPECT_EQ(m.y, c.cursorRow);
        EXPECT_EQ(m.x, 0);
        EXPECT_TRUE(m.cursorVisible);
        EXPECT_EQ(m.fg, -1);
        EXPECT_EQ(m.bg, -1);
        for (int row = 0; row <= c.lastRow; ++row) {
            std::string text;
            if (row - c.scrolled < 0) continue;   // gone up into the scrollback
            for (int col = 2; col < 6; ++col) text += m.At(col, row - c.scrolled).glyph;
            EXPECT_EQ(text, "row ");
        }
        for (int col = 0; col < 80; ++col) EXPECT_EQ(m.At(col, c.cursorRow).bg, -1);
    }
}

TEST(ScreenRender, ParkedAndTakenBackTheTerminalIsRedrawnWhole) {
    std::mt19937 rng(4);
    Screen s;
    RandomScreen(s, rng);
    ScreenRenderer r;
    r.Resize(80, 25);
    TermModel m(80, 25);
    std::string out;
    r.Render(s.bytes, 0, 3, true, out);
    r.Park(out);
    m.Feed(out);
    EXPECT_EQ(m.y, 3);
    EXPECT_EQ(m.fg, -1);
    EXPECT_TRUE(m.cursorVisible);
    m.Feed("C:\\>dir\r\nsome output\r\n");   // another program writes
    r.Invalidate();
    out.clear();
    r.Render(s.bytes, 0, 3, true, out);
    m.Feed(out);
    EXPECT_TRUE(Shows(m, s));
}

}  // namespace
