// The six text drop files, each as its board writes it (tests/fixtures/
// dropfiles), through the whole start-up: the configuration names the board,
// the reader fills the call's record, or the start-up ends with the format's
// message.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/hosted/bench.h"
#include "platform/machine.h"
#include "runtime/runtime.h"
#include "unit/runtime/startup_helpers.h"

namespace {

class DropFiles : public ::testing::Test {
protected:
    void SetUp() override { BenchPowerOn(); }
};

struct Call {
    std::string userName, firstName, alias, location, phone;
    int16_t comPort;
    int32_t baudRate;
    int16_t securityLevel, minutesAllowed;
    bool ansiEnabled;
    int16_t nodeNumber;
    bool errorCorrecting;
};

void ExpectCall(const Call& c) {
    EXPECT_EQ(S(DoorState.userName), c.userName);
    EXPECT_EQ(S(DoorState.firstName), c.firstName);
    EXPECT_EQ(S(DoorState.alias), c.alias);
    EXPECT_EQ(S(DoorState.location), c.location);
    EXPECT_EQ(S(DoorState.phone), c.phone);
    EXPECT_EQ(DoorState.comPort, c.comPort);
    EXPECT_EQ(DoorState.baudRate, c.baudRate);
    EXPECT_EQ(DoorState.securityLevel, c.securityLevel);
    EXPECT_EQ(DoorState.minutesAllowed, c.minutesAllowed);
    EXPECT_EQ(DoorState.ansiEnabled, c.ansiEnabled);
    EXPECT_EQ(DoorState.nodeNumber, c.nodeNumber);
    EXPECT_EQ(DoorState.errorCorrecting, c.errorCorrecting);
}

const Call doorSysCall = {"JOHN SMITH", "JOHN", "Johnny", "SPRINGFIELD, IL", "217 555-1212",
                          2, 38400, 110, 45, true, 3, true};
const Call dorinfoCall = {"JOHN SMITH", "JOHN", "JOHN SMITH", "SPRINGFIELD, IL", "",
                          1, 19200, 50, 30, true, 1, false};
const Call chainCall = {"John Smith", "John", "Johnny", "", "", 2, 14400, 100, 45, true, 1, false};
const Call tribbsCall = {"JOHN SMITH", "JOHN", "Johnny", "", "", 1, 9600, 55, 90, true, 2, true};
const Call callinfoCall = {"JOHN SMITH", "JOHN", "JOHN SMITH", "SPRINGFIELD, IL", "217-555-1212",
                           2, 9600, 20, 60, true, 4, true};
const Call sfdoorsCall = {"JOHN SMITH", "JOHN", "JOHN SMITH", "", "", 1, 19200, 25, 75, true, 2, true};

Call With(Call call, void (*change)(Call&)) {
    change(call);
    return call;
}

// Start the door for a board whose drop file lies in NODE1 under the name on disk.
int StartBoard(const std::string& type, const std::string& nameOnDisk, const std::string& bytes,
               const std::string& dataPath = "C:\\NODE1\\") {
    return StartDoor({{"velmora.cfg", Config(type, dataPath)}, {"NODE1/" + nameOnDisk, bytes}});
}

TEST_F(DropFiles, EachBoardAsItWritesIt) {
    const struct {
        const char* type;
        const char* fixture;
        const char* nameOnDisk;
        Call call;
    } cases[] = {
        {"GAP", "DOOR.SYS", "DOOR.SYS", doorSysCall},
        {"GAP", "DOOR.SYS", "door.sys", doorSysCall},
        {"GAP", "door-lf.sys", "door.sys", doorSysCall},               // LF line ends
        {"GAP", "door-short.sys", "DOOR.SYS",
         With(doorSysCall, [](Call& c) {
             c.alias = c.location = c.phone = "";
             c.securityLevel = c.minutesAllowed = 0;
             c.ansiEnabled = c.errorCorrecting = false;
         })},
        {"RBBS", "DORINFO1.DEF", "DORINFO1.DEF", dorinfoCall},
        {"RBBS", "DORINFO1.DEF", "dorinfo1.def", dorinfoCall},
        {"WWIV", "CHAIN.TXT", "CHAIN.TXT", chainCall},
        {"WWIV", "CHAIN.TXT", "chain.txt", chainCall},
        {"WWIV", "chain-ninehours.txt", "CHAIN.TXT", With(chainCall, [](Call& c) { c.minutesAllowed = 540; })},
        {"TRIBBS", "TRIBBS.SYS", "TRIBBS.SYS", tribbsCall},
        {"TRIBBS", "TRIBBS.SYS", "tribbs.sys", tribbsCall},
        {"TRIBBS", "tribbs-ctrlz.sys", "TRIBBS.SYS", With(tribbsCall, [](Call& c) { c.alias = ""; })},
        {"WC", "CALLINFO.BBS", "CALLINFO.BBS", callinfoCall},
        {"WC", "CALLINFO.BBS", "callinfo.bbs", callinfoCall},
        {"SF", "SFDOORS.DAT", "SFDOORS.DAT", sfdoorsCall},
        {"sf", "SFDOORS.DAT", "sfdoors.dat", sfdoorsCall},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " as " + c.nameOnDisk);
        ASSERT_EQ(StartBoard(c.type, c.nameOnDisk, Fixture(std::string("dropfiles/") + c.fixture)), -1);
        ExpectCall(c.call);
        EXPECT_EQ(BenchBells(), 0);
        EXPECT_EQ(BenchComSpeed(c.call.comPort), static_cast<uint32_t>(c.call.baudRate));
    }
}

