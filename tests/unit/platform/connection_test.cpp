// The COM ports' real far sides, each form tried for real through the
// Connection interface: socketpair and pipe pairs on fd:, stdio in a child
// process, listen: with a TCP client, tcp: to a listening socket, unix: to a
// listening Unix-domain socket, a pty as a device path, telnet against a scripted
// peer and against the telnet client, the utf8 option's translation both ways.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/hosted/conn_forms.h"
#include "platform/linux/linux.h"
#include "platform/hosted/connection.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto patience = std::chrono::seconds(10);

// Waits for cond, giving the connection its housekeeping and sleeping on its
// descriptor between looks; false when the deadline passed first.
bool WaitFor(Connection* connection, const std::function<bool()>& cond) {
    auto deadline = Clock::now() + patience;
    while (!cond()) {
        if (Clock::now() > deadline) return false;
        if (connection) connection->Pump();
        pollfd p = {connection ? int(connection->ReadWaitable()) : -1, POLLIN, 0};
        poll(&p, 1, 5);
    }
    return true;
}

// Everything Receive gives until want bytes have come.
std::string ReceiveBytes(Connection& connection, size_t want) {
    std::string got;
    WaitFor(&connection, [&] {
        uint8_t buffer[512];
        size_t n = connection.Receive(buffer, sizeof buffer);
        got.append(reinterpret_cast<char*>(buffer), n);
        return got.size() >= want;
    });
    return got;
}

void SendAll(Connection& connection, const std::string& bytes) {
    size_t sent = 0;
    WaitFor(&connection, [&] {
        sent += connection.Send(reinterpret_cast<const uint8_t*>(bytes.data()) + sent,
                                bytes.size() - sent);
        return sent == bytes.size();
    });
    ASSERT_EQ(sent, bytes.size());
}

// Reads from a descriptor until want bytes or the deadline.
std::string ReadFd(int fd, size_t want) {
    std::string got;
    auto deadline = Clock::now() + patience;
    while (got.size() < want && Clock::now() < deadline) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char buffer[512];
        ssize_t n = read(fd, buffer, std::min(sizeof buffer, want - got.size()));
        if (n <= 0) break;
        got.append(buffer, size_t(n));
    }
    return got;
}

// Reads from a descriptor until the text contains needle.
std::string ReadFdUntil(int fd, const std::string& needle) {
    std::string got;
    auto deadline = Clock::now() + patience;
    while (got.find(needle) == std::string::npos && Clock::now() < deadline) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char buffer[512];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, size_t(n));
    }
    return got;
}

void WriteFd(int fd, const std::string& bytes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
}

std::string AllBytes() {
    std::string all;
    for (int i = 0; i < 256; ++i) all += char(i);
    return all;
}

std::unique_ptr<Connection> Open(const std::string& setting) {
    std::string error;
    auto connection = OpenConnection(setting, error);
    EXPECT_TRUE(connection) << setting << ": " << error;
    return connection;
}

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) >= 0; }

// A descriptor number that is not open.
int ClosedFd() {
    int fd = open("/dev/null", O_RDONLY);
    close(fd);
    return fd;
}

// A child's body, for forms that take the process's standard descriptors or
// wait for a caller: echoes what arrives in capitals until the caller hangs
// up, then sends once more (which must neither fail nor raise SIGPIPE).
[[noreturn]] void EchoCapitalsAndExit(const std::string& setting) {
    std::string error;
    auto connection = OpenConnection(setting, error);
    if (!connection) _exit(10);
    if (setting == "stdio" && !connection->UsesStdio()) _exit(11);
    auto deadline = Clock::now() + patience;
    while (connection->Carrier()) {
        if (Clock::now() > deadline) _exit(12);
        uint8_t buffer[64];
        size_t n = connection->Receive(buffer, sizeof buffer);
        for (size_t i = 0; i < n; ++i) buffer[i] = uint8_t(toupper(buffer[i]));
        for (size_t sent = 0; sent < n;) sent += connection->Send(buffer + sent, n - sent);
        pollfd p = {int(connection->ReadWaitable()), POLLIN, 0};
        poll(&p, 1, 5);
    }
    const uint8_t late[] = "late";
    if (connection->Send(late, 4) != 4) _exit(13);
    _exit(0);
}

