// The Linux host of the virtual PC: the clocks, the idle wait in ppoll() on
// the lines' descriptors, the sysop's terminal and the stop pipe, and the
// signals (a stop ends the program in order; a fault gives the terminal back
// first).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/hosted/hosted.h"
#include "platform/machine.h"
#include "platform/linux/linux.h"

namespace {

int signalPipe[2] = {-1, -1};

// The descriptors the process was started with, in order.
std::vector<int> inheritedFds;

void DrainSignalPipe() {
    char buffer[64];
    while (signalPipe[0] >= 0 && read(signalPipe[0], buffer, sizeof buffer) > 0) {}
}

// Signals that end a process by default and that a board, a shell or a sysop
// may send: each is a stop, and the door ends in order with exit code 0.
const int stopSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                           SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGXCPU, SIGXFSZ};
// Signals of a fault in the program itself: the sysop's terminal is given
// back, then the signal takes its default action (a core dump where set up).
const int faultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};

void OnStopSignal(int signal, siginfo_t* info, void*) {
    // SIGINT typed at a terminal (the kernel's) is the sysop's Ctrl-C, which
    // the program's own break switch decides about; any other is a stop.
    if (signal == SIGINT && info && info->si_code == SI_KERNEL) return;
    int saved = errno;
    MachineStopRaised(signal);
    if (signalPipe[1] >= 0) {
        ssize_t ignored = write(signalPipe[1], "s", 1);
        (void)ignored;
    }
    errno = saved;
}

void OnFaultSignal(int signal) {
    TerminalEmergencyRestore();
    ::signal(signal, SIG_DFL);
    raise(signal);
}

}  // namespace

void HostArguments(int&, char**&) {}

void HostRunStart() {
    inheritedFds.clear();
    if (DIR* dir = opendir("/proc/self/fd")) {
        const int own = dirfd(dir);
        while (dirent* entry = readdir(dir)) {
            char* end = nullptr;
            const long fd = strtol(entry->d_name, &end, 10);
            if (end != entry->d_name && *end == 0 && fd != own) inheritedFds.push_back(int(fd));
        }
        closedir(dir);
    } else {
        // No /proc: each number the process may hold, asked in turn.
        const long limit = std::min(sysconf(_SC_OPEN_MAX), 65536L);
        for (int fd = 0; fd < limit; ++fd)
            if (fcntl(fd, F_GETFD) >= 0) inheritedFds.push_back(fd);
    }
    std::sort(inheritedFds.begin(), inheritedFds.end());
    // The idle wait's deadlines (a UART's character time-out of half a
    // millisecond) are met as set, not up to the kernel's default 50 µs late.
    prctl(PR_SET_TIMERSLACK, 1ul, 0ul, 0ul, 0ul);
}

bool HostHandleInherited(int32_t handle) {
    return std::binary_search(inheritedFds.begin(), inheritedFds.end(), int(handle));
}

const char hostHandleName[] = "descriptor";

// A descriptor of any kind but a Windows handle.
bool HostServesLine(uint8_t lineKind) { return !(lineKind & lineWindows); }

uint64_t HostMonotonicMicros() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

uint64_t HostTimeOfDayMicros() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    time_t seconds = ts.tv_sec;
    tm local;
    localtime_r(&seconds, &local);
    return (uint64_t(local.tm_hour) * 3600u + uint64_t(local.tm_min) * 60u + uint64_t(local.tm_sec)) *
               1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

void HostIdleWait(const WaitItem* items, int count, uint64_t timeoutMicros) {
    constexpr int maxFds = 18;
    pollfd fds[maxFds];
    int n = 0;
    for (int i = 0; i < count && n < maxFds - 2; ++i)
        fds[n++] = {int(items[i].source), short(items[i].forWriting ? POLLOUT : POLLIN), 0};
    int terminalFd = TerminalReadFd();
    if (terminalFd >= 0) fds[n++] = {terminalFd, POLLIN, 0};
    if (signalPipe[0] >= 0) fds[n++] = {signalPipe[0], POLLIN, 0};
    timespec timeout = {time_t(timeoutMicros / 1000000u), long(timeoutMicros % 1000000u) * 1000};
    ppoll(fds, nfds_t(n), &timeout, nullptr);
    DrainSignalPipe();
}

bool HostWaitFor(WaitItem item, int timeoutMs) {
    pollfd p = {int(item.source), short(item.forWriting ? POLLOUT : POLLIN), 0};
    return poll(&p, 1, timeoutMs) > 0;
}

void HostStopsInstall() {
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) signalPipe[0] = signalPipe[1] = -1;
    struct sigaction stop = {};
    stop.sa_sigaction = OnStopSignal;
    stop.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&stop.sa_mask);
    for (int s : stopSignals) sigaction(s, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);   // a hang-up is carrier loss, not a death
    struct sigaction fault = {};
    fault.sa_handler = OnFaultSignal;
    fault.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&fault.sa_mask);
    for (int s : faultSignals) sigaction(s, &fault, nullptr);
}

int MachineStopFd() { return signalPipe[0]; }

std::string HostSignalName(int signal) {
    const char* abbrev = sigabbrev_np(signal);
    return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(signal);
}

bool HostIsStandardError(Waitable source) {
    struct stat err, st;
    return fstat(2, &err) == 0 && fstat(int(source), &st) == 0 && st.st_dev == err.st_dev &&
           st.st_ino == err.st_ino;
}
