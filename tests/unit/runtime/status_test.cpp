// The status area on rows 24-25, the minutes-on clock, the cursor shape kept
// across the drawing, the screen-rectangle copies (with the snow check on the
// CGA ports) and the repaint of a saved screen to both ends.
#include <string>

#include "door_window_fixture.h"

namespace {

class StatusTest : public DoorWindowTest {
protected:
    // A sample call: started at 12:00:00, now 12:05:30.
    void SampleCall(int32_t baud = 2400) {
        DoorState.userName = TextFrom("Marta Velez");
        DoorState.securityLevel = 50;
        DoorState.baudRate = baud;
        DoorState.minutesAllowed = 90;
        DoorState.startHour = 12;
        DoorState.startMinute = 0;
        DoorState.startSecond = 0;
        BenchSetTime(12, 5, 30);
    }

    static void ExpectStatusAttr() {
        for (int row = 24; row <= 25; ++row)
            for (int column = 1; column <= 80; ++column)
                ASSERT_EQ(BenchCellAttr(column, row), 0x70) << "column " << column << ", row " << row;
    }
};

const std::string sampleRow24 = PlacedRow({{2, "Marta Velez "}, {66, "Time On  :   5"}});
const std::string sampleRow25 =
    PlacedRow({{2, "Security Level: 50"}, {33, "[HOME] For Help"}, {52, "(2400)"}, {66, "Time Left : 85"}});
const std::string helpRow24 =
    PlacedRow({{2, "[F6] Take 5 Minutes"}, {30, "[ALT]+[D] Drop To DOS"}, {65, "[F9] Quit Door"}});
const std::string helpRow25 = PlacedRow({{2, "[F7] Give 5 Minutes"}, {30, "[F10] Chat Mode"}});

TEST_F(StatusTest, NormalViewOfASampleCall) {
    SampleCall();
    DrawStatusLine(true);
    EXPECT_EQ(BenchRowText(24), sampleRow24);
    EXPECT_EQ(BenchRowText(25), sampleRow25);
    ExpectStatusAttr();
}

TEST_F(StatusTest, HelpViewReplacesTheCallerDataWhenCleared) {
    SampleCall();
    DrawStatusLine(true);
    DoorState.statusHelp = true;
    DrawStatusLine(true);
    EXPECT_EQ(BenchRowText(24), helpRow24);
    EXPECT_EQ(BenchRowText(25), helpRow25);
    ExpectStatusAttr();
}

TEST_F(StatusTest, HelpViewWithoutClearingWritesOnlyItsTexts) {
    SampleCall();
    DrawStatusLine(true);
    DoorState.statusHelp = true;
    DrawStatusLine(false);
    EXPECT_EQ(BenchRowText(24), PlacedRow({{2, "Marta Velez "}, {66, "Time On  :   5"},
                                           {2, "[F6] Take 5 Minutes"}, {30, "[ALT]+[D] Drop To DOS"},
                                           {65, "[F9] Quit Door"}}));
    EXPECT_EQ(BenchRowText(25), PlacedRow({{2, "Security Level: 50"}, {33, "[HOME] For Help"},
                                           {52, "(2400)"}, {66, "Time Left : 85"},
                                           {2, "[F7] Give 5 Minutes"}, {30, "[F10] Chat Mode"}}));
}

struct SpeedCase {
    int32_t baud;
    int column;
    const char* text;
};

const SpeedCase speedCases[] = {
    {0, 52, "(LOCAL)"},      {2400, 52, "(2400)"},    {300, 53, "(300)"},
    {38400, 52, "(38400)"},  {115200, 51, "(115200)"}, {2147483647, 49, "(2147483647)"},
};

TEST_F(StatusTest, TheSpeedIsCentredOnColumn55) {
    for (const SpeedCase& c : speedCases) {
        SCOPED_TRACE(c.text);
        PowerOn();
        SampleCall(c.baud);
        DrawStatusLine(true);
        EXPECT_EQ(BenchRowText(25), PlacedRow({{2, "Security Level: 50"}, {33, "[HOME] For Help"},
                                               {c.column, c.text}, {66, "Time Left : 85"}}));
    }
}

struct MinutesCase {
    int16_t allowed;
    uint8_t hour, minute;     // now; the call started at 12:00
    const char* timeOn;       // row 24 from column 66
    const char* timeLeft;     // row 25 from column 66
};

// Up to four columns show whole, up to column 80; a figure that needs more
// shows as the nearest one that fits.
const MinutesCase minutesCases[] = {
    {60, 13, 2, "Time On  :  62 ", "Time Left : -2 "},
    {90, 12, 5, "Time On  :   5 ", "Time Left : 85 "},
    {100, 12, 0, "Time On  :   0 ", "Time Left :100 "},
    {1060, 13, 0, "Time On  :  60 ", "Time Left :1000"},
    {32767, 12, 0, "Time On  :   0 ", "Time Left :9999"},
    {-32768, 12, 0, "Time On  :   0 ", "Time Left :-999"},
    {-999, 12, 0, "Time On  :   0 ", "Time Left :-999"},
    {2000, 11, 59, "Time On  : 1439", "Time Left :561 "},
};

TEST_F(StatusTest, TimeFiguresKeepToTheirColumns) {
    for (const MinutesCase& c : minutesCases) {
        SCOPED_TRACE(c.timeLeft);
        PowerOn();
        SampleCall();
        DoorState.minutesAllowed = c.allowed;
        BenchSetTime(c.hour, c.minute, 0);
        DrawStatusLine(true);
        EXPECT_EQ(BenchRowText(24).substr(65), c.timeOn);
        EXPECT_EQ(BenchRowText(25).substr(65), c.timeLeft);
        EXPECT_EQ(BenchRowText(25).substr(0, 20), PlacedRow({{2, "Security Level: 50"}}).substr(0, 20))
            << "row 25 did not move";
    }
}

// A four-digit figure that shrinks to three leaves no digit behind in column 80.
TEST_F(StatusTest, AShrinkingFigureLeavesNoDigitBehind) {
    SampleCall();
    DoorState.minutesAllowed = 1060;
    BenchSetTime(13, 0, 0);
    DrawStatusLine(true);
    EXPECT_EQ(BenchRowText(25).substr(65), "Time Left :1000");
    BenchSetTime(13, 1, 0);
    DrawStatusLine(false);
    EXPECT_EQ(BenchRowText(25).substr(65), "Time Left :999 ");
}

// However long the name, it ends before the time items and the rows neither
// wrap nor scroll; the door window and the cursor are untouched.
TEST_F(StatusTest, ALongNameIsCutBeforeTheTimeItems) {
    SampleCall();
    std::string name;
    for (int i = 0; i < 255; ++i) name += static_cast<char>('A' + i % 26);
    DoorState.userName = TextFrom(name.c_str());
    DoorState.securityLevel = -32768;
    DoorWrite("door text");
    DoorGotoXY(5, 23);
    DoorWrite("bottom");
    DrawStatusLine(true);
    EXPECT_EQ(BenchRowText(24), PlacedRow({{2, name.substr(0, 64)}, {66, "Time On  :   5"}}));
    EXPECT_EQ(BenchRowText(25), PlacedRow({{2, "Security Level: -32768"}, {33, "[HOME] For Help"},
                                           {52, "(2400)"}, {66, "Time Left : 85"}}));
    EXPECT_EQ(Row(1), "door text");
    EXPECT_EQ(Row(23), "    bottom");
    EXPECT_EQ(Column(), 11);
    EXPECT_EQ(Line(), 23);
    ExpectStatusAttr();
}

// The name and its blank fill columns 2-65 and the time items take over at
// 66: a name of 64 characters or more shows its first 64, up to column 65.
TEST_F(StatusTest, TheNameRunsUpToTheTimeItems) {
    for (size_t length : {62u, 63u, 64u, 65u, 78u}) {
        SCOPED_TRACE(length);
        PowerOn();
        SampleCall();
        std::string name;
        for (size_t i = 0; i < length; ++i) name += static_cast<char>('a' + i % 26);
        DoorState.userName = TextFrom(name.c_str());
        DrawStatusLine(true);
        EXPECT_EQ(BenchRowText(24), PlacedRow({{2, (name + " ").substr(0, 64)}, {66, "Time On  :   5"}}));
    }
}

// Control bytes in a name show as glyphs: no bell, no line feed, no scroll.
TEST_F(StatusTest, ControlBytesInANameDoNotAct) {
    SampleCall();
    DoorState.userName = TextFrom("A\x07" "B\nC\rD\x08" "E\x1b[2J");
    DrawStatusLine(true);
    EXPECT_EQ(BenchRowText(24), PlacedRow({{2, "A\x07" "B\nC\rD\x08" "E\x1b[2J "}, {66, "Time On  :   5"}}));
    EXPECT_EQ(BenchRowText(25), sampleRow25);
    EXPECT_EQ(BenchBells(), 0);
}

TEST_F(StatusTest, CursorAttributeAndWindowComeBackAsTheyWere) {
    BiosSetCursorShape(0x0607);
    SampleCall();
    ConGotoXY(17, 9);
    DoorState.textAttr = 0x1E;
    DrawStatusLine(true);
    EXPECT_EQ(Column(), 17);
    EXPECT_EQ(Line(), 9);
    EXPECT_EQ(DoorState.textAttr, 0x1E);
    EXPECT_EQ(ConWindowTop(), 1);
    EXPECT_EQ(ConWindowBottom(), 23);
    EXPECT_EQ(ConWindowLeft(), 1);
    EXPECT_EQ(ConWindowRight(), 80);
    EXPECT_EQ(BiosGetCursorShape(), 0x0607);
    int column = 0, row = 0;
    bool visible = false;
    BenchCursor(column, row, visible);
    EXPECT_EQ(column, 17);
    EXPECT_EQ(row, 9);
    EXPECT_TRUE(visible);

    // The shape is read once: a shape set since then is not taken.
    BiosSetCursorShape(0x0007);
    DrawStatusLine(false);
    EXPECT_EQ(BiosGetCursorShape(), 0x0607);
    HideCursor();
    BenchCursor(column, row, visible);
    EXPECT_FALSE(visible);
    ShowCursor();
    BenchCursor(column, row, visible);
    EXPECT_TRUE(visible);
}

struct ClockCase {
    uint8_t startH, startM, startS, nowH, nowM, nowS;
    int16_t minutes;
};

const ClockCase clockCases[] = {
    {23, 59, 30, 0, 0, 45, 1},   {10, 0, 0, 10, 0, 59, 0},   {10, 0, 0, 10, 1, 0, 1},
    {12, 0, 0, 11, 59, 59, 1439}, {0, 0, 0, 23, 59, 59, 1439}, {12, 0, 0, 12, 0, 0, 0},
    {22, 0, 0, 1, 30, 0, 210},
};

TEST_F(StatusTest, MinutesOnCountsAcrossMidnight) {
    for (const ClockCase& c : clockCases) {
        SCOPED_TRACE(std::to_string(c.startH) + ":" + std::to_string(c.startM) + " to " +
                     std::to_string(c.nowH) + ":" + std::to_string(c.nowM));
        DoorState.startHour = c.startH;
        DoorState.startMinute = c.startM;
        DoorState.startSecond = c.startS;
        BenchSetTime(c.nowH, c.nowM, c.nowS);
        EXPECT_EQ(MinutesOn(), c.minutes);
    }
}

uint8_t PatternChar(int column, int row) { return static_cast<uint8_t>('A' + (column + row) % 26); }
uint8_t PatternAttr(int column, int row) { return static_cast<uint8_t>(column * 7 + row * 13); }

void FillPattern(uint16_t segment) {
    for (int row = 1; row <= 25; ++row)
        for (int column = 1; column <= 80; ++column)
            PokeWord(segment, static_cast<uint16_t>((row - 1) * 160 + (column - 1) * 2),
                     static_cast<uint16_t>(PatternChar(column, row) | PatternAttr(column, row) << 8));
}

TEST_F(StatusTest, RectanglesCopyRowByRowOnColourAndMonochromeScreens) {
    for (uint8_t mode : {uint8_t(3), uint8_t(7)}) {
        SCOPED_TRACE(mode);
        BenchOptions options;
        options.videoMode = mode;
        PowerOn(options);
        DoorState.videoSegment = mode == 7 ? monoVideoSegment : colourVideoSegment;
        FillPattern(DoorState.videoSegment);

        uint8_t buffer[3 * 4 * 2 + 2] = {};
        buffer[sizeof buffer - 2] = 0xEE;          // must stay: the copy is 24 bytes
        SaveScreenRect(3, 2, 5, 5, buffer);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(buffer[(r * 3 + c) * 2], PatternChar(3 + c, 2 + r));
                EXPECT_EQ(buffer[(r * 3 + c) * 2 + 1], PatternAttr(3 + c, 2 + r));
            }
        EXPECT_EQ(buffer[sizeof buffer - 2], 0xEE);

        RestoreScreenRect(70, 20, 72, 23, buffer);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(BenchCellChar(70 + c, 20 + r), PatternChar(3 + c, 2 + r));
                EXPECT_EQ(BenchCellAttr(70 + c, 20 + r), PatternAttr(3 + c, 2 + r));
            }
        EXPECT_EQ(BenchCellChar(73, 20), PatternChar(73, 20));
        EXPECT_EQ(BenchCellChar(70, 24), PatternChar(70, 24));

