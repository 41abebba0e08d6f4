// Connections on Windows: a socket that Winsock serves, whose network events
// (WSAEventSelect) wake the idle wait; and a byte stream on handles that
// Winsock does not serve (pipes, standard input and output, a socket handle
// inherited under Wine, where only ReadFile and WriteFile work on it), with a
// thread for each direction doing the blocking calls. Every call of the
// connection returns at once with what is there or taken now; DCD is the far
// side still being there.
#include "platform/windows/windows.h"

#include <ws2tcpip.h>

#include <stdio.h>

#include <string>

#include "platform/hosted/hosted.h"

namespace {

constexpr int connectTimeoutMs = 10000;
// What a handle stream holds in each direction beyond the system's buffers.
constexpr size_t streamLimit = 4096;

// --- sockets -------------------------------------------------------------------

class SocketConnection : public Connection {
public:
    SocketConnection(SOCKET socket, bool owns) : socket_(socket), owns_(owns) {
        event_ = WSACreateEvent();
        WSAEventSelect(socket_, event_, FD_READ | FD_WRITE | FD_CLOSE);
        // Programs the door runs (the DOS shell) must not hold the caller's line.
        if (owns_) SetHandleInformation(reinterpret_cast<HANDLE>(socket_), HANDLE_FLAG_INHERIT, 0);
        BOOL on = TRUE;
        setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    }

    // A board's socket goes back to it as it was: blocking, no events.
    ~SocketConnection() override {
        WSAEventSelect(socket_, nullptr, 0);
        u_long blocking = 0;
        ioctlsocket(socket_, FIONBIO, &blocking);
        if (owns_) closesocket(socket_);
        WSACloseEvent(event_);
    }

    size_t Receive(uint8_t* buffer, size_t max) override {
        if (max == 0) return 0;
        int n = recv(socket_, reinterpret_cast<char*>(buffer), int(max > 65536 ? 65536 : max), 0);
        if (n > 0) return size_t(n);
        if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK) hungUp_ = readEnded_ = true;
        return 0;
    }

    // After a hang-up the line swallows what is sent, as a modem without
    // carrier does.
    size_t Send(const uint8_t* bytes, size_t count) override {
        if (count == 0) return 0;
        if (hungUp_) return count;
        int n = send(socket_, reinterpret_cast<const char*>(bytes), int(count > 65536 ? 65536 : count), 0);
        if (n >= 0) return size_t(n);
        if (WSAGetLastError() == WSAEWOULDBLOCK) return 0;
        hungUp_ = true;
        return count;
    }

    bool Carrier() override {
        Look();
        return !hungUp_;
    }
    bool ClearToSend() override { return true; }

    Waitable ReadWaitable() override {
        Look();
        return readEnded_ ? noWaitable : reinterpret_cast<Waitable>(event_);
    }
    Waitable WriteWaitable() override { return reinterpret_cast<Waitable>(event_); }

private:
    // The network events since the last look; the event is reset by it, and
    // set again while a byte or the end waits to be read, so that a wait
    // after this look does not sleep over it.
    void Look() {
        WSANETWORKEVENTS events{};
        if (WSAEnumNetworkEvents(socket_, event_, &events) != 0) return;
        if (events.lNetworkEvents & FD_CLOSE) closed_ = true;
        if (closed_ && !hungUp_) {
            u_long waiting = 0;
            if (ioctlsocket(socket_, FIONREAD, &waiting) != 0 || waiting == 0) hungUp_ = true;
        }
        if (events.lNetworkEvents & (FD_READ | FD_CLOSE)) WSASetEvent(event_);
    }

    SOCKET socket_;
    bool owns_;
    WSAEVENT event_;
    bool hungUp_ = false;
    bool readEnded_ = false;
    bool closed_ = false;   // the peer has shut its side; bytes may still wait
};

// --- handle streams ----------------------------------------------------------------

class HandleStreamConnection : public Connection {
public:
    // zeroIsEnd: a read that gives no byte is the end of the stream (a pipe's,
    // a socket's); a serial line's read gives none when its time-out passes.
    HandleStreamConnection(HANDLE readHandle, HANDLE writeHandle, bool owns, bool zeroIsEnd = true)
        : read_(readHandle), write_(writeHandle), owns_(owns), zeroIsEnd_(zeroIsEnd) {
        InitializeCriticalSection(&lock_);
        inReady_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        inRoom_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        outWork_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        outRoom_ = CreateEventW(nullptr, TRUE, TRUE, nullptr);
        if (owns_) {
            SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
            SetHandleInformation(write_, HANDLE_FLAG_INHERIT, 0);
        }
        reader_ = CreateThread(nullptr, 0, &HandleStreamConnection::ReaderMain, this, 0, nullptr);
        writer_ = CreateThread(nullptr, 0, &HandleStreamConnection::WriterMain, this, 0, nullptr);
    }

