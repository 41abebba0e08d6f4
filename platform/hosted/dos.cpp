// DOS services on Linux besides the files: time of day (21h/2Ch) from the one
// clock, the environment, program execution (4B00h), the version (30h), the
// multitasking hosts' installation checks and time-slice calls (21h/2B01h,
// 2Fh/1600h and 1680h, 15h/101Ah, 1000h, 1025h, the OS/2 idle HLT), and the
// reports meant for standard output (kept, and written to standard error in
// UTF-8 once the sysop's terminal is given back).
//
// A real run answers as plain DOS 6.0 with no host. The program run for the
// DOS shell: the program named, when it is a runnable host file; else, for
// the command interpreter (COMSPEC's value, COMMAND.COM and its kin, or no
// name at all), the user's $SHELL, else /bin/sh, with a tail of "/C command"
// given to it as "-c command". The sysop's terminal is its standard input and
// output, in its normal mode, and the UARTs keep receiving while it runs.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/hosted/bench.h"
#include "platform/hosted/cp437.h"
#include "platform/hosted/dosstate.h"
#include "platform/hosted/hosted.h"
#include "platform/machine.h"

extern char** environ;

DosWorld dosWorld;

namespace {

constexpr uint16_t dosNotEnoughMemory = 8;
constexpr uint16_t dosBadEnvironment = 10;
constexpr uint16_t dosBadFormat = 11;

constexpr uint16_t plainDosVersion = 0x0006;    // 6.00
constexpr uint16_t os2v20Version = 0x0014;      // 20.00
constexpr uint16_t os2v21Version = 0x0A14;      // 20.10
constexpr uint16_t desqviewVersion = 0x0232;    // 2.50, BH major, BL minor
constexpr uint8_t windowsEnhanced = 0x03;       // 1600h: AL = major version
constexpr int pumpRoundsPerWait = 16;

std::string ToStd(const Text& text) {
    return std::string(reinterpret_cast<const char*>(text.chars), text.length);
}

void RecordHostCall(const char* call) {
    if (dosWorld.bench) dosWorld.hostCalls.push_back(call);
}

void RecordHostCall(uint8_t vector, uint16_t ax) {
    char call[16];
    snprintf(call, sizeof call, "%02X:%04X", vector, ax);
    RecordHostCall(call);
}

// --- program execution ---------------------------------------------------

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string LastDosName(const std::string& path) {
    size_t cut = path.find_last_of("\\/:");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool IsCommandInterpreter(const std::string& program) {
    if (program.empty()) return true;
    const char* comspec = DosEnvLookup("COMSPEC");
    if (comspec && ::strcasecmp(comspec, program.c_str()) == 0) return true;
    std::string name = Upper(LastDosName(program));
    return name == "COMMAND.COM" || name == "CMD.EXE" || name == "4DOS.COM" || name == "NDOS.COM" ||
           name == "4NT.EXE";
}

std::string UserShell() {
    const char* shell = DosEnvLookup("SHELL");
    if (shell && *shell && HostIsRunnable(shell)) return shell;
    return "/bin/sh";
}

std::vector<std::string> SplitWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

// The command line of the program that runs for a DOS program and its tail.
std::vector<std::string> ExecArgs(const std::string& host, bool interpreter, const std::string& tail) {
    std::vector<std::string> args{host};
    size_t start = tail.find_first_not_of(" \t");
    std::string rest = start == std::string::npos ? std::string() : tail.substr(start);
    if (interpreter && rest.size() >= 2 && rest[0] == '/' && (rest[1] == 'C' || rest[1] == 'c') &&
        (rest.size() == 2 || rest[2] == ' ' || rest[2] == '\t')) {
        args.push_back("-c");
        args.push_back(rest.size() > 3 ? rest.substr(3) : std::string());
        return args;
    }
    for (const std::string& w : SplitWords(rest)) args.push_back(w);
    return args;
}

uint16_t ExecError(int err) {
    switch (err) {
    case ENOENT:
    case ENOTDIR: return dosFileNotFound;
    case ENOMEM: return dosNotEnoughMemory;
    case E2BIG: return dosBadEnvironment;
    case ENOEXEC:
    case ELIBBAD: return dosBadFormat;
    default: return dosAccessDenied;
    }
}

// The child's side between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecChild(const char* tty, int terminalFd, char** argv, char** envp, int errorFd) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int defaults[] = {SIGINT, SIGQUIT, SIGTSTP, SIGPIPE, SIGTERM, SIGHUP, SIGCHLD, SIGTTOU, SIGTTIN};
    for (int s : defaults) signal(s, SIG_DFL);
    int in = -1, out = -1;
    if (tty) in = out = open(tty, O_RDWR);
    if (in < 0 && terminalFd >= 0) in = out = terminalFd;
    if (in < 0) {
        in = open("/dev/null", O_RDONLY);
        out = open("/dev/null", O_WRONLY);
    }
    dup2(in, 0);
    dup2(out, 1);
    if (tty || terminalFd >= 0) dup2(out, 2);
    // The caller's line and every other descriptor of the door stay with the door.
    int keep = errorFd > 2 ? errorFd : 3;
    for (int fd = 3; fd < keep; ++fd) close(fd);
    close_range(static_cast<unsigned>(keep + 1), ~0u, 0);
    execve(argv[0], argv, envp);
    int err = errno;
    if (write(errorFd, &err, sizeof err) < 0) {}
    _exit(127);
}

// Keep the machine alive while the child runs: the caller's bytes go on
// arriving into the UARTs and their interrupts reach the installed handlers.
void WaitKeepingAlive(pid_t pid) {
    for (;;) {
        int status;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) return;
        // A few rounds of pump and delivery: each moves what a FIFO holds.
        for (int round = 0; round < pumpRoundsPerWait; ++round) {
            UartPumpAll();
            MachineHeartbeat();
        }
        int readFds[16], writeFds[16], readCount = 0, writeCount = 0;
        UartWaitSet(readFds, writeFds, readCount, writeCount, 16);
        struct pollfd fds[32];
        nfds_t n = 0;
        for (int i = 0; i < readCount; ++i) fds[n++] = {readFds[i], POLLIN, 0};
        for (int i = 0; i < writeCount; ++i) fds[n++] = {writeFds[i], POLLOUT, 0};
        if (poll(fds, n, 20) > 0) {
            // Bytes waiting that the UART cannot take yet must not turn this
            // loop into a spin: a millisecond lets the handler drain the FIFO.
            struct timespec ms = {0, 1000000};
            nanosleep(&ms, nullptr);
        }
    }
}