        // The whole screen, out and back.
        SaveScreenRect(1, 1, 80, 25, shellScreen);
        ConWindow(1, 1, 80, 25);
        ConClrScr();
        RestoreScreenRect(1, 1, 80, 25, shellScreen);
        EXPECT_EQ(BenchCellChar(80, 25), PatternChar(80, 25));
        EXPECT_EQ(BenchCellAttr(1, 1), PatternAttr(1, 1));
        EXPECT_EQ(BenchCellChar(3, 2), PatternChar(3, 2));
    }
}

TEST_F(StatusTest, SnowCheckTurnsTheDisplayOffAroundTheCopy) {
    PokeByte(biosDataSegment, biosModeControlOffset, 0x09);   // not the power-on value
    SaveScreenRect(1, 1, 80, 25, shellScreen);
    RestoreScreenRect(1, 1, 80, 25, shellScreen);
    EXPECT_TRUE(BenchPortWrites(0x3D8, 0x3D8).empty()) << "snow check off: no port touched";

    ConSetCheckSnow(true);
    SaveScreenRect(1, 1, 80, 25, shellScreen);
    RestoreScreenRect(1, 1, 80, 25, shellScreen);
    const std::vector<std::pair<uint16_t, uint8_t>> expected = {
        {0x3D8, 0x25}, {0x3D8, 0x09}, {0x3D8, 0x25}, {0x3D8, 0x09}};
    EXPECT_EQ(BenchPortWrites(0x3D8, 0x3D8), expected);
}

