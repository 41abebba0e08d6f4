// The setup program on the bench: each question's screen, the whole run with
// the screen taken at every question, the bytes of velmora.cfg, and the ways
// writing it can fail without losing the sysop's old file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/hosted/bench.h"
#include "setup/setup.h"

namespace {

const uint8_t questionAttr = 0x70;   // black on light grey
const uint8_t titleAttr = 0x71;      // blue on light grey
const uint8_t screenAttr = 0x0F;     // white on black: the cleared screen

// A screen row: blanks up to column 15, then the text, then blanks to column 80.
std::string At15(const std::string& text) {
    std::string row = std::string(14, ' ') + text;
    row.resize(80, ' ');
    return row;
}
const std::string blankRow(80, ' ');

std::string Cells(int row, int first, int count) {
    return BenchRowText(row).substr(first - 1, count);
}

// Columns 15 .. 15+width-1 of the row carry attr, the cells on either side do not.
void ExpectPainted(int row, int width, uint8_t attr, uint8_t around) {
    SCOPED_TRACE("row " + std::to_string(row) + ", width " + std::to_string(width));
    EXPECT_EQ(BenchCellAttr(14, row), around);
    for (int col = 15; col < 15 + width; ++col)
        if (BenchCellAttr(col, row) != attr) {
            ADD_FAILURE() << "column " << col << " has attribute " << int(BenchCellAttr(col, row));
            break;
        }
    EXPECT_EQ(BenchCellAttr(15 + width, row), around);
}

template <uint8_t N>
std::string Str(const TextOf<N>& t) {
    return std::string(reinterpret_cast<const char*>(t.chars), t.length);
}

std::set<std::string> DirEntries() {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(BenchDir())) names.insert(e.path().filename().string());
    return names;
}

std::string Cursor() {
    int column, row;
    bool visible;
    BenchCursor(column, row, visible);
    return std::to_string(column) + "," + std::to_string(row);
}

struct Row { const char* text; int width; };
struct Question {
    const char* name;
    void (*ask)();
    TextOf<50> SetupAnswers::*answer;
    Row row10, row11, row13, row14;
    int inputBlanks;
    int maxLength;
};

const Question questions[] = {
    {"AskBbsType", AskBbsType, &SetupAnswers::bbsType,
     {"Enter abbreviation for your BBS software", 51}, {"from the following :", 51},
     {"WWIV, PCB (PCBoard), SF (SpitFire), GAP, RBBS,", 51}, {"WC (WildCat), TRIBBS", 20}, 51, 49},
    {"AskDataPath", AskDataPath, &SetupAnswers::dataPath,
     {"Enter path to the door data file(s)", 52}, {"Ex :", 52}, {"C:\\WWIV\\", 52}, {"", 52}, 52, 49},
    {"AskBbsName", AskBbsName, &SetupAnswers::bbsName,
     {"Enter your BBS name", 52}, {"Ex :", 52}, {"Ulverhold", 52}, {"", 52}, 52, 49},
    {"AskSysopName", AskSysopName, &SetupAnswers::sysopName,
     {"Enter your name (SysOp's)", 51}, {"Ex :", 52}, {"Quillon", 52}, {"", 52}, 52, 49},
    {"AskLockedBaud", AskLockedBaud, &SetupAnswers::lockedBaud,
     {"Enter locked baud rate ( 0 if not locked )", 52}, {"Ex :", 52}, {"9600, 38400, etc...", 52}, {"", 52}, 52, 10},
};

void ExpectQuestionText(const Question& q) {
    EXPECT_EQ(BenchRowText(10), At15(q.row10.text));
    EXPECT_EQ(BenchRowText(11), At15(q.row11.text));
    EXPECT_EQ(BenchRowText(13), At15(q.row13.text));
    EXPECT_EQ(BenchRowText(14), At15(q.row14.text));
}