// 0 when the child ended normally with code 0; else its code or 1000 + signal.
int WaitChild(pid_t pid) {
    int status = 0;
    auto deadline = Clock::now() + patience;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        const timespec pause = {0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

// A TCP listener on 127.0.0.1 and an ephemeral port.
int ListenLocal(uint16_t& port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(s, 4);
    socklen_t length = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
    return s;
}

int ConnectLocal(uint16_t port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        int e = errno;
        close(s);
        errno = e;
        return -1;
    }
    return s;
}

// A Unix-domain stream socket bound at path; listening unless told otherwise.
int ListenUnix(const std::string& path, bool listening = true) {
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    unlink(path.c_str());
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << path << ": " << strerror(errno);
    if (listening) listen(s, 4);
    return s;
}

// A scratch directory, removed with what is in it.
struct ScratchDir {
    std::string path;
    ScratchDir() {
        char name[] = "/tmp/velmora-conn-XXXXXX";
        path = mkdtemp(name);
    }
    ~ScratchDir() { system(("rm -rf '" + path + "'").c_str()); }
};

// --- settings that cannot be used ---------------------------------------------

TEST(ConnectionSettings, UnusableValuesSayWhy) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    int listening = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listening, reinterpret_cast<sockaddr*>(&any), sizeof any);
    listen(listening, 1);
    int datagram = socket(AF_INET, SOCK_DGRAM, 0);
    int directory = open("/", O_RDONLY | O_DIRECTORY);
    int readOnly = open("/dev/null", O_RDONLY);
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    grantpt(master);
    unlockpt(master);
    std::string slavePath = ptsname(master);
    int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY);
    uint16_t refusedPort;
    close(ListenLocal(refusedPort));   // nobody listens there now
    ScratchDir dir;
    std::string plainFile = dir.path + "/plain", deaf = dir.path + "/deaf";
    close(open(plainFile.c_str(), O_CREAT | O_WRONLY, 0600));
    int bound = ListenUnix(deaf, false);   // bound, never listening: connecting is refused
    int fileFd = open(plainFile.c_str(), O_RDWR);
    int closed = ClosedFd();
    auto fd = [](int n) { return std::to_string(n); };

    struct Case { std::string value, reason; };
    const Case cases[] = {
        {"", "no connection given"},
        {"   ", "no connection given"},
        {"none", "no UART at this address"},
        {"modem", "unknown connection (use fd:N"},
        {"COM1", "unknown connection"},
        {"fd:", "bad descriptor number"},
        {"fd:x", "bad descriptor number"},
        {"fd:-1", "bad descriptor number"},
        {"fd:3,", "bad descriptor number"},
        {"fd:99999999999", "bad descriptor number"},
        // Ten digits past 2^32: in a 32-bit unsigned long they were descriptor 0 and port 2323.
        {"fd:4294967296", "bad descriptor number"},
        {"listen:4294969619", "bad port number '4294969619'"},
        {"fd:" + fd(closed), "descriptor " + fd(closed) + " is not open"},
        {"fd:" + fd(pipeEnds[0]), "one end of a pipe, which carries one way: give both ends as fd:R,W"},
        {"fd:" + fd(pipeEnds[1]) + "," + fd(pipeEnds[0]),
         "descriptor " + fd(pipeEnds[1]) + " is not open for reading"},
        {"fd:" + fd(pipeEnds[0]) + "," + fd(closed), "descriptor " + fd(closed) + " is not open"},
        {"fd:" + fd(listening), "is a listening socket, not a call"},
        {"fd:" + fd(datagram), "is not a stream socket"},
        {"fd:" + fd(directory), "is a directory"},
        {"fd:" + fd(fileFd), "descriptor " + fd(fileFd) + " is a regular file, not a caller's line"},
        {"fd:" + fd(pipeEnds[0]) + "," + fd(fileFd), "descriptor " + fd(fileFd) + " is a regular file"},
        {"fd:" + fd(readOnly), "is not open for writing"},
        {"fd:" + fd(slave) + " telnet", "telnet is spoken over a socket or pipe, not over a terminal device"},
        {"stdio extra", "unknown option 'extra' (only telnet and utf8 may follow"},
        {"stdio utf8 utf8", "unknown option 'utf8'"},
        {"stdio utf8 telnet telnet", "unknown option 'telnet'"},
        {"utf8", "unknown connection"},
        {"stdio telnet telnet", "unknown option 'telnet'"},
        {"listen:2323 ssh", "unknown option 'ssh'"},
        {"listen:", "bad port number '' (0-65535)"},
        {"listen:70000", "bad port number '70000'"},
        {"listen:23a", "bad port number '23a'"},
        {"listen::23", "no host given"},
        {"listen:::1:23", "an IPv6 address goes in brackets"},
        {"listen:192.0.2.1:2323", "cannot listen on 192.0.2.1:2323: Cannot assign requested address"},
        {"listen:nohost.invalid:2323", "cannot resolve host 'nohost.invalid'"},
        {"tcp:localhost", "no port given (expected HOST:PORT)"},
        {"tcp::23", "no host given"},
        {"tcp:127.0.0.1:0", "bad port number '0' (1-65535)"},
        {"tcp:127.0.0.1:" + fd(refusedPort),
         "cannot connect to 127.0.0.1:" + fd(refusedPort) + ": Connection refused"},
        {"tcp:nohost.invalid:23", "cannot resolve host 'nohost.invalid'"},
        {"unix:", "no socket path given (expected unix:PATH)"},
        {"unix: telnet", "no socket path given"},
        {"unix:" + dir.path + "/none", "cannot connect to unix:" + dir.path + "/none: No such file or directory"},
        {"unix:" + plainFile, "unix:" + plainFile + " is not a socket"},
        {"unix:" + deaf + " telnet", "cannot connect to unix:" + deaf + ": Connection refused"},
        {"unix:/" + std::string(108, 's'), "socket path too long for a Unix-domain socket"},
        {"unix:" + deaf + " raw", "unknown option 'raw'"},
        {"/nonexistent/ttyS9", "cannot open /nonexistent/ttyS9: No such file or directory"},
        {"/dev/null", "/dev/null is not a serial line or terminal device"},
        {slavePath + " telnet", "telnet is spoken over a socket or pipe, not over a serial line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("value: '" + c.value + "'");
        std::string error;
        EXPECT_EQ(OpenConnection(c.value, error), nullptr);
        EXPECT_NE(error.find(c.reason), std::string::npos) << "reason: " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
    // A refused descriptor stays the caller's: it is neither closed nor changed.
    EXPECT_TRUE(IsOpen(pipeEnds[0]));
    EXPECT_TRUE(IsOpen(listening));
    for (int f : {pipeEnds[0], pipeEnds[1], listening, datagram, directory, readOnly, slave, master, bound, fileFd})
        close(f);
}

TEST(ConnectionSettings, StdioNeedsItsDescriptors) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(0);
        std::string error;
        bool opened = OpenConnection("stdio", error) != nullptr;
        if (write(report[1], error.data(), error.size()) < 0) _exit(2);
        _exit(opened ? 1 : 0);
    }
    close(report[1]);
    EXPECT_EQ(WaitChild(pid), 0);
    EXPECT_EQ(ReadFdUntil(report[0], "\x01"), "standard input is not open");
    close(report[0]);
}

