// The door's whole sequence on the bench: local and remote calls, each screen
// source, the RIP probe's answers, and a sponsor record that cannot be used.
#include <sys/stat.h>

#include "tests/unit/door/door_fixture.h"

namespace {

bool ScreenHas(const std::string& text) {
    for (int row = 1; row <= 25; ++row)
        if (BenchRowText(row).find(text) != std::string::npos) return true;
    return false;
}

TEST_F(DoorTest, LocalCallShowsTheAppealThenTheBannerAfterTheDelay) {
    PowerOnLocal();
    BenchWriteFile("Velmora.Dat", SponsorBytes("", 0, 2500));
    EXPECT_EQ(RunWholeDoor(), 0);
    EXPECT_EQ(BenchExitProcsRun(), 1);
    EXPECT_TRUE(ScreenHas("Please help offset the high cost of running a bbs..."));
    EXPECT_TRUE(ScreenHas("Thank you from The Lantern Room !"));
    EXPECT_TRUE(ScreenHas("Velmora! v1.4"));
    EXPECT_TRUE(ScreenHas("Compiled : 11/08/98"));
    EXPECT_GE(BenchNowMs(), 2500u);
    EXPECT_LT(BenchNowMs(), 3500u);         // no probe waits in a local call
    EXPECT_TRUE(BenchReports().empty());
}

TEST_F(DoorTest, SponsoredRecordShowsTheSponsor) {
    PowerOnLocal();
    BenchWriteFile("Velmora.Dat", SponsorBytes("Jonas Brandt", 7, 0));
    EXPECT_EQ(RunWholeDoor(), 0);
    EXPECT_TRUE(ScreenHas("This door adopted by : Jonas Brandt"));
    EXPECT_FALSE(ScreenHas("Please help offset"));
}

TEST_F(DoorTest, ScreenFileChosenByAnsiAndShownInsteadOfTheBox) {
    struct { bool ansi; const char* shown; } cases[] = {{true, "ANSI SCREEN"}, {false, "PLAIN SCREEN"}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.shown);
        PowerOnLocal();
        BenchWriteFile("Velmora.Dat", SponsorBytes("Jonas Brandt", 1, 0, 1, "A.ANS", "A.ASC", "A.RIP"));
        BenchWriteFile("A.ANS", "ANSI SCREEN\r\n");
        BenchWriteFile("A.ASC", "PLAIN SCREEN\r\n");
        BenchWriteFile("A.RIP", "RIP SCREEN\r\n");
        bool ansi = c.ansi;
        EXPECT_EQ(BenchRun([ansi] {
                      DoorStartup();
                      DoorState.ansiEnabled = ansi;
                      RunDoor();
                  }),
                  0);
        EXPECT_TRUE(ScreenHas(c.shown));
        EXPECT_FALSE(ScreenHas("adopted by"));       // sponsored plays no part
        EXPECT_TRUE(ScreenHas("Comport                   : 0"));
        EXPECT_TRUE(ScreenHas("Locked Port Rate          : 0"));
    }
}

TEST_F(DoorTest, MissingScreenFileShowsNothingAndGoesOn) {
    PowerOnLocal();
    BenchWriteFile("Velmora.Dat", SponsorBytes("", 0, 0, 1, "NONE.ANS", "", ""));
    EXPECT_EQ(RunWholeDoor(), 0);
    EXPECT_TRUE(ScreenHas("Velmora! v1.4"));
    EXPECT_TRUE(BenchReports().empty());
}

TEST_F(DoorTest, SponsorRecordThatCannotBeLoaded) {
    struct { const char* name; std::string bytes; bool present; int code; } cases[] = {
        {"missing", "", false, 2},
        {"short", SponsorBytes("x", 0, 0).substr(0, 50), true, 100},
        {"empty", "", true, 100},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        PowerOnLocal();
        if (c.present) BenchWriteFile("Velmora.Dat", c.bytes);
        EXPECT_EQ(RunWholeDoor(), c.code);
        EXPECT_EQ(BenchExitProcsRun(), 1);
        ASSERT_EQ(BenchReports().size(), 1u);
        EXPECT_NE(BenchReports()[0].find("Velmora.Dat"), std::string::npos);
        EXPECT_FALSE(ScreenHas("Velmora! v1.4"));
    }
}

TEST_F(DoorTest, ReadOnlySponsorRecordIsEnough) {
    PowerOnLocal();
    BenchWriteFile("Velmora.Dat", SponsorBytes("Jonas Brandt", 1, 0));
    ASSERT_EQ(chmod((BenchDir() + "/Velmora.Dat").c_str(), 0444), 0);
    EXPECT_EQ(RunWholeDoor(), 0);
    EXPECT_TRUE(ScreenHas("This door adopted by : Jonas Brandt"));
}

