// DOOR32.SYS as today's boards write it, the command line's switches (/D:,
// /N:, /H:, /UTF8) and the caller's connection: the handle handed over, and
// no remote call to a port without a far side.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/hosted/bench.h"
#include "platform/machine.h"
#include "runtime/runtime.h"
#include "unit/runtime/startup_helpers.h"

namespace {

using Strings = std::vector<std::string>;

struct Door32Call {
    std::string userName, firstName, alias;
    int16_t comPort;
    int32_t baudRate;
    int16_t securityLevel, minutesAllowed;
    bool ansiEnabled;
    int16_t nodeNumber;
    Strings attached;            // handles given to the COM ports
};

void ExpectDoor32Call(const Door32Call& c) {
    EXPECT_EQ(S(DoorState.userName), c.userName);
    EXPECT_EQ(S(DoorState.firstName), c.firstName);
    EXPECT_EQ(S(DoorState.alias), c.alias);
    EXPECT_EQ(DoorState.comPort, c.comPort);
    EXPECT_EQ(DoorState.baudRate, c.baudRate);
    EXPECT_EQ(DoorState.securityLevel, c.securityLevel);
    EXPECT_EQ(DoorState.minutesAllowed, c.minutesAllowed);
    EXPECT_EQ(DoorState.ansiEnabled, c.ansiEnabled);
    EXPECT_EQ(DoorState.nodeNumber, c.nodeNumber);
    EXPECT_EQ(BenchAttachedHandles(), c.attached);
}

std::string Door32Config() { return Config("DOOR32", "C:\\NODE1\\"); }

TEST(Door32, EachBoardAsItWritesIt) {
    const std::string synchronet = Fixture("dropfiles/DOOR32.SYS");
    const struct {
        const char* name;
        std::string bytes;
        Door32Call call;
    } cases[] = {
        {"Synchronet: its relay's end on line 2, raw", synchronet,
         {"John Smith", "John", "Johnny", 1, 38400, 60, 41, true, 3, {"COM1 fd 7 raw"}}},
        {"ENiGMA: no handle, 115200", Fixture("dropfiles/door32-enigma.sys"),
         {"John Smith", "John", "Johnny", 1, 115200, 30, 90, true, 2, {}}},
        {"WWIV on Unix: comm type 0 is a local call, seconds read as they stand",
         Fixture("dropfiles/door32-wwiv.sys"), {"John Smith", "John", "Johnny", 0, 0, 50, 2700, true, 1, {}}},
        {"Mystic: rate 0 is 38400, RIP is ANSI too", Fixture("dropfiles/door32-mystic.sys"),
         {"John Smith", "John", "Johnny", 1, 38400, 20, 55, true, 4, {"COM1 fd 9"}}},
        {"Synchronet for Linux as 3.22a names itself", WithLine(synchronet, 4, "Synchronet BBS for Linux  Version 3.22a"),
         {"John Smith", "John", "Johnny", 1, 38400, 60, 41, true, 3, {"COM1 fd 7 raw"}}},
        {"another board's socket: telnet", WithLine(synchronet, 4, "Maximus NG 3.03"),
         {"John Smith", "John", "Johnny", 1, 38400, 60, 41, true, 3, {"COM1 fd 7"}}},
        {"a name that only contains Synchronet: telnet", WithLine(synchronet, 4, "Not Synchronet"),
         {"John Smith", "John", "Johnny", 1, 38400, 60, 41, true, 3, {"COM1 fd 7"}}},
        {"serial comm type: the handle is a serial line's device", WithLine(synchronet, 1, "1"),
         {"John Smith", "John", "Johnny", 1, 38400, 60, 41, true, 3, {"COM1 fd 7 raw device"}}},
        {"serial comm type from another board", WithLine(WithLine(synchronet, 1, "1"), 4, "Mystic 1.12"),
         {"John Smith", "John", "Johnny", 1, 38400, 60, 41, true, 3, {"COM1 fd 7 raw device"}}},
        {"emulation 0: no ANSI", WithLine(synchronet, 10, "0"),
         {"John Smith", "John", "Johnny", 1, 38400, 60, 41, false, 3, {"COM1 fd 7 raw"}}},
        {"an unknown comm type is a local call", WithLine(synchronet, 1, "7"),
         {"John Smith", "John", "Johnny", 0, 0, 60, 41, true, 3, {}}},
        {"a file that ends after the rate: empty names, zeros", Joined({"2", "7", "19200"}),
         {"", "", "", 1, 19200, 0, 0, false, 0, {"COM1 fd 7"}}},
        {"an empty file is a local call", "", {"", "", "", 0, 0, 0, 0, false, 0, {}}},
        {"minutes as a board's amount", WithLine(synchronet, 9, "41.00"),
         {"John Smith", "John", "Johnny", 1, 38400, 60, 41, true, 3, {"COM1 fd 7 raw"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(StartDoor({{"velmora.cfg", Door32Config()}, {"NODE1/door32.sys", c.bytes}}), -1) << Screen();
        ExpectDoor32Call(c.call);
    }
}

TEST(Door32, Errors) {
    const std::string synchronet = Fixture("dropfiles/DOOR32.SYS");
    const struct {
        const char* name;
        Files files;
        std::string message;
    } cases[] = {
        {"missing", {}, "\xFE ERROR: C:\\NODE1\\DOOR32.SYS not found!"},
        {"a word for the security level", {{"NODE1/DOOR32.SYS", WithLine(synchronet, 8, "HIGH")}},
         "\xFE ERROR reading from file: C:\\NODE1\\DOOR32.SYS!"},
        {"a word for the handle", {{"NODE1/DOOR32.SYS", WithLine(synchronet, 2, "socket")}},
         "\xFE ERROR reading from file: C:\\NODE1\\DOOR32.SYS!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Files files = c.files;
        files.insert(files.begin(), {"velmora.cfg", Door32Config()});
        ExpectStartupError(StartDoor(files), c.message);
        EXPECT_TRUE(BenchAttachedHandles().empty());
    }
}

// One configuration for every node: the switches on the command line.
TEST(Switches, CommandLineForms) {
    const std::string synchronet = Fixture("dropfiles/DOOR32.SYS");
    const Files nodes = {{"velmora.cfg", Door32Config()},
                         {"NODE1/DOOR32.SYS", synchronet},
                         {"NODE2/DOOR32.SYS", WithLine(synchronet, 11, "2")},
                         {"NODE2/other.sys", WithLine(synchronet, 6, "Ann Other")}};
    const struct {
        const char* name;
        Strings args;
        std::string userName;
        int16_t nodeNumber, irqLine;
        std::string dataPath;
        Strings attached;
    } cases[] = {
        {"none: line 2 of the configuration", {"velmora.cfg"}, "John Smith", 3, 0, "C:\\NODE1\\", {"COM1 fd 7 raw"}},
        {"/D: a directory", {"velmora.cfg", "/D:C:\\NODE2"}, "John Smith", 2, 0, "C:\\NODE2\\", {"COM1 fd 7 raw"}},
        {"/d: a host directory, lower case", {"velmora.cfg", "/d:node2/"}, "John Smith", 2, 0, "node2/\\",
         {"COM1 fd 7 raw"}},
        {"/D: the file itself, any name", {"velmora.cfg", "/D:C:\\NODE2\\other.sys"}, "Ann Other", 3, 0,
         "C:\\NODE2\\", {"COM1 fd 7 raw"}},
        {"/N: sets the node", {"velmora.cfg", "/N:17"}, "John Smith", 17, 0, "C:\\NODE1\\", {"COM1 fd 7 raw"}},
        {"/H: over line 2", {"velmora.cfg", "/h:12"}, "John Smith", 3, 0, "C:\\NODE1\\", {"COM1 fd 12 raw"}},
        {"/UTF8 with the handle", {"velmora.cfg", "/utf8"}, "John Smith", 3, 0, "C:\\NODE1\\", {"COM1 fd 7 raw utf8"}},
        {"switches around the interrupt line", {"velmora.cfg", "/N:2", "5", "/H:4", "/L"}, "John Smith", 2, 5,
         "C:\\NODE1\\", {"COM1 fd 4 raw"}},
        {"an unknown switch is the interrupt line", {"velmora.cfg", "/X:3", "5"}, "John Smith", 3, 0, "C:\\NODE1\\",
         {"COM1 fd 7 raw"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(StartDoor(nodes, c.args), -1) << Screen().substr(0, 240);
        EXPECT_EQ(S(DoorState.userName), c.userName);
        EXPECT_EQ(DoorState.nodeNumber, c.nodeNumber);
        EXPECT_EQ(DoorState.irqLine, c.irqLine);
        EXPECT_EQ(S(DoorState.dataPath), c.dataPath);
        EXPECT_EQ(BenchAttachedHandles(), c.attached);
    }
}

TEST(Switches, LocalLogonKeepsItsMeaning) {
    BenchPowerOn(WithArgs({"velmora.cfg", "/N:4", "/l", "/D:C:\\NOWHERE"}));
    BenchWriteFile("velmora.cfg", Door32Config());
    BenchType("ADA\r");
    ASSERT_EQ(BenchRun([] { DoorStartup(); }), -1);
    EXPECT_EQ(S(DoorState.userName), "ADA");
    EXPECT_EQ(DoorState.baudRate, 0);
    EXPECT_TRUE(BenchAttachedHandles().empty());
}

TEST(Switches, BadValues) {
    const struct {
        Strings args;
        std::string message;
    } cases[] = {
        {{"velmora.cfg", "/D:"}, "\xFE ERROR: No drop file or directory after /D:!"},
        {{"velmora.cfg", "/N:0"}, "\xFE ERROR: Invalid node number '/N:0' (1-255)!"},
        {{"velmora.cfg", "/n:256"}, "\xFE ERROR: Invalid node number '/n:256' (1-255)!"},
        {{"velmora.cfg", "/N:"}, "\xFE ERROR: Invalid node number '/N:' (1-255)!"},
        {{"velmora.cfg", "/H:sock"}, "\xFE ERROR: Invalid handle '/H:sock'!"},
        {{"velmora.cfg", "5", "/H:"}, "\xFE ERROR: Invalid handle '/H:'!"},
        {{"velmora.cfg", "/D:C:\\NOWHERE"}, "\xFE ERROR: C:\\NOWHERE\\DOOR32.SYS not found!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        ExpectStartupError(StartDoor({{"velmora.cfg", Door32Config()}}, c.args), c.message);
        EXPECT_TRUE(BenchAttachedHandles().empty());
    }
}

// RBBS boards that run several nodes write DORINFO<node>.DEF.
TEST(Switches, NodeNamesTheDorinfoFile) {
    const std::string dorinfo = Fixture("dropfiles/DORINFO1.DEF");
    const Files files = {{"velmora.cfg", Config("RBBS", "C:\\NODE1\\")},
                         {"NODE1/DORINFO1.DEF", dorinfo},
                         {"NODE1/dorinfo12.def", WithLine(dorinfo, 7, "ANN")}};
    ASSERT_EQ(StartDoor(files, {"velmora.cfg", "/N:12"}), -1);
    EXPECT_EQ(S(DoorState.userName), "ANN SMITH");
    EXPECT_EQ(DoorState.nodeNumber, 12);
    ASSERT_EQ(StartDoor(files, {"velmora.cfg", "/N:3"}), -1);       // no DORINFO3.DEF: DORINFO1.DEF
    EXPECT_EQ(S(DoorState.userName), "JOHN SMITH");
    EXPECT_EQ(DoorState.nodeNumber, 3);
    // A broken node file is reported under the name the messages keep.
    ExpectStartupError(StartDoor({files[0], {"NODE1/DORINFO12.DEF", WithLine(dorinfo, 11, "HIGH")}},
                                 {"velmora.cfg", "/N:12"}),
                       "\xFE ERROR reading from file: C:\\NODE1\\DORINFO1.DEF");
}

// A remote call never goes to nobody: a port without a far side and without
// a handle is a start-up error that names the setting to give.
TEST(Connection, NoSilentEmptyCall) {
    BenchOptions options;
    options.com[0] = false;
    const Files enigma = {{"velmora.cfg", Door32Config()},
                          {"NODE1/DOOR32.SYS", Fixture("dropfiles/door32-enigma.sys")}};
    ExpectStartupError(StartDoor(enigma, {"velmora.cfg"}, options),
                       "\xFE ERROR: No connection on COM1: set VELMORA_COM1 or give /H:handle!");
    // The same call with a handle, or a local call, starts.
    EXPECT_EQ(StartDoor(enigma, {"velmora.cfg", "/H:5"}, options), -1);
    const Files local = {{"velmora.cfg", Door32Config()},
                         {"NODE1/DOOR32.SYS", Fixture("dropfiles/door32-wwiv.sys")}};
    EXPECT_EQ(StartDoor(local, {"velmora.cfg"}, options), -1);
}

// Where the sysop's screen is no terminal, a start-up error is also reported
// (for standard error), a file named by its host path.
TEST(Connection, UnattendedStartupErrorsAreReported) {
    BenchOptions options;
    options.unattended = true;
    ExpectStartupError(StartDoor({{"velmora.cfg", Config("WWIV", "c:\\node9")}}, {"velmora.cfg"}, options),
                       "\xFE ERROR: C:\\NODE9\\CHAIN.TXT not found!");
    EXPECT_EQ(BenchReports(), Strings{"\xFE ERROR: " + BenchHostPath("node9/CHAIN.TXT") + " not found!"});

    ExpectStartupError(StartDoor({{"velmora.cfg", Door32Config()}, {"NODE1/door32.sys", "2\r\nx\r\n"}},
                                 {"velmora.cfg"}, options),
                       "\xFE ERROR reading from file: C:\\NODE1\\DOOR32.SYS!");
    EXPECT_EQ(BenchReports(), Strings{"\xFE ERROR reading from file: " + BenchHostPath("NODE1/door32.sys") + "!"});

    ExpectStartupError(StartDoor({}, {"missing.cfg"}, options), "\xFE ERROR: Unable to open file 'missing.cfg'!");
    EXPECT_EQ(BenchReports(), Strings{"\xFE ERROR: Unable to open file 'missing.cfg'!"});

    // With the sysop watching a terminal, the screen alone.
    ExpectStartupError(StartDoor({}, {"missing.cfg"}), "\xFE ERROR: Unable to open file 'missing.cfg'!");
    EXPECT_TRUE(BenchReports().empty());
}

}  // namespace
