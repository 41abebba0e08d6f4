// Console output to both ends: the bytes the caller receives on COM1 and what
// the local screen shows, with and without ANSI, in remote and local calls.
#include <string>

#include "door_window_fixture.h"

namespace {

class OutputTest : public DoorWindowTest {};

struct SequenceCase {
    uint8_t attr;
    const char* bytes;
};

const SequenceCase sequenceCases[] = {
    {0x07, "\x1b[0;37;40m"},       {0x1E, "\x1b[0;1;33;44m"},  {0x8F, "\x1b[0;5;1;37;40m"},
    {0x00, "\x1b[0;30;40m"},       {0x4A, "\x1b[0;1;32;41m"},  {0x63, "\x1b[0;36;43m"},
    {0xFF, "\x1b[0;5;1;37;47m"},   {0x25, "\x1b[0;35;42m"},    {0xD1, "\x1b[0;5;34;45m"},
};

TEST_F(OutputTest, ColourSequences) {
    for (const SequenceCase& c : sequenceCases) {
        SCOPED_TRACE(c.attr);
        EXPECT_TRUE(AnsiColorSequence(c.attr).Is(c.bytes));
    }
}

struct RemoteCase {
    const char* name;
    bool ansi;
    void (*before)();        // not part of what is compared
    void (*action)();
    std::string bytes;       // what the caller receives
    uint8_t attr;            // the local attribute afterwards
};

void Nothing() {}
void YellowOnBlue() { DoorSetColor(14, 1); }

const RemoteCase remoteCases[] = {
    {"text goes out unchanged", true, Nothing, [] { DoorWrite("a\x1b[2Jb\xdb\r\n\x0c"); },
     "a\x1b[2Jb\xdb\r\n\x0c", 0x07},
    {"an empty text sends nothing", true, Nothing, [] { DoorWrite(""); }, "", 0x07},
    {"a colour", true, Nothing, [] { DoorSetColor(14, 1); }, "\x1b[0;1;33;44m", 0x1E},
    {"a background of 8-15 blinks", true, Nothing, [] { DoorSetColor(7, 12); }, "\x1b[0;5;37;41m", 0xC7},
    {"only the low four bits of each colour count", true, Nothing, [] { DoorSetColor(0x1E, 0x11); },
     "\x1b[0;1;33;44m", 0x1E},
    {"the line end in grey, then the colour again", true, YellowOnBlue, [] { DoorWriteLn("T"); },
     "T\x1b[0;37;40m\r\n\x1b[0;1;33;44m", 0x1E},
    {"an empty line still ends", true, Nothing, [] { DoorWriteLn(""); },
     "\x1b[0;37;40m\r\n\x1b[0;37;40m", 0x07},
    {"a line ending in a colour restores that colour", true, Nothing, [] { DoorWriteLn("A\x1b[1;31m"); },
     "A\x1b[1;31m\x1b[0;37;40m\r\n\x1b[0;1;31;40m", 0x0C},
    {"clear screen", true, Nothing, [] { DoorClearScreen(); }, "\x1b[2J", 0x07},
    {"cursor position: row, then column", true, Nothing, [] { DoorGotoXY(10, 5); }, "\x1b[5;10H", 0x07},
    {"the current colour given back restores blink", true, [] { DoorSetColor(14, 9); },
     [] {
         int16_t fg = CurrentForeground(), bg = CurrentBackground();
         DoorSetColor(7, 0);
         DoorSetColor(fg, bg);
     },
     "\x1b[0;37;40m\x1b[0;5;1;33;44m", 0x9E},
    {"no ANSI: no colour", false, Nothing, [] { DoorSetColor(14, 1); }, "", 0x07},
    {"no ANSI: no position", false, Nothing, [] { DoorGotoXY(10, 5); }, "", 0x07},
    {"no ANSI: clear screen is FF", false, Nothing, [] { DoorClearScreen(); }, "\x0c", 0x07},
    {"no ANSI: a line is the text and CR LF", false, Nothing, [] { DoorWriteLn("T"); }, "T\r\n", 0x07},
};

TEST_F(OutputTest, BytesTheCallerReceives) {
    for (const RemoteCase& c : remoteCases) {
        SCOPED_TRACE(c.name);
        PowerOn();
        OpenRemote();
        DoorState.ansiEnabled = c.ansi;
        c.before();
        Sent();
        c.action();
        EXPECT_EQ(Sent(), c.bytes);
        EXPECT_EQ(DoorState.textAttr, c.attr);
    }
}

// A local call sends nothing, even with a port open, while colour and
// position still act on the local screen.
TEST_F(OutputTest, LocalCallSendsNothing) {
    DoorState.comPort = 1;
    ComOpen(1);
    ComSetParams(2400, 8, 0, 1);
    Sent();
    DoorWrite("Hello");
    DoorSetColor(14, 1);
    DoorWriteLn("line");
    DoorGotoXY(10, 5);
    EXPECT_EQ(Sent(), "");
    EXPECT_EQ(DoorState.textAttr, 0x1E);
    EXPECT_EQ(Column(), 10);
    EXPECT_EQ(Line(), 5);
    EXPECT_EQ(Row(1), "Helloline");
    EXPECT_EQ(BenchCellAttr(6, 1), 0x1E);
    DoorClearScreen();
    EXPECT_EQ(Sent(), "");
    EXPECT_EQ(Row(1), "");
}

TEST_F(OutputTest, WithoutAnsiColourAndPositionDoNotActLocally) {
    DoorState.ansiEnabled = false;
    DoorWrite("abc");
    DoorSetColor(14, 1);
    DoorGotoXY(10, 5);
    EXPECT_EQ(DoorState.textAttr, 0x07);
    EXPECT_EQ(Column(), 4);
    EXPECT_EQ(Line(), 1);
    DoorWriteLn("d");
    EXPECT_EQ(Row(1), "abcd");
    EXPECT_EQ(Column(), 1);
    EXPECT_EQ(Line(), 2);
    DoorClearScreen();                 // FF clears the window locally all the same
    EXPECT_EQ(Row(1), "");
    EXPECT_EQ(Column(), 1);
    EXPECT_EQ(Line(), 1);
}

TEST_F(OutputTest, TheLineEndIsWrittenInGrey) {
    DoorSetColor(14, 1);
    DoorGotoXY(1, 23);
    DoorWriteLn("x");                  // the scroll fills the new row with the line end's colour
    EXPECT_EQ(BenchCellAttr(40, 23), 0x07);
    EXPECT_EQ(BenchCellAttr(1, 22), 0x1E);
    EXPECT_EQ(DoorState.textAttr, 0x1E);
}

TEST_F(OutputTest, ClearScreenRedrawsTheStatusArea) {
    DoorState.userName = TextFrom("Marta Velez");
    DoorWrite("abc");
    DoorClearScreen();
    EXPECT_EQ(Row(1), "");
    EXPECT_NE(BenchRowText(24).find("Marta Velez"), std::string::npos);
    EXPECT_NE(BenchRowText(25).find("(LOCAL)"), std::string::npos);
    EXPECT_EQ(Column(), 1);
    EXPECT_EQ(Line(), 1);
}

}  // namespace