// Keys typed one a millisecond from `when` on, each while the program waits
// (the BIOS buffer holds only 15): printable characters and Enter with their
// scan codes, any other byte as a key of that character code (Ctrl-C is 3).
uint64_t TypeKeys(uint64_t when, const std::string& keys) {
    for (unsigned char c : keys) {
        if (c == '\r' || (c >= 32 && c < 127)) BenchAt(++when, [c] { BenchType(std::string(1, char(c))); });
        else BenchAt(++when, [c] { BenchKey(c); });
    }
    return when;
}

class SetupTest : public ::testing::Test {
protected:
    void SetUp() override { BenchPowerOn(); }

    // The whole program on the answers given; the screen is kept at each
    // question, while the program waits for its first key.
    int RunWith(const std::vector<std::string>& answers) {
        uint64_t when = 1000;
        for (const std::string& a : answers) {
            BenchAt(when, [this] {
                std::vector<std::string> screen;
                for (int row = 1; row <= 25; ++row) screen.push_back(BenchRowText(row));
                screens.push_back(screen);
                cursors.push_back(Cursor());
            });
            when = TypeKeys(when, a + "\r") + 1000;
        }
        return BenchRun([] { RunSetup(); });
    }

    std::vector<std::vector<std::string>> screens;
    std::vector<std::string> cursors;
};

// Each question on a fresh screen: its four texts with their exact pads, row
// 12 untouched, the input row wiped to its width, an empty answer asked again,
// and the answer cut at its longest.
TEST_F(SetupTest, EachQuestionsScreenAndAnswer) {
    for (const Question& q : questions) {
        SCOPED_TRACE(q.name);
        BenchPowerOn();
        ConSetAttr(screenAttr);
        ConClrScr();
        ConSetAttr(0x1E);
        ConGotoXY(15, 12);
        ConWrite("row twelve");
        std::string old;
        while (old.size() < 80) old += "0123456789";
        ConGotoXY(1, 5);
        ConWrite(old.c_str());
        const std::string typed = std::string(60, 'a') + "END";
        TypeKeys(BenchNowMs(), "\r\r" + typed + "\r");
        ASSERT_EQ(BenchRun(q.ask), -1);

        ExpectQuestionText(q);
        ExpectPainted(10, q.row10.width, questionAttr, screenAttr);
        ExpectPainted(11, q.row11.width, questionAttr, screenAttr);
        ExpectPainted(13, q.row13.width, questionAttr, screenAttr);
        ExpectPainted(14, q.row14.width, questionAttr, screenAttr);
        EXPECT_EQ(Cells(12, 15, 10), "row twelve");
        EXPECT_EQ(BenchCellAttr(15, 12), 0x1E);

        // The input row: the old text wiped from column 15 for the question's
        // width, the prompt and what was taken of the answer over it.
        const std::string kept = typed.substr(0, q.maxLength);
        std::string input = old.substr(0, 80);
        input.replace(14, q.inputBlanks, std::string(q.inputBlanks, ' '));
        input.replace(14, 3 + kept.size(), "\xAF\xAF " + kept);
        EXPECT_EQ(BenchRowText(5), input);
        ExpectPainted(5, std::max<int>(q.inputBlanks, 3 + kept.size()), questionAttr, 0x1E);
        EXPECT_EQ(Str(setupAnswers.*q.answer), kept);
        EXPECT_EQ(Cursor(), "1,6");
        // The empty answers left nothing but line ends: row 6 is as it was.
        EXPECT_EQ(BenchRowText(6), blankRow);
    }
}

