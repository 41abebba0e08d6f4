// The local ANSI interpreter on the bench: sequences in, cells, attribute and
// cursor out, each case fed whole and one byte per call.
#include <random>
#include <string>
#include <string_view>

#include "door_window_fixture.h"

using namespace std::literals;

namespace {

class AnsiTest : public DoorWindowTest {};

struct AnsiCase {
    const char* name;
    std::string_view in;
    int column, row;      // cursor afterwards, window-relative
    uint8_t attr;         // textAttr afterwards
    int textRow;          // a row to look at ...
    const char* text;     // ... and what it holds (trailing blanks cut)
};

const std::string zeros251(251, '0');
const std::string zeros250(250, '0');
// The sequence buffer holds 255 characters: ESC "[" "5;" and 251 zeros fill it,
// so "10" is lost and the column is 0; with 250 zeros only the "0" is lost.
const std::string fullBuffer = "\x1b[5;" + zeros251 + "10Hx";
const std::string nearlyFull = "\x1b[5;" + zeros250 + "10Hx";

const AnsiCase ansiCases[] = {
    // colours
    {"m without a parameter changes nothing", "\x1b[1;44m\x1b[m", 1, 1, 0x1F, 1, ""},
    {"0m resets to light grey on black", "\x1b[1;44m\x1b[0m", 1, 1, 0x07, 1, ""},
    {"empty parameter counts as 0", "\x1b[1;;5m", 1, 1, 0x87, 1, ""},
    {"foreground red", "\x1b[31m", 1, 1, 0x04, 1, ""},
    {"bright yellow on blue", "\x1b[1;33;44m", 1, 1, 0x1E, 1, ""},
    {"a foreground keeps blink and background", "\x1b[5;47m\x1b[30m", 1, 1, 0xF0, 1, ""},
    {"a foreground keeps bright", "\x1b[1;31m\x1b[32m", 1, 1, 0x0A, 1, ""},
    {"cyan on cyan", "\x1b[36;46m", 1, 1, 0x33, 1, ""},
    {"unknown codes change nothing", "\x1b[44m\x1b[38;48;2;99;255m", 1, 1, 0x17, 1, ""},
    // clearing
    {"J does nothing", "abc\x1b[J", 4, 1, 0x07, 1, "abc"},
    {"0J does nothing", "abc\x1b[0J", 4, 1, 0x07, 1, "abc"},
    {"2J clears the window", "abc\r\ndef\x1b[2J", 1, 1, 0x07, 2, ""},
    {"K clears to the end of the line", "abcdef\x1b[4D\x1b[K", 3, 1, 0x07, 1, "ab"},
    {"0K does nothing", "abcdef\x1b[4D\x1b[0K", 3, 1, 0x07, 1, "abcdef"},
    {"FF clears the window", "abc\x0c" "d", 2, 1, 0x07, 1, "d"},
    // positions
    {"5H goes to column 1 of row 5", "\x1b[5H", 1, 5, 0x07, 1, ""},
    {"5;10H", "\x1b[5;10H", 10, 5, 0x07, 1, ""},
    {"5;10F acts as H", "\x1b[5;10F", 10, 5, 0x07, 1, ""},
    {"H alone goes home", "\x1b[3;4H\x1b[H", 1, 1, 0x07, 1, ""},
    {"5;H does not move", "\x1b[3;4H\x1b[5;H", 4, 3, 0x07, 1, ""},
    {"only the first two numbers of H count", "\x1b[5;10;3H", 10, 5, 0x07, 1, ""},
    {";5H is dropped at the ;", "\x1b[;5H", 3, 1, 0x07, 1, "5H"},
    {"?7h is dropped at the ?", "\x1b[?7h", 3, 1, 0x07, 1, "7h"},
    {"lower-case f is no position", "\x1b[5;10f", 1, 1, 0x07, 1, ""},
    {"A in row 1 stays", "\x1b[A", 1, 1, 0x07, 1, ""},
    {"D in column 1 stays", "\x1b[D", 1, 1, 0x07, 1, ""},
    {"B below the window stays", "\x1b[23;5H\x1b[B", 5, 23, 0x07, 1, ""},
    {"H to row 24 stays", "\x1b[5;10H\x1b[24;1H", 10, 5, 0x07, 1, ""},
    {"255D stays", "\x1b[5;10H\x1b[255D", 10, 5, 0x07, 1, ""},
    {"261H stays", "\x1b[5;10H\x1b[261H", 10, 5, 0x07, 1, ""},
    {"column 81 stays", "\x1b[5;10H\x1b[5;81H", 10, 5, 0x07, 1, ""},
    {"moves by counts", "\x1b[10;10H\x1b[3A\x1b[2C\x1b[B\x1b[D\x1b[4D", 7, 8, 0x07, 1, ""},
    {"count 0 does not move", "\x1b[5;10H\x1b[0A\x1b[0C", 10, 5, 0x07, 1, ""},
    {"only the first count counts", "\x1b[5;10H\x1b[2;7A", 10, 3, 0x07, 1, ""},
    {"numbers wrap at 16 bits", "\x1b[65537;3H", 3, 1, 0x07, 1, ""},
    {"65536 is row 0: no move", "\x1b[5;5H\x1b[65536;1H", 5, 5, 0x07, 1, ""},
    {"a wrapped count moves", "\x1b[5;5H\x1b[65539C", 8, 5, 0x07, 1, ""},
    {"s then u returns", "\x1b[3;4Hab\x1b[sxyz\x1b[u", 6, 3, 0x07, 3, "   abxyz"},
    {"u before any s goes home", "\x1b[5;5H\x1b[u", 1, 1, 0x07, 1, ""},
    // the sequence buffer
    {"full buffer: further digits are lost", fullBuffer, 2, 1, 0x07, 1, "x"},
    {"one short of full keeps one more digit", nearlyFull, 2, 5, 0x07, 5, "x"},
    // ESC and unknown bytes
    {"ESC inside a sequence is swallowed", "ab\x1b[1\x1b" "cd", 5, 1, 0x07, 1, "abcd"},
    {"ESC inside a sequence starts none", "ab\x1b[1\x1b[2J", 6, 1, 0x07, 1, "ab[2J"},
    {"ESC ESC shows one, the second starts", "ab\x1b\x1b[5C", 9, 1, 0x07, 1, "ab\x1b"},
    {"ESC and a letter show as glyphs", "\x1bx", 3, 1, 0x07, 1, "\x1bx"},
    {"ESC FF shows FF as a glyph", "ab\x1b\x0c", 5, 1, 0x07, 1, "ab\x1b\x0c"},
    {"an unknown final after [ is swallowed", "\x1b[=x", 2, 1, 0x07, 1, "x"},
    {"an unknown final after parameters is swallowed", "\x1b[12zx", 2, 1, 0x07, 1, "x"},
    // control characters
    {"BS rubs out", "ab\x08", 2, 1, 0x07, 1, "a"},
    {"BS then text", "ab\x08" "c", 3, 1, 0x07, 1, "ac"},
    {"BS in column 1 does nothing", "ab\r\x08", 1, 1, 0x07, 1, "ab"},
    {"DEL acts like BS", "ab\x7f", 2, 1, 0x07, 1, "a"},
    {"HT in column 1 goes to 9", "\t", 9, 1, 0x07, 1, ""},
    {"HT in column 9 goes to 17", "\x1b[1;9H\t", 17, 1, 0x07, 1, ""},
    {"HT after text", "abc\tx", 10, 1, 0x07, 1, "abc     x"},
    {"HT in column 80 goes to the next row", "\x1b[1;80H\t", 1, 2, 0x07, 1, ""},
    {"NUL shows nothing", "a\0b"sv, 3, 1, 0x07, 1, "ab"},
    {"CR LF", "ab\r\ncd", 3, 2, 0x07, 2, "cd"},
    {"LF at the bottom scrolls the window", "\x1b[23;1Hxyz\r\n", 1, 23, 0x07, 22, "xyz"},
    {"bytes above 127 are glyphs", "\xb0\xdb\xff", 4, 1, 0x07, 1, "\xb0\xdb\xff"},
};

TEST_F(AnsiTest, SequencesGiveCellsAttributeAndCursor) {
    for (bool bytewise : {false, true}) {
        for (const AnsiCase& c : ansiCases) {
            SCOPED_TRACE(std::string(c.name) + (bytewise ? " (one byte per call)" : " (whole)"));
            PowerOn();
            Feed(c.in, bytewise);
            EXPECT_EQ(Column(), c.column);
            EXPECT_EQ(Line(), c.row);
            EXPECT_EQ(DoorState.textAttr, c.attr);
            EXPECT_EQ(Row(c.textRow), c.text);
        }
    }
}

TEST_F(AnsiTest, CharactersTakeTheAttributeTheSequencesSet) {
    Feed("\x1b[1;33;44mA\x1b[0mB\x1b[5;31;42mC", false);
    EXPECT_EQ(BenchCellAttr(1, 1), 0x1E);
    EXPECT_EQ(BenchCellAttr(2, 1), 0x07);
    EXPECT_EQ(BenchCellAttr(3, 1), 0xA4);
    // Clearing fills the window with the current attribute, and only the window.
    uint8_t below = BenchCellAttr(80, 24);
    Feed("\x1b[2J", false);
    EXPECT_EQ(BenchCellAttr(80, 23), 0xA4);
    EXPECT_EQ(BenchCellAttr(80, 24), below);
}

TEST_F(AnsiTest, BellSoundsAndDoesNotMove) {
    Feed("a\x07", false);
    EXPECT_EQ(BenchBells(), 1);
    EXPECT_EQ(Column(), 2);
}

TEST_F(AnsiTest, EveryAttributeRoundTripsThroughItsSequence) {
    for (int a = 0; a < 256; ++a) {
        SCOPED_TRACE(a);
        Text seq = AnsiColorSequence(static_cast<uint8_t>(a));
        EXPECT_LE(seq.length, 14);
        DoorState.textAttr = static_cast<uint8_t>(~a);   // from a different colour
        LocalWrite(seq);
        EXPECT_EQ(DoorState.textAttr, a);
    }
    EXPECT_EQ(Column(), 1);
    EXPECT_EQ(Row(1), "");
}

struct NumberCase {
    const char* in;
    uint16_t number;
    const char* rest;
};

const NumberCase numberCases[] = {
    {"123;4H", 123, ";4H"}, {"H", 0, "H"}, {";5m", 0, ";5m"}, {"007m", 7, "m"},
    {"65535m", 65535, "m"}, {"65536m", 0, "m"}, {"70000m", 4464, "m"}, {"", 0, ""},
};

TEST_F(AnsiTest, TakeNumberWrapsAt16BitsAndKeepsTheRest) {
    for (const NumberCase& c : numberCases) {
        SCOPED_TRACE(c.in);
        Text t = TextFrom(c.in);
        EXPECT_EQ(TakeNumber(t), c.number);
        EXPECT_TRUE(t.Is(c.rest));
    }
    EXPECT_TRUE(IsDigit('0'));
    EXPECT_TRUE(IsDigit('9'));
    EXPECT_FALSE(IsDigit('/'));
    EXPECT_FALSE(IsDigit(':'));
}

// Whatever the bytes, the cursor stays in the window, the window stays rows
// 1-23, the status rows are never written, and one ordinary byte brings the
// interpreter back to its idle state.
TEST_F(AnsiTest, RandomBytesKeepTheInterpreterInsideTheWindow) {
    uint8_t marker[2 * 80 * 2];
    for (int i = 0; i < 160; ++i) {
        marker[i * 2] = static_cast<uint8_t>('A' + i % 26);
        marker[i * 2 + 1] = 0x70;
    }
    RestoreScreenRect(1, 24, 80, 25, marker);
    const std::string_view likely = "\x1b\x1b[[[0123456789;;;;HFABCDJKmsu?\x08\x7f\t\x0c\r\n\x07 x\xdb"sv;
    std::mt19937 rng(20240611);
    for (int i = 0; i < 60000; ++i) {
        uint32_t r = rng();
        uint8_t ch = (r & 3) ? static_cast<uint8_t>(likely[(r >> 8) % likely.size()])
                             : static_cast<uint8_t>(r >> 8);
        // Long runs of digits push the sequence buffer to its end.
        int repeat = ((r >> 16) & 63) == 0 ? 300 : 1;
        for (int k = 0; k < repeat; ++k) AnsiInterpret(ch);
        ASSERT_EQ(ConWindowTop(), 1);
        ASSERT_EQ(ConWindowBottom(), 23);
        ASSERT_EQ(ConWindowLeft(), 1);
        ASSERT_EQ(ConWindowRight(), 80);
        ASSERT_GE(ConWhereX(), 1);
        ASSERT_LE(ConWhereX(), 80);
        ASSERT_GE(ConWhereY(), 1);
        ASSERT_LE(ConWhereY(), 23);
        if (i % 1000 == 0) {
            uint8_t now[sizeof marker];
            SaveScreenRect(1, 24, 80, 25, now);
            ASSERT_EQ(std::string_view(reinterpret_cast<char*>(now), sizeof now),
                      std::string_view(reinterpret_cast<char*>(marker), sizeof marker))
                << "after byte " << i;
        }
    }
    int column = 0, row = 0;
    bool visible = false;
    BenchCursor(column, row, visible);
    EXPECT_LE(row, 23);
    Feed("x\x1b[0m\x1b[5;10H", false);
    EXPECT_EQ(DoorState.textAttr, 0x07);
    EXPECT_EQ(Column(), 10);
    EXPECT_EQ(Line(), 5);
}

}  // namespace