// --- fd: ----------------------------------------------------------------------

TEST(FdConnection, SocketCarriesEveryByteBothWays) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    auto connection = Open("fd:" + std::to_string(ends[0]));
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->ReadWaitable(), ends[0]);
    EXPECT_EQ(connection->WriteWaitable(), ends[0]);
    EXPECT_FALSE(connection->UsesStdio());
    EXPECT_EQ(connection->TtyFd(), -1);
    EXPECT_TRUE(connection->Carrier());
    EXPECT_TRUE(connection->ClearToSend());

    WriteFd(ends[1], AllBytes());
    EXPECT_EQ(ReceiveBytes(*connection, 256), AllBytes());
    SendAll(*connection, AllBytes());
    EXPECT_EQ(ReadFd(ends[1], 256), AllBytes());

    // Only what is asked for is taken: the rest stays in the kernel.
    WriteFd(ends[1], std::string(100, 'x'));
    ASSERT_TRUE(WaitFor(nullptr, [&] {
        int waiting = 0;
        ioctl(ends[0], FIONREAD, &waiting);
        return waiting == 100;
    }));
    uint8_t buffer[100];
    EXPECT_EQ(connection->Receive(buffer, 10), 10u);
    int waiting = 0;
    ioctl(ends[0], FIONREAD, &waiting);
    EXPECT_EQ(waiting, 90);
    EXPECT_EQ(ReceiveBytes(*connection, 90), std::string(90, 'x'));
    EXPECT_EQ(connection->Receive(buffer, sizeof buffer), 0u);
    EXPECT_TRUE(connection->Carrier());

    connection.reset();
    EXPECT_FALSE(IsOpen(ends[0])) << "the connection owns the descriptor it was given";
    close(ends[1]);
}

TEST(FdConnection, FullSideTakesNothingUntilTheFarSideReads) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    auto connection = Open("fd:" + std::to_string(ends[0]));
    ASSERT_TRUE(connection);
    const std::string block(4096, 'b');
    size_t total = 0, taken;
    while ((taken = connection->Send(reinterpret_cast<const uint8_t*>(block.data()), block.size())) > 0) {
        total += taken;
        ASSERT_LT(total, 64u << 20) << "Send must stop taking when the kernel is full";
    }
    EXPECT_GT(total, 0u);
    EXPECT_EQ(ReadFd(ends[1], total), std::string(total, 'b'));
    EXPECT_GT(connection->Send(reinterpret_cast<const uint8_t*>(block.data()), block.size()), 0u);
    close(ends[1]);
}

TEST(FdConnection, HangUpDropsCarrierAfterTheLastBytes) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    auto connection = Open("fd:" + std::to_string(ends[0]));
    ASSERT_TRUE(connection);
    WriteFd(ends[1], "bye");
    close(ends[1]);
    EXPECT_TRUE(connection->Carrier()) << "bytes sent before the hang-up are still to come";
    EXPECT_EQ(ReceiveBytes(*connection, 3), "bye");
    EXPECT_FALSE(connection->Carrier());
    // No error and no SIGPIPE (which would end this test program): the bytes vanish.
    const uint8_t text[] = "anyone there?";
    EXPECT_EQ(connection->Send(text, 13), 13u);
    EXPECT_EQ(connection->Send(text, 13), 13u);
    EXPECT_FALSE(connection->Carrier());
}

TEST(FdConnection, PipePairBothWaysAndHangUpEitherWay) {
    for (bool callerStopsReading : {false, true}) {
        SCOPED_TRACE(callerStopsReading ? "caller closes its reading end" : "caller closes its writing end");
        int in[2], out[2];   // in: caller → door, out: door → caller
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        int inFlags = fcntl(in[0], F_GETFL), outFlags = fcntl(out[1], F_GETFL);
        auto connection = Open("fd:" + std::to_string(in[0]) + "," + std::to_string(out[1]));
        ASSERT_TRUE(connection);
        EXPECT_EQ(connection->ReadWaitable(), in[0]);
        EXPECT_EQ(connection->WriteWaitable(), out[1]);

        WriteFd(in[1], AllBytes());
        EXPECT_EQ(ReceiveBytes(*connection, 256), AllBytes());
        SendAll(*connection, AllBytes());
        EXPECT_EQ(ReadFd(out[0], 256), AllBytes());
        uint8_t buffer[16];
        EXPECT_EQ(connection->Receive(buffer, sizeof buffer), 0u) << "nothing waiting: no block";
        // Inherited descriptors keep their flags (a board or shell shares them).
        EXPECT_EQ(fcntl(in[0], F_GETFL), inFlags);
        EXPECT_EQ(fcntl(out[1], F_GETFL), outFlags);
        EXPECT_TRUE(connection->Carrier());

        close(callerStopsReading ? out[0] : in[1]);
        const uint8_t text[] = "hello";
        EXPECT_EQ(connection->Send(text, 5), 5u);   // no SIGPIPE
        EXPECT_FALSE(connection->Carrier());
        close(callerStopsReading ? in[1] : out[0]);
    }
}

// --- stdio ----------------------------------------------------------------------

