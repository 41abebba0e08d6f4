// BBSDEV.DRP as the boards write it: its lines by position, the caller's
// line it names, the log-off time against the clock, the sysop's screen, the
// refusals that name the line, and where the door looks for the file.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/hosted/bench.h"
#include "platform/machine.h"
#include "runtime/runtime.h"
#include "unit/runtime/startup_helpers.h"

namespace {

using Strings = std::vector<std::string>;

std::string BbsdevConfig() { return Config("BBSDEV", "C:\\NODE1\\"); }

// The ENiGMA½ file in socket mode with some lines replaced.
std::string Socket(std::vector<std::pair<int, std::string>> lines = {}) {
    std::string file = Fixture("dropfiles/BBSDEV.DRP");
    for (const auto& [n, text] : lines) file = WithLine(file, n, text);
    return file;
}

std::string FirstLines(const std::string& file, size_t count) {
    Strings lines = Lines(file);
    lines.resize(count);
    return Joined(lines);
}

TEST(Bbsdev, EachWayABoardWritesIt) {
    const struct {
        const char* name;
        std::string bytes;
        std::string userName;
        int16_t securityLevel, minutesAllowed;
        bool ansiEnabled;
        int16_t nodeNumber, comPort;
        Strings attached;
        bool screenOff;
    } cases[] = {
        {"ENiGMA socket mode: a descriptor, raw; its UTF-8 alias in CP437", Socket(), "Zo\x89 Quill", 30, 999, true, 2,
         1, {"COM1 fd 5 raw"}, true},
        {"ENiGMA stdio mode, a sysop", Fixture("dropfiles/bbsdev-enigma-stdio.drp"), "Zo\x89 Quill", 100, 999, true, 1,
         1, {"COM1 stdio raw"}, true},
        {"the format's example: log-off at 20:00 UTC, eight hours on", Fixture("dropfiles/bbsdev-example.drp"),
         "Example User", 90, 480, true, 1, 1, {"COM1 fd 5 raw"}, false},
        {"local: the file's caller at the keyboard", Socket({{2, "local"}, {3, ""}}), "Zo\x89 Quill", 30, 999, true, 2,
         0, {}, true},
        {"serial: the terminal device at the descriptor", Socket({{2, "serial"}, {3, "7"}}), "Zo\x89 Quill", 30, 999,
         true, 2, 1, {"COM1 fd 7 raw device"}, true},
        {"a UTF-8 terminal, cosysop, letter case aside", Socket({{12, "utf8"}, {17, "cosysop"}, {8, "n"}, {19, "y"}}),
         "Zo\x89 Quill", 80, 999, false, 2, 1, {"COM1 fd 5 raw utf8"}, false},
        {"UTF-8 spelled with its hyphen, IBM437 in lower case", Socket({{12, "UTF-8"}}), "Zo\x89 Quill", 30, 999, true,
         2, 1, {"COM1 fd 5 raw utf8"}, true},
        {"cp437", Socket({{12, "cp437"}}), "Zo\x89 Quill", 30, 999, true, 2, 1, {"COM1 fd 5 raw"}, true},
        {"what CP437 lacks is ?", Socket({{4, "\xC5\x81ukasz \xCE\xA9 \xE2\x82\xAC"}}), "?ukasz \xEA ?", 30, 999, true, 2,
         1, {"COM1 fd 5 raw"}, true},
        {"59 seconds left are no minute", Socket({{11, "2026-08-29T12:00:59Z"}}), "Zo\x89 Quill", 30, 0, true, 2, 1,
         {"COM1 fd 5 raw"}, true},
        {"a day and a minute and a half", Socket({{11, "2026-08-30t12:01:30z"}}), "Zo\x89 Quill", 30, 1441, true, 2, 1,
         {"COM1 fd 5 raw"}, true},
        {"a log-off already past", Socket({{11, "2026-08-28T23:00:00Z"}}), "Zo\x89 Quill", 30, 0, true, 2, 1,
         {"COM1 fd 5 raw"}, true},
        {"years away: as many minutes as 16 bits hold", Socket({{11, "2031-01-01T00:00:00Z"}}), "Zo\x89 Quill", 30,
         32767, true, 2, 1, {"COM1 fd 5 raw"}, true},
        {"version 1.12, the last line without its line end", Socket({{1, "1.12"}}).substr(0, Socket().size() - 1),
         "Zo\x89 Quill", 30, 999, true, 2, 1, {"COM1 fd 5 raw"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(StartDoor({{"velmora.cfg", BbsdevConfig()}, {"NODE1/BBSDEV.DRP", c.bytes}}), -1) << Screen();
        EXPECT_EQ(S(DoorState.userName), c.userName);
        EXPECT_EQ(S(DoorState.alias), c.userName);
        EXPECT_EQ(DoorState.securityLevel, c.securityLevel);
        EXPECT_EQ(DoorState.minutesAllowed, c.minutesAllowed);
        EXPECT_EQ(DoorState.ansiEnabled, c.ansiEnabled);
        EXPECT_EQ(DoorState.nodeNumber, c.nodeNumber);
        EXPECT_EQ(DoorState.comPort, c.comPort);
        EXPECT_EQ(DoorState.baudRate, c.comPort ? 38400 : 0);
        EXPECT_EQ(BenchAttachedHandles(), c.attached);
        EXPECT_EQ(BenchScreenTurnedOff(), c.screenOff);
    }
}

// The log-off time is read against the date too, across midnight.
TEST(Bbsdev, LogoffAfterMidnight) {
    BenchOptions options;
    options.hour = 23;
    options.minute = 50;
    options.day = 31;
    options.month = 12;
    options.year = 2026;
    ASSERT_EQ(StartDoor({{"velmora.cfg", BbsdevConfig()},
                         {"NODE1/BBSDEV.DRP", Socket({{11, "2027-01-01T00:10:00Z"}})}},
                        {"velmora.cfg"}, options),
              -1);
    EXPECT_EQ(DoorState.minutesAllowed, 20);
}

TEST(Bbsdev, Refusals) {
    const std::string e = "\xFE ERROR in BBSDEV.DRP, line ";
    const struct {
        std::string bytes;
        std::string message;
    } cases[] = {
        {Socket({{1, "2.0"}}), e + "1: version '2.0' is not 1.x!"},
        {Socket({{1, "1."}}), e + "1: version '1.' is not 1.x!"},
        {Socket({{2, "winserial"}, {3, "1234"}}), e + "2: type 'winserial' is one this build of the door cannot serve!"},
        {Socket({{2, "uart"}, {3, "03F8,4"}}), e + "2: type 'uart' is one this build of the door cannot serve!"},
        {Socket({{2, "fossil"}, {3, "0"}}), e + "2: type 'fossil' is one this build of the door cannot serve!"},
        {Socket({{2, "telnet"}}), e + "2: unknown communications type 'telnet'!"},
        {Socket({{3, ""}}), e + "3: 'socket' needs a descriptor number, not ''!"},
        {Socket({{3, "-1"}}), e + "3: 'socket' needs a descriptor number, not '-1'!"},
        {Socket({{2, "stdio"}, {3, "0"}}), e + "3: 'stdio' takes no parameter, not '0'!"},
        {Socket({{4, ""}}), e + "4: no alias!"},
        {Socket({{8, "yes"}}), e + "8: 'yes' is not Y or N!"},
        {Socket({{11, "2026-08-29 20:00:00"}}),
         e + "11: '2026-08-29 20:00:00' is not a UTC time such as 2026-08-29T20:00:00Z!"},
        {Socket({{11, "2026-02-29T20:00:00Z"}}),
         e + "11: '2026-02-29T20:00:00Z' is not a UTC time such as 2026-08-29T20:00:00Z!"},
        {Socket({{12, "ISO-8859-1"}}), e + "12: unknown character set 'ISO-8859-1'!"},
        {Socket({{17, "high"}}), e + "17: access level 'high' is not a number, sysop or cosysop!"},
        {Socket({{18, ""}}), e + "18: node '' is not a number!"},
        {Socket({{19, ""}}), e + "19: '' is not Y or N!"},
        {FirstLines(Socket(), 18), e + "19: the file ends before it!"},
        {FirstLines(Socket(), 9), e + "10: the file ends before it!"},
        {"", e + "1: the file ends before it!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ExpectStartupError(StartDoor({{"velmora.cfg", BbsdevConfig()}, {"NODE1/BBSDEV.DRP", c.bytes}}), c.message);
        EXPECT_TRUE(BenchAttachedHandles().empty());
        EXPECT_FALSE(BenchScreenTurnedOff());
    }
}

// VELMORA_CONSOLE keeps the sysop's screen that the file turns off.
TEST(Bbsdev, ConsoleSettingKeepsTheScreen) {
    BenchOptions options;
    options.env["VELMORA_CONSOLE"] = "tty";
    ASSERT_EQ(StartDoor({{"velmora.cfg", BbsdevConfig()}, {"NODE1/BBSDEV.DRP", Socket()}}, {"velmora.cfg"}, options),
              -1);
    EXPECT_FALSE(BenchScreenTurnedOff());
}

// /D: first (a file or a directory), then the file BBSDEV_DRP names, then
// BBSDEV.DRP in the configuration's directory.
TEST(Bbsdev, WhereTheFileIs) {
    const Files files = {{"velmora.cfg", BbsdevConfig()},
                         {"NODE1/BBSDEV.DRP", Socket({{4, "In Node One"}})},
                         {"NODE2/BBSDEV.DRP", Socket({{4, "In Node Two"}})},
                         {"NODE2/other.drp", Socket({{4, "Given By Switch"}})}};
    // The board names a host path of its own, outside the door's drives.
    char folder[] = "/tmp/velmora-bbsdev-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string named = std::string(folder) + "/node3.drp";
    std::ofstream(named, std::ios::binary) << Socket({{4, "Named By The Board"}});
    const struct {
        const char* name;
        Strings args;
        std::string env;
        std::string userName;
    } cases[] = {
        {"line 2's directory", {"velmora.cfg"}, "", "In Node One"},
        {"the environment's file", {"velmora.cfg"}, named, "Named By The Board"},
        {"/D: a file, over the environment", {"velmora.cfg", "/D:C:\\NODE2\\other.drp"}, named, "Given By Switch"},
        {"/D: a directory, over the environment", {"velmora.cfg", "/D:C:\\NODE2"}, named, "In Node Two"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BenchOptions options;
        if (!c.env.empty()) options.env["BBSDEV_DRP"] = c.env;
        ASSERT_EQ(StartDoor(files, c.args, options), -1) << Screen();
        EXPECT_EQ(S(DoorState.userName), c.userName);
    }

    // The not-found message names the file the door looked for.
    BenchOptions options;
    options.env["BBSDEV_DRP"] = std::string(folder) + "/gone.drp";
    ExpectStartupError(StartDoor({files[0]}, {"velmora.cfg"}, options),
                       "\xFE ERROR: " + std::string(folder) + "/gone.drp not found!");
    ExpectStartupError(StartDoor({files[0]}, {"velmora.cfg", "/D:C:\\NODE2"}, options),
                       "\xFE ERROR: C:\\NODE2\\BBSDEV.DRP not found!");
    std::remove(named.c_str());
    rmdir(folder);
}

}  // namespace