uint16_t RunHost(const std::string& host, bool interpreter, const std::string& tail) {
    std::vector<std::string> args = ExecArgs(host, interpreter, tail);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings;
    std::vector<char*> envp;
    if (dosWorld.bench) {
        for (const auto& [name, value] : dosWorld.env) envStrings.push_back(name + "=" + value);
        for (std::string& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
    char** envv = dosWorld.bench ? envp.data() : environ;

    int terminalFd = TerminalReadFd();
    std::string tty;
    if (terminalFd >= 0 && isatty(terminalFd)) {
        if (const char* name = ttyname(terminalFd)) tty = name;
    }
    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0) return dosNotEnoughMemory;

    // Keys typed into the child's terminal signal its whole process group; the
    // door waits them out, as system(3) does.
    struct sigaction ignore = {}, oldInt, oldQuit, oldTstp;
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    TerminalSuspend();
    sigaction(SIGINT, &ignore, &oldInt);
    sigaction(SIGQUIT, &ignore, &oldQuit);
    sigaction(SIGTSTP, &ignore, &oldTstp);

    uint16_t result = dosOk;
    pid_t pid = fork();
    if (pid == 0) ExecChild(tty.empty() ? nullptr : tty.c_str(), terminalFd, argv.data(), envv, errorPipe[1]);
    close(errorPipe[1]);
    if (pid < 0) {
        result = dosNotEnoughMemory;
    } else {
        int err = 0;
        ssize_t n;
        do n = read(errorPipe[0], &err, sizeof err); while (n < 0 && errno == EINTR);
        if (n == static_cast<ssize_t>(sizeof err)) {
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
            result = ExecError(err);
        } else {
            WaitKeepingAlive(pid);
        }
    }
    close(errorPipe[0]);

    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    sigaction(SIGTSTP, &oldTstp, nullptr);
    TerminalResume();
    return result;
}

}  // namespace

const char* DosEnvLookup(const std::string& name) {
    if (!dosWorld.bench) return ::getenv(name.c_str());
    auto it = dosWorld.env.find(name);
    return it == dosWorld.env.end() ? nullptr : it->second.c_str();
}

void DosGetTime(uint8_t& hour, uint8_t& minute, uint8_t& second, uint8_t& hundredths) {
    MachineHeartbeat();
    static uint64_t last = ~0ull;
    uint64_t centis = ClockMicros() / 10000u % (86400u * 100u);
    hour = static_cast<uint8_t>(centis / 360000u);
    minute = static_cast<uint8_t>(centis / 6000u % 60u);
    second = static_cast<uint8_t>(centis / 100u % 60u);
    hundredths = static_cast<uint8_t>(centis % 100u);
    if (centis == last) MachineIdlePoll();
    else MachineActivity();
    last = centis;
}