    // What was sent leaves first, for up to two seconds; the reader is
    // called off its read. A thread still in a call that the system does not
    // cancel (a read on a line that says nothing) is stopped where it waits:
    // it holds no lock there.
    ~HandleStreamConnection() override {
        Locked([&] { closing_ = true; });
        SetEvent(outWork_);
        SetEvent(inRoom_);
        if (WaitForSingleObject(writer_, 2000) != WAIT_OBJECT_0) {
            CancelSynchronousIo(writer_);
            CancelIoEx(write_, nullptr);
            if (WaitForSingleObject(writer_, 200) != WAIT_OBJECT_0) TerminateThread(writer_, 0);
        }
        CancelSynchronousIo(reader_);
        CancelIoEx(read_, nullptr);
        if (WaitForSingleObject(reader_, 200) != WAIT_OBJECT_0) TerminateThread(reader_, 0);
        if (owns_) {
            if (read_ != GetStdHandle(STD_INPUT_HANDLE)) CloseHandle(read_);
            if (write_ != read_ && write_ != GetStdHandle(STD_OUTPUT_HANDLE)) CloseHandle(write_);
        }
        for (HANDLE h : {reader_, writer_, inReady_, inRoom_, outWork_, outRoom_}) CloseHandle(h);
        DeleteCriticalSection(&lock_);
    }

    size_t Receive(uint8_t* buffer, size_t max) override {
        size_t n = 0;
        Locked([&] {
            n = in_.size() < max ? in_.size() : max;
            in_.copy(reinterpret_cast<char*>(buffer), n);
            in_.erase(0, n);
            if (in_.empty() && !inEnded_) ResetEvent(inReady_);
            if (in_.empty() && inEnded_) readEnded_ = true;
        });
        if (n) SetEvent(inRoom_);
        return n;
    }

    size_t Send(const uint8_t* bytes, size_t count) override {
        if (count == 0) return 0;
        size_t taken = 0;
        bool failed = false;
        Locked([&] {
            failed = outFailed_;
            if (failed) return;
            taken = streamLimit > out_.size() ? streamLimit - out_.size() : 0;
            if (taken > count) taken = count;
            out_.append(reinterpret_cast<const char*>(bytes), taken);
            if (out_.size() >= streamLimit) ResetEvent(outRoom_);
        });
        if (failed) return count;   // a line gone swallows what is sent
        if (taken) SetEvent(outWork_);
        return taken;
    }

    bool Carrier() override {
        bool up = true;
        Locked([&] { up = !(inEnded_ && in_.empty()) && !outFailed_; });
        return up;
    }
    bool ClearToSend() override { return true; }

    Waitable ReadWaitable() override { return readEnded_ ? noWaitable : reinterpret_cast<Waitable>(inReady_); }
    Waitable WriteWaitable() override { return reinterpret_cast<Waitable>(outRoom_); }
    bool UsesStdio() const override {
        return read_ == GetStdHandle(STD_INPUT_HANDLE) || write_ == GetStdHandle(STD_OUTPUT_HANDLE);
    }

private:
    template <class F>
    void Locked(F f) {
        EnterCriticalSection(&lock_);
        f();
        LeaveCriticalSection(&lock_);
    }

    static DWORD WINAPI ReaderMain(void* self) {
        static_cast<HandleStreamConnection*>(self)->ReadLoop();
        return 0;
    }
    static DWORD WINAPI WriterMain(void* self) {
        static_cast<HandleStreamConnection*>(self)->WriteLoop();
        return 0;
    }

