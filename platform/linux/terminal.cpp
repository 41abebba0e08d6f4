// The sysop's terminal: the PC's screen and keyboard on a real terminal. The
// terminal runs in raw mode (no echo, no line editing, no signals from keys,
// 8-bit input, no output processing) from TerminalOpen to TerminalClose and
// shows the screen on its main screen, not the alternate one, so that the
// door's last picture stays above the shell's prompt when the door ends.
// Keys go through the decoder into the BIOS key buffer; the screen through
// the renderer. SIGWINCH redraws at the new size, SIGTSTP gives the terminal
// back before the process stops and SIGCONT takes it again.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <deque>
#include <vector>

#include "platform/hosted/hosted.h"
#include "platform/hosted/keydecode.h"
#include "platform/hosted/screen.h"

namespace {

constexpr uint64_t sizeLookMicros = 1000000;   // a terminal that sends no SIGWINCH
constexpr size_t keyQueueMax = 256;            // keys typed ahead of the BIOS buffer
constexpr int keysPerRefill = 8;               // about half the BIOS buffer
constexpr int bellsPerRender = 3;
constexpr int flushWaitMs = 2000;              // before the terminal changes hands

struct Terminal {
    int fd = -1;
    bool controlling = false;   // our controlling terminal: SIGWINCH tells its size
    bool raw = false;
    bool suspended = false;
    bool failed = false;        // reading or writing it failed: it is gone
    termios saved{}, rawMode{};
    KeyDecoder decoder;
    ScreenRenderer renderer;
    std::deque<uint16_t> keys;
    // Output the terminal has not taken yet. A terminal that does not read
    // (a stalled connection) never stops the door: while a frame waits here
    // no new one is made, and the one owed is made once it has gone.
    std::string out;
    bool renderOwed = false;
    uint64_t lastSizeLook = 0;
    bool handlers = false;
    struct sigaction oldWinch{}, oldTstp{}, oldCont{};
};
Terminal term;

// Shared with the signal handlers.
volatile sig_atomic_t resized = 0;
volatile sig_atomic_t continued = 0;
volatile sig_atomic_t signalFd = -1;   // the terminal while it is in raw mode
termios signalSaved, signalRaw;

void WriteRaw(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= size_t(n);
    }
}

void OnResize(int) { resized = 1; }
void OnContinue(int) { continued = 1; }

// Stopped from outside (kill -TSTP): normal mode while stopped, raw again
// after; the picture is redrawn after the shell may have written on it.
void OnTerminalStop(int) {
    int saved = errno;
    int fd = signalFd;
    if (fd >= 0) {
        static const char reset[] = "\x1b[0m\x1b[?25h";
        WriteRaw(fd, reset, sizeof reset - 1);
        tcsetattr(fd, TCSANOW, &signalSaved);
    }
    raise(SIGSTOP);
    if (fd >= 0) tcsetattr(fd, TCSANOW, &signalRaw);
    continued = 1;
    errno = saved;
}

void InstallHandlers() {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sa.sa_handler = OnResize;
    sigaction(SIGWINCH, &sa, &term.oldWinch);
    sa.sa_handler = OnContinue;
    sigaction(SIGCONT, &sa, &term.oldCont);
    sa.sa_handler = OnTerminalStop;
    sigaction(SIGTSTP, &sa, &term.oldTstp);
    term.handlers = true;
}

void RemoveHandlers() {
    if (!term.handlers) return;
    sigaction(SIGWINCH, &term.oldWinch, nullptr);
    sigaction(SIGCONT, &term.oldCont, nullptr);
    sigaction(SIGTSTP, &term.oldTstp, nullptr);
    term.handlers = false;
}

bool EnterRaw() {
    if (tcsetattr(term.fd, TCSANOW, &term.rawMode) != 0) return false;
    term.raw = true;
    signalFd = term.fd;
    return true;
}

void LeaveRaw() {
    signalFd = -1;
    if (term.raw) tcsetattr(term.fd, TCSANOW, &term.saved);
    term.raw = false;
}

