// The processor side of the virtual PC: the port bus, vectors, interrupt
// delivery at the next service call, and a real run's settings and signals
// (in a child process each).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/hosted/bench.h"
#include "platform/hosted/hosted.h"
#include "platform/machine.h"

namespace {

constexpr uint16_t com1 = 0x3F8;
constexpr uint8_t com1Vector = 0x0C;

struct HandlerLog {
    int calls;
    bool flagInside;
    std::string bytes;
};
HandlerLog handlerLog;

// A receive handler as a driver writes one: take what is there, end the interrupt.
void ReceiveHandler() {
    ++handlerLog.calls;
    handlerLog.flagInside = MachineInterruptFlag();
    while (PortIn(com1 + 5) & 0x01) handlerLog.bytes += char(PortIn(com1));
    PortOut(0x20, 0x20);
}

class MachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        handlerLog = HandlerLog{};
        BenchPowerOn();
    }
    // COM1 raising its line for received data, the line unmasked.
    void OpenCom1(InterruptHandler handler) {
        if (handler) SetVector(com1Vector, HandlerAddress(handler));
        PortOut(com1 + 4, 0x0B);    // DTR, RTS, OUT2
        PortOut(com1 + 1, 0x01);    // received data
        PortOut(0x21, uint8_t(PortIn(0x21) & ~0x10));
    }
};

TEST_F(MachineTest, PortsNobodyClaimsReadFFAndSwallowWrites) {
    BenchOptions options;
    options.com[1] = false;   // no UART at 2F8h
    BenchPowerOn(options);
    EXPECT_EQ(PortIn(0x300), 0xFF);
    PortOut(0x2FB, 0x83);
    EXPECT_EQ(PortIn(0x2FB), 0xFF);
    EXPECT_EQ(PortIn(0x2FD), 0xFF);
    EXPECT_EQ(PeekWord(biosDataSegment, 2), 0);   // nor in the BIOS's list
    EXPECT_EQ(PortIn(0x3FB), 0x03);               // COM1 is there
}

TEST_F(MachineTest, VectorsStartOnTheBiosAndLiveInLowMemory) {
    FarAddress timer = GetVector(0x08);
    EXPECT_NE(timer, 0u);
    EXPECT_NE(GetVector(0x0C), timer);
    FarAddress mine = HandlerAddress(ReceiveHandler);
    EXPECT_EQ(HandlerAddress(ReceiveHandler), mine);
    EXPECT_NE(HandlerAddress([] {}), mine);
    SetVector(com1Vector, mine);
    EXPECT_EQ(GetVector(com1Vector), mine);
    EXPECT_EQ(PeekWord(0, com1Vector * 4), uint16_t(mine));
    EXPECT_EQ(PeekWord(0, com1Vector * 4 + 2), uint16_t(mine >> 16));
}

TEST_F(MachineTest, RaisedLineIsDeliveredAtTheNextServiceCallWithTheFlagClear) {
    OpenCom1(ReceiveHandler);
    BenchComFeed(1, "A");
    EXPECT_EQ(handlerLog.calls, 0);        // nothing runs between calls
    (void)PeekByte(biosDataSegment, 0x49);
    EXPECT_EQ(handlerLog.calls, 1);
    EXPECT_FALSE(handlerLog.flagInside);
    EXPECT_TRUE(MachineInterruptFlag());   // back as IRET leaves it
    EXPECT_EQ(handlerLog.bytes, "A");
    BenchComFeed(1, "BC");
    (void)BiosVideoMode();
    EXPECT_EQ(handlerLog.calls, 2);
    EXPECT_EQ(handlerLog.bytes, "ABC");
}

TEST_F(MachineTest, NothingIsDeliveredWhileInterruptsAreOff) {
    OpenCom1(ReceiveHandler);
    InterruptsOff();
    BenchComFeed(1, "x");
    (void)PortIn(0x21);
    (void)BiosVideoMode();
    EXPECT_EQ(handlerLog.calls, 0);
    InterruptsOn();
    EXPECT_EQ(handlerLog.calls, 1);
}

TEST_F(MachineTest, MaskedLineWaitsForItsUnmasking) {
    OpenCom1(ReceiveHandler);
    PortOut(0x21, uint8_t(PortIn(0x21) | 0x10));
    BenchComFeed(1, "x");
    (void)BiosVideoMode();
    EXPECT_EQ(handlerLog.calls, 0);
    PortOut(0x21, uint8_t(PortIn(0x21) & ~0x10));
    (void)BiosVideoMode();
    EXPECT_EQ(handlerLog.calls, 1);
}