    // One blocking ReadFile or WriteFile, on a handle made for overlapped
    // I/O (a socket, under Wine too) or not (a pipe, which then completes
    // the call before it returns).
    static bool Transfer(bool writing, HANDLE h, char* bytes, DWORD count, DWORD& done) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        BOOL ok = writing ? WriteFile(h, bytes, count, &done, &overlapped) : ReadFile(h, bytes, count, &done, &overlapped);
        if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(h, &overlapped, &done, TRUE);
        CloseHandle(overlapped.hEvent);
        return ok != FALSE;
    }

    // The far side's bytes as they come, at most streamLimit waiting; the
    // end of the stream or an error is the hang-up, after the bytes before it.
    void ReadLoop() {
        char buffer[streamLimit];
        for (;;) {
            bool full = false, closing = false;
            Locked([&] {
                full = in_.size() >= streamLimit;
                closing = closing_;
            });
            if (closing) break;
            if (full) {
                WaitForSingleObject(inRoom_, INFINITE);
                continue;
            }
            DWORD n = 0;
            if (!Transfer(false, read_, buffer, sizeof buffer, n)) break;
            if (n == 0) {
                if (zeroIsEnd_) break;
                continue;
            }
            Locked([&] { in_.append(buffer, n); });
            SetEvent(inReady_);
        }
        Locked([&] { inEnded_ = true; });
        SetEvent(inReady_);
    }

    void WriteLoop() {
        for (;;) {
            std::string chunk;
            bool closing = false;
            Locked([&] {
                chunk = out_;
                closing = closing_;
            });
            if (chunk.empty()) {
                if (closing) return;
                WaitForSingleObject(outWork_, INFINITE);
                continue;
            }
            DWORD done = 0;
            if (!Transfer(true, write_, const_cast<char*>(chunk.data()), DWORD(chunk.size()), done) || done == 0) {
                Locked([&] {
                    outFailed_ = true;
                    out_.clear();
                });
                SetEvent(outRoom_);
                return;
            }
            Locked([&] { out_.erase(0, done); });
            SetEvent(outRoom_);
        }
    }

protected:
    HANDLE read_, write_;
    bool owns_;
    bool zeroIsEnd_;
    CRITICAL_SECTION lock_;
    HANDLE inReady_, inRoom_, outWork_, outRoom_;
    HANDLE reader_ = nullptr, writer_ = nullptr;
    std::string in_, out_;
    bool inEnded_ = false, outFailed_ = false, closing_ = false;
    bool readEnded_ = false;   // the end was read (the main thread's own flag)
};

// --- serial ports ---------------------------------------------------------------------

// A COM port: its speed and format from the UART's divisor and line control
// register, DTR and RTS from its modem control register, DCD, CTS, DSR and RI
// from the modem status (RLSD is DCD). A port that tells no modem status (a
// pty behind Wine's COM mapping) has its carrier in the line being there.
class SerialConnection : public HandleStreamConnection {
public:
    explicit SerialConnection(HANDLE port) : HandleStreamConnection(port, port, true, false), port_(port) {
        DWORD status;
        modemLines_ = GetCommModemStatus(port_, &status) != 0;
    }

    bool Carrier() override {
        if (!modemLines_) return HandleStreamConnection::Carrier();
        return HandleStreamConnection::Carrier() && Status(MS_RLSD_ON);
    }
    bool ClearToSend() override { return !modemLines_ || Status(MS_CTS_ON); }
    bool DataSetReady() override { return modemLines_ ? Status(MS_DSR_ON) : Carrier(); }
    bool RingIndicator() override { return modemLines_ && Status(MS_RING_ON); }

    void SetLine(uint32_t bitsPerSecond, uint8_t lineControl) override {
        if (lineSet_ && bitsPerSecond == speed_ && lineControl == lineControl_) return;
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(port_, &dcb)) return;
        if (bitsPerSecond) dcb.BaudRate = bitsPerSecond;
        dcb.fBinary = TRUE;
        dcb.ByteSize = BYTE(5 + (lineControl & 0x03));
        dcb.StopBits = (lineControl & 0x04) ? ((lineControl & 0x03) == 0 ? ONE5STOPBITS : TWOSTOPBITS) : ONESTOPBIT;
        if (!(lineControl & 0x08)) dcb.Parity = NOPARITY;
        else if (lineControl & 0x20) dcb.Parity = (lineControl & 0x10) ? SPACEPARITY : MARKPARITY;
        else dcb.Parity = (lineControl & 0x10) ? EVENPARITY : ODDPARITY;
        dcb.fParity = (lineControl & 0x08) != 0;
        // The door's own driver does the flow control and reads DCD itself.
        dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = FALSE;
        dcb.fDtrControl = dtr_ ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
        dcb.fRtsControl = rts_ ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
        dcb.fOutX = dcb.fInX = FALSE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fAbortOnError = FALSE;
        if (!SetCommState(port_, &dcb)) return;
        EscapeCommFunction(port_, (lineControl & 0x40) ? SETBREAK : CLRBREAK);
        lineSet_ = true;
        speed_ = bitsPerSecond;
        lineControl_ = lineControl;
    }

    // DTR dropped is the hang-up a modem knows.
    void SetModemControl(bool dtr, bool rts) override {
        if (controlSet_ && dtr == dtr_ && rts == rts_) return;
        EscapeCommFunction(port_, dtr ? SETDTR : CLRDTR);
        EscapeCommFunction(port_, rts ? SETRTS : CLRRTS);
        controlSet_ = true;
        dtr_ = dtr;
        rts_ = rts;
    }

