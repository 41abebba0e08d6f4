// The sysop's keys on the bench: ordinary keys handed back, the function-key
// commands and their status redraws, the end of the door by F9, and the DOS
// shell with its save and restore of the default drive, the directory and
// both screens while the caller's bytes keep arriving.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "door_call_fixture.h"

namespace {

namespace fs = std::filesystem;

const std::string shellLine = "Your sysop has dropped to DOS.....";
const std::string exitHint = "Type EXIT to return to the door.....";

class SysopKeyTest : public DoorCallTest {
protected:
    // A mark in a status cell that neither view writes: it survives a redraw
    // without clearing and goes with one that clears first.
    static void MarkStatusArea() {
        const uint8_t cell[2] = {'#', 0x70};
        RestoreScreenRect(55, 24, 55, 24, cell);
    }
    static bool Marked() { return BenchCellChar(55, 24) == '#'; }

    // SysopKey with the given keys waiting; the results in order.
    static std::vector<int> Press(const std::vector<uint16_t>& keys) {
        std::vector<int> results;
        for (uint16_t key : keys) {
            BenchKey(key);
            results.push_back(SysopKey());
        }
        return results;
    }
};

const std::string normalRow24 = PlacedRow({{2, "Marta Velez "}, {66, "Time On  :   0"}});
const std::string helpRow24 =
    PlacedRow({{2, "[F6] Take 5 Minutes"}, {30, "[ALT]+[D] Drop To DOS"}, {65, "[F9] Quit Door"}});

struct KeyCase {
    const char* name;
    std::vector<uint16_t> keys;
    std::vector<int> results;
    int16_t minutesAllowed;       // after the keys; 60 before
    bool help;
    bool marked;                  // the status area was not cleared
    std::string row24;
    std::string timeLeft;         // row 25 from column 66
};

const KeyCase keyCases[] = {
    {"ordinary keys come back unchanged", {0x1E61, keyEnter, keyEsc, keyBackspace, 0x0231}, {'a', 13, 27, 8, '1'},
     60, false, true, normalRow24, "Time Left : 60 "},
    {"F6 takes five minutes", {keyF6}, {0}, 55, false, true, normalRow24, "Time Left : 55 "},
    {"F7 gives five minutes", {keyF7, keyF7}, {0, 0}, 70, false, true, normalRow24, "Time Left : 70 "},
    {"F6 below zero", std::vector<uint16_t>(13, keyF6), std::vector<int>(13, 0), -5, false, true, normalRow24,
     "Time Left : -5 "},
    {"Home shows the help view, cleared first", {keyHome}, {0}, 60, true, false, helpRow24, ""},
    {"Home twice brings the normal view back, cleared first", {keyHome, keyHome}, {0, 0}, 60, false, false,
     normalRow24, "Time Left : 60 "},
    {"another extended key does nothing", {keyF1, 0x4800, 0x8500}, {0, 0, 0}, 60, false, true, normalRow24,
     "Time Left : 60 "},
};

TEST_F(SysopKeyTest, TheKeyTable) {
    for (const KeyCase& c : keyCases) {
        SCOPED_TRACE(c.name);
        StartCall(CallSetup());
        DoorWrite("screen");
        Sent();
        MarkStatusArea();
        EXPECT_EQ(Press(c.keys), c.results);
        EXPECT_EQ(DoorState.minutesAllowed, c.minutesAllowed);
        EXPECT_EQ(DoorState.statusHelp, c.help);
        EXPECT_EQ(Marked(), c.marked);
        std::string row24 = BenchRowText(24);
        if (c.marked) row24[54] = ' ';
        EXPECT_EQ(row24, c.row24);
        if (!c.timeLeft.empty()) {
            EXPECT_EQ(BenchRowText(25).substr(65), c.timeLeft);
        }
        EXPECT_EQ(Row(1), "screen");
        EXPECT_EQ(Column(), 7);
        EXPECT_EQ(Sent(), "") << "nothing of it reaches the caller";
    }
}

// Five minutes given to a caller with the most the record holds keep the
// most; five taken at the least keep the least: never a wrap to the other end.
TEST_F(SysopKeyTest, FiveMinutesStopAtTheRecordsLimits) {
    const struct { int16_t before; uint16_t key; int16_t after; } cases[] = {
        {32767, keyF7, 32767}, {32765, keyF7, 32767}, {32762, keyF7, 32767},
        {-32768, keyF6, -32768}, {-32766, keyF6, -32768}, {-32763, keyF6, -32768},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        DoorState.minutesAllowed = c.before;
        Press({c.key});
        EXPECT_EQ(DoorState.minutesAllowed, c.after);
    }
}

TEST_F(SysopKeyTest, F10InChatDoesNothing) {
    DoorWrite("screen");
    Sent();
    DoorState.inChat = true;
    const std::vector<std::string> before = Screen();
    EXPECT_EQ(Press({keyF10}), std::vector<int>{0});
    EXPECT_EQ(Screen(), before);
    EXPECT_EQ(Sent(), "");
    EXPECT_TRUE(DoorState.inChat);
}

TEST_F(SysopKeyTest, F9EndsTheDoorWithoutAMessage) {
    AddExitProc(DoorShutdown);
    DoorWrite("screen");
    Sent();
    BenchKey(keyF9);
    EXPECT_EQ(BenchRun([] { SysopKey(); }), 0);
    EXPECT_EQ(BenchExitProcsRun(), 1);
    EXPECT_EQ(Row(1), "screen");
    EXPECT_EQ(Row(2), "");
    EXPECT_EQ(Sent(), Sgr(0x07)) << "only the shutdown's colour reset";
}

// A directory outside the scratch one, for a second drive.
struct TempDir {
    std::string path;
    TempDir() {
        char name[] = "/tmp/velmora-sysop-XXXXXX";
        path = mkdtemp(name);
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

class DosShellTest : public SysopKeyTest {
protected:
    // A door screen in colour, the cursor after a prompt, drive D: current in
    // D:\SUB.
    void StartShellCall(bool ansi, bool comspec = true) {
        fs::create_directories(driveD.path + "/Sub");
        CallSetup setup;
        setup.ansi = ansi;
        setup.env["VELMORA_DRIVE_D"] = driveD.path;
        if (!comspec) setup.env.erase("COMSPEC");
        StartCall(setup);
        BenchWriteFile("Temp/x", "");
        DoorSetColor(14, 1);
        DoorWriteLn("Welcome to the board");
        DoorSetColor(11, 0);
        DoorWrite("Choice: ");
        Sent();
        DosSetDefaultDrive(3);
        ASSERT_EQ(DosChangeDir(TextFrom("D:\\SUB")), dosOk);
        before = Screen();
    }

    TempDir driveD;
    std::vector<std::string> before;
};

TEST_F(DosShellTest, TheShellKeepsTheCallAndPutsEverythingBack) {
    StartShellCall(true);
    std::string program = "none", tail = "none", sentBefore;
    std::vector<std::string> during;
    uint8_t duringAttr = 0;
    std::string caller;
    for (int i = 0; i < 300; ++i) caller += static_cast<char>('!' + i % 90);
    BenchOnExec([&](const std::string& p, const std::string& t) -> uint16_t {
        program = p;
        tail = t;
        during = Screen();
        duringAttr = BenchCellAttr(1, 1);
        sentBefore = Sent();
        // The sysop wanders off to C:\TEMP while the caller types.
        DosSetDefaultDrive(2);
        DosChangeDir(TextFrom("C:\\TEMP"));
        BenchComFeed(1, caller);
        LetArrive(100);
        return 0;
    });
    BenchKey(keyAltD);
    EXPECT_EQ(SysopKey(), 0);

    EXPECT_EQ(program, "C:\\COMMAND.COM");
    EXPECT_EQ(tail, "");
    EXPECT_EQ(sentBefore, Sgr(0x0E) + Sgr(0x07) + "\r\n" + Sgr(0x0E) + shellLine + Sgr(0x07) + "\r\n" + Sgr(0x0E));
    // The sysop's side while the shell runs: the hint alone in the door
    // window, in grey, the status area kept.
    EXPECT_EQ(during[0], PlacedRow({{1, exitHint}}));
    for (int row = 2; row <= 23; ++row) EXPECT_EQ(during[row - 1], std::string(80, ' ')) << "row " << row;
    EXPECT_EQ(during[23], before[23]);
    EXPECT_EQ(duringAttr, 0x07);

    // Drive and directory as they were.
    EXPECT_EQ(DosGetDefaultDrive(), 3);
    Text dir{};
    DosGetCurrentDir(0, dir);
    EXPECT_TRUE(dir.Is("Sub")) << std::string(reinterpret_cast<char*>(dir.chars), dir.length);

    // Both screens as before: the caller's through the same bytes the local
    // interpreter read, which start with clearing the screen and end with the
    // colour and the cursor put back.
    const std::string repaint = Sent();
    const std::string opening = Sgr(0x0B) + "\x1b[2J", closing = Sgr(0x0B) + " \b\x1b[2;9H";
    ASSERT_GT(repaint.size(), opening.size() + closing.size());
    EXPECT_EQ(repaint.substr(0, opening.size()), opening);
    EXPECT_EQ(repaint.substr(repaint.size() - closing.size()), closing);
    EXPECT_EQ(repaint.find(shellLine), std::string::npos);
    EXPECT_EQ(Screen(), before);
    EXPECT_EQ(BenchCellAttr(1, 1), 0x1E);
    EXPECT_EQ(BenchCellAttr(1, 2), 0x0B);
    EXPECT_EQ(Column(), 9);
    EXPECT_EQ(Line(), 2);
    EXPECT_EQ(DoorState.textAttr, 0x0B);

    // What the caller typed meanwhile waited in the ring, in order.
    EXPECT_EQ(BenchComPending(1), "") << "the ring took the bytes during the shell";
    std::string got;
    EXPECT_EQ(BenchRun([&] {
        for (size_t i = 0; i < caller.size(); ++i) got += static_cast<char>(DoorReadKey());
    }), -1);
    EXPECT_EQ(got, caller);
}

// Without ANSI the caller gets a form feed and the plain characters of rows
// 1-23 (row 23 without its last two), then " \b": no colour, no position.
// A missing interpreter changes nothing of that.
TEST_F(DosShellTest, WithoutAnsiOrInterpreterThePlainScreenComesBack) {
    StartShellCall(false, false);
    std::string program = "none";
    BenchOnExec([&](const std::string& p, const std::string&) -> uint16_t {
        program = p;
        return dosFileNotFound;
    });
    BenchKey(keyAltD);
    EXPECT_EQ(SysopKey(), 0);
    EXPECT_EQ(program, "");
    std::string plain;
    for (int row = 1; row <= 23; ++row) plain += before[row - 1].substr(0, row == 23 ? 78 : 80);
    EXPECT_EQ(Sent(), "\r\n" + shellLine + "\r\n" + "\f" + plain + " \b");
    EXPECT_EQ(Screen(), before);
    EXPECT_EQ(DosGetDefaultDrive(), 3);
}

// The directory to return to is gone: an input/output error stop.
TEST_F(DosShellTest, AVanishedDirectoryStopsTheDoor) {
    StartShellCall(true);
    AddExitProc(DoorShutdown);
    BenchOnExec([this](const std::string&, const std::string&) -> uint16_t {
        DosChangeDir(TextFrom("D:\\"));
        fs::remove_all(driveD.path + "/Sub");
        return 0;
    });
    BenchKey(keyAltD);
    EXPECT_EQ(BenchRun([] { SysopKey(); }), dosPathNotFound);
    EXPECT_EQ(BenchExitProcsRun(), 1);
    ASSERT_EQ(BenchReports().size(), 1u);
    EXPECT_NE(BenchReports()[0].find("D:\\Sub"), std::string::npos) << BenchReports()[0];
}

}  // namespace