TEST_F(MachineTest, TheBiosDefaultHandlerEndsTheInterrupt) {
    OpenCom1(nullptr);
    BenchComFeed(1, "x");
    (void)BiosVideoMode();
    EXPECT_EQ(PicLastAcknowledgedIrq(), 4);
    PortOut(0x20, 0x0B);                 // OCW3: read ISR
    EXPECT_EQ(PortIn(0x20), 0x00);
}

TEST_F(MachineTest, SecondControllerLinesReachTheirVectorThroughTheCascade) {
    static int slaveCalls;
    slaveCalls = 0;
    SetVector(0x72, HandlerAddress([] {
        ++slaveCalls;
        PicSetLine(10, false);
        PortOut(0xA0, 0x20);
        PortOut(0x20, 0x20);
    }));
    PortOut(0xA1, uint8_t(PortIn(0xA1) & ~0x04));   // line 10
    PicSetLine(10, true);
    (void)BiosVideoMode();
    EXPECT_EQ(slaveCalls, 1);
    PortOut(0x20, 0x0B);
    PortOut(0xA0, 0x0B);
    EXPECT_EQ(PortIn(0x20), 0x00);
    EXPECT_EQ(PortIn(0xA0), 0x00);
}

TEST_F(MachineTest, DelayWakesForReceivedBytes) {
    OpenCom1(ReceiveHandler);
    BenchAt(250, [] { BenchComFeed(1, "k"); });
    DelayMs(1000);
    EXPECT_EQ(handlerLog.bytes, "k");
    EXPECT_EQ(BenchNowMs(), 1000u);
}

TEST_F(MachineTest, DisplayStatusRegisterShowsRetraceWithinAFewReads) {
    bool sawInactive = false, sawActive = false, sawVertical = false;
    for (int i = 0; i < 16; ++i) {
        uint8_t status = PortIn(0x3DA);
        if (status & 0x01) sawInactive = true;
        else sawActive = true;
        if (status & 0x08) sawVertical = true;
    }
    EXPECT_TRUE(sawInactive && sawActive && sawVertical);
    PortOut(0x3D8, 0x25);                    // display off for a snow-free copy
    EXPECT_FALSE(DisplayEnabled());
    PortOut(0x3D8, PeekByte(biosDataSegment, biosModeControlOffset));
    EXPECT_TRUE(DisplayEnabled());
    EXPECT_EQ(PortIn(0x3BA), 0xFF);          // no monochrome adapter beside the colour one
}

TEST_F(MachineTest, MonochromeAdapterAnswersAtItsOwnPorts) {
    BenchOptions options;
    options.videoMode = 7;
    BenchPowerOn(options);
    EXPECT_EQ(PortIn(0x3DA), 0xFF);
    EXPECT_NE(PortIn(0x3BA) ^ PortIn(0x3BA), 0);   // bit 0 changes between reads
}

TEST_F(MachineTest, PortWritesAreLoggedForTheBench) {
    PortOut(0x3F9, 0x01);
    PortOut(0x21, 0xEF);
    PortOut(0x3FC, 0x0B);
    auto writes = BenchPortWrites(0x3F8, 0x3FF);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], (std::pair<uint16_t, uint8_t>(0x3F9, 0x01)));
    EXPECT_EQ(writes[1], (std::pair<uint16_t, uint8_t>(0x3FC, 0x0B)));
}

// --- a real run, in a child process ------------------------------------------

struct ChildResult {
    int status;
    std::string output;   // the child's standard error, then what it wrote to the pipe
};

constexpr int reportFd = 100;

