// The COM ports' far sides from their settings: "fd:N" or "fd:R,W" (an
// inherited socket, tty, or pipe pair read from R and written to W), "stdio",
// "listen:[HOST:]PORT", "tcp:HOST:PORT" or a device path, each optionally
// followed by "telnet". A value that cannot be used gives one line saying why.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <vector>

#include "platform/hosted/conn_forms.h"

namespace {

const char* const formsHint =
    "use fd:N, fd:R,W, stdio, listen:[HOST:]PORT, tcp:HOST:PORT or a device path, "
    "optionally followed by telnet";

// A decimal number of at most max, digits only.
bool ParseNumber(const std::string& text, unsigned long max, unsigned long& value) {
    if (text.empty() || text.size() > 10) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + unsigned(c - '0');
    }
    return value <= max;
}

bool ParsePort(const std::string& text, bool zeroAllowed, std::string& error) {
    unsigned long port;
    if (!ParseNumber(text, 65535, port) || (port == 0 && !zeroAllowed)) {
        error = "bad port number '" + text + "' (" + (zeroAllowed ? "0" : "1") + "-65535)";
        return false;
    }
    return true;
}

// "HOST:PORT", "[IPv6]:PORT", and with hostOptional also "PORT".
bool SplitHostPort(const std::string& text, bool hostOptional, std::string& host,
                   std::string& port, std::string& error) {
    const char* usage = hostOptional ? "expected [HOST:]PORT" : "expected HOST:PORT";
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        if (!hostOptional) {
            error = std::string("no port given (") + usage + ")";
            return false;
        }
        host.clear();
        port = text;
        return true;
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        error = "an IPv6 address goes in brackets, as [::1]:2323";
        return false;
    }
    if (host.empty()) {
        error = std::string("no host given (") + usage + ")";
        return false;
    }
    return true;
}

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

// "N" or "R,W".
std::unique_ptr<Connection> OpenDescriptors(const std::string& numbers, std::string& error) {
    const char* usage = "expected fd:N, or fd:R,W for a pipe pair";
    size_t comma = numbers.find(',');
    std::string readText = numbers.substr(0, comma);
    std::string writeText = comma == std::string::npos ? readText : numbers.substr(comma + 1);
    unsigned long readFd, writeFd;
    if (!ParseNumber(readText, 1u << 30, readFd) || !ParseNumber(writeText, 1u << 30, writeFd)) {
        error = "bad descriptor number (" + std::string(usage) + ")";
        return nullptr;
    }
    std::string readName = "descriptor " + std::to_string(readFd);
    std::string writeName = "descriptor " + std::to_string(writeFd);
    if (readFd == writeFd) {
        if (!CheckDescriptor(int(readFd), readName, true, true, error)) return nullptr;
    } else if (!CheckDescriptor(int(readFd), readName, true, false, error) ||
               !CheckDescriptor(int(writeFd), writeName, false, true, error)) {
        return nullptr;
    }
    return OnDescriptors(int(readFd), int(writeFd), true, error);
}

std::unique_ptr<Connection> OpenStdio(std::string& error) {
    if (!CheckDescriptor(0, "standard input", true, false, error) ||
        !CheckDescriptor(1, "standard output", false, true, error))
        return nullptr;
    return OnDescriptors(0, 1, false, error);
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

std::unique_ptr<Connection> OpenForm(const std::string& form, std::string& error) {
    auto startsWith = [&](const char* prefix) { return form.rfind(prefix, 0) == 0; };
    std::string host, port;
    if (form == "stdio") return OpenStdio(error);
    if (startsWith("fd:")) return OpenDescriptors(form.substr(3), error);
    if (startsWith("listen:")) {
        if (!SplitHostPort(form.substr(7), true, host, port, error) || !ParsePort(port, true, error))
            return nullptr;
        int fd = NetAcceptCaller(host, port, error);
        return fd < 0 ? nullptr : StreamOpen(fd, fd, true);
    }
    if (startsWith("tcp:")) {
        if (!SplitHostPort(form.substr(4), false, host, port, error) || !ParsePort(port, false, error))
            return nullptr;
        int fd = NetConnect(host, port, error);
        return fd < 0 ? nullptr : StreamOpen(fd, fd, true);
    }
    if (startsWith("/")) return OpenDevice(form, error);
    if (form == "none") {
        error = "none means no UART at this address: there is nothing to connect";
        return nullptr;
    }
    error = "unknown connection (" + std::string(formsHint) + ")";
    return nullptr;
}

}  // namespace

std::unique_ptr<Connection> OpenConnection(const std::string& setting, std::string& error) {
    std::istringstream words(setting);
    std::string form, word;
    bool telnet = false;
    words >> form;
    while (words >> word) {
        if (word != "telnet" || telnet) {
            error = "unknown option '" + word + "' (only telnet may follow the connection)";
            return nullptr;
        }
        telnet = true;
    }
    if (form.empty()) {
        error = std::string("no connection given (") + formsHint + ")";
        return nullptr;
    }
    // Checked first: listen: must not wait for a caller it cannot serve.
    if (telnet && form.rfind("/", 0) == 0) {
        error = "telnet is spoken over a socket or pipe, not over a serial line";
        return nullptr;
    }
    auto connection = OpenForm(form, error);
    if (!connection || !telnet) return connection;
    if (connection->TtyFd() >= 0) {
        error = "telnet is spoken over a socket or pipe, not over a terminal device";
        return nullptr;
    }
    return TelnetOpen(std::move(connection));
}