TEST(StdioConnection, CallerOnStandardInputAndOutput) {
    int toDoor[2], fromDoor[2];
    ASSERT_EQ(pipe(toDoor), 0);
    ASSERT_EQ(pipe(fromDoor), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(toDoor[0], 0);
        dup2(fromDoor[1], 1);
        for (int f : {toDoor[0], toDoor[1], fromDoor[0], fromDoor[1]}) close(f);
        EchoCapitalsAndExit("stdio");
    }
    close(toDoor[0]);
    close(fromDoor[1]);
    WriteFd(toDoor[1], "hello, door");
    EXPECT_EQ(ReadFd(fromDoor[0], 11), "HELLO, DOOR");
    // The caller goes: the door sees carrier loss, and its last send is quiet.
    close(fromDoor[0]);
    close(toDoor[1]);
    EXPECT_EQ(WaitChild(pid), 0);
}

// A caller on a terminal: standard input is a tty, so the line goes raw (no
// echo, no waiting for a whole line) and its far side closing is the hang-up.
TEST(StdioConnection, CallerOnATerminal) {
    int terminal = -1;
    pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The terminal is the child's controlling one: its hang-up also sends
        // SIGHUP, which the machine takes as a stop; here the line is watched.
        signal(SIGHUP, SIG_IGN);
        EchoCapitalsAndExit("stdio");
    }
    ASSERT_TRUE(WaitFor(nullptr, [&] {
        termios t{};
        return tcgetattr(terminal, &t) == 0 && !(t.c_lflag & ICANON);
    }));
    WriteFd(terminal, "abc");
    EXPECT_EQ(ReadFd(terminal, 3), "ABC");
    close(terminal);
    EXPECT_EQ(WaitChild(pid), 0);
}

// --- listen: and tcp: ---------------------------------------------------------

TEST(ListenConnection, WaitsForOneCallerAndCarriesTheCall) {
    struct Case { const char* setting; const char* where; const char* dial; };
    const Case cases[] = {
        {"listen:127.0.0.1:0", "listening on 127.0.0.1:", "(telnet 127.0.0.1 "},
        {"listen:0", "listening on ", "(telnet localhost "},   // every address, IPv4 callers too
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        int notices[2];
        ASSERT_EQ(pipe(notices), 0);
        pid_t pid = fork();
        if (pid == 0) {
            dup2(notices[1], 2);
            close(notices[0]);
            close(notices[1]);
            EchoCapitalsAndExit(c.setting);
        }
        close(notices[1]);
        std::string said = ReadFdUntil(notices[0], ")\n");
        size_t portAt = said.rfind(':', said.find(" for one caller"));
        ASSERT_EQ(said.rfind(c.where, 0), 0u) << said;
        ASSERT_NE(portAt, std::string::npos) << said;
        uint16_t port = uint16_t(atoi(said.c_str() + portAt + 1));
        EXPECT_NE(said.find(c.dial + std::to_string(port) + ")"), std::string::npos) << said;

        int caller = ConnectLocal(port);
        ASSERT_GE(caller, 0);
        EXPECT_NE(ReadFdUntil(notices[0], "\n").find("caller connected from "), std::string::npos);
        // One caller only: the listening socket is gone once the call is taken.
        EXPECT_EQ(ConnectLocal(port), -1);
        EXPECT_EQ(errno, ECONNREFUSED);

        WriteFd(caller, "ping");
        EXPECT_EQ(ReadFd(caller, 4), "PING");
        close(caller);
        EXPECT_EQ(WaitChild(pid), 0);
        close(notices[0]);
    }
}

TEST(TcpConnection, CallsTheBoardThatWaits) {
    uint16_t port;
    int board = ListenLocal(port);
    auto connection = Open("tcp:127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(connection);
    int far = accept(board, nullptr, nullptr);
    ASSERT_GE(far, 0);
    EXPECT_TRUE(connection->Carrier());
    WriteFd(far, AllBytes());
    EXPECT_EQ(ReceiveBytes(*connection, 256), AllBytes());
    SendAll(*connection, AllBytes());
    EXPECT_EQ(ReadFd(far, 256), AllBytes());
    close(far);
    EXPECT_TRUE(WaitFor(connection.get(), [&] { return !connection->Carrier(); }));
    close(board);
}

// --- a device path: a pty -------------------------------------------------------

struct PtyPair {
    int master = -1, slave = -1;   // slave: our own look at the line the connection opens
    std::string path;
    PtyPair() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        path = ptsname(master);
        slave = open(path.c_str(), O_RDWR | O_NOCTTY);
    }
    ~PtyPair() {
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
    termios Settings() const {
        termios t{};
        tcgetattr(slave, &t);
        return t;
    }
};

TEST(DeviceConnection, PtyLineIsRawAndRestoredOnClose) {
    PtyPair pty;
    ASSERT_GE(pty.slave, 0);
    termios before = pty.Settings();
    ASSERT_TRUE(before.c_lflag & ICANON);
    {
        auto connection = Open(pty.path);
        ASSERT_TRUE(connection);
        EXPECT_GE(connection->TtyFd(), 0);
        EXPECT_FALSE(connection->UsesStdio());
        termios raw = pty.Settings();
        EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG));
        EXPECT_FALSE(raw.c_iflag & (ICRNL | IXON | IXOFF));
        EXPECT_FALSE(raw.c_oflag & OPOST);
        EXPECT_TRUE(raw.c_cflag & CLOCAL);
        EXPECT_FALSE(raw.c_cflag & HUPCL) << "leaving must not drop DTR";
        EXPECT_TRUE(connection->Carrier());
        EXPECT_TRUE(connection->ClearToSend());

        WriteFd(pty.master, AllBytes());
        EXPECT_EQ(ReceiveBytes(*connection, 256), AllBytes());
        SendAll(*connection, AllBytes());
        EXPECT_EQ(ReadFd(pty.master, 256), AllBytes());
        connection->SetModemControl(true, false);   // a pty has no modem lines: nothing breaks
        EXPECT_TRUE(connection->Carrier());
    }
    termios after = pty.Settings();
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
}