// Runs body in a child whose standard error and a report pipe (reportFd) come back.
template <typename Body>
ChildResult RunChild(Body body, int signalAfterReady = 0, struct timespec* signalledAt = nullptr) {
    int err[2], report[2];
    EXPECT_EQ(pipe(err), 0);
    EXPECT_EQ(pipe(report), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(err[1], 2);
        dup2(report[1], reportFd);
        close(err[0]);
        close(report[0]);
        close(report[1]);
        body();
        _exit(99);
    }
    close(err[1]);
    close(report[1]);
    std::string reported;
    char c;
    if (signalAfterReady) {
        while (read(report[0], &c, 1) == 1 && c != 'R') reported += c;
        if (signalledAt) clock_gettime(CLOCK_MONOTONIC, signalledAt);
        kill(pid, signalAfterReady);
    }
    while (read(report[0], &c, 1) == 1) reported += c;
    std::string output;
    char buffer[256];
    ssize_t n;
    while ((n = read(err[0], buffer, sizeof buffer)) > 0) output.append(buffer, size_t(n));
    close(err[0]);
    close(report[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {status, output + reported};
}

char programName[] = "velmora";
char* argvOne[] = {programName, nullptr};

void ClearSettings() {
    for (const char* v : {"VELMORA_COM1", "VELMORA_COM2", "VELMORA_COM3", "VELMORA_COM4", "VELMORA_CONSOLE",
                          "VELMORA_COM1_IRQ", "VELMORA_COM2_IRQ", "VELMORA_COM3_IRQ", "VELMORA_COM4_IRQ"})
        unsetenv(v);
    setenv("VELMORA_CONSOLE", "none", 1);
}

TEST(MachineStartTest, UnusableComSettingEndsWith120AndOneLine) {
    ChildResult r = RunChild([] {
        ClearSettings();
        setenv("VELMORA_COM2", "no-such-form:", 1);
        MachineStart(1, argvOne);
        _exit(0);
    });
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 120);
    EXPECT_NE(r.output.find("VELMORA_COM2"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("no-such-form:"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << r.output;
}

// A card's interrupt line: 1-15, and only for a port that has a connection;
// refused before any connection is made.
TEST(MachineStartTest, UnusableInterruptLineEndsWith120) {
    const std::pair<const char*, const char*> cases[] = {
        {"0", "listen:127.0.0.1:0"}, {"16", "listen:127.0.0.1:0"}, {"5x", "listen:127.0.0.1:0"},
        {"2", "listen:127.0.0.1:0"},
        {"5", nullptr}, {"5", "none"}};
    for (auto [line, com] : cases) {
        SCOPED_TRACE(std::string(line) + " " + (com ? com : "unset"));
        ChildResult r = RunChild([line = line, com = com] {
            ClearSettings();
            if (com) setenv("VELMORA_COM2", com, 1);
            setenv("VELMORA_COM2_IRQ", line, 1);
            MachineStart(1, argvOne);
            _exit(0);
        });
        ASSERT_TRUE(WIFEXITED(r.status));
        EXPECT_EQ(WEXITSTATUS(r.status), 120);
        EXPECT_NE(r.output.find("VELMORA_COM2_IRQ"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("listening"), std::string::npos) << r.output;
    }
}

TEST(MachineStartTest, UnusableConsoleSettingEndsWith121) {
    ChildResult r = RunChild([] {
        ClearSettings();
        setenv("VELMORA_CONSOLE", "/nonexistent/tty", 1);
        MachineStart(1, argvOne);
        _exit(0);
    });
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 121);
    EXPECT_NE(r.output.find("VELMORA_CONSOLE"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("/nonexistent/tty"), std::string::npos) << r.output;
}

// Every setting is checked before a listen: setting waits for a caller: a
// caller never connects to a door that cannot run.
TEST(MachineStartTest, AnUnusableSettingEndsTheRunBeforeAnyCallerIsAwaited) {
    const struct {
        const char* name;
        const char* variable;
        const char* value;
        int code;
    } cases[] = {
        {"a later port's form", "VELMORA_COM2", "no-such-form:", 120},
        {"a later port's descriptor", "VELMORA_COM3", "fd:987", 120},
        {"a later port's device", "VELMORA_COM4", "/nonexistent/ttyS9", 120},
        {"telnet over a device", "VELMORA_COM2", "/dev/null telnet", 120},
        {"the console", "VELMORA_CONSOLE", "/nonexistent/tty", 121},
        {"the console's value", "VELMORA_CONSOLE", "bogus", 121},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const char* variable = c.variable;
        const char* value = c.value;
        ChildResult r = RunChild([variable, value] {
            alarm(5);                     // a run waiting for a caller dies here
            ClearSettings();
            setenv("VELMORA_COM1", "listen:127.0.0.1:0", 1);
            setenv(variable, value, 1);
            MachineStart(1, argvOne);
            _exit(0);
        });
        ASSERT_TRUE(WIFEXITED(r.status)) << r.output;
        EXPECT_EQ(WEXITSTATUS(r.status), c.code) << r.output;
        EXPECT_EQ(r.output.find("listening"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(c.variable), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << r.output;
    }
}

void ReportExit() {
    ssize_t ignored = write(reportFd, "x", 1);
    (void)ignored;
}

// The exit procedure reports the signal the machine says ended the run.
void ReportEndingSignal() {
    char text[16];
    int n = snprintf(text, sizeof text, "x%d", MachineEndingSignal());
    ssize_t ignored = write(reportFd, text, size_t(n));
    (void)ignored;
}

// The board stops the door: the exit procedures run once, even out of a long
// delay, and the program ends with code 0.
void StopDuringDelay() {
    ClearSettings();
    MachineStart(1, argvOne);
    AddExitProc(ReportEndingSignal);
    ssize_t ignored = write(reportFd, "R", 1);
    (void)ignored;
    DelayMs(30000);
    _exit(98);
}

// Every signal that ends a process by default and that a board, a shell or a
// sysop may send.
TEST(MachineStartTest, EveryStopSignalRunsTheExitProceduresOnceWithCodeZero) {
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGPOLL,
                  SIGPWR, SIGXCPU, SIGXFSZ}) {
        SCOPED_TRACE(strsignal(s));
        ChildResult r = RunChild(StopDuringDelay, s);
        ASSERT_TRUE(WIFEXITED(r.status)) << r.output;
        EXPECT_EQ(WEXITSTATUS(r.status), 0);
        EXPECT_EQ(r.output, "x" + std::to_string(s));
    }
}

TEST(MachineStartTest, FaultSignalsTakeTheirDefaultActionAfterTheTerminalIsGivenBack) {
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP}) {
        SCOPED_TRACE(strsignal(s));
        ChildResult r = RunChild([s] {
            struct rlimit none = {0, 0};
            setrlimit(RLIMIT_CORE, &none);
            ClearSettings();
            MachineStart(1, argvOne);
            AddExitProc(ReportExit);
            raise(s);
            _exit(0);
        });
        ASSERT_TRUE(WIFSIGNALED(r.status)) << r.output;
        EXPECT_EQ(WTERMSIG(r.status), s);
        EXPECT_EQ(r.output, "");   // no shutdown: the program is not in a state to run one
    }
}

TEST(MachineStartTest, NoSignalEndsARunThatEndsByItself) {
    ChildResult r = RunChild([] {
        ClearSettings();
        MachineStart(1, argvOne);
        AddExitProc(ReportEndingSignal);
        ExitProgram(0);
    });
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(r.output, "x0");
}

// A stop while a listen: port still waits for its caller: one line on
// standard error and exit code 0, no caller served.
TEST(MachineStartTest, AStopDuringTheWaitForACallerEndsTheRunWithCodeZero) {
    for (int s : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(s));
        ChildResult r = RunChild(
            [] {
                ClearSettings();
                setenv("VELMORA_COM1", "listen:127.0.0.1:0", 1);
                // Ready once the machine has its signals (a stop that comes
                // before the wait begins ends it as it begins).
                std::thread([] {
                    struct sigaction now = {};
                    do {
                        struct timespec pause = {0, 1000 * 1000};
                        nanosleep(&pause, nullptr);
                        sigaction(SIGTERM, nullptr, &now);
                    } while (now.sa_handler == SIG_DFL);
                    ssize_t ignored = write(reportFd, "R", 1);
                    (void)ignored;
                }).detach();
                MachineStart(1, argvOne);
                _exit(98);
            },
            s);
        ASSERT_TRUE(WIFEXITED(r.status)) << r.output;
        EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.output;
        EXPECT_NE(r.output.find("listening on 127.0.0.1:"), std::string::npos) << r.output;
        std::string stopped = std::string("stopped by SIG") + sigabbrev_np(s) + " while waiting for a caller";
        EXPECT_NE(r.output.find(stopped), std::string::npos) << r.output;
        EXPECT_EQ(r.output.back(), '\n');
    }
}

// An interrupt handler that never returns (it polls the UART for good) does
// not keep the board's stop from ending the program in order.
void StuckHandler() {
    ssize_t ignored = write(reportFd, "R", 1);
    (void)ignored;
    for (;;) (void)PortIn(0x3FD);
}

TEST(MachineStartTest, AStopEndsTheProgramEvenWhileAHandlerRuns) {
    struct timespec stopped;
    ChildResult r = RunChild(
        [] {
            std::thread([] {                         // a handler that holds the stop for good
                struct timespec pause = {5, 0};
                nanosleep(&pause, nullptr);
                _exit(97);
            }).detach();
            ClearSettings();
            int s[2];
            if (socketpair(AF_UNIX, SOCK_STREAM, 0, s) != 0) _exit(1);
            char setting[32];
            snprintf(setting, sizeof setting, "fd:%d", s[1]);
            setenv("VELMORA_COM1", setting, 1);
            MachineStart(1, argvOne);
            AddExitProc(ReportEndingSignal);
            SetVector(0x0C, HandlerAddress(StuckHandler));
            PortOut(0x3F9, 0x01);                    // received data interrupts
            PortOut(0x3FC, 0x0B);                    // DTR, RTS, OUT2
            PortOut(0x21, uint8_t(PortIn(0x21) & ~0x10));
            ssize_t ignored = write(s[0], "k", 1);   // the caller types: the handler runs
            (void)ignored;
            DelayMs(30000);
            _exit(98);
        },
        SIGTERM, &stopped);
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    ASSERT_TRUE(WIFEXITED(r.status)) << r.output;
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    EXPECT_EQ(r.output, "x" + std::to_string(SIGTERM));
    double seconds = double(now.tv_sec - stopped.tv_sec) + double(now.tv_nsec - stopped.tv_nsec) / 1e9;
    EXPECT_LT(seconds, 1.0);
}

// A line whose far side has gone (a socket shut, a pipe's writer closed, a
// pty's master closed as a pulled-out adapter or an ended socat leaves it)
// reads as ready for good; a program waiting out a delay on it must still
// sleep: a second's delay costs a few milliseconds of processor time.
TEST(MachineStartTest, AWaitSleepsOnALineThatHasHungUp) {
    for (const char* form : {"socket", "pipe pair", "pty"}) {
        SCOPED_TRACE(form);
        std::string name = form;
        ChildResult r = RunChild([name] {
            ClearSettings();
            char setting[64];
            if (name == "socket") {
                int s[2];
                if (socketpair(AF_UNIX, SOCK_STREAM, 0, s) != 0) _exit(1);
                close(s[0]);
                snprintf(setting, sizeof setting, "fd:%d", s[1]);
            } else if (name == "pipe pair") {
                int in[2], out[2];
                if (pipe(in) != 0 || pipe(out) != 0) _exit(1);
                close(in[1]);
                snprintf(setting, sizeof setting, "fd:%d,%d", in[0], out[1]);
            } else {
                int master = posix_openpt(O_RDWR | O_NOCTTY);
                if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) _exit(1);
                snprintf(setting, sizeof setting, "%s", ptsname(master));
                // Opened by the machine first, then the master goes.
                setenv("VELMORA_COM1", setting, 1);
                MachineStart(1, argvOne);
                close(master);
                setting[0] = 0;
            }
            if (setting[0]) {
                setenv("VELMORA_COM1", setting, 1);
                MachineStart(1, argvOne);
            }
            DelayMs(200);                    // the hang-up is seen
            struct rusage before, after;
            getrusage(RUSAGE_SELF, &before);
            DelayMs(1000);
            getrusage(RUSAGE_SELF, &after);
            auto micros = [](const struct rusage& u) {
                return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000ll + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
            };
            char text[32];
            int n = snprintf(text, sizeof text, "%lld", (micros(after) - micros(before)) / 1000);
            ssize_t ignored = write(reportFd, text, size_t(n));
            (void)ignored;
            _exit(0);
        });
        ASSERT_TRUE(WIFEXITED(r.status)) << r.output;
        ASSERT_EQ(WEXITSTATUS(r.status), 0) << r.output;
        EXPECT_LT(std::stoi(r.output), 50) << "ms of processor time in a second's wait";
    }
}

TEST(MachineStartTest, AWriteToAClosedPeerIsNoDeath) {
    ChildResult r = RunChild([] {
        ClearSettings();
        MachineStart(1, argvOne);
        int p[2];
        if (pipe(p) != 0) _exit(1);
        close(p[0]);
        ssize_t n = write(p[1], "x", 1);
        _exit(n < 0 ? 0 : 2);
    });
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
}

TEST(MachineStartTest, ProgramEndRunsExitProceduresOnceWithTheCode) {
    ChildResult r = RunChild([] {
        ClearSettings();
        MachineStart(1, argvOne);
        AddExitProc(ReportExit);
        AddExitProc(ReportExit);
        ExitProgram(42);
    });
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 42);
    EXPECT_EQ(r.output, "xx");
}

}  // namespace
