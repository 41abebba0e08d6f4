// DOS services besides files on the bench: the time of day from the one clock,
// the environment, program execution (the command interpreter and what stands
// in for it on Linux), the version, and the multitasking hosts' calls.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/hosted/bench.h"
#include "platform/machine.h"

namespace {

namespace fs = std::filesystem;

struct TempDir {
    std::string path;
    TempDir() {
        std::string pattern = fs::temp_directory_path().string() + "/velmora-test-XXXXXX";
        path = mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// A shell script that writes its arguments, each followed by '|', to marker.txt
// in the directory it runs in.
const char markerScript[] = "#!/bin/sh\nprintf '%s|' \"$@\" > marker.txt\n";

void WriteScript(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
    chmod(path.c_str(), 0755);
}

TEST(DosClock, TimeOfDayComesFromTheClock) {
    struct Case { uint8_t h, m, s; uint64_t advanceMs; uint8_t hour, minute, second, hundredths; };
    const Case cases[] = {
        {13, 45, 30, 0, 13, 45, 30, 0},
        {13, 45, 30, 1234, 13, 45, 31, 23},
        {23, 59, 59, 1500, 0, 0, 0, 50},         // past midnight the day starts again
        {0, 0, 0, 3600 * 1000 + 59, 1, 0, 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.h) << ":" << int(c.m) << ":" << int(c.s) << " +" << c.advanceMs);
        BenchOptions options;
        options.hour = c.h;
        options.minute = c.m;
        options.second = c.s;
        BenchPowerOn(options);
        BenchAdvanceMs(c.advanceMs);
        uint8_t hour, minute, second, hundredths;
        DosGetTime(hour, minute, second, hundredths);
        EXPECT_EQ(hour, c.hour);
        EXPECT_EQ(minute, c.minute);
        EXPECT_EQ(second, c.second);
        EXPECT_EQ(hundredths, c.hundredths);
    }
}

TEST(DosEnvironment, LooksUpTheProgramsEnvironment) {
    BenchOptions options;
    options.env["COMSPEC"] = "C:\\COMMAND.COM";
    options.env["LONG"] = std::string(300, 'v');
    BenchPowerOn(options);
    Text value = TextFrom("old");
    EXPECT_TRUE(DosGetEnv("COMSPEC", value));
    EXPECT_TRUE(value.Is("C:\\COMMAND.COM"));
    EXPECT_TRUE(DosGetEnv("LONG", value));
    EXPECT_EQ(value.Length(), 255);
    EXPECT_FALSE(DosGetEnv("PATH", value));   // the bench's environment is the options' only
    EXPECT_TRUE(value.Empty());
}

class DosExecTest : public ::testing::Test {
protected:
    TempDir elsewhere;
    std::string fallbackShell;

    void PowerOn(std::map<std::string, std::string> env) {
        BenchOptions options;
        options.env = std::move(env);
        BenchPowerOn(options);
        fs::create_directories(BenchDir() + "/Tools");
        WriteScript(BenchDir() + "/Tools/shell.sh", markerScript);
        BenchWriteFile("DATA.TXT", "not a program");
        fs::create_directories(BenchDir() + "/Work");
    }

    void SetUp() override {
        fallbackShell = elsewhere.path + "/usershell";
        WriteScript(fallbackShell, "#!/bin/sh\nprintf '%s|' 'user shell' \"$@\" > marker.txt\n");
    }