private:
    bool Status(DWORD bit) {
        DWORD status = 0;
        return GetCommModemStatus(port_, &status) && (status & bit);
    }

    HANDLE port_;
    bool modemLines_ = false;
    bool lineSet_ = false, controlSet_ = false;
    uint32_t speed_ = 0;
    uint8_t lineControl_ = 0;
    bool dtr_ = true, rts_ = true;
};

// --- addresses ----------------------------------------------------------------------

std::string AddressText(const sockaddr* address) {
    char host[INET6_ADDRSTRLEN] = "?";
    unsigned port = 0;
    if (address->sa_family == AF_INET) {
        auto v4 = reinterpret_cast<const sockaddr_in*>(address);
        inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
        port = ntohs(v4->sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    auto v6 = reinterpret_cast<const sockaddr_in6*>(address);
    inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(v6->sin6_port));
}

unsigned AddressPort(const sockaddr* address) {
    if (address->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
    return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
}

struct Addresses {
    addrinfo* list = nullptr;
    ~Addresses() {
        if (list) freeaddrinfo(list);
    }
};

bool Resolve(const std::string& host, const std::string& port, bool passive, Addresses& found, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found.list);
    if (rc != 0) {
        error = "cannot resolve host '" + host + "': " + WindowsErrorText(DWORD(rc));
        return false;
    }
    return true;
}

SOCKET ListenOn(const std::string& host, const std::string& port, bool dualStack, std::string& error) {
    Addresses addresses;
    if (!Resolve(host, port, true, addresses, error)) return INVALID_SOCKET;
    for (addrinfo* a = addresses.list; a; a = a->ai_next) {
        SOCKET s = WSASocketW(a->ai_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
        if (s == INVALID_SOCKET) {
            error = "cannot listen on " + AddressText(a->ai_addr) + ": " + WindowsErrorText(WSAGetLastError());
            continue;
        }
        DWORD off = 0;
        if (dualStack && a->ai_family == AF_INET6)
            setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&off), sizeof off);
        if (bind(s, a->ai_addr, int(a->ai_addrlen)) == 0 && listen(s, 1) == 0) return s;
        error = "cannot listen on " + AddressText(a->ai_addr) + ": " + WindowsErrorText(WSAGetLastError());
        closesocket(s);
    }
    return INVALID_SOCKET;
}

}  // namespace

std::unique_ptr<Connection> SocketOpen(SOCKET socket, bool owns) {
    return std::make_unique<SocketConnection>(socket, owns);
}