TEST(DeviceConnection, LineSettingsFromTheUartRegisters) {
    struct Case {
        uint32_t bitsPerSecond;
        uint8_t lineControl;
        speed_t speed;
        tcflag_t size, flags;   // flags: of CSTOPB | PARENB | PARODD | CMSPAR
    };
    const Case cases[] = {
        {9600, 0x03, B9600, CS8, 0},                         // 8N1
        {2400, 0x1A, B2400, CS7, PARENB},                    // 7E1
        {300, 0x0E, B300, CS7, CSTOPB | PARENB | PARODD},    // 7O2
        {115200, 0x00, B115200, CS5, 0},
        {57600, 0x05, B57600, CS6, CSTOPB},
        {38400, 0x2B, B38400, CS8, PARENB | PARODD | CMSPAR},  // mark parity
        {19200, 0x3B, B19200, CS8, PARENB | CMSPAR},           // space parity
        {115200 / 5, 0x83, B19200, CS8, 0},    // 23040: nearest; the divisor latch bit is no format
        {115200 / 7, 0x03, B19200, CS8, 0},    // 16457
        {115200 / 4, 0x03, B19200, CS8, 0},    // 28800: a tie goes to the lower speed
        {115200 / 384, 0x03, B300, CS8, 0},
        {0, 0x1B, B1200, CS8, PARENB},         // divisor 0: the speed stays (B0 would hang up)
        {1200, 0x43, B1200, CS8, 0},           // break is no format either
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bitsPerSecond) + " bps, LCR " + std::to_string(c.lineControl));
        termios t{};
        cfsetspeed(&t, B1200);
        t.c_cflag |= CLOCAL | CREAD | CS8 | PARENB | PARODD | CSTOPB | CMSPAR;
        LineTermios(t, c.bitsPerSecond, c.lineControl);
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        EXPECT_EQ(t.c_cflag & CSIZE, c.size);
        EXPECT_EQ(t.c_cflag & (CSTOPB | PARENB | PARODD | CMSPAR), c.flags);
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
    }
}

// What a Linux pty keeps of them: the speed, stop bits and the parity's sense
// (it forces 8 bits and no parity).
TEST(DeviceConnection, LineSettingsReachThePty) {
    struct Case { uint32_t bitsPerSecond; uint8_t lineControl; speed_t speed; tcflag_t flags; };
    const Case cases[] = {
        {9600, 0x03, B9600, 0},
        {300, 0x0F, B300, CSTOPB | PARODD},
        {38400, 0x2B, B38400, PARODD | CMSPAR},
        {0, 0x1B, B38400, 0},
        {115200 / 5, 0x47, B19200, CSTOPB},   // with break
        {2400, 0x03, B2400, 0},
    };
    PtyPair pty;
    auto connection = Open(pty.path);
    ASSERT_TRUE(connection);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bitsPerSecond) + " bps, LCR " + std::to_string(c.lineControl));
        connection->SetLine(c.bitsPerSecond, c.lineControl);
        termios t = pty.Settings();
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(t.c_cflag & (CSTOPB | PARODD | CMSPAR), c.flags);
        EXPECT_TRUE(t.c_cflag & CLOCAL);
    }
    WriteFd(pty.master, "still there");
    EXPECT_EQ(ReceiveBytes(*connection, 11), "still there");
}

TEST(DeviceConnection, PtyHangUpIsCarrierLoss) {
    PtyPair pty;
    auto connection = Open(pty.path);
    ASSERT_TRUE(connection);
    close(pty.slave);
    pty.slave = -1;
    EXPECT_TRUE(connection->Carrier());
    close(pty.master);
    pty.master = -1;
    EXPECT_TRUE(WaitFor(connection.get(), [&] { return !connection->Carrier(); }));
    uint8_t buffer[8];
    EXPECT_EQ(connection->Receive(buffer, sizeof buffer), 0u);
    EXPECT_EQ(connection->Send(buffer, sizeof buffer), sizeof buffer);
    EXPECT_FALSE(connection->Carrier());
}

// --- telnet ---------------------------------------------------------------------

const std::string IAC = "\xff", WILL = "\xfb", WONT = "\xfc", DO = "\xfd", DONT = "\xfe";
const std::string SB = "\xfa", SE = "\xf0", NOP = "\xf1", AYT = "\xf6", GA = "\xf9";
const std::string BINARY = std::string(1, '\0'), ECHO_ = "\x01", SGA = "\x03";
const std::string TTYPE = "\x18", NAWS = "\x1f";

// The far side of "fd:N telnet", speaking telnet by hand.
struct TelnetPeer {
    int fd = -1;
    std::unique_ptr<Connection> door;
    TelnetPeer() {
        int ends[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, ends);
        fd = ends[1];
        door = Open("fd:" + std::to_string(ends[0]) + " telnet");
    }
    ~TelnetPeer() { close(fd); }
    // Everything the door sent that the peer has not read yet.
    std::string Read() {
        door->Pump();
        std::string got;
        char buffer[512];
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) got.append(buffer, size_t(n));
        return got;
    }
};

const std::string doorOffers =
    IAC + WILL + BINARY + IAC + DO + BINARY + IAC + WILL + SGA + IAC + DO + SGA + IAC + WILL + ECHO_;

