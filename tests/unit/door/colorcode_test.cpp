// The colour-code writer on the local screen, and its arithmetic helpers.
#include "tests/unit/door/door_fixture.h"

namespace {

class ColourCodeTest : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        DoorState.textAttr = 0x07;
        ConUseAttribute(&DoorState.textAttr);
        ConWindow(1, 1, 80, 23);
    }
};

struct CodeCase {
    const char* text;
    const char* row1;        // first characters of row 1 afterwards
    const char* attrs;       // attribute of each of those characters, as hex pairs
    uint8_t finalAttr;
};

const CodeCase codeCases[] = {
    {"^\\1EAB", "AB", "1E1E", 0x1E},
    {"A^\\04B", "AB", "0704", 0x04},
    {"^^\\0Fx", "^x", "070F", 0x0F},          // a "^" before a code is plain text
    {"AB^", "AB^", "070707", 0x07},           // a text ending in "^" writes it
    {"^\\1EA^\\", "A", "1E", 0x07},           // cut-off code: grey, nothing of it written
    {"^\\1EA^\\3", "A", "1E", 0x07},
    {"X^\\clY", "XY", "0700", 0x00},          // lower-case "cl" is no clear: black on black
    {"^\\1E^\\G7Z", "Z", "07", 0x07},         // a digit outside 0-9, A-F counts as 0
    {"^\\F1Z", "Z", "F1", 0xF1},              // background 15: blink on light grey
    {"a\\^b", "a\\^b", "07070707", 0x07},     // "\" not after "^" is plain text
    {"", "", "", 0x07},                       // the empty text sets nothing
};

TEST_F(ColourCodeTest, CodesActOnTheCharactersAfterThem) {
    for (const CodeCase& c : codeCases) {
        SCOPED_TRACE(c.text);
        BenchPowerOn();
        SetUp();
        WriteCoded(c.text);
        std::string row = BenchRowText(1);
        std::string expected = c.row1;
        EXPECT_EQ(row.substr(0, expected.size()), expected);
        EXPECT_EQ(row[expected.size()], ' ');
        for (size_t i = 0; i < expected.size(); ++i) {
            unsigned attr = std::stoul(std::string(c.attrs + 2 * i, 2), nullptr, 16);
            EXPECT_EQ(BenchCellAttr(int(i) + 1, 1), attr) << "column " << i + 1;
        }
        EXPECT_EQ(DoorState.textAttr, c.finalAttr);
    }
}

TEST_F(ColourCodeTest, LineEndAndClearCodes) {
    WriteCoded("AB^\\LFCD");
    EXPECT_EQ(BenchRowText(1).substr(0, 3), "AB ");
    EXPECT_EQ(BenchRowText(2).substr(0, 3), "CD ");
    WriteCoded("^\\CLEF");
    EXPECT_EQ(BenchRowText(1).substr(0, 3), "EF ");
    EXPECT_EQ(BenchRowText(2).substr(0, 3), "   ");
}

TEST_F(ColourCodeTest, WithoutAnsiCodesAreTakenOutAndChangeNothing) {
    DoorState.ansiEnabled = false;
    WriteCoded("^\\1EAB^\\04C");
    EXPECT_EQ(BenchRowText(1).substr(0, 4), "ABC ");
    EXPECT_EQ(BenchCellAttr(1, 1), 0x07);
    EXPECT_EQ(BenchCellAttr(3, 1), 0x07);
}

TEST(ColourCodeHelpers, HexValue) {
    struct { const char* text; uint8_t value; } cases[] = {
        {"$F", 15}, {"1F", 31}, {"FFF", 255}, {"f", 0}, {"", 0}, {"$", 0},
        {"$0", 0}, {"$9", 9}, {"$A", 10}, {"G", 0}, {"12", 18}, {"$$1", 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(HexValue(TextFrom(c.text)), c.value);
    }
}

TEST(ColourCodeHelpers, BitsToValueWrapsAt32Bits) {
    EXPECT_EQ(BitsToValue(TextFrom("101")), 5u);
    std::string bits = "1" + std::string(32, '0') + "11";   // the top 1 falls off
    EXPECT_EQ(BitsToValue(TextFrom(bits.c_str())), 3u);
    EXPECT_EQ(BitsToValue(TextFrom(std::string(32, '1').c_str())), 0xFFFFFFFFu);
}

TEST(ColourCodeHelpers, RepeatTextCutsAt255) {
    EXPECT_TRUE(RepeatText(TextFrom("ab"), 3).Is("ababab"));
    EXPECT_TRUE(RepeatText(TextFrom("ab"), 0).Empty());
    EXPECT_TRUE(RepeatText(TextFrom("ab"), -4).Empty());
    Text t = RepeatText(TextFrom("xyz"), 100);
    EXPECT_EQ(t.length, 255);
    EXPECT_EQ(t.chars[254], 'z');                 // 85 whole repetitions
}

}  // namespace