// The whole run: title and notice, each question painting over the one
// before, the input row wiped for each, the closing text, the cursor at
// (15, 23) and exit code 0.
TEST_F(SetupTest, WholeRunScreens) {
    const std::vector<std::string> answers = {
        "PCB and a long answer to wipe later", "C:\\PCB\\", "The Board", "Sys Op", "38400"};
    ASSERT_EQ(RunWith(answers), 0);
    ASSERT_EQ(screens.size(), 5u);

    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(questions[i].name);
        const std::vector<std::string>& s = screens[i];
        const Question& q = questions[i];
        EXPECT_EQ(s[6], At15("            Velmora ! Configuration Setup        "));
        EXPECT_EQ(s[20], At15("            Velmora v1.4 (c) 2026 the velmora developers"));
        EXPECT_EQ(s[9], At15(q.row10.text));
        EXPECT_EQ(s[10], At15(q.row11.text));
        EXPECT_EQ(s[11], blankRow);
        EXPECT_EQ(s[12], At15(q.row13.text));
        EXPECT_EQ(s[13], At15(q.row14.text));
        EXPECT_EQ(s[4], At15("\xAF\xAF "));
        EXPECT_EQ(cursors[i], "18,5");
        for (int row : {1, 2, 3, 4, 6, 8, 9, 15, 16, 17, 18, 19, 20, 22, 23, 24, 25})
            EXPECT_EQ(s[row - 1], blankRow) << "row " << row;
    }

    EXPECT_EQ(BenchRowText(5), At15("\xAF\xAF 38400"));
    EXPECT_EQ(BenchRowText(7), At15("            Velmora ! Configuration Setup        "));
    EXPECT_EQ(BenchRowText(10), blankRow);
    EXPECT_EQ(BenchRowText(11), At15("Configuration is now finished, to run Velmora!"));
    EXPECT_EQ(BenchRowText(12), At15("locally, type VELMORA VELMORA.CFG /L ... to run"));
    EXPECT_EQ(BenchRowText(13), At15("as a door, use VELMORA VELMORA.CFG as the command"));
    EXPECT_EQ(BenchRowText(14), At15("line."));
    EXPECT_EQ(BenchRowText(15), blankRow);
    EXPECT_EQ(BenchRowText(16), At15("          Thank you for using Velmora!        "));
    EXPECT_EQ(Cursor(), "15,23");

    ExpectPainted(7, 49, titleAttr, screenAttr);
    ExpectPainted(21, 56, titleAttr, screenAttr);
    for (int row = 10; row <= 14; ++row) ExpectPainted(row, 52, questionAttr, screenAttr);
    ExpectPainted(16, 46, questionAttr, screenAttr);
    EXPECT_EQ(BenchCellAttr(15, 15), screenAttr);      // row 15: only a line end
    EXPECT_EQ(BenchCellAttr(15, 12), questionAttr);    // row 12: painted by the closing text
    ExpectPainted(5, 52, questionAttr, screenAttr);
    EXPECT_EQ(BenchCellAttr(1, 1), screenAttr);
    EXPECT_EQ(BenchCellAttr(80, 25), screenAttr);
    EXPECT_EQ(BenchExitProcsRun(), 1);
    EXPECT_TRUE(BenchReports().empty());
}

// The five answers as typed, CR LF after each, nothing else; an old file of
// that name (in any letter case, longer than the new one) is replaced, and no
// scratch file is left.
TEST_F(SetupTest, ConfigFileBytes) {
    BenchWriteFile("VELMORA.CFG", "GAP\r\nC:\\OLD\\\r\nOld Board\r\nOld Sysop\r\n2400\r\nextra\r\nlines\r\n");
    const std::string longest(49, 'n');
    // Ctrl-C and Esc are ignored: the program switches the break check off.
    ASSERT_EQ(RunWith({"gap", " C:\\BBS ", longest, "Sys\x03 Op\x1b", "12345678901234"}), 0);
    EXPECT_EQ(DirEntries(), std::set<std::string>{"velmora.cfg"});
    EXPECT_EQ(BenchReadFile("velmora.cfg"),
              "gap\r\n C:\\BBS \r\n" + longest + "\r\nSys Op\r\n1234567890\r\n");
}

