// The line editor on the bench: keys into the keyboard queue, then the answer,
// the cells of the input row and the cursor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/hosted/bench.h"
#include "setup/setup.h"

namespace {

using Keys = std::vector<uint16_t>;

// PC key codes, scan << 8 | character.
const uint16_t kEnter = 0x1C0D, kBackspace = 0x0E08, kCtrlU = 0x1615, kCtrlX = 0x2D18,
               kCtrlN = 0x310E, kTab = 0x0F09, kEsc = 0x011B, kCtrlC = 0x2E03,
               kCtrlBackspace = 0x0E7F, kCtrlA = 0x1E01, kCtrlZ = 0x2C1A,
               kUp = 0x4800, kDown = 0x5000, kLeft = 0x4B00, kRight = 0x4D00,
               kHome = 0x4700, kEnd = 0x4F00, kDelete = 0x5300, kF1 = 0x3B00,
               kAltEnter = 0x1C00, kAltBackspace = 0x0E00, kAltQ = 0x1000, kCtrlBreak = 0x0000;

Keys Typed(const std::string& s) {
    Keys k;
    for (unsigned char c : s) k.push_back(c);   // character, scan code 0 (as Alt+keypad gives)
    return k;
}
Keys operator+(Keys a, const Keys& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Keys operator+(Keys a, uint16_t key) {
    a.push_back(key);
    return a;
}

// The editor starts at (18, 5) behind a marker, as the setup program's prompt
// leaves it; a rub-out past its start would show on the marker.
const int startColumn = 18, row = 5;
const char marker[] = "\xAF\xAF ";
const uint8_t attr = 0x70;

class LineEditTest : public ::testing::Test {
protected:
    void SetUp() override { BenchPowerOn(); }

    // Run the editor on the keys, typed one by one while it waits (the BIOS
    // buffer holds only 15); the answer comes back in `answer`.
    void Edit(const Keys& keys, int16_t maxLength) {
        uint64_t when = BenchNowMs();
        for (uint16_t k : keys) BenchAt(++when, [k] { BenchKey(k); });
        ConSetCheckBreak(false);   // as the setup program runs
        ConSetAttr(0x07);
        ConClrScr();
        ConGotoXY(15, row);
        ConSetAttr(attr);
        ConWrite(marker);
        answer.Assign("stale text from before");
        ASSERT_EQ(BenchRun([&] { EditLine(answer, maxLength); }), -1);
    }

    // What the row shows from the marker on, without trailing blanks.
    static std::string Shown() { return RightTrimmed(BenchRowText(row).substr(14)); }
    static std::string RightTrimmed(const std::string& s) { return s.substr(0, s.find_last_not_of(' ') + 1); }

    Text answer;
};

struct Case {
    const char* name;
    Keys keys;
    int16_t maxLength;
    std::string text;    // the answer
    std::string shown;   // the row from column 15, marker included
};

TEST_F(LineEditTest, KeysGiveTextAndEcho) {
    const std::string m = marker;
    const std::string fortyNine(49, 'x');
    const Case cases[] = {
        {"printable ASCII 32-126 is stored and echoed", Typed("Gap ~!{}") + kEnter, 49, "Gap ~!{}", m + "Gap ~!{}"},
        {"Enter on an empty line gives the empty text", Keys{kEnter}, 49, "", m},
        {"Backspace at position 1 writes nothing", Keys{kBackspace, kBackspace, kEnter}, 49, "", m},
        {"Backspace rubs out the last character", Typed("abc") + kBackspace + Typed("d") + kEnter, 49, "abd", m + "abd"},
        {"Backspace down to empty, then more Backspace", Typed("ab") + kBackspace + kBackspace + kBackspace + kEnter, 49, "", m},
        {"Ctrl-U after five characters empties the line", Typed("hello") + kCtrlU + kEnter, 49, "", m},
        {"Ctrl-U, then typing again", Typed("hello") + kCtrlU + Typed("ok") + kEnter, 49, "ok", m + "ok"},
        {"Ctrl-X empties the line", Typed("abc") + kCtrlX + Typed("z") + kEnter, 49, "z", m + "z"},
        {"Ctrl-U on an empty line writes nothing", Keys{kCtrlU, kEnter}, 49, "", m},
        {"max 10: the eleventh key is neither stored nor echoed", Typed("0123456789AB") + kEnter, 10, "0123456789", m + "0123456789"},
        {"max 10: after one Backspace a key is taken again", Typed("0123456789A") + kBackspace + Typed("BC") + kEnter, 10, "012345678B", m + "012345678B"},
        {"max 49 takes 49 and no more", Typed(fortyNine + "yz") + kEnter, 49, fortyNine, m + fortyNine},
        {"Tab, Esc, Ctrl-C, Ctrl-Backspace and other controls are ignored",
         Typed("a") + kTab + kEsc + kCtrlC + kCtrlBackspace + kCtrlA + kCtrlZ + Typed("b") + kEnter, 49, "ab", m + "ab"},
        {"Ctrl-Break with the break check off is ignored", Typed("a") + kCtrlBreak + Typed("b") + kEnter, 49, "ab", m + "ab"},
        {"codes 128-255 are ignored", Typed("a\x80\xAF\xE9\xFF" "b") + kEnter, 49, "ab", m + "ab"},
        {"Ctrl-N ends the line like Enter", Typed("ab") + kCtrlN, 49, "ab", m + "ab"},
        {"cursor up stores H", Keys{kUp, kEnter}, 49, "H", m + "H"},
        {"two-code keys type their scan codes",
         Keys{kLeft, kRight, kDown, kHome, kEnd, kDelete, kF1, kEnter}, 49, "KMPGOS;", m + "KMPGOS;"},
        {"a scan code that is a control code is ignored", Keys{kAltEnter, kAltQ, kEnter}, 49, "", m},
        {"a scan code of 14 ends the line like Ctrl-N", Typed("ab") + kAltBackspace, 49, "ab", m + "ab"},
        {"scan codes count against the length", Typed("012345678") + kUp + kDown + kEnter, 10, "012345678H", m + "012345678H"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BenchPowerOn();
        Edit(c.keys, c.maxLength);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(answer.chars), answer.length), c.text);
        EXPECT_EQ(Shown(), RightTrimmed(c.shown));
        int column, cursorRow;
        bool visible;
        BenchCursor(column, cursorRow, visible);
        EXPECT_EQ(column, 1);
        EXPECT_EQ(cursorRow, row + 1);
        EXPECT_FALSE(ConKeyPressed()) << "keys left unread";
    }
}

// Rubbing out blanks the cells in the current colours, and typed characters
// take them too; nothing is written left of where the editor started.
TEST_F(LineEditTest, EchoUsesCurrentColoursAndStaysRightOfStart) {
    Edit(Typed("abcdef") + kBackspace + kBackspace + kCtrlU + Typed("xy") + kEnter, 49);
    EXPECT_EQ(Shown(), "\xAF\xAF xy");
    for (int col = 15; col <= 23; ++col) {
        SCOPED_TRACE(col);
        EXPECT_EQ(BenchCellAttr(col, row), attr);
    }
    EXPECT_EQ(BenchCellChar(17, row), ' ');
    EXPECT_EQ(BenchCellChar(16, row), 0xAF);
    EXPECT_EQ(BenchCellAttr(24, row), 0x07) << "the editor wrote past what was typed";
}

// Ctrl-N ends the line: the keys after it stay for the next reader.
TEST_F(LineEditTest, KeysAfterTheEndStayQueued) {
    for (uint16_t k : Typed("ab") + kCtrlN + Typed("cd") + kEnter) BenchKey(k);
    Edit(Keys{}, 49);
    EXPECT_TRUE(answer.Is("ab"));
    ASSERT_TRUE(ConKeyPressed());
    EXPECT_EQ(ConReadKey(), 'c');
}

}  // namespace
