// The console layer on the bench: window, wrap, scroll and the control
// characters as a table of cases, then cursor moves, clearing, the attribute
// binding, keys, line input, Ctrl-Break, the start mode and the delay.
#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "platform/hosted/bench.h"
#include "platform/machine.h"

namespace {

// Every cell of the screen a '#' in 07h, so that a write outside the window shows.
void FillScreen() {
    for (uint16_t cell = 0; cell < 2000; ++cell)
        PokeWord(ConVideoSegment(), static_cast<uint16_t>(cell * 2), static_cast<uint16_t>('#' | 0x07 << 8));
}

// Columns from..to of a screen row.
std::string Cells(int row, int from, int to) { return BenchRowText(row).substr(from - 1, to - from + 1); }

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override { BenchPowerOn(); }

    // A 5 x 3 window at columns 11-15, rows 3-5, cleared in 1Eh, on a screen of '#'.
    void SmallWindow() {
        FillScreen();
        ConWindow(11, 3, 15, 5);
        ConSetAttr(0x1E);
        ConClrScr();
    }
};

struct WriteCase {
    const char* name;
    int16_t x, y;              // start, relative to the window
    const char* input;
    const char* rows[3];       // screen columns 10-16 of rows 3-5: the window and one cell either side
    int column, row;           // cursor afterwards, screen coordinates
    int bells;
};

const WriteCase writeCases[] = {
    {"text", 1, 1, "abc", {"#abc  #", "#     #", "#     #"}, 14, 3, 0},
    {"wrap", 1, 1, "abcdefg", {"#abcde#", "#fg   #", "#     #"}, 13, 4, 0},
    {"last column wraps at once", 1, 1, "abcde", {"#abcde#", "#     #", "#     #"}, 11, 4, 0},
    {"wrap at the bottom scrolls", 1, 3, "abcdefg", {"#     #", "#abcde#", "#fg   #"}, 13, 5, 0},
    {"last cell scrolls", 5, 3, "z", {"#     #", "#    z#", "#     #"}, 11, 5, 0},
    {"lines scroll at the bottom", 1, 1, "aa\r\nbb\r\ncc\r\ndd", {"#bb   #", "#cc   #", "#dd   #"}, 13, 5, 0},
    {"line feed keeps the column", 1, 1, "ab\ncd", {"#ab   #", "#  cd #", "#     #"}, 15, 4, 0},
    {"carriage return", 1, 1, "abc\rX", {"#Xbc  #", "#     #", "#     #"}, 12, 3, 0},
    {"backspace", 1, 1, "abc\b\bX", {"#aXc  #", "#     #", "#     #"}, 13, 3, 0},
    {"backspace at the left edge", 1, 2, "\bX", {"#     #", "#X    #", "#     #"}, 12, 4, 0},
    {"backspace does not climb a row", 1, 1, "abcde\b\b", {"#abcde#", "#     #", "#     #"}, 11, 4, 0},
    {"bell sounds and does not move", 1, 1, "a\ab\a", {"#ab   #", "#     #", "#     #"}, 13, 3, 2},
    {"other controls are glyphs", 1, 1, "\x0c\x1b\x09\x7f", {"#\x0c\x1b\x09\x7f #", "#     #", "#     #"}, 15, 3, 0},
    {"high bytes are glyphs", 2, 2, "\xfe\xb0", {"#     #", "# \xfe\xb0  #", "#     #"}, 14, 4, 0},
};

TEST_F(ConsoleTest, WritesInsideTheWindow) {
    for (bool snow : {false, true}) {
        for (const WriteCase& c : writeCases) {
            SCOPED_TRACE(std::string(c.name) + (snow ? " (snow checking)" : ""));
            BenchPowerOn();
            ConSetCheckSnow(snow);
            int bellsBefore = BenchBells();
            SmallWindow();
            ConGotoXY(c.x, c.y);
            ConWrite(c.input);
            for (int r = 0; r < 3; ++r) EXPECT_EQ(Cells(3 + r, 10, 16), c.rows[r]) << "row " << 3 + r;
            EXPECT_EQ(Cells(2, 10, 16), "#######");
            EXPECT_EQ(Cells(6, 10, 16), "#######");
            int column, row;
            bool visible;
            BenchCursor(column, row, visible);
            EXPECT_EQ(column, c.column);
            EXPECT_EQ(row, c.row);
            EXPECT_EQ(ConWhereX(), c.column - 10);
            EXPECT_EQ(ConWhereY(), c.row - 2);
            EXPECT_EQ(BenchBells() - bellsBefore, c.bells);
        }
    }
}

TEST_F(ConsoleTest, ScrollMovesCellsWithTheirAttributesAndBringsACurrentRow) {
    SmallWindow();
    ConGotoXY(1, 3);
    ConWrite("a");
    ConSetAttr(0x4F);
    ConWrite("b\r\n");                   // at the bottom: the window scrolls
    EXPECT_EQ(Cells(4, 10, 16), "#ab   #");
    EXPECT_EQ(BenchCellAttr(11, 4), 0x1E);
    EXPECT_EQ(BenchCellAttr(12, 4), 0x4F);
    EXPECT_EQ(Cells(5, 10, 16), "#     #");
    for (int column = 11; column <= 15; ++column) EXPECT_EQ(BenchCellAttr(column, 5), 0x4F);
    EXPECT_EQ(BenchCellAttr(10, 5), 0x07);   // outside the window, untouched
    EXPECT_EQ(BenchCellAttr(16, 5), 0x07);
    EXPECT_EQ(Cells(2, 10, 16), "#######");
}