void UtcNow(UtcTime& now) {
    MachineHeartbeat();
    time_t seconds = time(nullptr);
    if (dosWorld.bench) {
        // The bench's date at its clock, which counts on past midnight.
        const BenchOptions& options = BenchCurrentOptions();
        tm day{};
        day.tm_year = options.year - 1900;
        day.tm_mon = options.month - 1;
        day.tm_mday = options.day;
        seconds = timegm(&day) + time_t(ClockMicros() / 1000000u);
    }
    tm utc{};
    gmtime_r(&seconds, &utc);
    now.year = uint16_t(utc.tm_year + 1900);
    now.month = uint8_t(utc.tm_mon + 1);
    now.day = uint8_t(utc.tm_mday);
    now.hour = uint8_t(utc.tm_hour);
    now.minute = uint8_t(utc.tm_min);
    now.second = uint8_t(utc.tm_sec > 59 ? 59 : utc.tm_sec);
}

bool DosGetEnv(const char* name, Text& value) {
    MachineHeartbeat();
    const char* v = DosEnvLookup(name);
    value.Clear();
    if (!v) return false;
    value.Append(v);
    return true;
}

uint16_t DosExec(const Text& program, const Text& commandTail) {
    MachineHeartbeat();
    std::string prog = ToStd(program);
    std::string tail = ToStd(commandTail);
    if (dosWorld.onExec) return dosWorld.onExec(prog, tail);
    bool interpreter = IsCommandInterpreter(prog);
    std::string host;
    bool mapped = !prog.empty() && MapDosPath(prog, host);
    if (mapped && HostIsRunnable(host)) return RunHost(host, interpreter, tail);
    if (interpreter) return RunHost(UserShell(), true, tail);
    if (!mapped) return dosPathNotFound;
    if (::access(host.c_str(), F_OK) == 0) return dosAccessDenied;
    size_t slash = host.find_last_of('/');
    std::string dir = slash == std::string::npos ? std::string(".") : host.substr(0, slash ? slash : 1);
    return ::access(dir.c_str(), F_OK) == 0 ? dosFileNotFound : dosPathNotFound;
}

uint16_t DosVersion() {
    MachineHeartbeat();
    if (!dosWorld.bench) return plainDosVersion;
    // An OS/2 pose answers its DOS box's version unless the test gave one.
    if (dosWorld.dosVersion == plainDosVersion && dosWorld.host == 3) return os2v20Version;
    if (dosWorld.dosVersion == plainDosVersion && dosWorld.host == 4) return os2v21Version;
    return dosWorld.dosVersion;
}

void SoftwareInterrupt(uint8_t vector, Registers& regs) {
    MachineHeartbeat();
    RecordHostCall(vector, regs.ax);
    bool posed = dosWorld.bench;
    switch (vector) {
    case 0x21:
        if ((regs.ax >> 8) == 0x2B) {
            // Set date: a date the signature makes invalid is refused with AL = FFh,
            // unless DESQview takes it as its installation check.
            bool desqview = posed && dosWorld.host == 1 && regs.ax == 0x2B01 && regs.cx == 0x4445 && regs.dx == 0x5351;
            regs.ax = static_cast<uint16_t>((regs.ax & 0xFF00) | (desqview ? 0x00 : 0xFF));
            if (desqview) regs.bx = desqviewVersion;
        } else if ((regs.ax >> 8) == 0x30) {
            uint16_t version = DosVersion();
            regs.ax = version;
            regs.bx = 0;
            regs.cx = 0;
        }
        break;
    case 0x2F:
        if (regs.ax == 0x1600) {
            uint8_t al = 0x00;
            if (posed && dosWorld.windowsAnswer != 0) al = dosWorld.windowsAnswer;
            else if (posed && dosWorld.host == 2) al = windowsEnhanced;
            regs.ax = static_cast<uint16_t>((regs.ax & 0xFF00) | al);
        } else if (regs.ax == 0x1680) {
            // Release the time slice: AL = 00h where a host supports it.
            if (posed && dosWorld.host != 0) regs.ax = 0x1600;
            MachineIdlePoll();
        }
        break;
    case 0x15:
        if ((regs.ax >> 8) == 0x10) {
            bool release = regs.ax == 0x1000;
            // Without DESQview the BIOS answers AH = 86h: function not supported.
            if (!(posed && dosWorld.host == 1)) regs.ax = static_cast<uint16_t>((regs.ax & 0x00FF) | 0x8600);
            if (release) MachineIdlePoll();
        }
        break;
    default:
        break;
    }
}

void Os2IdleCall() {
    MachineHeartbeat();
    RecordHostCall("HLT");
    MachineIdlePoll();
}

