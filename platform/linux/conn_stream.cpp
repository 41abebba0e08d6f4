// Connections on descriptors: a socket, a pipe pair, standard input/output,
// and terminal devices (serial lines, ptys). DCD is the far side still being
// there (a serial line's own DCD when it has modem lines); every call returns
// at once, with what the kernel takes or holds now.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "platform/linux/linux.h"

namespace {

bool IsSocket(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// An inherited pipe or terminal shares its status flags with the processes it
// came from (a board, a shell), which must find them as they left them; so
// O_NONBLOCK is set only for the one call.
template <class Io>
ssize_t NonBlocking(int fd, Io io) {
    int flags = fcntl(fd, F_GETFL);
    bool toggle = flags >= 0 && !(flags & O_NONBLOCK);
    if (toggle) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    ssize_t n = io();
    int saved = errno;
    if (toggle) fcntl(fd, F_SETFL, flags);
    errno = saved;
    return n;
}

// A write into a pipe nobody reads raises SIGPIPE; it is held blocked for the
// call and taken back when this write raised it, so a hang-up stays quiet.
ssize_t WriteQuietly(int fd, const void* bytes, size_t count) {
    sigset_t pipeOnly, before, pending;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigpending(&pending);
    bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &before);
    ssize_t n = write(fd, bytes, count);
    int saved = errno;
    if (n < 0 && saved == EPIPE && !wasPending) {
        const timespec now = {0, 0};
        sigtimedwait(&pipeOnly, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = saved;
    return n;
}

class StreamConnection : public Connection {
public:
    StreamConnection(int readFd, int writeFd, bool ownsFds)
        : readFd_(readFd), writeFd_(writeFd), ownsFds_(ownsFds),
          readSocket_(IsSocket(readFd)), writeSocket_(IsSocket(writeFd)) {
        // Programs the door runs (the DOS shell) must not hold the caller's line.
        if (ownsFds_) {
            if (readFd_ > 2) fcntl(readFd_, F_SETFD, FD_CLOEXEC);
            if (writeFd_ > 2) fcntl(writeFd_, F_SETFD, FD_CLOEXEC);
        }
    }

    ~StreamConnection() override {
        if (!ownsFds_) return;
        // The standard descriptors stay open: a later open must not become one.
        if (readFd_ > 2) close(readFd_);
        if (writeFd_ > 2 && writeFd_ != readFd_) close(writeFd_);
    }

    // Reads go on after a hang-up, so what the far side sent before it went is
    // still delivered.
    size_t Receive(uint8_t* buffer, size_t max) override {
        if (max == 0) return 0;
        ssize_t n = readSocket_ ? recv(readFd_, buffer, max, MSG_DONTWAIT)
                                : NonBlocking(readFd_, [&] { return read(readFd_, buffer, max); });
        if (n > 0) return size_t(n);
        if (n == 0 || !WouldBlock(errno)) hungUp_ = readEnded_ = true;   // end of stream, EIO, reset
        return 0;
    }

    // After a hang-up the line swallows what is sent, as a modem without
    // carrier does: the UART's transmitter is never left busy for good.
    size_t Send(const uint8_t* bytes, size_t count) override {
        if (count == 0) return 0;
        if (hungUp_) return count;
        ssize_t n = writeSocket_
                        ? send(writeFd_, bytes, count, MSG_DONTWAIT | MSG_NOSIGNAL)
                        : NonBlocking(writeFd_, [&] { return WriteQuietly(writeFd_, bytes, count); });
        if (n >= 0) return size_t(n);
        if (WouldBlock(errno)) return 0;
        hungUp_ = true;
        return count;
    }

    bool Carrier() override {
        if (!hungUp_) WatchHangUp();
        return !hungUp_;
    }
    bool ClearToSend() override { return true; }

    // A read side at its end (or in error) reads as ready for good: the idle
    // wait must not watch it then, or it would never sleep again.
    Waitable ReadWaitable() override { return readEnded_ ? noWaitable : readFd_; }
    Waitable WriteWaitable() override { return writeFd_; }
    bool UsesStdio() const override { return readFd_ <= 1 || writeFd_ <= 1; }

protected:
    // The far side's end of the stream, seen without reading: a closed pipe or
    // pty, a socket shut by the peer or reset. Bytes it sent before going still
    // wait in the kernel; the carrier drops once they have been taken.
    void WatchHangUp() {
        pollfd watch[2] = {{readFd_, POLLIN | POLLRDHUP, 0}, {writeFd_, 0, 0}};
        int count = writeFd_ == readFd_ ? 1 : 2;
        if (poll(watch, count, 0) <= 0) return;
        if (watch[0].revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) {
            int waiting = 0;
            if (ioctl(readFd_, FIONREAD, &waiting) != 0 || waiting <= 0) hungUp_ = true;
        }
        if (count == 2 && (watch[1].revents & (POLLHUP | POLLERR | POLLNVAL))) hungUp_ = true;
    }

    int readFd_, writeFd_;
    bool ownsFds_;
    bool readSocket_, writeSocket_;
    bool hungUp_ = false;
    bool readEnded_ = false;   // a read gave the end of the stream or an error
};

// Linux's termios speeds; a UART divisor that gives none of them exactly gets
// the nearest (the lower one on a tie).
struct SpeedCode { uint32_t bitsPerSecond; speed_t code; };
const SpeedCode speedCodes[] = {
    {50, B50},       {75, B75},       {110, B110},     {134, B134},     {150, B150},
    {200, B200},     {300, B300},     {600, B600},     {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},   {9600, B9600},   {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200},
};

speed_t NearestSpeed(uint32_t bitsPerSecond) {
    auto distance = [&](uint32_t s) { return s > bitsPerSecond ? s - bitsPerSecond : bitsPerSecond - s; };
    const SpeedCode* best = &speedCodes[0];
    for (const SpeedCode& s : speedCodes)
        if (distance(s.bitsPerSecond) < distance(best->bitsPerSecond)) best = &s;
    return best->code;
}

// Line control register bits as the UART names them.
constexpr uint8_t lcrWordLength = 0x03;   // 5-8 data bits
constexpr uint8_t lcrStopBits = 0x04;     // 2 stop bits (1.5 with 5 data bits)
constexpr uint8_t lcrParity = 0x08;       // parity enable
constexpr uint8_t lcrEvenParity = 0x10;
constexpr uint8_t lcrStickParity = 0x20;  // parity bit fixed: mark when odd, space when even
constexpr uint8_t lcrBreak = 0x40;
constexpr uint8_t lcrFormat = lcrWordLength | lcrStopBits | lcrParity | lcrEvenParity | lcrStickParity;

}  // namespace

void LineTermios(termios& t, uint32_t bitsPerSecond, uint8_t lineControl) {
    if (bitsPerSecond != 0) {
        speed_t code = NearestSpeed(bitsPerSecond);
        cfsetispeed(&t, code);
        cfsetospeed(&t, code);
    }
    static const tcflag_t sizes[4] = {CS5, CS6, CS7, CS8};
    t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
    t.c_cflag |= sizes[lineControl & lcrWordLength];
    if (lineControl & lcrStopBits) t.c_cflag |= CSTOPB;
    if (lineControl & lcrParity) {
        t.c_cflag |= PARENB;
        if (!(lineControl & lcrEvenParity)) t.c_cflag |= PARODD;
        if (lineControl & lcrStickParity) t.c_cflag |= CMSPAR;
    }
}

namespace {

// A terminal device. A serial line has modem lines (TIOCMGET answers): DCD,
// CTS, DSR and RI are read from it and DTR/RTS written. A pty has none: its
// carrier is the far side (the master) being open, CTS is always present.
class TtyConnection : public StreamConnection {
public:
    TtyConnection(int readFd, int writeFd, int ttyFd, bool ownsFds)
        : StreamConnection(readFd, writeFd, ownsFds), ttyFd_(ttyFd) {}

    // Raw mode: eight clean bits, no echo, no signals, no translation. The
    // kernel neither flows the line (the driver does CTS and XON/XOFF itself)
    // nor acts on DCD (it is read as a line), and closing must not drop DTR:
    // the board still has the caller.
    bool Setup(std::string& error) {
        if (tcgetattr(ttyFd_, &saved_) != 0) {
            error = std::string("cannot read its line settings: ") + strerror(errno);
            return false;
        }
        termios raw = saved_;
        cfmakeraw(&raw);
        raw.c_iflag &= ~(IXON | IXOFF | IXANY);
        raw.c_cflag |= CLOCAL | CREAD;
        raw.c_cflag &= ~(HUPCL | CRTSCTS);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        if (tcsetattr(ttyFd_, TCSANOW, &raw) != 0) {
            error = std::string("cannot set raw mode: ") + strerror(errno);
            return false;
        }
        restore_ = true;
        int lines = 0;
        modemLines_ = ioctl(ttyFd_, TIOCMGET, &lines) == 0;
        return true;
    }

    // The line as it was found. What was sent leaves first, for up to two
    // seconds: a line held without CTS must not keep the door from ending.
    ~TtyConnection() override {
        if (!restore_) return;
        for (int i = 0; i < 200; ++i) {
            int queued = 0;
            if (ioctl(ttyFd_, TIOCOUTQ, &queued) != 0 || queued <= 0) break;
            const timespec pause = {0, 10 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
        if (breakOn_) ioctl(ttyFd_, TIOCCBRK);
        tcsetattr(ttyFd_, TCSANOW, &saved_);
    }

    bool Carrier() override {
        if (!modemLines_) return StreamConnection::Carrier();
        return !hungUp_ && ModemLine(TIOCM_CAR);
    }
    bool ClearToSend() override { return !modemLines_ || ModemLine(TIOCM_CTS); }
    bool DataSetReady() override { return modemLines_ ? ModemLine(TIOCM_DSR) : Carrier(); }
    bool RingIndicator() override { return modemLines_ && ModemLine(TIOCM_RNG); }

    // Speed and line control register as LineTermios maps them, and break;
    // applied when they change. (A Linux pty keeps the speed, stop bits and
    // parity sense, and forces 8 bits without parity.)
    void SetLine(uint32_t bitsPerSecond, uint8_t lineControl) override {
        bool breakWanted = (lineControl & lcrBreak) != 0;
        if (breakWanted != breakOn_) {
            ioctl(ttyFd_, breakWanted ? TIOCSBRK : TIOCCBRK);
            breakOn_ = breakWanted;
        }
        uint8_t format = lineControl & lcrFormat;
        if (lineSet_ && bitsPerSecond == lineSpeed_ && format == lineFormat_) return;
        termios t;
        if (tcgetattr(ttyFd_, &t) != 0) return;
        LineTermios(t, bitsPerSecond, lineControl);
        if (tcsetattr(ttyFd_, TCSANOW, &t) != 0) return;
        lineSet_ = true;
        lineSpeed_ = bitsPerSecond;
        lineFormat_ = format;
    }

    void SetModemControl(bool dtr, bool rts) override {
        if (!modemLines_) return;
        if (controlSet_ && dtr == dtr_ && rts == rts_) return;
        int lines = 0;
        if (ioctl(ttyFd_, TIOCMGET, &lines) != 0) return;
        lines = dtr ? lines | TIOCM_DTR : lines & ~TIOCM_DTR;
        lines = rts ? lines | TIOCM_RTS : lines & ~TIOCM_RTS;
        if (ioctl(ttyFd_, TIOCMSET, &lines) != 0) return;
        controlSet_ = true;
        dtr_ = dtr;
        rts_ = rts;
    }

    int TtyFd() const override { return ttyFd_; }

private:
    // A device that stops answering (a USB adapter pulled out) has no lines up.
    bool ModemLine(int line) {
        int lines = 0;
        if (ioctl(ttyFd_, TIOCMGET, &lines) != 0) return false;
        return (lines & line) != 0;
    }

    int ttyFd_;
    termios saved_{};
    bool restore_ = false;
    bool modemLines_ = false;
    bool breakOn_ = false;
    bool lineSet_ = false;
    uint32_t lineSpeed_ = 0;
    uint8_t lineFormat_ = 0;
    bool controlSet_ = false;
    bool dtr_ = false, rts_ = false;
};

}  // namespace

std::unique_ptr<Connection> StreamOpen(int readFd, int writeFd, bool ownsFds) {
    return std::make_unique<StreamConnection>(readFd, writeFd, ownsFds);
}

std::unique_ptr<Connection> TtyOpen(int readFd, int writeFd, int ttyFd, bool ownsFds,
                                    std::string& error) {
    auto tty = std::make_unique<TtyConnection>(readFd, writeFd, ttyFd, ownsFds);
    if (!tty->Setup(error)) return nullptr;
    return tty;
}