TEST_F(ConsoleTest, MovesOutsideTheWindowAreIgnored) {
    SmallWindow();
    ConGotoXY(3, 2);
    struct Move { int16_t x, y; };
    const Move outside[] = {{0, 1}, {1, 0}, {6, 1}, {1, 4}, {-1, -1}, {300, 2}, {3, 258}, {-32768, 2}, {32767, 32767}};
    for (const Move& m : outside) {
        SCOPED_TRACE(testing::Message() << m.x << "," << m.y);
        ConGotoXY(m.x, m.y);
        EXPECT_EQ(ConWhereX(), 3);
        EXPECT_EQ(ConWhereY(), 2);
    }
    ConGotoXY(5, 3);
    EXPECT_EQ(ConWhereX(), 5);
    EXPECT_EQ(ConWhereY(), 3);
    int column, row;
    bool visible;
    BenchCursor(column, row, visible);
    EXPECT_EQ(column, 15);
    EXPECT_EQ(row, 5);
}

TEST_F(ConsoleTest, WindowsThatDoNotFitAreIgnored) {
    ConWindow(1, 1, 80, 23);
    struct Window { uint8_t x1, y1, x2, y2; };
    const Window bad[] = {{0, 1, 80, 25}, {1, 0, 80, 25}, {1, 1, 81, 25}, {1, 1, 80, 26}, {5, 1, 4, 25}, {1, 9, 80, 8}};
    for (const Window& w : bad) {
        ConWindow(w.x1, w.y1, w.x2, w.y2);
        EXPECT_EQ(ConWindowLeft(), 1);
        EXPECT_EQ(ConWindowTop(), 1);
        EXPECT_EQ(ConWindowRight(), 80);
        EXPECT_EQ(ConWindowBottom(), 23);
    }
    ConWindow(1, 24, 80, 25);
    EXPECT_EQ(ConWindowTop(), 24);
    EXPECT_EQ(ConWhereX(), 1);
    EXPECT_EQ(ConWhereY(), 1);
    int column, row;
    bool visible;
    BenchCursor(column, row, visible);
    EXPECT_EQ(row, 24);
}

TEST_F(ConsoleTest, ClearToEndOfLineStaysInTheWindow) {
    SmallWindow();
    ConWrite("abcde");
    ConWrite("fghij");
    ConGotoXY(3, 1);
    ConSetAttr(0x70);
    ConClrEol();
    EXPECT_EQ(Cells(3, 10, 16), "#ab   #");
    EXPECT_EQ(Cells(4, 10, 16), "#fghij#");
    EXPECT_EQ(BenchCellAttr(13, 3), 0x70);
    EXPECT_EQ(BenchCellAttr(12, 3), 0x1E);
    EXPECT_EQ(ConWhereX(), 3);
    EXPECT_EQ(ConWhereY(), 1);
}

TEST_F(ConsoleTest, ClearScreenClearsTheWindowOnly) {
    FillScreen();
    ConWindow(1, 24, 80, 25);
    ConSetAttr(0x07);
    ConWrite("status");
    ConWindow(1, 1, 80, 23);
    ConSetAttr(0x1F);
    ConGotoXY(10, 10);
    ConClrScr();
    EXPECT_EQ(BenchRowText(1), std::string(80, ' '));
    EXPECT_EQ(BenchRowText(23), std::string(80, ' '));
    EXPECT_EQ(BenchCellAttr(80, 23), 0x1F);
    EXPECT_EQ(BenchRowText(24).substr(0, 7), "status#");
    EXPECT_EQ(ConWhereX(), 1);
    EXPECT_EQ(ConWhereY(), 1);
}

TEST_F(ConsoleTest, BoundAttributeIsTheProgramsByte) {
    ConSetAttr(0x3B);
    uint8_t attr = 0x00;
    ConUseAttribute(&attr);
    EXPECT_EQ(attr, 0x3B);            // the current value is taken over
    attr = 0x4E;                      // the program changes its byte ...
    ConWrite("x");                    // ... and the console writes with it
    EXPECT_EQ(BenchCellAttr(1, 1), 0x4E);
    ConSetAttr(0x17);
    EXPECT_EQ(attr, 0x17);
    EXPECT_EQ(ConGetAttr(), 0x17);
}

TEST_F(ConsoleTest, ExtendedKeysReadAsZeroThenScanCode) {
    BenchKey(0x3B00);   // F1
    BenchKey(0x1E61);   // a
    BenchKey(0x4800);   // cursor up
    EXPECT_TRUE(ConKeyPressed());
    EXPECT_EQ(ConReadKey(), 0);
    EXPECT_TRUE(ConKeyPressed());   // the scan code is still to come
    EXPECT_EQ(ConReadKey(), 0x3B);
    EXPECT_EQ(ConReadKey(), 'a');
    EXPECT_EQ(ConReadKey(), 0);
    EXPECT_EQ(ConReadKey(), 0x48);
    EXPECT_FALSE(ConKeyPressed());
}