    uint16_t RunComspec(const char* tail) {
        Text comspec{};
        DosGetEnv("COMSPEC", comspec);
        return DosExec(comspec, TextFrom(tail));
    }
};

TEST_F(DosExecTest, ComspecRunsInTheCurrentDirectoryWithItsTail) {
    PowerOn({{"COMSPEC", "c:\\tools\\SHELL.SH"}});
    ASSERT_EQ(DosChangeDir(TextFrom("C:\\WORK")), dosOk);
    struct Case { const char* tail; const char* marker; };
    const Case cases[] = {
        {"", "|"},
        {" one  two", "one|two|"},
        {" /C echo hi", "-c|echo hi|"},       // the interpreter's /C is a shell's -c
        {"/c", "-c||"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        fs::remove(BenchDir() + "/Work/marker.txt");
        EXPECT_EQ(RunComspec(c.tail), dosOk);
        EXPECT_EQ(BenchReadFile("Work/marker.txt"), c.marker);
    }
}

TEST_F(DosExecTest, AnInterpreterLinuxCannotRunFallsBackToTheUsersShell) {
    const std::map<std::string, std::string> envs[] = {
        {{"COMSPEC", "C:\\COMMAND.COM"}, {"SHELL", fallbackShell}},
        {{"COMSPEC", "C:\\DOS\\DOSSHELL.EXE"}, {"SHELL", fallbackShell}},   // named by COMSPEC
        {{"SHELL", fallbackShell}},                                          // no COMSPEC at all
    };
    for (const auto& env : envs) {
        SCOPED_TRACE(env.count("COMSPEC") ? env.at("COMSPEC") : "no COMSPEC");
        PowerOn(env);
        EXPECT_EQ(RunComspec(" /C dir"), dosOk);
        EXPECT_EQ(BenchReadFile("marker.txt"), "user shell|-c|dir|");
    }
}

TEST_F(DosExecTest, WithoutAUsableShellItIsBinSh) {
    PowerOn({{"COMSPEC", "C:\\COMMAND.COM"}, {"SHELL", elsewhere.path + "/missing"}});
    EXPECT_EQ(RunComspec(" /C echo from sh > marker.txt"), dosOk);
    EXPECT_EQ(BenchReadFile("marker.txt"), "from sh\n");
}

TEST_F(DosExecTest, OtherProgramsMustExistAndBeRunnable) {
    PowerOn({{"SHELL", fallbackShell}});
    struct Case { const char* program; uint16_t error; };
    const Case cases[] = {
        {"C:\\NOPE.EXE", dosFileNotFound},
        {"C:\\NODIR\\NOPE.EXE", dosPathNotFound},
        {"C:\\DATA.TXT", dosAccessDenied},
        {"E:\\TOOL.EXE", dosPathNotFound},
        {"C:\\TOOLS\\SHELL.SH", dosOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(DosExec(TextFrom(c.program), TextFrom("")), c.error);
    }
    EXPECT_EQ(BenchReadFile("marker.txt"), "|") << "only the last one ran, and not the user's shell";
}

TEST_F(DosExecTest, TheBenchCanTakeTheCall) {
    PowerOn({{"COMSPEC", "C:\\TOOLS\\SHELL.SH"}});
    std::string program, tail;
    BenchOnExec([&](const std::string& p, const std::string& t) -> uint16_t {
        program = p;
        tail = t;
        return 8;
    });
    EXPECT_EQ(RunComspec(" /C x"), 8);
    EXPECT_EQ(program, "C:\\TOOLS\\SHELL.SH");
    EXPECT_EQ(tail, " /C x");
    EXPECT_FALSE(BenchFileExists("marker.txt"));
    BenchPowerOn();                       // a power-on forgets the handler
    EXPECT_EQ(DosExec(TextFrom("C:\\NOPE.EXE"), TextFrom("")), dosFileNotFound);
}

// What each installation check answers, for each pose of the bench.
TEST(DosHosts, InstallationChecksAnswerThePose) {
    struct Case {
        const char* name;
        int host;
        uint8_t windowsAnswer;
        uint16_t dosVersion;
        uint8_t desqviewAl, windowsAl;
        uint16_t version;
        uint8_t releaseAl;       // 2Fh/1680h
    };
    const Case cases[] = {
        {"plain DOS", 0, 0x00, 0x0006, 0xFF, 0x00, 0x0006, 0x80},
        {"DESQview", 1, 0x00, 0x0006, 0x00, 0x00, 0x0006, 0x00},
        {"Windows enhanced mode", 2, 0x00, 0x0006, 0xFF, 0x03, 0x0006, 0x00},
        {"Windows answering FFh", 2, 0xFF, 0x0006, 0xFF, 0xFF, 0x0006, 0x00},
        {"Windows standard mode", 0, 0x01, 0x0006, 0xFF, 0x01, 0x0006, 0x80},
        {"DESQview under Windows", 1, 0x03, 0x0006, 0x00, 0x03, 0x0006, 0x00},
        {"OS/2 2.0", 3, 0x00, 0x0006, 0xFF, 0x00, 0x0014, 0x00},
        {"OS/2 2.1", 4, 0x00, 0x0006, 0xFF, 0x00, 0x0A14, 0x00},
        {"OS/2 of version 20.30", 4, 0x00, 0x1E14, 0xFF, 0x00, 0x1E14, 0x00},
        {"OS/2 1.x", 0, 0x00, 0x000A, 0xFF, 0x00, 0x000A, 0x80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BenchOptions options;
        options.host = c.host;
        options.windowsAnswer = c.windowsAnswer;
        options.dosVersion = c.dosVersion;
        BenchPowerOn(options);

        Registers r = {0x2B01, 0x1234, 0x4445, 0x5351};
        SoftwareInterrupt(0x21, r);
        EXPECT_EQ(r.ax & 0xFF, c.desqviewAl);
        r = {0x2B01, 0, 0x0001, 0x0001};      // a set-date call without the signature is refused
        SoftwareInterrupt(0x21, r);
        EXPECT_EQ(r.ax & 0xFF, 0xFF);
        r = {0x1600, 0, 0, 0};
        SoftwareInterrupt(0x2F, r);
        EXPECT_EQ(r.ax & 0xFF, c.windowsAl);
        r = {0x3000, 0, 0, 0};
        SoftwareInterrupt(0x21, r);
        EXPECT_EQ(r.ax, c.version);
        EXPECT_EQ(DosVersion(), c.version);
        r = {0x1680, 0, 0, 0};
        SoftwareInterrupt(0x2F, r);
        EXPECT_EQ(r.ax & 0xFF, c.releaseAl);
    }
}

TEST(DosHosts, EveryHostCallIsRecorded) {
    BenchOptions options;
    options.host = 1;
    BenchPowerOn(options);
    for (uint16_t ax : {0x101A, 0x1000, 0x1025}) {
        Registers r = {ax, 0, 0, 0};
        SoftwareInterrupt(0x15, r);
        EXPECT_EQ(r.ax, ax);                 // DESQview takes them
    }
    Os2IdleCall();
    Registers r = {0x1680, 0, 0, 0};
    SoftwareInterrupt(0x2F, r);
    std::vector<std::string> expected = {"15:101A", "15:1000", "15:1025", "HLT", "2F:1680"};
    EXPECT_EQ(BenchHostCalls(), expected);

    BenchPowerOn();                          // no host: the BIOS knows no such function
    r = {0x1000, 0, 0, 0};
    SoftwareInterrupt(0x15, r);
    EXPECT_EQ(r.ax >> 8, 0x86);
    EXPECT_EQ(BenchHostCalls(), std::vector<std::string>{"15:1000"});
}

}  // namespace
