// Sockets for the COM ports: waiting for one caller (listen:), calling a board
// that waits on TCP (tcp:) or on a Unix-domain socket (unix:). Each gives a
// connected socket; the connection on it is a stream like any other.
// TCP_NODELAY: the UART sends a few bytes at a time and a caller typing must
// not wait for Nagle's timer.
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/hosted/hosted.h"

#include "platform/hosted/conn_forms.h"
#include "platform/linux/linux.h"

namespace {

constexpr int connectTimeoutMs = 10000;

// "1.2.3.4:23" or "[::1]:23".
std::string AddressText(const sockaddr* address) {
    char host[INET6_ADDRSTRLEN] = "?";
    unsigned port = 0;
    if (address->sa_family == AF_INET) {
        auto v4 = reinterpret_cast<const sockaddr_in*>(address);
        inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
        port = ntohs(v4->sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    if (address->sa_family == AF_INET6) {
        auto v6 = reinterpret_cast<const sockaddr_in6*>(address);
        inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
        port = ntohs(v6->sin6_port);
    }
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

unsigned AddressPort(const sockaddr* address) {
    if (address->sa_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
    return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
}

void NoDelay(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

struct Addresses {
    addrinfo* list = nullptr;
    ~Addresses() { if (list) freeaddrinfo(list); }
};

// The addresses for host and port (passive: to listen on).
bool Resolve(const std::string& host, const std::string& port, bool passive, Addresses& found,
             std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found.list);
    if (rc != 0) {
        error = "cannot resolve host '" + host + "': " + gai_strerror(rc);
        return false;
    }
    return true;
}

// A socket listening on one of the addresses, or -1 with the reason.
int ListenOn(const std::string& host, const std::string& port, bool dualStack, std::string& error) {
    Addresses addresses;
    if (!Resolve(host, port, true, addresses, error)) return -1;
    for (addrinfo* a = addresses.list; a; a = a->ai_next) {
        int s = socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) {
            error = "cannot listen on " + AddressText(a->ai_addr) + ": " + strerror(errno);
            continue;
        }
        int on = 1, off = 0;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (dualStack && a->ai_family == AF_INET6)
            setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        if (bind(s, a->ai_addr, a->ai_addrlen) == 0 && listen(s, 1) == 0) return s;
        error = "cannot listen on " + AddressText(a->ai_addr) + ": " + strerror(errno);
        close(s);
    }
    return -1;
}

}  // namespace

int NetAcceptCaller(const std::string& host, const std::string& port, std::string& error) {
    // With no host, every address: IPv6's wildcard takes IPv4 callers too;
    // IPv4's alone where there is no IPv6.
    int listener = host.empty() ? ListenOn("::", port, true, error) : ListenOn(host, port, false, error);
    if (listener < 0 && host.empty()) listener = ListenOn("0.0.0.0", port, false, error);
    if (listener < 0) return -1;

    sockaddr_storage local{};
    socklen_t length = sizeof local;
    getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length);
    const sockaddr* where = reinterpret_cast<const sockaddr*>(&local);
    std::string dialHost = host.empty() || host == "0.0.0.0" || host == "::" ? "localhost" : host;
    fprintf(stderr, "listening on %s for one caller (telnet %s %u)\n", AddressText(where).c_str(),
            dialHost.c_str(), AddressPort(where));
    fflush(stderr);

    // The wait ends with a caller, or with the board's stop signal. (The
    // listener does not block, so a caller gone between the poll and the
    // accept costs nothing; the call's socket does not inherit that.)
    int listenerFlags = fcntl(listener, F_GETFL);
    if (listenerFlags >= 0) fcntl(listener, F_SETFL, listenerFlags | O_NONBLOCK);
    sockaddr_storage peer{};
    int caller = -1;
    int acceptError = 0;
    for (;;) {
        if (int signal = MachineStopPending()) {
            close(listener);
            error = std::string("stopped by ") + HostSignalName(signal) + " while waiting for a caller on " +
                    AddressText(where);
            return -1;
        }
        pollfd wait[2] = {{listener, POLLIN, 0}, {MachineStopFd(), POLLIN, 0}};
        if (poll(wait, wait[1].fd >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) {
            acceptError = errno;
            break;
        }
        if (!(wait[0].revents & POLLIN)) continue;
        length = sizeof peer;
        caller = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        acceptError = errno;
        if (caller >= 0 || (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN)) break;
    }
    close(listener);
    if (caller < 0) {
        error = std::string("waiting for a caller failed: ") + strerror(acceptError);
        return -1;
    }
    NoDelay(caller);
    fprintf(stderr, "caller connected from %s\n",
            AddressText(reinterpret_cast<const sockaddr*>(&peer)).c_str());
    fflush(stderr);
    return caller;
}

int NetConnect(const std::string& host, const std::string& port, std::string& error) {
    Addresses addresses;
    if (!Resolve(host, port, false, addresses, error)) return -1;
    std::string failure = "no address";
    for (addrinfo* a = addresses.list; a; a = a->ai_next) {
        int s = socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (s < 0) {
            failure = strerror(errno);
            continue;
        }
        int rc = connect(s, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd wait = {s, POLLOUT, 0};
            int ready;
            do ready = poll(&wait, 1, connectTimeoutMs);
            while (ready < 0 && errno == EINTR);
            if (ready == 0) {
                failure = "no answer within " + std::to_string(connectTimeoutMs / 1000) + " seconds";
                close(s);
                continue;
            }
            int soError = 0;
            socklen_t length = sizeof soError;
            getsockopt(s, SOL_SOCKET, SO_ERROR, &soError, &length);
            rc = soError == 0 ? 0 : -1;
            errno = soError;
        }
        if (rc == 0) {
            NoDelay(s);
            return s;
        }
        failure = strerror(errno);
        close(s);
    }
    std::string where = host.find(':') == std::string::npos ? host : "[" + host + "]";
    error = "cannot connect to " + where + ":" + port + ": " + failure;
    return -1;
}

bool UnixPathFits(const std::string& path) { return path.size() < sizeof(sockaddr_un{}.sun_path); }

int NetConnectUnix(const std::string& path, std::string& error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        error = "cannot connect to unix:" + path + ": " + strerror(errno);
        return -1;
    }
    // A local connect is taken at once by a board that listens, or refused.
    if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = "cannot connect to unix:" + path + ": " + strerror(errno);
        close(s);
        return -1;
    }
    return s;
}