std::unique_ptr<Connection> SerialOpen(const std::string& device, std::string& error) {
    HANDLE port = CreateFileW(WideFromUtf8(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        error = "cannot open " + device + ": " + WindowsErrorText(GetLastError());
        return nullptr;
    }
    // A read ends with the first bytes that came, or after a second with none.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = 1000;
    SetCommTimeouts(port, &timeouts);
    return std::make_unique<SerialConnection>(port);
}

std::unique_ptr<Connection> SerialOnHandle(HANDLE port) {
    // A board's handle may have been opened without overlapped I/O, where a
    // write waits for the read in progress: a read ends with the first bytes
    // that came, or after a twentieth of a second with none.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = 50;
    SetCommTimeouts(port, &timeouts);
    return std::make_unique<SerialConnection>(port);
}

std::unique_ptr<Connection> HandleStreamOpen(HANDLE readHandle, HANDLE writeHandle, bool owns) {
    return std::make_unique<HandleStreamConnection>(readHandle, writeHandle, owns);
}

SOCKET NetAcceptCaller(const std::string& host, const std::string& port, std::string& error) {
    if (!WinsockStart(error)) return INVALID_SOCKET;
    SOCKET listener = host.empty() ? ListenOn("::", port, true, error) : ListenOn(host, port, false, error);
    if (listener == INVALID_SOCKET && host.empty()) listener = ListenOn("0.0.0.0", port, false, error);
    if (listener == INVALID_SOCKET) return INVALID_SOCKET;

    sockaddr_storage local{};
    int length = sizeof local;
    getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length);
    const sockaddr* where = reinterpret_cast<const sockaddr*>(&local);
    std::string dialHost = host.empty() || host == "0.0.0.0" || host == "::" ? "localhost" : host;
    fprintf(stderr, "listening on %s for one caller (telnet %s %u)\n", AddressText(where).c_str(), dialHost.c_str(),
            AddressPort(where));
    fflush(stderr);

    // The wait ends with a caller, or with the board's stop.
    WSAEVENT accepting = WSACreateEvent();
    WSAEventSelect(listener, accepting, FD_ACCEPT);
    sockaddr_storage peer{};
    SOCKET caller = INVALID_SOCKET;
    int acceptError = 0;
    for (;;) {
        if (int signal = MachineStopPending()) {
            closesocket(listener);
            WSACloseEvent(accepting);
            error = "stopped by " + HostSignalName(signal) + " while waiting for a caller on " + AddressText(where);
            return INVALID_SOCKET;
        }
        HANDLE waits[2] = {accepting, MachineStopEvent()};
        WaitForMultipleObjects(waits[1] ? 2 : 1, waits, FALSE, INFINITE);
        WSANETWORKEVENTS events{};
        WSAEnumNetworkEvents(listener, accepting, &events);
        if (!(events.lNetworkEvents & FD_ACCEPT)) continue;
        length = sizeof peer;
        caller = accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
        acceptError = WSAGetLastError();
        if (caller != INVALID_SOCKET || (acceptError != WSAEWOULDBLOCK && acceptError != WSAECONNRESET)) break;
    }
    closesocket(listener);
    WSACloseEvent(accepting);
    if (caller == INVALID_SOCKET) {
        error = "waiting for a caller failed: " + WindowsErrorText(DWORD(acceptError));
        return INVALID_SOCKET;
    }
    // The accepted socket takes the listener's event selection: none for it.
    WSAEventSelect(caller, nullptr, 0);
    fprintf(stderr, "caller connected from %s\n", AddressText(reinterpret_cast<const sockaddr*>(&peer)).c_str());
    fflush(stderr);
    return caller;
}

SOCKET NetConnect(const std::string& host, const std::string& port, std::string& error) {
    if (!WinsockStart(error)) return INVALID_SOCKET;
    Addresses addresses;
    if (!Resolve(host, port, false, addresses, error)) return INVALID_SOCKET;
    std::string failure = "no address";
    for (addrinfo* a = addresses.list; a; a = a->ai_next) {
        SOCKET s = WSASocketW(a->ai_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
        if (s == INVALID_SOCKET) {
            failure = WindowsErrorText(WSAGetLastError());
            continue;
        }
        WSAEVENT connecting = WSACreateEvent();
        WSAEventSelect(s, connecting, FD_CONNECT);
        int rc = connect(s, a->ai_addr, int(a->ai_addrlen));
        int soError = rc == 0 ? 0 : WSAGetLastError();
        if (rc != 0 && soError == WSAEWOULDBLOCK) {
            if (WaitForSingleObject(connecting, connectTimeoutMs) != WAIT_OBJECT_0) {
                soError = -1;
                failure = "no answer within " + std::to_string(connectTimeoutMs / 1000) + " seconds";
            } else {
                WSANETWORKEVENTS events{};
                WSAEnumNetworkEvents(s, connecting, &events);
                soError = events.iErrorCode[FD_CONNECT_BIT];
            }
        }
        WSAEventSelect(s, nullptr, 0);
        WSACloseEvent(connecting);
        if (soError == 0) return s;
        if (soError > 0) failure = WindowsErrorText(DWORD(soError));
        closesocket(s);
    }
    std::string where = host.find(':') == std::string::npos ? host : "[" + host + "]";
    error = "cannot connect to " + where + ":" + port + ": " + failure;
    return INVALID_SOCKET;
}