void SetBlocking(bool blocking) {
    int flags = fcntl(term.fd, F_GETFL);
    if (flags >= 0) fcntl(term.fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// Write what waits for the terminal, waiting at most waitMs for it to take
// it. True when nothing waits any more.
bool Flush(int waitMs) {
    while (!term.out.empty() && !term.failed) {
        ssize_t n = write(term.fd, term.out.data(), term.out.size());
        if (n > 0) {
            term.out.erase(0, size_t(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p = {term.fd, POLLOUT, 0};
            if (waitMs <= 0 || poll(&p, 1, waitMs) <= 0) return false;
        } else {
            term.failed = true;   // hung up: the door goes on without a local screen
            term.out.clear();
        }
    }
    return term.out.empty();
}

// Bytes that must reach the terminal before it changes hands.
void Send(const std::string& bytes) {
    term.out += bytes;
    Flush(flushWaitMs);
}

// The terminal's size to the renderer (a new size redraws everything).
void LookAtSize() {
    resized = 0;
    term.lastSizeLook = ClockMicros();
    winsize ws{};
    int columns = 0, rows = 0;
    if (ioctl(term.fd, TIOCGWINSZ, &ws) == 0) {
        columns = ws.ws_col;
        rows = ws.ws_row;
    }
    term.renderer.Resize(columns, rows);
}

bool SameDevice(int a, int b) {
    struct stat sa {}, sb {};
    if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
    return S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode) && sa.st_rdev == sb.st_rdev;
}

// A descriptor opened through /dev/tty carries that node's own device number
// (5, 0), not its terminal's: it is the caller's when the caller's standard
// input or output is the controlling terminal (tcgetpgrp answers only there).
bool IsCallersDevice(int fd, bool stdioCaller) {
    if (!stdioCaller) return false;
    if (SameDevice(fd, 0) || SameDevice(fd, 1)) return true;
    struct stat st {};
    bool viaControlling = fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == 5 &&
                          minor(st.st_rdev) == 0;
    return viaControlling && ((isatty(0) && tcgetpgrp(0) >= 0) || (isatty(1) && tcgetpgrp(1) >= 0));
}

void DeliverKeys() {
    if (term.keys.empty() || !KeyboardEmpty()) return;
    for (int i = 0; i < keysPerRefill && !term.keys.empty(); ++i) {
        KeyboardPush(term.keys.front());
        term.keys.pop_front();
    }
}

void Queue(const std::vector<uint16_t>& keys) {
    for (uint16_t key : keys)
        if (term.keys.size() < keyQueueMax) term.keys.push_back(key);
}

// Redraw when the terminal came back or changed its size, and read what it
// typed.
void ServeTerminal(uint64_t now, std::vector<uint16_t>& keys) {
    bool redraw = false;
    if (continued) {
        continued = 0;
        EnterRaw();   // a shell may have set its own modes while we were stopped
        term.renderer.Invalidate();
        redraw = true;
    }
    if (resized || (!term.controlling && now - term.lastSizeLook >= sizeLookMicros)) {
        LookAtSize();
        redraw = true;
    }
    Flush(0);
    if (redraw || (term.renderOwed && term.out.empty())) TerminalRender();

    for (;;) {
        pollfd p = {term.fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) break;
        if (p.revents & (POLLERR | POLLNVAL)) {
            term.failed = true;
            break;
        }
        uint8_t buffer[256];
        ssize_t n = read(term.fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) break;
        if (n <= 0) {   // readable yet nothing: hung up
            term.failed = true;
            break;
        }
        term.decoder.Feed(buffer, size_t(n), now, keys);
        if (size_t(n) < sizeof buffer) break;
    }
}

// The terminal a setting names, opened: fd -1 (and true) when there is none
// to take; false with the reason when the setting cannot be used.
bool FindTerminal(const std::string& setting, bool stdioCaller, int& fd, bool& controlling, std::string& error) {
    fd = -1;
    controlling = false;
    if (setting == "none") return true;
    bool asked = !setting.empty();
    if (setting.empty() || setting == "tty") {
        fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            if (!asked) return true;   // no terminal attached: none
            error = std::string("no terminal is attached (") + strerror(errno) + ")";
            return false;
        }
        controlling = true;
        const char* why = nullptr;
        if (IsCallersDevice(fd, stdioCaller))
            why = "the caller is on this terminal's standard input and output";
        else if (tcgetpgrp(fd) != getpgrp())
            why = "the program runs in the terminal's background";
        if (why) {
            close(fd);
            fd = -1;
            controlling = false;
            if (!asked) return true;
            error = why;
            return false;
        }
    } else {
        if (setting.find('/') == std::string::npos) {
            error = "not a known value: use tty, none or the path of a terminal";
            return false;
        }
        // Without O_NONBLOCK a serial line's open waits for carrier.
        fd = open(setting.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            error = std::string("cannot open it: ") + strerror(errno);
            return false;
        }
        if (!isatty(fd)) {
            close(fd);
            fd = -1;
            error = "not a terminal";
            return false;
        }
        if (IsCallersDevice(fd, stdioCaller)) {
            close(fd);
            fd = -1;
            error = "the caller is on this terminal's standard input and output";
            return false;
        }
        int own = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (own >= 0) {
            controlling = SameDevice(fd, own);
            close(own);
        }
    }
    return true;
}

}  // namespace

bool TerminalCheck(const std::string& setting, bool stdioCaller, std::string& error) {
    if (term.fd >= 0) return true;
    int fd = -1;
    bool controlling = false;
    if (!FindTerminal(setting, stdioCaller, fd, controlling, error)) return false;
    if (fd >= 0) close(fd);
    return true;
}

bool TerminalOpen(const std::string& setting, bool stdioCaller, std::string& error) {
    if (term.fd >= 0) return true;
    int fd = -1;
    bool controlling = false;
    if (!FindTerminal(setting, stdioCaller, fd, controlling, error)) return false;
    if (fd < 0) return true;

    termios saved{};
    if (tcgetattr(fd, &saved) != 0) {
        error = std::string("cannot read the terminal's settings: ") + strerror(errno);
        close(fd);
        return false;
    }
    termios raw = saved;
    raw.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~tcflag_t(OPOST);
    raw.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~tcflag_t(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;

    term.fd = fd;
    term.controlling = controlling;
    term.saved = saved;
    term.rawMode = raw;
    term.failed = false;
    term.suspended = false;
    signalSaved = saved;
    signalRaw = raw;
    if (!EnterRaw()) {
        error = std::string("cannot put the terminal into raw mode: ") + strerror(errno);
        close(fd);
        term.fd = -1;
        return false;
    }
    InstallHandlers();
    SetBlocking(false);   // our own open file description: nobody else's mode changes
    term.out.clear();
    term.renderOwed = false;
    term.renderer.Invalidate();
    LookAtSize();
    return true;
}

bool TerminalShown() { return term.fd >= 0; }

int TerminalReadFd() { return term.fd >= 0 && !term.suspended && !term.failed ? term.fd : -1; }

void TerminalPump() {
    if (term.fd < 0 || term.suspended) return;
    uint64_t now = ClockMicros();
    std::vector<uint16_t> keys;
    term.decoder.Expire(now, keys);
    if (!term.failed) ServeTerminal(now, keys);
    // Even from a terminal that is gone, what it typed before goes on.
    Queue(keys);
    DeliverKeys();
}

bool TerminalPendingDeadline(uint64_t& clockMicros) {
    if (term.fd < 0 || term.suspended) return false;
    if (!term.keys.empty() && KeyboardEmpty()) {
        clockMicros = ClockMicros();   // keys typed ahead can go now
        return true;
    }
    return term.decoder.Deadline(clockMicros);
}

void TerminalRender() {
    if (term.fd < 0 || term.suspended || term.failed) return;
    if (!Flush(0)) {
        term.renderOwed = true;
        return;
    }
    term.renderOwed = false;
    uint8_t column, row;
    bool visible;
    DisplayCursor(column, row, visible);
    term.renderer.Render(DisplayMemory(), column, row, visible, term.out);
    int bells = DisplayTakeBells();
    for (int i = 0; i < bells && i < bellsPerRender; ++i) term.out += '\a';
    Flush(0);
}

void TerminalSuspend() {
    if (term.fd < 0 || term.suspended) return;
    Flush(flushWaitMs);
    TerminalRender();   // what the PC shows when the program starts, cursor included
    std::string out;
    term.renderer.Park(out);
    Send(out);
    term.out.clear();   // what did not go in time is not for the program's screen
    LeaveRaw();
    SetBlocking(true);   // a program run from the door may share the descriptor
    term.suspended = true;
}

void TerminalResume() {
    if (term.fd < 0 || !term.suspended) return;
    term.suspended = false;
    term.decoder.Reset();
    SetBlocking(false);
    if (!term.failed) EnterRaw();
    term.renderer.Invalidate();
    LookAtSize();
    TerminalRender();
}

void TerminalClose() {
    if (term.fd < 0) return;
    if (!term.suspended && !term.failed) {
        Flush(flushWaitMs);
        TerminalRender();
    }
    TerminalGiveBack(false);
}

void TerminalGiveBack(bool quiet) {
    if (term.fd < 0) return;
    if (quiet) {
        term.out.clear();
    } else if (!term.suspended && !term.failed) {
        Flush(flushWaitMs);
        std::string out;
        term.renderer.Leave(out);
        Send(out);
    }
    LeaveRaw();
    RemoveHandlers();
    SetBlocking(true);
    close(term.fd);
    term.out.clear();
    term.fd = -1;
    term.keys.clear();
    term.decoder.Reset();
}

void TerminalLeaveCallersLine() {
    if (term.fd >= 0 && IsCallersDevice(term.fd, true)) TerminalGiveBack(true);
}

void TerminalEmergencyRestore() {
    int fd = signalFd;
    if (fd < 0) return;
    static const char reset[] = "\x1b[r\x1b[0m\x1b[?25h\r\n";
    WriteRaw(fd, reset, sizeof reset - 1);
    tcsetattr(fd, TCSANOW, &signalSaved);
    signalFd = -1;
}