// STI, HLT: noted on the bench; the halt is one idle poll (the machine sleeps
// until its next event once a few polls in a row found nothing).
void HaltUntilInterrupt() {
    InterruptsOn();
    RecordHostCall("STI HLT");
    MachineIdlePoll();
}

// --- reports ----------------------------------------------------------------

void DosReportBytes(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] == '\n') {
            std::string& line = dosWorld.reportPartial;
            while (!line.empty() && line.back() == '\r') line.pop_back();
            dosWorld.reports.push_back(line);
            line.clear();
        } else {
            dosWorld.reportPartial += static_cast<char>(bytes[i]);
        }
    }
}

void ReportLine(const Text& line) {
    MachineHeartbeat();
    std::string text = ToStd(line) + "\r\n";
    DosReportBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

Text HostPath(const Text& dosPath) {
    MachineHeartbeat();
    std::string host;
    if (!MapDosPath(ToStd(dosPath), host)) return dosPath;
    return TextFrom(host.c_str());
}

void StdOutLine(const Text& line) {
    MachineHeartbeat();
    if (dosWorld.bench) {
        dosWorld.reports.push_back("stdout: " + ToStd(line));
        return;
    }
    std::string text;
    for (uint8_t i = 0; i < line.length; ++i) {
        uint8_t ch = line.chars[i];
        if (ch < 0x80) text += char(ch);
        else Cp437AppendUtf8(ch, text);
    }
    text += '\n';
    fwrite(text.data(), 1, text.size(), stdout);
    fflush(stdout);
}

namespace {

// The code point of the UTF-8 sequence at text[i], i moved past it; false
// (i unmoved) for a byte that begins no whole, shortest sequence.
bool NextCodePoint(const Text& text, int& i, uint32_t& codePoint) {
    // Its lead byte says how many bytes follow.
    uint8_t lead = text.chars[i];
    int follow = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : -1;
    static const uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
    if (follow < 0 || i + follow >= text.length) return false;
    codePoint = follow == 0 ? lead : lead & (0x3F >> follow);
    for (int k = 1; k <= follow; ++k) {
        uint8_t next = text.chars[i + k];
        if ((next & 0xC0) != 0x80) return false;
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    if (codePoint < least[follow]) return false;          // an overlong form
    i += follow + 1;
    return true;
}

// Control codes are no text, though the PC has glyphs for them: -1 for
// them and for what CP437 lacks.
int PcCharacter(uint32_t codePoint) {
    return codePoint < 0x20 || codePoint == 0x7F ? -1 : Cp437FromUnicode(codePoint);
}

}  // namespace

uint16_t TypedToPc(const Text& typed, Text& pc) {
    pc.Clear();
    int i = 0;
    for (uint16_t position = 1; i < typed.length; ++position) {
        uint32_t codePoint = 0;
        if (!NextCodePoint(typed, i, codePoint)) return position;
        int ch = PcCharacter(codePoint);
        if (ch < 0) return position;
        pc.Append(uint8_t(ch));
    }
    return 0;
}

void Utf8ToPc(const Text& utf8, Text& pc) {
    pc.Clear();
    int i = 0;
    while (i < utf8.length) {
        uint32_t codePoint = 0;
        int ch = -1;
        if (NextCodePoint(utf8, i, codePoint)) ch = PcCharacter(codePoint);
        else ++i;                        // one byte that is no UTF-8
        pc.Append(uint8_t(ch < 0 ? '?' : ch));
    }
}

void ReportsFlush() {
    if (!dosWorld.reportPartial.empty()) {
        static const uint8_t end[] = {'\r', '\n'};
        DosReportBytes(end, sizeof end);
    }
    if (dosWorld.bench) return;     // BenchReports keeps them for the test
    if (StandardErrorIsCaller()) {  // never onto the caller's line
        dosWorld.reports.clear();
        return;
    }
    for (const std::string& line : dosWorld.reports) {
        // The PC's characters as the glyphs they are (the block mark and the like).
        std::string text;
        for (char c : line) {
            uint8_t ch = static_cast<uint8_t>(c);
            if (ch < 0x80) text += c;
            else Cp437AppendUtf8(ch, text);
        }
        text += '\n';
        fwrite(text.data(), 1, text.size(), stderr);
    }
    fflush(stderr);
    dosWorld.reports.clear();
}

void DosReset() {
    if (machineMode == MachineMode::bench) {
        DosBenchPowerOn(BenchCurrentOptions());
        return;
    }
    DosFilesReset();
    dosWorld.reports.clear();
    dosWorld.reportPartial.clear();
    dosWorld.hostCalls.clear();
}