// An image with a few coloured cells, repainted for a remote caller.
struct RepaintImage {
    uint8_t cells[4000];
    void Put(int column, int row, uint8_t ch, uint8_t attr) {
        cells[(row - 1) * 160 + (column - 1) * 2] = ch;
        cells[(row - 1) * 160 + (column - 1) * 2 + 1] = attr;
    }
    explicit RepaintImage(uint8_t attr) {
        for (int row = 1; row <= 25; ++row)
            for (int column = 1; column <= 80; ++column) Put(column, row, row > 23 ? '#' : ' ', attr);
    }
};

const std::string yellowOnBlue = "\x1b[0;1;33;44m";

TEST_F(StatusTest, RepaintSendsTheImageWithItsColours) {
    OpenRemote();
    SampleCall();
    RepaintImage image(0x07);
    image.Put(1, 1, 'A', 0x1E);
    image.Put(2, 1, 'B', 0x1E);
    image.Put(3, 1, 'C', 0x07);
    image.Put(78, 23, 'Z', 0x1E);
    image.Put(79, 23, 'Y', 0x4F);
    image.Put(80, 23, 'X', 0x4F);
    RepaintScreen(image.cells, 12, 7, 14, 1);

    std::string expected = yellowOnBlue + "\x1b[2J" + yellowOnBlue + "AB" + "\x1b[0;37;40m" + "C" +
                           std::string(77 + 21 * 80 + 77, ' ') + yellowOnBlue + "Z" + yellowOnBlue + " \b" +
                           "\x1b[7;12H";
    EXPECT_EQ(Sent(), expected);
    EXPECT_EQ(Row(1), "ABC");
    EXPECT_EQ(BenchCellAttr(1, 1), 0x1E);
    EXPECT_EQ(BenchCellAttr(3, 1), 0x07);
    EXPECT_EQ(BenchCellChar(78, 23), 'Z');
    EXPECT_EQ(BenchCellChar(79, 23), ' ');
    EXPECT_EQ(Column(), 12);
    EXPECT_EQ(Line(), 7);
    EXPECT_EQ(DoorState.textAttr, 0x1E);
    EXPECT_EQ(BenchRowText(25), sampleRow25) << "the status area is drawn again";
}

