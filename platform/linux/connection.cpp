// The COM ports' far sides from their settings: "fd:N" or "fd:R,W" (an
// inherited socket, tty, or pipe pair read from R and written to W), "stdio",
// "listen:[HOST:]PORT", "tcp:HOST:PORT", "unix:PATH" or a device path, each optionally
// followed by "telnet", "utf8" or both. A value that cannot be used gives one line saying why.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/hosted/conn_forms.h"
#include "platform/linux/linux.h"

namespace {

const char* const formsHint =
    "use fd:N, fd:R,W, stdio, listen:[HOST:]PORT, tcp:HOST:PORT, unix:PATH or a device path, "
    "optionally followed by telnet and/or utf8";

// What the descriptor can carry: reading, writing or both; a pipe end one way
// only; a socket only a connected stream.
bool CheckDescriptor(int fd, const std::string& name, bool reading, bool writing,
                     std::string& error) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        error = name + " is not open";
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        error = name + ": " + strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = name + " is a directory";
        return false;
    }
    if (S_ISREG(st.st_mode)) {
        error = name + " is a regular file, not a caller's line";
        return false;
    }
    if (S_ISSOCK(st.st_mode)) {
        int type = 0, listening = 0;
        socklen_t length = sizeof type;
        getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length);
        length = sizeof listening;
        getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length);
        if (type != SOCK_STREAM) {
            error = name + " is not a stream socket";
            return false;
        }
        if (listening) {
            error = name + " is a listening socket, not a call";
            return false;
        }
    }
    int access = flags & O_ACCMODE;
    bool canRead = access == O_RDONLY || access == O_RDWR;
    bool canWrite = access == O_WRONLY || access == O_RDWR;
    if (reading && writing && S_ISFIFO(st.st_mode)) {
        error = name + " is one end of a pipe, which carries one way: give both ends as fd:R,W";
        return false;
    }
    if (reading && !canRead) {
        error = name + " is not open for reading";
        return false;
    }
    if (writing && !canWrite) {
        error = name + " is not open for writing";
        return false;
    }
    return true;
}

// Descriptors that are ready for use: a tty among them makes a serial line.
std::unique_ptr<Connection> OnDescriptors(int readFd, int writeFd, bool owns, std::string& error) {
    int ttyFd = isatty(readFd) ? readFd : isatty(writeFd) ? writeFd : -1;
    if (ttyFd < 0) return StreamOpen(readFd, writeFd, owns);
    return TtyOpen(readFd, writeFd, ttyFd, owns, error);
}

// "N" or "R,W", both descriptors open the right way.
bool CheckDescriptors(const std::string& numbers, int& readFd, int& writeFd, std::string& error) {
    unsigned long readNumber, writeNumber;
    if (!SplitHandleNumbers(numbers, readNumber, writeNumber, error)) return false;
    readFd = int(readNumber);
    writeFd = int(writeNumber);
    std::string readName = "descriptor " + std::to_string(readFd);
    std::string writeName = "descriptor " + std::to_string(writeFd);
    if (readFd == writeFd) return CheckDescriptor(readFd, readName, true, true, error);
    return CheckDescriptor(readFd, readName, true, false, error) &&
           CheckDescriptor(writeFd, writeName, false, true, error);
}

bool CheckStdio(std::string& error) {
    return CheckDescriptor(0, "standard input", true, false, error) &&
           CheckDescriptor(1, "standard output", false, true, error);
}

// A device path as far as it can be judged without opening it (an open may
// raise DTR on a real line).
bool CheckDevice(const std::string& path, std::string& error) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || access(path.c_str(), R_OK | W_OK) != 0) {
        error = "cannot open " + path + ": " + strerror(errno);
        return false;
    }
    if (!S_ISCHR(st.st_mode)) {
        error = path + " is not a serial line or terminal device";
        return false;
    }
    return true;
}