TEST(TelnetConnection, OffersBinarySuppressGoAheadAndEcho) {
    TelnetPeer peer;
    ASSERT_TRUE(peer.door);
    EXPECT_EQ(peer.Read(), doorOffers);
    // Agreeing needs no answer; unknown options are refused.
    WriteFd(peer.fd, IAC + DO + BINARY + IAC + WILL + BINARY + IAC + DO + SGA + IAC + WILL + SGA +
                         IAC + DO + ECHO_ + IAC + DO + TTYPE + IAC + WILL + NAWS + IAC + WILL + ECHO_);
    uint8_t buffer[64];
    ASSERT_TRUE(WaitFor(peer.door.get(), [&] {
        peer.door->Receive(buffer, sizeof buffer);
        int waiting = 0;
        ioctl(int(peer.door->ReadWaitable()), FIONREAD, &waiting);
        return waiting == 0;
    }));
    EXPECT_EQ(ReadFd(peer.fd, 9), IAC + WONT + TTYPE + IAC + DONT + NAWS + IAC + DONT + ECHO_);
    EXPECT_EQ(peer.Read(), "");
}

TEST(TelnetConnection, NegotiationNeverReachesReceive) {
    const std::string agree = IAC + DO + BINARY + IAC + WILL + BINARY + IAC + DO + SGA + IAC + WILL + SGA;
    const std::string stream = agree + "ab" + IAC + NOP + "c" + IAC + SB + TTYPE + std::string(1, '\0') +
                               "xterm" + IAC + SE + "d" + IAC + IAC + "e" + IAC + AYT + "\r\n" + IAC +
                               WILL + NAWS + "f" + IAC + SB + NAWS + std::string("\0\x50\0\x19", 4) +
                               IAC + SE + IAC + DO + TTYPE + "g" + IAC + GA + "\r" + std::string(1, '\0');
    // Binary both ways: CR LF and CR NUL are the caller's bytes, as sent.
    const std::string expected = "abcd\xff" "e\r\nfg\r" + std::string(1, '\0');
    for (bool byteByByte : {false, true}) {
        SCOPED_TRACE(byteByByte ? "one byte per write and per Receive" : "whole");
        TelnetPeer peer;
        ASSERT_TRUE(peer.door);
        peer.Read();
        std::string got;
        auto take = [&](size_t max) {
            uint8_t buffer[64];
            size_t n = peer.door->Receive(buffer, max);
            EXPECT_LE(n, max);
            got.append(reinterpret_cast<char*>(buffer), n);
        };
        if (byteByByte) {
            for (char c : stream) {
                WriteFd(peer.fd, std::string(1, c));
                WaitFor(peer.door.get(), [&] {
                    take(1);
                    int waiting = 0;
                    ioctl(int(peer.door->ReadWaitable()), FIONREAD, &waiting);
                    return waiting == 0;
                });
            }
        } else {
            WriteFd(peer.fd, stream);
        }
        WaitFor(peer.door.get(), [&] {
            take(64);
            return got.size() >= expected.size();
        });
        EXPECT_EQ(got, expected);
        EXPECT_EQ(ReadFd(peer.fd, 6), IAC + DONT + NAWS + IAC + WONT + TTYPE);

        // FFh goes out doubled; CR LF goes as it is.
        SendAll(*peer.door, "x\xffy\r\n\xff");
        EXPECT_EQ(ReadFd(peer.fd, 8), "x\xff\xffy\r\n\xff\xff");
    }
}

TEST(TelnetConnection, WithoutBinaryCrIsCrNulAndEnterIsOneCr) {
    TelnetPeer peer;
    ASSERT_TRUE(peer.door);
    peer.Read();
    WriteFd(peer.fd, IAC + DONT + BINARY + IAC + WONT + BINARY + IAC + DO + SGA + IAC + WILL + SGA);
    WriteFd(peer.fd, "x\r" + std::string(1, '\0') + "y\r\nz\r");
    std::string got = ReceiveBytes(*peer.door, 5);
    WriteFd(peer.fd, std::string(1, '\0') + "w\r\r\n");   // CR NUL split across reads
    got += ReceiveBytes(*peer.door, 3);
    EXPECT_EQ(got, "x\ry\rz\rw\r\r");
    EXPECT_EQ(peer.Read(), "") << "refusals acknowledged by libtelnet need no answer";

    SendAll(*peer.door, "a\rb\r\n\xff\r");
    EXPECT_EQ(ReadFd(peer.fd, 10), "a\r" + std::string(1, '\0') + "b\r\n\xff\xff\r" + std::string(1, '\0'));
}

TEST(TelnetConnection, HangUpIsCarrierLoss) {
    TelnetPeer peer;
    ASSERT_TRUE(peer.door);
    EXPECT_TRUE(peer.door->Carrier());
    close(peer.fd);
    peer.fd = -1;
    EXPECT_FALSE(peer.door->Carrier());
    const uint8_t text[] = "gone";
    EXPECT_EQ(peer.door->Send(text, 4), 4u);
    uint8_t buffer[8];
    EXPECT_EQ(peer.door->Receive(buffer, sizeof buffer), 0u);
}

// The system's telnet client, on a pty of its own, calls; the call reaches the
// door's "fd:N telnet" through a relay that records what the client sent.
struct TelnetSession {
    int terminal = -1;   // the client's pty: its screen and keyboard
    int client = -1;     // the client's TCP connection
    int doorEnd = -1;    // the relay's end of the door's socketpair
    std::unique_ptr<Connection> door;
    std::string screen, keys, wire;   // wire: the client's raw bytes