TEST_F(StatusTest, RepaintSendsNoColourForAttributeZero) {
    OpenRemote();
    SampleCall();
    RepaintImage image(0x00);
    image.Put(1, 1, 'q', 0x00);
    RepaintScreen(image.cells, 1, 1, 14, 1);
    EXPECT_EQ(Sent(), yellowOnBlue + "\x1b[2J" + "q" + std::string(80 * 23 - 3, ' ') + yellowOnBlue + " \b" +
                          "\x1b[1;1H");
    EXPECT_EQ(BenchCellAttr(1, 1), 0x1E) << "in the colour set first";
}

TEST_F(StatusTest, RepaintWithoutAnsiSendsTextOnly) {
    OpenRemote();
    SampleCall();
    DoorState.ansiEnabled = false;
    RepaintImage image(0x1E);
    image.Put(1, 1, 'A', 0x4F);
    RepaintScreen(image.cells, 12, 7, 14, 1);
    EXPECT_EQ(Sent(), "\x0c" "A" + std::string(80 * 23 - 3, ' ') + " \b");
    EXPECT_EQ(Column(), 79) << "the cursor stays after the repainted text";
    EXPECT_EQ(Line(), 23);
    EXPECT_EQ(BenchCellAttr(1, 1), 0x07);
}

}  // namespace