// The path of a Unix-domain socket a board listens on: there, and a socket.
bool CheckUnixSocket(const std::string& path, std::string& error) {
    if (path.empty()) {
        error = "no socket path given (expected unix:PATH)";
        return false;
    }
    if (!UnixPathFits(path)) {
        error = "socket path too long for a Unix-domain socket: " + path;
        return false;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        error = "cannot connect to unix:" + path + ": " + strerror(errno);
        return false;
    }
    if (!S_ISSOCK(st.st_mode)) {
        error = "unix:" + path + " is not a socket";
        return false;
    }
    return true;
}

std::unique_ptr<Connection> OpenDevice(const std::string& path, std::string& error) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + strerror(errno);
        return nullptr;
    }
    if (!isatty(fd)) {
        close(fd);
        error = path + " is not a serial line or terminal device";
        return nullptr;
    }
    std::string reason;
    auto line = TtyOpen(fd, fd, fd, true, reason);
    if (!line) error = path + ": " + reason;
    return line;
}

}  // namespace

// Everything about a form that can be known without a caller: its numbers, its
// descriptors, its device.
bool HostCheckForm(const std::string& form, bool telnet, ConnectionPlan& plan, std::string& error) {
    std::string host, port;
    plan = ConnectionPlan{};
    const char* telnetOverTty = "telnet is spoken over a socket or pipe, not over a terminal device";
    if (form == "stdio") {
        plan.usesStdio = true;
        if (!CheckStdio(error)) return false;
        if (telnet && (isatty(0) || isatty(1))) {
            error = telnetOverTty;
            return false;
        }
        return true;
    }
    if (StartsWith(form, "fd:")) {
        int readFd = -1, writeFd = -1;
        if (!CheckDescriptors(form.substr(3), readFd, writeFd, error)) return false;
        plan.usesStdio = readFd <= 1 || writeFd <= 1;
        if (telnet && (isatty(readFd) || isatty(writeFd))) {
            error = telnetOverTty;
            return false;
        }
        return true;
    }
    if (StartsWith(form, "listen:")) {
        plan.waitsForCaller = true;
        return SplitHostPort(form.substr(7), true, host, port, error) && ParsePort(port, true, error);
    }
    if (StartsWith(form, "tcp:"))
        return SplitHostPort(form.substr(4), false, host, port, error) && ParsePort(port, false, error);
    if (StartsWith(form, "unix:")) return CheckUnixSocket(form.substr(5), error);
    if (StartsWith(form, "/")) {
        if (telnet) {
            error = "telnet is spoken over a socket or pipe, not over a serial line";
            return false;
        }
        return CheckDevice(form, error);
    }
    if (form == "none") {
        error = "none means no UART at this address: there is nothing to connect";
        return false;
    }
    error = "unknown connection (" + std::string(formsHint) + ")";
    return false;
}

// A form that HostCheckForm passed.
std::unique_ptr<Connection> HostOpenForm(const std::string& form, std::string& error) {
    std::string host, port;
    if (form == "stdio") return OnDescriptors(0, 1, false, error);
    if (StartsWith(form, "fd:")) {
        int readFd = -1, writeFd = -1;
        if (!CheckDescriptors(form.substr(3), readFd, writeFd, error)) return nullptr;
        return OnDescriptors(readFd, writeFd, true, error);
    }
    if (StartsWith(form, "listen:")) {
        SplitHostPort(form.substr(7), true, host, port, error);
        int fd = NetAcceptCaller(host, port, error);
        return fd < 0 ? nullptr : StreamOpen(fd, fd, true);
    }
    if (StartsWith(form, "tcp:")) {
        SplitHostPort(form.substr(4), false, host, port, error);
        int fd = NetConnect(host, port, error);
        return fd < 0 ? nullptr : StreamOpen(fd, fd, true);
    }
    if (StartsWith(form, "unix:")) {
        int fd = NetConnectUnix(form.substr(5), error);
        return fd < 0 ? nullptr : StreamOpen(fd, fd, true);
    }
    return OpenDevice(form, error);
}

const char* HostFormsHint() { return formsHint; }
