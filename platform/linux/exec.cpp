// Program execution on Linux (DOS's 4B00h): the program named, when it is a
// runnable host file; else, for the command interpreter (COMSPEC's value,
// COMMAND.COM and its kin, or no name at all), the user's $SHELL, else
// /bin/sh, with a tail of "/C command" given to it as "-c command". The
// sysop's terminal is its standard input and output, in its normal mode, and
// the UARTs keep receiving while it runs.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/hosted/dosstate.h"
#include "platform/hosted/hosted.h"
#include "platform/machine.h"

extern char** environ;

namespace {

constexpr uint16_t dosNotEnoughMemory = 8;
constexpr uint16_t dosBadEnvironment = 10;
constexpr uint16_t dosBadFormat = 11;
constexpr int pumpRoundsPerWait = 16;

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
        WaitItem items[32];
        int count = UartWaitSet(items, 32);
        struct pollfd fds[32];
        nfds_t n = 0;
        for (int i = 0; i < count; ++i)
            fds[n++] = {int(items[i].source), short(items[i].forWriting ? POLLOUT : POLLIN), 0};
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

uint16_t HostExec(const std::string& prog, const std::string& tail) {
    bool interpreter = DosIsCommandInterpreter(prog);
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