TEST_F(ConsoleTest, ReadLineEchoesAndRubsOut) {
    ConGotoXY(1, 3);
    BenchType("abc");
    BenchKey(0x0E08);   // backspace
    BenchKey(0x4B00);   // cursor left: no character, ignored
    BenchKey(0x0F09);   // tab: ignored
    BenchType("d\r");
    Text line{};
    ConReadLine(line);
    EXPECT_TRUE(line.Is("abd"));
    EXPECT_EQ(BenchRowText(3).substr(0, 4), "abd ");
    EXPECT_EQ(ConWhereX(), 1);
    EXPECT_EQ(ConWhereY(), 4);
}

TEST_F(ConsoleTest, ReadLineRubsOutAcrossAWrappedRow) {
    SmallWindow();
    BenchType("abcdef");
    BenchKey(0x0E08);
    BenchKey(0x0E08);
    BenchKey(0x0E08);
    BenchType("X\r");
    Text line{};
    ConReadLine(line);
    EXPECT_TRUE(line.Is("abcX"));
    EXPECT_EQ(Cells(3, 10, 16), "#abcX #");
    EXPECT_EQ(Cells(4, 10, 16), "#     #");
    EXPECT_EQ(ConWhereX(), 1);
    EXPECT_EQ(ConWhereY(), 2);
}

TEST_F(ConsoleTest, ReadLineTakesAtMost255Characters) {
    // The BIOS buffer holds 15 keys: the typist types ten at a time.
    std::string keys = std::string(300, 'q') + "\b\r";
    for (size_t i = 0; i < keys.size(); i += 10) {
        std::string chunk = keys.substr(i, 10);
        BenchAt(i + 1, [chunk] { BenchType(chunk); });
    }
    Text line{};
    EXPECT_EQ(BenchRun([&] { ConReadLine(line); }), -1);
    EXPECT_EQ(line.Length(), 254);    // 255 taken, the 45 beyond refused, one rubbed out
    EXPECT_EQ(ConWhereY(), 5);        // 255 echoed from row 1 make three rows and 15 columns ...
    EXPECT_EQ(BenchRowText(4).substr(0, 15), std::string(14, 'q') + " ");   // ... less the one rubbed out
}

TEST_F(ConsoleTest, CtrlBreakEndsTheProgramOnlyWhenChecked) {
    struct Case { uint16_t key; bool check; int exit; uint8_t read; };
    const Case cases[] = {
        {0x2E03, true, 0, 0},       // Ctrl-C
        {0x0000, true, 0, 0},       // Ctrl-Break as the BIOS stores it
        {0x2E03, false, -1, 3},
        {0x0000, false, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.key << (c.check ? " checked" : " not checked"));
        BenchPowerOn();
        EXPECT_TRUE(ConCheckBreak());   // on at start
        ConSetCheckBreak(c.check);
        BenchKey(c.key);
        uint8_t read = 0xAA;
        EXPECT_EQ(BenchRun([&] { read = ConReadKey(); }), c.exit);
        if (c.exit < 0) {
            EXPECT_EQ(read, c.read);
        }
    }
}

TEST_F(ConsoleTest, ReadLineEndsTheProgramOnCtrlCWhenChecked) {
    BenchType("ab");
    BenchKey(0x2E03);
    Text line{};
    EXPECT_EQ(BenchRun([&] { ConReadLine(line); }), 0);
}

TEST_F(ConsoleTest, MonochromeStartModeWritesSegmentB000) {
    BenchOptions options;
    options.videoMode = 7;
    BenchPowerOn(options);
    EXPECT_EQ(ConStartMode(), 7);
    EXPECT_EQ(ConVideoSegment(), 0xB000);
    ConWrite("mono");
    EXPECT_EQ(PeekWord(0xB000, 0), 'm' | 0x07 << 8);
    EXPECT_EQ(BenchRowText(1).substr(0, 4), "mono");

    BenchPowerOn();
    EXPECT_EQ(ConStartMode(), 3);
    EXPECT_EQ(ConVideoSegment(), 0xB800);
    EXPECT_FALSE(ConCheckSnow());
}

TEST_F(ConsoleTest, StartsWhereTheBiosCursorIs) {
    BenchOptions options;
    options.cursorColumn = 7;
    options.cursorRow = 12;
    BenchPowerOn(options);
    EXPECT_EQ(ConWhereX(), 7);
    EXPECT_EQ(ConWhereY(), 12);
    EXPECT_EQ(ConGetAttr(), 0x07);
    EXPECT_EQ(ConWindowRight(), 80);
    EXPECT_EQ(ConWindowBottom(), 25);
}

TEST_F(ConsoleTest, DelayWaitsOnTheClock) {
    uint64_t before = BenchNowMs();
    ConDelay(1500);
    EXPECT_EQ(BenchNowMs() - before, 1500u);
}

}  // namespace
