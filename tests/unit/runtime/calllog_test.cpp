// The door log on the bench: the start line with the caller's name escaped,
// the end line of every way a call ends, with its length on the bench clock,
// and the start-up error as the one line of a call that never started. The log
// is a real file; a log that cannot be opened is reported once.
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "door_call_fixture.h"

namespace {

std::string ScratchLog() {
    return ::testing::TempDir() + "velmora-calllog-" + std::to_string(getpid()) + ".log";
}

std::vector<std::string> LogLines() {
    std::ifstream in(ScratchLog());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The line without its date: time of day, node, process, event.
std::string Undated(const std::string& line) {
    static const std::regex dated(R"(^\d{4}-\d\d-\d\d (.*)$)");
    std::smatch m;
    return std::regex_match(line, m, dated) ? m[1].str() : "undated: " + line;
}

std::string Pid() { return std::to_string(getpid()); }

class CallLogTest : public DoorCallTest {
protected:
    void SetUp() override {
        unlink(ScratchLog().c_str());
        StartCall(Setup());
    }
    void TearDown() override { unlink(ScratchLog().c_str()); }
    static CallSetup Setup(int16_t minutes = 60, bool remote = true, bool ansi = true) {
        CallSetup s;
        s.minutesAllowed = minutes;
        s.remote = remote;
        s.ansi = ansi;
        s.env["VELMORA_LOG"] = ScratchLog();
        return s;
    }
    // The call's start as DoorStartup ends it.
    static void Start() {
        DoorState.nodeNumber = 3;
        DoorState.comPort = 1;
        DoorState.baudRate = 38400;
        CallLogBoard(TextFrom("GAP"));
        CallLogStart();
    }
};

TEST_F(CallLogTest, StartLineWithTheCallersNameEscaped) {
    DoorState.userName = TextFrom("Marta \"M\\V\" \x1b]0;x\x07\x7f\x9a");
    EXPECT_EQ(BenchRun(Start), -1);
    DoorState.baudRate = 0;
    CallLogStart();
    const std::string escaped = R"("Marta \"M\\V\" \x1B]0;x\x07\x7F)" "\u00dc\"";
    std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 2u);
    const std::string head = "12:00:00 node 3 pid " + Pid() + " start board \"GAP\" caller " + escaped;
    EXPECT_EQ(Undated(lines[0]), head + " port 1 speed 38400 minutes 60");
    EXPECT_EQ(Undated(lines[1]), head + " local minutes 60");
}

// A long name is shortened inside its quotes, to 120 characters as written
// (escapes whole, never cut), so that the rest of the line stays.
TEST_F(CallLogTest, ALongFieldIsShortenedInsideItsQuotes) {
    struct Case {
        const char* name;
        Text caller;
        std::string written;
    };
    Text longest{}, escapes{}, fits{}, over{}, cutBeforeEscape{};
    for (int i = 0; i < 255; ++i) longest.Append('A');
    for (int i = 0; i < 80; ++i) escapes.Append(0x1B);
    for (int i = 0; i < 120; ++i) fits.Append('\x9A');
    over = fits + "x";
    for (int i = 0; i < 116; ++i) cutBeforeEscape.Append('b');
    cutBeforeEscape.Append('"');
    cutBeforeEscape.Append("tail of the name");
    std::string escapedAll;
    for (int i = 0; i < 29; ++i) escapedAll += "\\x1B";
    std::string glyphs;
    for (int i = 0; i < 120; ++i) glyphs += "\u00dc";
    const Case cases[] = {
        {"the longest name a drop file line gives", longest, std::string(117, 'A') + "..."},
        {"80 escape characters: whole escapes only", escapes, escapedAll + "..."},
        {"120 characters fit as they are", fits, glyphs},
        {"121 are shortened", over, glyphs.substr(0, 117 * 2) + "..."},
        {"an escaped quote that would pass the limit is left out", cutBeforeEscape,
         std::string(116, 'b') + "..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(ScratchLog().c_str());
        StartCall(Setup());
        DoorState.userName = c.caller;
        EXPECT_EQ(BenchRun(Start), -1);
        std::vector<std::string> lines = LogLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(Undated(lines[0]), "12:00:00 node 3 pid " + Pid() + " start board \"GAP\" caller \"" +
                                         c.written + "\" port 1 speed 38400 minutes 60");
    }
}

// How each way out of a call ends its log, after the start at 12:00:00.
TEST_F(CallLogTest, EveryEndingWithItsLength) {
    struct Case {
        const char* name;
        int16_t minutes;
        std::function<void()> run;
        std::string end;
    };
    const Case cases[] = {
        {"normal end of the door's sequence", 60, [] {
             BenchAdvanceMs(9000);
             CallLogEnding(ceNormal);
             ExitProgram(0);
         }, "12:00:09 end normal length 9 s"},
        {"carrier lost at the key wait", 60, [] {
             BenchAt(4000, [] { BenchComCarrier(1, false); });
             BenchAt(7000, [] { BenchKey(keyF7); });
             for (;;) DoorReadKey();
         }, "12:00:07 end carrier lost length 7 s"},
        {"carrier lost in a probe", 60, [] {
             BenchAt(2000, [] { BenchComCarrier(1, false); });
             ProbeRip();
             ProbeRip();
         }, "12:00:02 end carrier lost length 2 s"},
        {"carrier lost in the line chat", 60, [] {
             DoorState.ansiEnabled = false;
             BenchAt(1000, [] { BenchKey(keyF10); });
             BenchAt(3000, [] { BenchComCarrier(1, false); });
             for (;;) DoorReadKey();
         }, "12:00:03 end carrier lost length 3 s"},
        {"time limit", 1, [] {
             for (;;) DoorReadKey();
         }, "12:01:01 end time limit length 61 s"},
        {"idle limit", 60, [] {
             for (;;) DoorReadKey();
         }, "12:03:04 end idle limit length 184 s"},
        {"the sysop's F9", 60, [] {
             BenchAt(5000, [] { BenchKey(keyF9); });
             for (;;) DoorReadKey();
         }, "12:00:05 end sysop key F9 length 5 s"},
        {"an input/output error stop", 60, [] {
             InputOutputError(100, TextFrom("Velmora.Dat"));
         }, "12:00:00 end error 100 \"Velmora.Dat\" length 0 s"},
        {"a later ending does not replace the first", 60, [] {
             CallLogEnding(ceTimeLimit);
             CallLogEnding(ceNormal);
             ExitProgram(0);
         }, "12:00:00 end time limit length 0 s"},
        {"an exit nothing named", 60, [] {
             ExitProgram(0);
         }, "12:00:00 end other length 0 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(ScratchLog().c_str());
        StartCall(Setup(c.minutes));
        EXPECT_GE(BenchRun([&] {
            Start();
            c.run();
        }), 0);
        std::vector<std::string> lines = LogLines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(Undated(lines[1]), c.end.substr(0, 9) + "node 3 pid " + Pid() + " " + c.end.substr(9));
    }
}

TEST_F(CallLogTest, TheStartupErrorIsTheOnlyLine) {
    EXPECT_EQ(BenchRun([] { ReadConfiguration(); }), 0);
    EXPECT_EQ(BenchRun([] { Start(); }), -1);
    CallLogStartupError(TextFrom("\xFE later"));
    std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Undated(lines[0]), "12:00:00 node 1 pid " + Pid() +
                                     " start-up error \"\u25a0 ERROR: Config file name not specified on "
                                     "command line!\"");
    EXPECT_NE(lines[1].find(" start board "), std::string::npos);
}

TEST_F(CallLogTest, ALogThatCannotBeOpenedIsReportedOnceAndTheCallGoesOn) {
    CallSetup setup = Setup();
    setup.env["VELMORA_LOG"] = "/nonexistent/velmora/calls.log";
    StartCall(setup);
    EXPECT_EQ(BenchRun([] {
        Start();
        CallLogTerminal(true);
        CallLogEnding(ceNormal);
        ExitProgram(0);
    }), 0);
    EXPECT_EQ(BenchReports(), (std::vector<std::string>{
                                  "velmora: the log VELMORA_LOG=/nonexistent/velmora/calls.log cannot be "
                                  "opened: No such file or directory"}));
}

TEST_F(CallLogTest, TerminalLine) {
    for (bool rip : {false, true}) CallLogTerminal(rip);
    DoorState.ansiEnabled = false;
    CallLogTerminal(false);
    std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 3u);
    const std::string head = "12:00:00 node 1 pid " + Pid() + " terminal ";
    EXPECT_EQ(Undated(lines[0]), head + "RIP no ANSI yes");
    EXPECT_EQ(Undated(lines[1]), head + "RIP yes ANSI yes");
    EXPECT_EQ(Undated(lines[2]), head + "RIP no ANSI no");
}

}  // namespace
