// The door's start-up and shutdown on the bench: the command line and the
// configuration file, the local logon, the start-up errors with their messages
// on the local screen, and what the screen and the port look like afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/hosted/bench.h"
#include "platform/machine.h"
#include "runtime/runtime.h"
#include "unit/runtime/startup_helpers.h"

namespace {

class Startup : public ::testing::Test {
protected:
    void SetUp() override { BenchPowerOn(); }
};

const std::string nodePath = "C:\\NODE1\\";

Files Board(const std::string& config) {
    return {{"velmora.cfg", config}, {"NODE1/DOOR.SYS", Fixture("dropfiles/DOOR.SYS")}};
}

// A start-up that must end with a report (ExpectStartupError), and the status
// rows blank after it.
void ExpectReportAndStatusCleared(int exitCode, const std::string& message) {
    ExpectStartupError(exitCode, message);
    EXPECT_TRUE(RowBlank(24));
    EXPECT_TRUE(RowBlank(25));
}

TEST_F(Startup, FailuresEndWithTheirMessage) {
    const std::string longPath = "C:\\" + std::string(90, 'X') + ".CFG";
    const struct {
        const char* name;
        Files files;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"no argument", {}, {}, "\xFE ERROR: Config file name not specified on command line!"},
        {"configuration missing", {}, {"nothere.cfg"}, "\xFE ERROR: Unable to open file 'nothere.cfg'!"},
        {"path shown as typed", {}, {"c:\\bbs\\Nothere.cfg"}, "\xFE ERROR: Unable to open file 'c:\\bbs\\Nothere.cfg'!"},
        {"a path longer than a row", {}, {longPath}, "\xFE ERROR: Unable to open file '" + longPath + "'!"},
        {"configuration is a directory", {{"CFGDIR/x", ""}}, {"CFGDIR"}, "\xFE ERROR: Unable to open file 'CFGDIR'!"},
        {"line 5 a word", Board(Config("GAP", nodePath, "baud")), {"velmora.cfg"},
         "\xFE Error in configuration file 'velmora.cfg'!"},
        {"line 5 too large", Board(Config("GAP", nodePath, "4294967296")), {"velmora.cfg"},
         "\xFE Error in configuration file 'velmora.cfg'!"},
        {"unknown type", Board(Config("XYZ", nodePath)), {"velmora.cfg"},
         "\xFE Error in configuration--invalid BBS type 'XYZ'!"},
        {"type shown in capitals", Board(Config("bogus", nodePath)), {"velmora.cfg"},
         "\xFE Error in configuration--invalid BBS type 'BOGUS'!"},
        {"leading blank kept", Board(Config(" GAP", nodePath)), {"velmora.cfg"},
         "\xFE Error in configuration--invalid BBS type ' GAP'!"},
        {"trailing blank kept", Board(Config("GAP ", nodePath)), {"velmora.cfg"},
         "\xFE Error in configuration--invalid BBS type 'GAP '!"},
        {"empty configuration", {{"velmora.cfg", ""}}, {"velmora.cfg"},
         "\xFE Error in configuration--invalid BBS type ''!"},
        {"interrupt line 16", Board(Config("GAP", nodePath)), {"velmora.cfg", "16"},
         "\xFE ERROR: Invalid Nonstandard IRQ!"},
        {"interrupt line -1", Board(Config("GAP", nodePath)), {"velmora.cfg", "-1"},
         "\xFE ERROR: Invalid Nonstandard IRQ!"},
        {"drop file missing", {{"velmora.cfg", Config("GAP", "c:\\node2")}}, {"velmora.cfg"},
         "\xFE ERROR: C:\\NODE2\\DOOR.SYS not found!"},
        // Bounded as a board's file: no line past 4096 characters, no more than 64 KB.
        {"a line without end", Board(std::string(5000, 'G') + "\r\n" + Config("GAP", nodePath)), {"velmora.cfg"},
         "\xFE Error in configuration file 'velmora.cfg': a line longer than 4096 characters!"},
        {"larger than 64 KB", Board(Config("GAP", nodePath) + std::string(65536, '\n')), {"velmora.cfg"},
         "\xFE Error in configuration file 'velmora.cfg': larger than 64 KB!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectReportAndStatusCleared(StartDoor(c.files, c.args), c.message);
        EXPECT_TRUE(BenchPortWrites(0x2F8, 0x2FF).empty());   // no port was programmed
    }
}

TEST_F(Startup, InterruptLineErrorComesAfterTheDropFile) {
    ExpectReportAndStatusCleared(StartDoor(Board(Config("GAP", nodePath, "38400")), {"velmora.cfg", "16"}),
                                 "\xFE ERROR: Invalid Nonstandard IRQ!");
    EXPECT_EQ(S(DoorState.userName), "JOHN SMITH");
    // The locked-speed notice came first, without bells.
    const int notice = RowShowing("\xFE Serial port locked at: 38400");
    EXPECT_GT(notice, 0);
    EXPECT_EQ(RowShowing("\xFE ERROR: Invalid Nonstandard IRQ!"), notice + 1);
}

TEST_F(Startup, ConfigurationLines) {
    const struct {
        const char* name;
        std::string config;
        std::vector<std::string> args;
        int32_t lockedBaud;
        std::string dataPath;
        int16_t irqLine;
    } cases[] = {
        {"five lines", Config("GAP", nodePath), {"velmora.cfg"}, 0, nodePath, 0},
        {"four lines", Joined({"GAP", nodePath, "The Lantern Room", "Ada Quillon"}), {"velmora.cfg"}, 0, nodePath, 0},
        {"empty fifth line at the end", Joined({"GAP", nodePath, "The Lantern Room", "Ada Quillon"}) + "\r\n",
         {"velmora.cfg"}, 0, nodePath, 0},
        {"speed and a word", Config("GAP", nodePath, "19200 baud"), {"velmora.cfg"}, 19200, nodePath, 0},
        {"speed as an amount", Config("GAP", nodePath, "19200.00"), {"velmora.cfg"}, 19200, nodePath, 0},
        {"lower-case type", Config("gap", nodePath), {"velmora.cfg"}, 0, nodePath, 0},
        {"path gets its backslash", Config("GAP", "C:\\NODE1"), {"velmora.cfg"}, 0, nodePath, 0},
        {"lines ended by LF alone", "GAP\n" + nodePath + "\nThe Lantern Room\nAda Quillon\n2400\n", {"velmora.cfg"},
         2400, nodePath, 0},
        {"lines after the fifth unread", Config("GAP", nodePath, "0") + "garbage\r\n", {"velmora.cfg"}, 0, nodePath, 0},
        {"interrupt line 5", Config("GAP", nodePath), {"velmora.cfg", "5"}, 0, nodePath, 5},
        {"interrupt line in hex", Config("GAP", nodePath), {"velmora.cfg", "$F"}, 0, nodePath, 15},
        {"interrupt line of letters", Config("GAP", nodePath), {"velmora.cfg", "abc"}, 0, nodePath, 0},
        {"further arguments ignored", Config("GAP", nodePath), {"velmora.cfg", "3", "/L"}, 0, nodePath, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(StartDoor(Board(c.config), c.args), -1);
        EXPECT_EQ(BenchBells(), 0);
        EXPECT_EQ(DoorState.lockedBaud, c.lockedBaud);
        EXPECT_EQ(S(DoorState.dataPath), c.dataPath);
        EXPECT_EQ(DoorState.irqLine, c.irqLine);
        EXPECT_EQ(S(DoorState.userName), "JOHN SMITH");
        EXPECT_EQ(S(DoorState.bbsName), "The Lantern Room");
        EXPECT_EQ(S(DoorState.sysopName), "Ada Quillon");
    }
}

TEST_F(Startup, EmptyDataPathBecomesABackslash) {
    // A drop file in the root of the current drive.
    ASSERT_EQ(StartDoor({{"velmora.cfg", Config("GAP", "")}, {"DOOR.SYS", Fixture("dropfiles/DOOR.SYS")}}), -1);
    EXPECT_EQ(S(DoorState.dataPath), "\\");
    EXPECT_EQ(S(DoorState.userName), "JOHN SMITH");
}

TEST_F(Startup, LocalLogon) {
    const struct {
        const char* name;
        std::string config;
        const char* flag;
        std::string typed;
        std::string userName, firstName;
    } cases[] = {
        {"upper case", Config("GAP", "C:\\NODE1"), "/L", "JOHN SMITH\r", "JOHN SMITH", "JOHN"},
        {"lower case flag", Config("GAP", "C:\\NODE1"), "/l", "JOHN SMITH\r", "JOHN SMITH", "JOHN"},
        {"one word", Config("GAP", "C:\\NODE1"), "/L", "SYSOP\r", "SYSOP", "SYSOP"},
        {"leading blank", Config("GAP", "C:\\NODE1"), "/L", " JOHN\r", " JOHN", ""},
        {"blanks only", Config("GAP", "C:\\NODE1"), "/L", "   \r", "   ", ""},
        {"empty configuration", "", "/L", "JOHN\r", "JOHN", "JOHN"},
        {"no drop file needed", Config("XYZ", "C:\\NOWHERE"), "/L", "JOHN\r", "JOHN", "JOHN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BenchOptions options;
        options.args = {"velmora.cfg", c.flag};
        BenchPowerOn(options);
        BenchWriteFile("velmora.cfg", c.config);
        BenchType(c.typed);
        ASSERT_EQ(BenchRun([] { DoorStartup(); }), -1);
        EXPECT_EQ(S(DoorState.userName), c.userName);
        EXPECT_EQ(S(DoorState.firstName), c.firstName);
        EXPECT_EQ(DoorState.irqLine, 0);
        // Everything else as the record starts: a local call with ANSI.
        EXPECT_EQ(DoorState.baudRate, 0);
        EXPECT_EQ(DoorState.comPort, 0);
        EXPECT_EQ(DoorState.minutesAllowed, 60);
        EXPECT_EQ(DoorState.securityLevel, 0);
        EXPECT_EQ(DoorState.nodeNumber, 1);
        EXPECT_TRUE(DoorState.ansiEnabled);
        EXPECT_EQ(S(DoorState.alias), "");
        EXPECT_EQ(BenchBells(), 0);
    }
}

// Ctrl-C (or Ctrl-Break) at the name prompt, where the break check is still on:
// the door ends in order, its shutdown once, with the exit code of every ending.
TEST_F(Startup, BreakAtTheNamePromptEndsTheDoorInOrder) {
    for (uint16_t key : {uint16_t(0x2E03), uint16_t(0x0000)}) {
        SCOPED_TRACE(key);
        BenchOptions options;
        options.args = {"velmora.cfg", "/L"};
        BenchPowerOn(options);
        BenchWriteFile("velmora.cfg", Config("GAP", "C:\\NODE1"));
        BenchType("JO");
        BenchKey(key);
        EXPECT_EQ(BenchRun([] { DoorStartup(); }), 0);
        EXPECT_EQ(BenchExitProcsRun(), 1);
        EXPECT_TRUE(RowBlank(24));
        EXPECT_TRUE(RowBlank(25));
    }
}

TEST_F(Startup, LocalLogonPromptRepeatsOnAnEmptyLine) {
    BenchOptions options;
    options.args = {"velmora.cfg", "/L"};
    options.hour = 13;
    options.minute = 45;
    BenchPowerOn(options);
    BenchWriteFile("velmora.cfg", Config("GAP", "C:\\NODE1", "19200"));
    std::string firstPrompt, secondPrompt;
    BenchAt(1000, [&] {
        firstPrompt = Screen();
        BenchType("\r");
    });
    BenchAt(61000, [&] {
        secondPrompt = Screen();
        BenchType("JOHN SMITH\r");
    });
    ASSERT_EQ(BenchRun([] { DoorStartup(); }), -1);
    EXPECT_EQ(firstPrompt.substr(0, 80), "\xFE Local Logon" + std::string(67, ' '));
    EXPECT_EQ(firstPrompt.substr(80, 26), "\xFE Please enter your name: ");
    EXPECT_EQ(secondPrompt.substr(160, 26), "\xFE Please enter your name: ");
    // Neither the drop file nor the locked-speed notice: the path stays as read.
    EXPECT_EQ(secondPrompt.find("locked"), std::string::npos);
    EXPECT_EQ(S(DoorState.dataPath), "C:\\NODE1");
    // The time count starts after the name was typed.
    EXPECT_EQ(DoorState.startHour, 13);
    EXPECT_EQ(DoorState.startMinute, 46);
    EXPECT_EQ(DoorState.startSecond, 1);
}

TEST_F(Startup, ReadyState) {
    BenchOptions options;
    options.hour = 23;
    options.minute = 59;
    options.second = 58;
    options.host = 1;                              // DESQview
    ASSERT_EQ(StartDoor(Board(Config("GAP", nodePath)), {"velmora.cfg"}, options), -1);
    EXPECT_EQ(DoorState.multitasker, mkDesqview);
    EXPECT_EQ(DoorState.videoSegment, 0xB800);
    EXPECT_EQ(DoorState.startHour, 23);
    EXPECT_EQ(DoorState.startMinute, 59);
    EXPECT_EQ(DoorState.startSecond, 58);
    EXPECT_EQ(DoorState.textAttr, 0x07);
    EXPECT_EQ(S(DoorState.firstName), "JOHN");
    EXPECT_FALSE(ConCheckSnow());
    EXPECT_EQ(ConWindowTop(), 1);
    EXPECT_EQ(ConWindowBottom(), 23);
    EXPECT_EQ(ConWindowLeft(), 1);
    EXPECT_EQ(ConWindowRight(), 80);
    // Rows 1-23 cleared, the status area drawn below them.
    for (int row = 1; row <= 23; ++row) EXPECT_TRUE(RowBlank(row)) << row;
    EXPECT_FALSE(RowBlank(24) && RowBlank(25));
    // COM2 at the drop file's speed, 8 data bits, no parity, 1 stop bit.
    EXPECT_EQ(BenchComSpeed(2), 38400u);
    EXPECT_EQ(BenchComLineControl(2) & 0x3F, 0x03);
    EXPECT_EQ(BenchExitProcsRun(), 0);
}

TEST_F(Startup, MonochromeStartMode) {
    BenchOptions options;
    options.videoMode = 7;
    ASSERT_EQ(StartDoor(Board(Config("GAP", nodePath)), {"velmora.cfg"}, options), -1);
    EXPECT_EQ(DoorState.videoSegment, 0xB000);
}

TEST_F(Startup, LockedPortSpeedProgramsThePort) {
    Files files = Board(Config("GAP", nodePath, "38400"));
    files[1].second = WithLine(Fixture("dropfiles/DOOR.SYS"), 2, "2400");
    ASSERT_EQ(StartDoor(files), -1);
    EXPECT_EQ(DoorState.baudRate, 2400);
    EXPECT_EQ(DoorState.lockedBaud, 38400);
    EXPECT_EQ(BenchComSpeed(2), 38400u);
}

TEST_F(Startup, ShutdownClearsTheStatusRowsAndResetsTheCallersColour) {
    ASSERT_EQ(StartDoor(Board(Config("GAP", nodePath))), -1);
    BenchComTake(2);
    EXPECT_EQ(EndDoor(), 0);
    EXPECT_EQ(BenchExitProcsRun(), 1);
    // Light grey on black for the caller, sent before the port closed.
    EXPECT_EQ(BenchComTake(2), S(AnsiColorSequence(0x07)));
    // The port is released (RTS off); DTR stays on, the board hangs up.
    EXPECT_FALSE(BenchComRts(2));
    EXPECT_TRUE(BenchComDtr(2));
    EXPECT_TRUE(RowBlank(24));
    EXPECT_TRUE(RowBlank(25));
    for (int column = 1; column <= 80; ++column) {
        EXPECT_EQ(BenchCellAttr(column, 24), 0x07);
        EXPECT_EQ(BenchCellAttr(column, 25), 0x07);
    }
    int column = 0, row = 0;
    bool visible = false;
    BenchCursor(column, row, visible);
    EXPECT_EQ(column, 1);
    EXPECT_EQ(row, 24);
    EXPECT_EQ(ConWindowTop(), 24);
    EXPECT_EQ(ConWindowBottom(), 25);
}

TEST_F(Startup, ShutdownWithoutAnsiSendsNoColour) {
    Files files = Board(Config("GAP", nodePath));
    files[1].second = WithLine(Fixture("dropfiles/DOOR.SYS"), 20, "NG");
    ASSERT_EQ(StartDoor(files), -1);
    BenchComTake(2);
    EXPECT_EQ(EndDoor(), 0);
    EXPECT_EQ(BenchComTake(2), "");
}

// The report of a start-up error stays readable after the door has ended: it
// lands above the status rows that the shutdown clears, however far down the
// board left the cursor, and the screen above it moves up rather than being
// overwritten.
TEST_F(Startup, ErrorReportStaysAboveTheStatusRows) {
    const std::string shortMessage = "\xFE ERROR: Config file name not specified on command line!";
    const std::string longPath = "C:\\" + std::string(90, 'X') + ".CFG";
    const std::string longMessage = "\xFE ERROR: Unable to open file '" + longPath + "'!";
    // Exactly 80 characters: the cursor wraps to the next row before the line end.
    const std::string fullPath = "C:\\" + std::string(80 - 30 - 2 - 3, 'Y');
    const std::string fullMessage = "\xFE ERROR: Unable to open file '" + fullPath + "'!";
    ASSERT_EQ(fullMessage.size(), 80u);
    const struct {
        const char* name;
        int cursorRow;
        std::vector<std::string> args;
        std::string message;
        int messageRow;
        int linesKept;      // the rows written above the cursor that remain, moved up
    } cases[] = {
        {"top of the screen", 1, {}, shortMessage, 1, 0},
        {"row 22", 22, {}, shortMessage, 22, 21},
        {"row 23", 23, {}, shortMessage, 22, 21},
        {"row 24", 24, {}, shortMessage, 22, 21},
        {"bottom row", 25, {}, shortMessage, 22, 21},
        {"two rows at row 21", 21, {longPath}, longMessage, 21, 20},
        {"two rows at the bottom", 25, {longPath}, longMessage, 21, 20},
        {"a full row at row 21", 21, {fullPath}, fullMessage, 21, 20},
        {"a full row at the bottom", 25, {fullPath}, fullMessage, 21, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BenchOptions options;
        options.args = c.args;
        options.cursorRow = static_cast<uint8_t>(c.cursorRow);
        BenchPowerOn(options);
        const int cursorRow = c.cursorRow;
        // What the board and the shell left on the screen above the cursor.
        int code = BenchRun([cursorRow] {
            for (int row = 1; row < cursorRow; ++row) {
                ConGotoXY(1, static_cast<int16_t>(row));
                ConWrite(T("shell line " + std::to_string(row)));
            }
            ConGotoXY(1, static_cast<int16_t>(cursorRow));
            DoorStartup();
        });
        ExpectReportAndStatusCleared(code, c.message);
        EXPECT_EQ(RowShowing(c.message), c.messageRow);
        const int shift = c.cursorRow - c.messageRow;
        for (int row = c.cursorRow - c.linesKept; row < c.cursorRow; ++row) {
            EXPECT_EQ(RowShowing("shell line " + std::to_string(row)), row - shift) << row;
        }
        int column = 0, row = 0;
        bool visible = false;
        BenchCursor(column, row, visible);
        EXPECT_EQ(row, 24);
    }
}

}  // namespace