    void Step() {
        char buffer[512];
        ssize_t n;
        while (client >= 0 && (n = recv(client, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0) {
            if (n == 0) {
                close(doorEnd);   // the client went: so does the door's caller
                doorEnd = -1;
                close(client);
                client = -1;
                break;
            }
            wire.append(buffer, size_t(n));
            send(doorEnd, buffer, size_t(n), MSG_NOSIGNAL);
        }
        while (doorEnd >= 0 && (n = recv(doorEnd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
            send(client, buffer, size_t(n), MSG_NOSIGNAL);
        door->Pump();
        uint8_t got[64];
        keys.append(reinterpret_cast<char*>(got), door->Receive(got, sizeof got));
        pollfd p = {terminal, POLLIN, 0};
        while (poll(&p, 1, 0) > 0 && (n = read(terminal, buffer, sizeof buffer)) > 0)
            screen.append(buffer, size_t(n));
    }
    bool Until(const std::function<bool()>& cond) {
        auto deadline = Clock::now() + patience;
        while (Clock::now() < deadline) {
            Step();
            if (cond()) return true;
            pollfd p[3] = {{terminal, POLLIN, 0}, {client, POLLIN, 0}, {doorEnd, POLLIN, 0}};
            poll(p, 3, 5);
        }
        return false;
    }
    bool Seen(const std::string& text, const std::string& needle) {
        return Until([&] { return text.find(needle) != std::string::npos; });
    }
};

TEST(TelnetConnection, RealTelnetClient) {
    if (access("/usr/bin/telnet", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/telnet (tools/install-deps.sh)";
    uint16_t port;
    int board = ListenLocal(port);
    TelnetSession s;
    pid_t pid = forkpty(&s.terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("TERM", "vt100", 1);
        execl("/usr/bin/telnet", "telnet", "127.0.0.1", std::to_string(port).c_str(), nullptr);
        _exit(127);
    }
    s.client = accept(board, nullptr, nullptr);
    ASSERT_GE(s.client, 0);
    close(board);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    s.doorEnd = ends[1];
    s.door = Open("fd:" + std::to_string(ends[0]) + " telnet");
    ASSERT_TRUE(s.door);

    // The client takes every offer: binary both ways, no go-ahead, our echo.
    for (const std::string& yes : {IAC + DO + BINARY, IAC + WILL + BINARY, IAC + DO + SGA,
                                   IAC + WILL + SGA, IAC + DO + ECHO_})
        EXPECT_TRUE(s.Seen(s.wire, yes)) << "client never answered " << int(uint8_t(yes[1])) << " "
                                         << int(uint8_t(yes[2]));
    EXPECT_TRUE(s.Seen(s.screen, "Escape character"));

    // What the door sends, FFh included, reaches the client's screen.
    const std::string hello = "hello \xff!\r\n";
    EXPECT_EQ(s.door->Send(reinterpret_cast<const uint8_t*>(hello.data()), hello.size()), hello.size());
    EXPECT_TRUE(s.Seen(s.screen, "hello \xff!")) << s.screen;

    // Keys go one at a time, 8 bits (FFh doubled on the wire), Enter as one
    // CR, and nothing of the protocol reaches Receive.
    size_t wireBefore = s.wire.size();
    WriteFd(s.terminal, "ab\xff\r");
    EXPECT_TRUE(s.Until([&] { return s.keys.size() >= 4; }));
    EXPECT_EQ(s.keys, "ab\xff\r");
    EXPECT_EQ(s.wire.substr(wireBefore), "ab\xff\xff\r");

    // The door echoes, so the client does not: "zz" never shows before MARK.
    size_t screenBefore = s.screen.size();
    WriteFd(s.terminal, "zz");
    EXPECT_TRUE(s.Until([&] { return s.keys.size() >= 6; }));
    EXPECT_EQ(s.keys.substr(4), "zz");
    EXPECT_EQ(s.door->Send(reinterpret_cast<const uint8_t*>("MARK"), 4), 4u);
    EXPECT_TRUE(s.Seen(s.screen, "MARK"));
    EXPECT_EQ(s.screen.find("zz", screenBefore), std::string::npos) << s.screen;

    kill(pid, SIGTERM);
    EXPECT_TRUE(s.Until([&] { return !s.door->Carrier(); }));
    EXPECT_EQ(WaitChild(pid), 1000 + SIGTERM);
    close(s.terminal);
    if (s.client >= 0) close(s.client);
    if (s.doorEnd >= 0) close(s.doorEnd);
}

// --- utf8 ------------------------------------------------------------------------

// The far side of "fd:N" with options, read and written by hand.
struct Utf8Peer {
    int fd = -1;
    std::unique_ptr<Connection> door;
    explicit Utf8Peer(const std::string& options) {
        int ends[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, ends);
        fd = ends[1];
        door = Open("fd:" + std::to_string(ends[0]) + " " + options);
    }
    ~Utf8Peer() { close(fd); }
    std::string Read() {
        door->Pump();
        std::string got;
        char buffer[512];
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) got.append(buffer, size_t(n));
        return got;
    }
};

TEST(Utf8Connection, DoorOutputAsUtf8AndEachClearScreenHomes) {
    // The door's bytes, and what a UTF-8 terminal gets for them.
    const std::string sent =
        "\xc9\xcd\xbb\r\n\xba \x82t\xe9 \xba\x07\x08\x0c\x1b[1;33m\xb0\xdb\xfe\x7f"
        "\x1b[2J" "A\x1b[12J\x1b\x1b[2J" "\x1b[2K\x1b[2";
    const std::string wanted =
        "\u2554\u2550\u2557\r\n\u2551 \u00e9t\u0398 \u2551\x07\x08\x0c\x1b[1;33m\u2591\u2588\u25a0\u2302"
        "\x1b[2J\x1b[H" "A\x1b[12J\x1b\x1b[2J\x1b[H" "\x1b[2K\x1b[2";
    for (bool byteByByte : {false, true}) {
        SCOPED_TRACE(byteByByte ? "one byte per Send" : "whole");
        Utf8Peer peer("utf8");
        ASSERT_TRUE(peer.door);
        if (byteByByte) {
            for (char c : sent) SendAll(*peer.door, std::string(1, c));
        } else {
            SendAll(*peer.door, sent);
        }
        EXPECT_EQ(ReadFd(peer.fd, wanted.size()), wanted);
        // The clear screen split across offers still homes the cursor.
        SendAll(*peer.door, "\x1b[");
        SendAll(*peer.door, "2J");
        EXPECT_EQ(ReadFd(peer.fd, 7), "\x1b[2J\x1b[H");
    }
}

TEST(Utf8Connection, CallersUtf8ArrivesAsCp437) {
    struct Case { const char* name; std::string typed, received; };
    const Case cases[] = {
        {"ASCII and control keys", "ab\r\x1b\x08\x7f", "ab\r\x1b\x08\x7f"},
        {"accents, box, Greek", "\u00e9\u00fc\u2554\u03c0\u00df\u00a0", "\x82\x81\xc9\xe3\xe1\xff"},
        {"no CP437 form", "\u20ac\U0001F600x", "??x"},
        {"a glyph of a control code is no control key", "\u2190\u263a\u2302", "???"},
        {"stray continuation, bad lead bytes", "\x80\xbf\xc0\xc1\xf5\xff" "a", "??????a"},
        {"cut short by the next character", "\xe2\x95" "a\xc3\xc3\xa9", "?a?\x82"},
        {"overlong, surrogate, past Unicode", "\xe0\x80\x80\xed\xa0\x80\xf4\x90\x80\x80", "???"},
    };
    for (const Case& c : cases) {
        for (bool byteByByte : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (byteByByte ? ", one byte per read" : ", whole"));
            Utf8Peer peer("utf8");
            ASSERT_TRUE(peer.door);
            std::string got;
            if (byteByByte) {
                for (char b : c.typed) {
                    WriteFd(peer.fd, std::string(1, b));
                    // The byte is read before the next comes.
                    WaitFor(peer.door.get(), [&] {
                        uint8_t buffer[8];
                        got.append(reinterpret_cast<char*>(buffer), peer.door->Receive(buffer, 1));
                        int unread = 0;
                        ioctl(int(peer.door->ReadWaitable()), FIONREAD, &unread);
                        return unread == 0;
                    });
                }
                uint8_t buffer[8];
                got.append(reinterpret_cast<char*>(buffer), peer.door->Receive(buffer, 1));
            } else {
                WriteFd(peer.fd, c.typed);
                got = ReceiveBytes(*peer.door, c.received.size());
            }
            EXPECT_EQ(got, c.received);
        }
    }
}

TEST(Utf8Connection, WithTelnetInEitherOrder) {
    for (const char* options : {"utf8 telnet", "telnet utf8"}) {
        SCOPED_TRACE(options);
        Utf8Peer peer(options);
        ASSERT_TRUE(peer.door);
        EXPECT_EQ(peer.Read(), doorOffers) << "telnet speaks under the translation";
        WriteFd(peer.fd, IAC + DO + BINARY + IAC + WILL + BINARY + "\xc3" + IAC + NOP + "\xa9");
        EXPECT_EQ(ReceiveBytes(*peer.door, 1), "\x82");
        // FFh is a blank in UTF-8, so nothing needs escaping on the wire.
        SendAll(*peer.door, "\xdb\xff\x1b[2J");
        EXPECT_EQ(ReadFd(peer.fd, 11), "\u2588 \x1b[2J\x1b[H");
    }
}

// --- unix: ---------------------------------------------------------------------

// The board listens on a Unix-domain socket and the door calls it, plain or
// speaking telnet.
TEST(UnixConnection, CallsTheBoardThatWaits) {
    for (bool telnet : {false, true}) {
        SCOPED_TRACE(telnet ? "telnet" : "plain");
        ScratchDir dir;
        std::string path = dir.path + "/door.sock";
        int board = ListenUnix(path);
        ConnectionPlan plan;
        std::string error;
        std::string setting = "unix:" + path + (telnet ? " telnet" : "");
        ASSERT_TRUE(CheckConnection(setting, plan, error)) << error;
        EXPECT_FALSE(plan.usesStdio);
        EXPECT_FALSE(plan.waitsForCaller);
        auto connection = Open(setting);
        ASSERT_TRUE(connection);
        int far = accept(board, nullptr, nullptr);
        ASSERT_GE(far, 0);
        close(board);
        EXPECT_TRUE(connection->Carrier());
        // In binary mode FFh is the one byte telnet escapes.
        std::string all = AllBytes(), escaped = all.substr(0, 255) + "\xff\xff";
        if (telnet) {
            EXPECT_EQ(ReadFd(far, doorOffers.size()), doorOffers);
            WriteFd(far, IAC + DO + BINARY + IAC + WILL + BINARY + IAC + DO + SGA + IAC + WILL + SGA);
        }
        WriteFd(far, telnet ? escaped : all);
        EXPECT_EQ(ReceiveBytes(*connection, 256), all);
        SendAll(*connection, all);
        EXPECT_EQ(ReadFd(far, telnet ? 257 : 256), telnet ? escaped : all);
        close(far);
        EXPECT_TRUE(WaitFor(connection.get(), [&] { return !connection->Carrier(); }));
    }
}

}  // namespace
