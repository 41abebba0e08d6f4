// The built-in screens as the local screen shows them, and the RIPscrip scene
// as the caller receives it.
#include "tests/unit/door/door_fixture.h"

namespace {

const std::string boxTop = std::string(10, ' ') + "\xD5" + std::string(59, '\xCD') + "\xB8";
const std::string boxBottom = std::string(10, ' ') + "\xD4" + std::string(59, '\xCD') + "\xBE";
const std::string bar = "\xB3";

std::string Padded(const std::string& s) { return s + std::string(80 - s.size(), ' '); }

class ScreensTest : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        DoorState.textAttr = 0x07;
        ConUseAttribute(&DoorState.textAttr);
        ConWindow(1, 1, 80, 23);
        DoorState.bbsName = TextFrom("Lantern");
    }
};

TEST_F(ScreensTest, AppealBoxAfterTwoEmptyRows) {
    sponsorRecord.sponsored = 0;
    ShowTextAppeal();
    EXPECT_EQ(BenchRowText(1), std::string(80, ' '));
    EXPECT_EQ(BenchRowText(2), std::string(80, ' '));
    EXPECT_EQ(BenchRowText(3), Padded(boxTop));
    std::string title = BenchRowText(4);
    EXPECT_EQ(title.substr(0, 17), std::string(10, ' ') + bar + std::string(6, ' '));
    EXPECT_EQ(title.substr(17, 13), "Velmora v1.4 ");
    EXPECT_EQ(title.substr(62, 9), std::string(8, ' ') + bar);
    EXPECT_EQ(BenchCellAttr(11, 4), 0x0C);
    EXPECT_EQ(BenchCellAttr(18, 4), 0x0D);
    EXPECT_EQ(BenchCellAttr(71, 4), 0x0C);
    EXPECT_EQ(BenchRowText(5), Padded(boxBottom));
    EXPECT_EQ(BenchRowText(6), Padded(boxTop));
    EXPECT_EQ(BenchRowText(7),
              Padded(std::string(10, ' ') + bar + "  Please help offset the high cost of running a bbs..." +
                     std::string(5, ' ') + bar));
    EXPECT_EQ(BenchCellAttr(14, 7), 0x09);
    EXPECT_EQ(BenchRowText(13).substr(13, 53), "send in your donation!  By `adopting' this door, your");
    EXPECT_EQ(BenchRowText(15).substr(13, 58),
              "of this message.  Please consider sending in a donation. " + bar);
    EXPECT_EQ(BenchRowText(16), Padded(boxBottom));
    // "Thank you from Lantern !" is 24 long: 27 blanks, in the box's colour.
    EXPECT_EQ(BenchRowText(17), Padded(std::string(27, ' ') + "Thank you from Lantern !"));
    EXPECT_EQ(BenchCellAttr(1, 17), 0x0C);
    EXPECT_EQ(BenchCellAttr(28, 17), 0x0B);
}

TEST_F(ScreensTest, SponsorScreenStartsAtTheTopAndNamesTheSponsor) {
    sponsorRecord.sponsored = 1;
    sponsorRecord.sponsorName.Assign("Jonas Brandt");
    ShowTextAppeal();
    EXPECT_EQ(BenchRowText(1), Padded(boxTop));
    EXPECT_EQ(BenchRowText(3), Padded(boxBottom));
    EXPECT_EQ(BenchRowText(4), Padded(boxTop));
    // 35 characters: 22 blanks, then the line in cyan, no side bars.
    EXPECT_EQ(BenchRowText(5), Padded(std::string(22, ' ') + "This door adopted by : Jonas Brandt"));
    EXPECT_EQ(BenchCellAttr(23, 5), 0x03);
    EXPECT_EQ(BenchRowText(6), Padded(boxBottom));
    EXPECT_EQ(BenchCellAttr(11, 6), 0x0C);
    EXPECT_EQ(BenchCellAttr(28, 7), 0x09);
}

TEST_F(ScreensTest, ThanksLineCentring) {
    struct { std::string name; int blanks; } cases[] = {
        {"", 31},                          // 17 characters
        {std::string(61, 'x'), 0},         // 78 characters: no blanks
        {std::string(62, 'x'), 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name.size());
        SetUp();
        DoorState.bbsName = TextFrom(c.name.c_str());
        WriteCentred(TextFrom("Thank you from ") + DoorState.bbsName + " !", ColorLightCyan);
        std::string row = BenchRowText(1);
        EXPECT_EQ(row.substr(0, c.blanks), std::string(c.blanks, ' '));
        EXPECT_EQ(row.substr(c.blanks, 5), "Thank");
    }
}

TEST_F(ScreensTest, ColourCodeInTheBoardNameActsMidLine) {
    DoorState.bbsName = TextFrom("^\\0EGold");
    sponsorRecord.sponsored = 0;
    ShowTextAppeal();
    std::string row = BenchRowText(17);
    size_t at = row.find("Gold");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(row.substr(at - 15, 19), "Thank you from Gold");
    EXPECT_EQ(BenchCellAttr(int(at), 17), 0x0B);      // the blank before: still light cyan
    EXPECT_EQ(BenchCellAttr(int(at) + 1, 17), 0x0E);  // "Gold" in yellow
}

TEST_F(ScreensTest, BannerFollowsInTwoLines) {
    ShowBanner();
    EXPECT_EQ(BenchRowText(3).substr(0, 14), "Velmora! v1.4 ");
    EXPECT_EQ(BenchCellAttr(1, 3), 0x03);
    EXPECT_EQ(BenchCellAttr(10, 3), 0x0B);
    EXPECT_EQ(BenchRowText(4).substr(0, 19), "Compiled : 11/08/98");
    EXPECT_EQ(BenchCellAttr(10, 4), 0x0F);
    EXPECT_EQ(BenchCellAttr(12, 4), 0x03);
}

}  // namespace