TEST_F(DropFiles, EveryLineEndAsTheBoardWritesIt) {
    // Each format with LF alone instead of CR LF reads the same.
    const struct { const char* type; const char* fixture; Call call; } cases[] = {
        {"RBBS", "DORINFO1.DEF", dorinfoCall}, {"WWIV", "CHAIN.TXT", chainCall},
        {"TRIBBS", "TRIBBS.SYS", tribbsCall},  {"WC", "CALLINFO.BBS", callinfoCall},
        {"SF", "SFDOORS.DAT", sfdoorsCall},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string lf = Joined(Lines(Fixture(std::string("dropfiles/") + c.fixture)), "\n");
        ASSERT_EQ(StartBoard(c.type, c.fixture, lf), -1);
        ExpectCall(c.call);
    }
}

TEST_F(DropFiles, DataPathAsADosOrAHostPath) {
    // The host path is the scratch directory's, known once the bench is on:
    // "@" stands for it.
    const struct { const char* name; std::string dataPath; std::string kept; } cases[] = {
        {"DOS path", "C:\\NODE1\\", "C:\\NODE1\\"},
        {"DOS path in lower case", "c:\\node1", "c:\\node1\\"},
        {"DOS path without the drive", "\\NODE1", "\\NODE1\\"},
        {"host path", "@/NODE1", "@/NODE1\\"},
        {"host path in another case", "@/node1", "@/node1\\"},
        {"host path with its slash", "@/NODE1/", "@/NODE1/\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BenchPowerOn(WithArgs({"velmora.cfg"}));
        // A host path apart from the DOS drives is one from the host's root
        // "/"; where host paths begin with a drive letter, that is the DOS drive.
        if (c.dataPath[0] == '@' && BenchDir()[0] != '/') continue;
        auto hosted = [](std::string path) {
            if (!path.empty() && path[0] == '@') path.replace(0, 1, BenchDir());
            return path;
        };
        BenchWriteFile("velmora.cfg", Config("GAP", hosted(c.dataPath)));
        BenchWriteFile("NODE1/door.sys", Fixture("dropfiles/DOOR.SYS"));
        ASSERT_EQ(BenchRun([] { DoorStartup(); }), -1) << Screen();
        EXPECT_EQ(S(DoorState.userName), "JOHN SMITH");
        EXPECT_EQ(S(DoorState.dataPath), hosted(c.kept));
    }
}

// One line of a board's fixture changed, and what becomes of the call.
TEST_F(DropFiles, LineByLine) {
    const struct {
        const char* name;
        const char* type;
        const char* fixture;
        std::vector<std::pair<int, std::string>> lines;
        Call call;
    } cases[] = {
        {"DOOR.SYS COM0: is local", "GAP", "DOOR.SYS", {{1, "COM0:"}, {2, "19200"}},
         With(doorSysCall, [](Call& c) { c.comPort = 0; c.baudRate = 0; })},
        {"DOOR.SYS local speed line unread", "GAP", "DOOR.SYS", {{1, "COM0:"}, {2, "LOCAL"}},
         With(doorSysCall, [](Call& c) { c.comPort = 0; c.baudRate = 0; })},
        {"DOOR.SYS NG", "GAP", "DOOR.SYS", {{20, "NG"}}, With(doorSysCall, [](Call& c) { c.ansiEnabled = false; })},
        {"DOOR.SYS gr", "GAP", "DOOR.SYS", {{20, "gr"}}, With(doorSysCall, [](Call& c) { c.ansiEnabled = false; })},
        {"DOOR.SYS GR and a blank", "GAP", "DOOR.SYS", {{20, "GR "}},
         With(doorSysCall, [](Call& c) { c.ansiEnabled = false; })},
        {"DOOR.SYS N on line 38", "GAP", "DOOR.SYS", {{38, "N"}},
         With(doorSysCall, [](Call& c) { c.errorCorrecting = false; })},
        {"DOOR.SYS security beyond 16 bits", "GAP", "DOOR.SYS", {{15, "70000"}},
         With(doorSysCall, [](Call& c) { c.securityLevel = 4464; })},
        // More minutes than 16 signed bits hold stay the largest count: a
        // caller with unlimited time is not thrown out at once.
        {"DOOR.SYS minutes beyond 16 bits", "GAP", "DOOR.SYS", {{19, "40000"}},
         With(doorSysCall, [](Call& c) { c.minutesAllowed = 32767; })},
        {"DOOR.SYS minutes 32767", "GAP", "DOOR.SYS", {{19, "32767"}},
         With(doorSysCall, [](Call& c) { c.minutesAllowed = 32767; })},
        {"DOOR.SYS negative minutes", "GAP", "DOOR.SYS", {{19, "-5"}},
         With(doorSysCall, [](Call& c) { c.minutesAllowed = -5; })},
        {"DORINFO1.DEF empty last name", "RBBS", "DORINFO1.DEF", {{8, ""}},
         With(dorinfoCall, [](Call& c) { c.userName = c.alias = "JOHN "; })},
        {"DORINFO1.DEF 0 BAUD is local", "RBBS", "DORINFO1.DEF", {{5, "0 BAUD,N,8,1"}},
         With(dorinfoCall, [](Call& c) { c.baudRate = 0; })},
        {"DORINFO1.DEF graphics 0", "RBBS", "DORINFO1.DEF", {{10, "0"}},
         With(dorinfoCall, [](Call& c) { c.ansiEnabled = false; })},
        {"CHAIN.TXT one hour", "WWIV", "CHAIN.TXT", {{16, "3600"}}, With(chainCall, [](Call& c) { c.minutesAllowed = 60; })},
        {"CHAIN.TXT 119 seconds", "WWIV", "CHAIN.TXT", {{16, "119"}}, With(chainCall, [](Call& c) { c.minutesAllowed = 1; })},
        {"CHAIN.TXT 59 seconds", "WWIV", "CHAIN.TXT", {{16, "59"}}, With(chainCall, [](Call& c) { c.minutesAllowed = 0; })},
        {"CHAIN.TXT 32768 seconds", "WWIV", "CHAIN.TXT", {{16, "32768"}},
         With(chainCall, [](Call& c) { c.minutesAllowed = 546; })},
        {"CHAIN.TXT 65535 seconds", "WWIV", "CHAIN.TXT", {{16, "65535"}},
         With(chainCall, [](Call& c) { c.minutesAllowed = 1092; })},
        {"CHAIN.TXT a week", "WWIV", "CHAIN.TXT", {{16, "604800"}},
         With(chainCall, [](Call& c) { c.minutesAllowed = 10080; })},
        {"CHAIN.TXT beyond 16 bits of minutes", "WWIV", "CHAIN.TXT", {{16, "2147483647"}},
         With(chainCall, [](Call& c) { c.minutesAllowed = 32767; })},
        {"CHAIN.TXT negative seconds", "WWIV", "CHAIN.TXT", {{16, "-120"}},
         With(chainCall, [](Call& c) { c.minutesAllowed = -2; })},
        {"CHAIN.TXT no ANSI", "WWIV", "CHAIN.TXT", {{14, "0"}}, With(chainCall, [](Call& c) { c.ansiEnabled = false; })},
        {"CHAIN.TXT local", "WWIV", "CHAIN.TXT", {{20, "0"}}, With(chainCall, [](Call& c) { c.baudRate = 0; })},
        {"TRIBBS.SYS N on line 16", "TRIBBS", "TRIBBS.SYS", {{16, "N"}},
         With(tribbsCall, [](Call& c) { c.errorCorrecting = false; })},
        {"TRIBBS.SYS y on line 16", "TRIBBS", "TRIBBS.SYS", {{16, "y"}},
         With(tribbsCall, [](Call& c) { c.errorCorrecting = false; })},
        {"TRIBBS.SYS no ANSI", "TRIBBS", "TRIBBS.SYS", {{6, "N"}},
         With(tribbsCall, [](Call& c) { c.ansiEnabled = false; })},
        {"CALLINFO.BBS code 0", "WC", "CALLINFO.BBS", {{2, "0"}}, With(callinfoCall, [](Call& c) { c.baudRate = 2400; })},
        {"CALLINFO.BBS code 1", "WC", "CALLINFO.BBS", {{2, "1"}}, With(callinfoCall, [](Call& c) { c.baudRate = 300; })},
        {"CALLINFO.BBS code 2", "WC", "CALLINFO.BBS", {{2, "2"}}, With(callinfoCall, [](Call& c) { c.baudRate = 1200; })},
        {"CALLINFO.BBS code 4", "WC", "CALLINFO.BBS", {{2, "4"}}, With(callinfoCall, [](Call& c) { c.baudRate = 19200; })},
        {"CALLINFO.BBS code 4 after blanks", "WC", "CALLINFO.BBS", {{2, "  4"}},
         With(callinfoCall, [](Call& c) { c.baudRate = 19200; })},
        {"CALLINFO.BBS code 5 is local", "WC", "CALLINFO.BBS", {{2, "5"}},
         With(callinfoCall, [](Call& c) { c.baudRate = 0; })},
        {"CALLINFO.BBS code 6 is 38400", "WC", "CALLINFO.BBS", {{2, "6"}},
         With(callinfoCall, [](Call& c) { c.baudRate = 38400; })},
        {"CALLINFO.BBS code 7 is a remote call at 38400", "WC", "CALLINFO.BBS", {{2, "7"}},
         With(callinfoCall, [](Call& c) { c.baudRate = 38400; })},
        {"CALLINFO.BBS code 7 without a port: still remote", "WC", "CALLINFO.BBS", {{2, "7"}, {29, "LOCAL"}},
         With(callinfoCall, [](Call& c) { c.baudRate = 38400; c.comPort = 0; })},
        {"CALLINFO.BBS a negative code leaves it local", "WC", "CALLINFO.BBS", {{2, "-1"}},
         With(callinfoCall, [](Call& c) { c.baudRate = 0; })},
        {"CALLINFO.BBS a bare port digit", "WC", "CALLINFO.BBS", {{29, "3"}},
         With(callinfoCall, [](Call& c) { c.comPort = 3; })},
        {"CALLINFO.BBS a bare digit that is no port", "WC", "CALLINFO.BBS", {{29, "5"}},
         With(callinfoCall, [](Call& c) { c.comPort = 0; })},
        {"CALLINFO.BBS empty code", "WC", "CALLINFO.BBS", {{2, ""}}, With(callinfoCall, [](Call& c) { c.baudRate = 2400; })},
        {"CALLINFO.BBS a word for the code", "WC", "CALLINFO.BBS", {{2, "FAST"}},
         With(callinfoCall, [](Call& c) { c.baudRate = 2400; })},
        {"CALLINFO.BBS code and a blank", "WC", "CALLINFO.BBS", {{2, "4 "}},
         With(callinfoCall, [](Call& c) { c.baudRate = 2400; })},
        {"CALLINFO.BBS MONO", "WC", "CALLINFO.BBS", {{6, "MONO"}},
         With(callinfoCall, [](Call& c) { c.ansiEnabled = false; })},
        {"CALLINFO.BBS color", "WC", "CALLINFO.BBS", {{6, "color"}},
         With(callinfoCall, [](Call& c) { c.ansiEnabled = false; })},
        {"CALLINFO.BBS normal connection", "WC", "CALLINFO.BBS", {{33, "Normal Connection"}},
         With(callinfoCall, [](Call& c) { c.errorCorrecting = false; })},
        {"CALLINFO.BBS empty connection line", "WC", "CALLINFO.BBS", {{33, ""}}, callinfoCall},
        {"CALLINFO.BBS COM1", "WC", "CALLINFO.BBS", {{29, "COM1"}}, With(callinfoCall, [](Call& c) { c.comPort = 1; })},
        {"SFDOORS.DAT true", "SF", "SFDOORS.DAT", {{10, "true"}}, With(sfdoorsCall, [](Call& c) { c.ansiEnabled = false; })},
        {"SFDOORS.DAT FALSE", "SF", "SFDOORS.DAT", {{10, "FALSE"}}, With(sfdoorsCall, [](Call& c) { c.ansiEnabled = false; })},
        {"SFDOORS.DAT speed 0 is local", "SF", "SFDOORS.DAT", {{5, "0"}}, With(sfdoorsCall, [](Call& c) { c.baudRate = 0; })},
        {"SFDOORS.DAT not error-correcting", "SF", "SFDOORS.DAT", {{21, "FALSE"}},
         With(sfdoorsCall, [](Call& c) { c.errorCorrecting = false; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = Fixture(std::string("dropfiles/") + c.fixture);
        for (const auto& [n, text] : c.lines) bytes = WithLine(bytes, n, text);
        ASSERT_EQ(StartBoard(c.type, c.fixture, bytes), -1);
        ExpectCall(c.call);
    }
}

// Files as today's boards write them, where they differ from the old boards'.
TEST_F(DropFiles, TodaysBoardsFiles) {
    const struct {
        const char* name;
        const char* type;
        const char* fixture;
        const char* nameOnDisk;
        std::string locked;
        Call call;
    } cases[] = {
        {"WWIV 5 CHAIN.TXT: seconds as an amount", "WWIV", "chain-wwiv5.txt", "chain.txt", "0", chainCall},
        {"Synchronet CALLINFO.BBS: code 7 on COM1", "WC", "callinfo-synchronet.bbs", "CALLINFO.BBS", "0",
         With(callinfoCall, [](Call& c) { c.baudRate = 38400; c.comPort = 1; })},
        {"the same with the port locked", "WC", "callinfo-synchronet.bbs", "CALLINFO.BBS", "115200",
         With(callinfoCall, [](Call& c) { c.baudRate = 115200; c.comPort = 1; })},
        {"WWIV 5 CALLINFO.BBS: code 6, port 1, LF line ends", "WC", "callinfo-wwiv.bbs", "callinfo.bbs", "0",
         With(callinfoCall, [](Call& c) { c.baudRate = 38400; c.comPort = 1; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(StartDoor({{"velmora.cfg", Config(c.type, "C:\\NODE1\\", c.locked)},
                             {std::string("NODE1/") + c.nameOnDisk, Fixture(std::string("dropfiles/") + c.fixture)}}),
                  -1);
        ExpectCall(c.call);
    }
}

// An empty line 4 of DOOR.SYS: the node number comes from line 5, and every
// later line is read one line late, until the minutes' line meets "GR".
TEST_F(DropFiles, AnEmptyNumberLineShiftsTheLinesAfterIt) {
    ExpectStartupError(StartBoard("GAP", "DOOR.SYS", WithLine(Fixture("dropfiles/DOOR.SYS"), 4, "")),
                       "\xFE ERROR: Could not read from file: C:\\NODE1\\DOOR.SYS");
    EXPECT_EQ(DoorState.nodeNumber, static_cast<int16_t>(38400 - 65536));
    EXPECT_EQ(S(DoorState.userName), "SPRINGFIELD, IL");
    EXPECT_EQ(S(DoorState.location), "217 555-1212");
    EXPECT_EQ(S(DoorState.phone), "217 555-1213");
    EXPECT_EQ(DoorState.securityLevel, 42);
}

bool NoPortProgrammed() {
    for (uint16_t base : {0x3F8, 0x2F8, 0x3E8, 0x2E8})
        if (!BenchPortWrites(base, static_cast<uint16_t>(base + 7)).empty()) return false;
    return true;
}

TEST_F(DropFiles, Errors) {
    const struct {
        const char* name;
        const char* type;
        Files files;
        std::string message;
    } cases[] = {
        {"DOOR.SYS missing", "GAP", {}, "\xFE ERROR: C:\\NODE1\\DOOR.SYS not found!"},
        {"DORINFO1.DEF missing", "RBBS", {}, "\xFE ERROR: C:\\NODE1\\DORINFO1.DEF not found!"},
        {"CHAIN.TXT missing", "WWIV", {}, "\xFE ERROR: C:\\NODE1\\CHAIN.TXT not found!"},
        {"TRIBBS.SYS missing", "TRIBBS", {}, "\xFE ERROR: C:\\NODE1\\TRIBBS.SYS not found!"},
        {"CALLINFO.BBS missing", "WC", {}, "\xFE ERROR: C:\\NODE1\\CALLINFO.BBS not found!"},
        {"SFDOORS.DAT missing", "SF", {}, "\xFE ERROR: C:\\NODE1\\SFDOORS.DAT not found!"},
        {"another board's file", "GAP", {{"NODE1/DORINFO1.DEF", Fixture("dropfiles/DORINFO1.DEF")}},
         "\xFE ERROR: C:\\NODE1\\DOOR.SYS not found!"},
        {"DOOR.SYS a word for the security level", "GAP",
         {{"NODE1/DOOR.SYS", Fixture("dropfiles/door-badsecurity.sys")}},
         "\xFE ERROR: Could not read from file: C:\\NODE1\\DOOR.SYS"},
        {"DORINFO1.DEF no speed", "RBBS", {{"NODE1/DORINFO1.DEF", Fixture("dropfiles/dorinfo-badspeed.def")}},
         "\xFE ERROR reading from file: C:\\NODE1\\DORINFO1.DEF"},
        {"CHAIN.TXT seconds that are no number", "WWIV",
         {{"NODE1/CHAIN.TXT", WithLine(Fixture("dropfiles/CHAIN.TXT"), 16, "2700.00x")}},
         "\xFE ERROR reading from file: C:\\NODE1\\CHAIN.TXT!"},
        {"TRIBBS.SYS no node number", "TRIBBS", {{"NODE1/TRIBBS.SYS", WithLine(Fixture("dropfiles/TRIBBS.SYS"), 11, "TWO")}},
         "\xFE ERROR reading from file: C:\\NODE1\\TRIBBS.SYS!"},
        {"CALLINFO.BBS no security level", "WC",
         {{"NODE1/CALLINFO.BBS", WithLine(Fixture("dropfiles/CALLINFO.BBS"), 4, "HIGH")}},
         "\xFE ERROR reading from file: C:\\NODE1\\CALLINFO.BBS!"},
        {"SFDOORS.DAT no speed", "SF", {{"NODE1/SFDOORS.DAT", Fixture("dropfiles/sfdoors-badspeed.dat")}},
         "\xFE ERROR reading from file: C:\\NODE1\\SFDOORS.DAT!"},
        // Past a board's file's bounds, whatever the reader's own message.
        {"DOOR.SYS a name without end", "GAP",
         {{"NODE1/DOOR.SYS", WithLine(Fixture("dropfiles/DOOR.SYS"), 10, std::string(4097, 'J'))}},
         "\xFE ERROR: C:\\NODE1\\DOOR.SYS has a line longer than 4096 characters: not a drop file!"},
        {"DORINFO1.DEF zeros", "RBBS", {{"NODE1/DORINFO1.DEF", std::string(20000, '\0')}},
         "\xFE ERROR: C:\\NODE1\\DORINFO1.DEF has a line longer than 4096 characters: not a drop file!"},
        {"CHAIN.TXT larger than 64 KB", "WWIV",
         {{"NODE1/CHAIN.TXT", Fixture("dropfiles/CHAIN.TXT") + std::string(65536, ' ')}},
         "\xFE ERROR: C:\\NODE1\\CHAIN.TXT is larger than 64 KB: not a drop file!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Files files = c.files;
        files.insert(files.begin(), {"velmora.cfg", Config(c.type, "C:\\NODE1\\")});
        ExpectStartupError(StartDoor(files), c.message);
        EXPECT_TRUE(NoPortProgrammed());
    }
}

TEST_F(DropFiles, AFailedReadKeepsWhatCameBefore) {
    ExpectStartupError(StartBoard("GAP", "DOOR.SYS", Fixture("dropfiles/door-badsecurity.sys")),
                       "\xFE ERROR: Could not read from file: C:\\NODE1\\DOOR.SYS");
    EXPECT_EQ(S(DoorState.userName), "JOHN SMITH");      // line 10, before the bad line 15
    EXPECT_EQ(DoorState.comPort, 2);
    EXPECT_EQ(DoorState.minutesAllowed, 0);              // later lines: 0 or empty
    EXPECT_EQ(S(DoorState.alias), "");
}

TEST_F(DropFiles, AReadOnlyDropFileCountsAsMissing) {
    BenchPowerOn(WithArgs({"velmora.cfg"}));
    BenchWriteFile("velmora.cfg", Config("GAP", "C:\\NODE1\\"));
    BenchWriteFile("NODE1/DOOR.SYS", Fixture("dropfiles/DOOR.SYS"));
    std::filesystem::permissions(BenchDir() + "/NODE1/DOOR.SYS", std::filesystem::perms::owner_read);
    ExpectStartupError(BenchRun([] { DoorStartup(); }), "\xFE ERROR: C:\\NODE1\\DOOR.SYS not found!");
}

}  // namespace