TEST_F(DoorTest, OverlongTextFieldsAreCutToTheirFields) {
    PowerOnLocal();
    std::string record = SponsorBytes(std::string(30, 'N'), 1, 0);
    record[0] = char(200);            // a length beyond the 30-character field
    record.replace(31, 1, 1, char(1));
    BenchWriteFile("Velmora.Dat", record + std::string(300, 'Z'));
    EXPECT_EQ(RunWholeDoor(), 0);
    EXPECT_TRUE(ScreenHas("This door adopted by : " + std::string(30, 'N')));
    EXPECT_FALSE(ScreenHas("NZ"));
}

// Remote calls: the RIP probe's answers decide the screen.
class RemoteDoorTest : public DoorTest {
protected:
    std::string caller;
    void RunRemote(uint64_t answerAtMs) {
        PowerOnRemote(38400, true);
        BenchWriteFile("Velmora.Dat", SponsorBytes("Jonas Brandt", 0, 0));
        if (answerAtMs) BenchAt(answerAtMs, [] { BenchComFeed(1, "RIPSCRIP015400"); });
        EXPECT_EQ(RunWholeDoor(), 0);
        caller = BenchComTake(1);
    }
};

TEST_F(RemoteDoorTest, NoAnswerCostsTwoProbeWaitsAndGivesTheTextScreen) {
    RunRemote(0);
    EXPECT_EQ(caller.find("!|1K"), std::string::npos);
    EXPECT_NE(caller.find("Please help offset"), std::string::npos);
    // Two queries, each answered by nothing for 54 tick changes.
    EXPECT_GE(BenchNowMs(), 5800u);
    size_t first = caller.find("\x1b[!");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(caller.find("\x1b[!", first + 1), std::string::npos);
}

TEST_F(RemoteDoorTest, AnswerToTheSecondQueryGivesTheRipScene) {
    RunRemote(4000);          // after the first probe's 3 seconds
    // The scene as the caller receives it, from the clear on: every line ends
    // in grey and gives white back, the thanks line is centred in white and
    // written in light blue.
    const std::string white = "\x1b[0;1;37;40m", grey = "\x1b[0;37;40m", lightBlue = "\x1b[0;1;34;40m";
    const char* lines[] = {
        "!|1K|W00|=00000001|c0D|L0A000A14|L0A140K0W|L0K0W0K08|L0K08H808|LH808HI00",
        "!|LHI000A00|S010D|F0O040D|c08|L0A140K0W|L0K0WH80W|LH80WH808|LH808HI00|LHI00HI14",
        "!|LHI140A14|S0108|F1J1008|c05|S0105|B0K08H80W|LH80WHI14|L0A000K08|c0D|Y02000700",
        "!|@1O07Velmora\\! v1.4  (c) 2026 the velmora developers  |LHI1C0A1C|L0A1C0A2O",
        "!|L0A2O0K2G|L0K2G0K1K|L0K1KH81K|LH81KHI1C|S010D|FG31G0D|c08|S0108|L0A2O0K2G",
        "!|L0K2GH82G|LH82GH81K|LH81KHI1C|LHI1CHI2O|LHI2O0A2O|F0P2J08|c05|S0105|B0K1KH82G",
        "!|LH82GHI2O|L0A1C0K1K|c0D|Y08000300|@0P1HThis door adopted by:|c0F|Y01000300",
        "!|@8V1KJonas Brandt|#|#|#",
    };
    std::string scene = white + "\x1b[2J";
    for (const char* line : lines) scene += line + grey + "\r\n" + white;
    // "Thank you from The Lantern Room !" is 33 long: 39 - 16 blanks.
    scene += std::string(23, ' ') + lightBlue + "Thank you from The Lantern Room !" + grey + "\r\n" + lightBlue;
    size_t at = caller.find(white + "\x1b[2J!|");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(caller.substr(at, scene.size()), scene);
    EXPECT_EQ(caller.find("Please help offset"), std::string::npos);
}

TEST_F(RemoteDoorTest, AnswerToTheFirstQueryOnlyIsNotTrusted) {
    RunRemote(500);
    EXPECT_EQ(caller.find("!|1K"), std::string::npos);
    EXPECT_NE(caller.find("Please help offset"), std::string::npos);
}

TEST_F(DoorTest, CallerWithoutAnsiGetsNoColourSequences) {
    PowerOnRemote(38400, false);
    BenchWriteFile("Velmora.Dat", SponsorBytes("", 0, 0));
    EXPECT_EQ(RunWholeDoor(), 0);
    std::string caller = BenchComTake(1);
    EXPECT_NE(caller.find("Please help offset"), std::string::npos);
    EXPECT_EQ(caller.find("\x1b[0"), std::string::npos);
    EXPECT_NE(caller.find('\f'), std::string::npos);   // the clear is a form feed
}

}  // namespace