TEST_F(SetupTest, RunsWhereNoFileWas) {
    ASSERT_EQ(RunWith({"WWIV", "C:\\WWIV\\", "B", "S", "0"}), 0);
    EXPECT_EQ(DirEntries(), std::set<std::string>{"velmora.cfg"});
    EXPECT_EQ(BenchReadFile("velmora.cfg"), "WWIV\r\nC:\\WWIV\\\r\nB\r\nS\r\n0\r\n");
}

const char oldConfig[] = "GAP\r\nC:\\GAP\\\r\nKept Board\r\nKept Sysop\r\n0\r\n";

// The new file cannot be made: an error stop with the error number, one
// report line, no closing text, and the old file as it was.
TEST_F(SetupTest, CreateFailsOldFileKept) {
    BenchWriteFile("velmora.cfg", oldConfig);
    std::filesystem::create_directory(BenchDir() + "/velmora.$$$");
    EXPECT_EQ(RunWith({"SF", "C:\\SF\\", "B", "S", "0"}), 5);
    EXPECT_EQ(BenchReadFile("velmora.cfg"), oldConfig);
    ASSERT_EQ(BenchReports().size(), 1u);
    EXPECT_NE(BenchReports()[0].find("velmora.cfg"), std::string::npos) << BenchReports()[0];
    EXPECT_NE(BenchReports()[0].find("5"), std::string::npos) << BenchReports()[0];
    EXPECT_EQ(BenchRowText(11), At15("Ex :"));
    EXPECT_EQ(BenchExitProcsRun(), 1);
}

// The disk fills while the new file is written: error 101, the half-written
// file is removed, the old file is as it was.
TEST_F(SetupTest, DiskFullOldFileKept) {
    BenchWriteFile("velmora.cfg", oldConfig);
    BenchDiskFull(true);
    EXPECT_EQ(RunWith({"SF", "C:\\SF\\", "B", "S", "0"}), 101);
    EXPECT_EQ(BenchReadFile("velmora.cfg"), oldConfig);
    EXPECT_EQ(DirEntries(), std::set<std::string>{"velmora.cfg"});
    ASSERT_EQ(BenchReports().size(), 1u);
    EXPECT_NE(BenchReports()[0].find("101"), std::string::npos) << BenchReports()[0];
    EXPECT_EQ(BenchRowText(11), At15("Ex :"));
}

// A write-protected velmora.cfg cannot be replaced: access denied, the new
// file beside it is removed again, the old one stays.
TEST_F(SetupTest, WriteProtectedFileKept) {
    BenchWriteFile("velmora.cfg", oldConfig);
    std::filesystem::permissions(BenchDir() + "/velmora.cfg", std::filesystem::perms::owner_read);
    EXPECT_EQ(RunWith({"SF", "C:\\SF\\", "B", "S", "0"}), 5);
    EXPECT_EQ(BenchReadFile("velmora.cfg"), oldConfig);
    EXPECT_EQ(DirEntries(), std::set<std::string>{"velmora.cfg"});
    ASSERT_EQ(BenchReports().size(), 1u);
}

// A directory that cannot be written to: the program runs in a child process
// that has no right to write there (as root, it gives up root first), and
// ends with access denied; the old file stays.
TEST_F(SetupTest, UnwritableDirectory) {
    BenchWriteFile("velmora.cfg", oldConfig);
    const bool root = geteuid() == 0;
    ASSERT_EQ(chmod(BenchDir().c_str(), root ? 0755 : 0555), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const uid_t nobody = 65534;
        if (root && (setgid(nobody) != 0 || setuid(nobody) != 0)) _exit(200);
        int code = RunWith({"SF", "C:\\SF\\", "B", "S", "0"});
        _exit(code < 0 ? 201 : code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    chmod(BenchDir().c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 5);
    EXPECT_EQ(BenchReadFile("velmora.cfg"), oldConfig);
    EXPECT_EQ(DirEntries(), std::set<std::string>{"velmora.cfg"});
}

}  // namespace
