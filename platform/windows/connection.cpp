// The COM ports' far sides on Windows from their settings: "fd:N" or "fd:R,W"
// (handles a board handed over: a socket, a COM port's handle, or pipes read
// from R and written to W; never a disk file), "stdio" (standard input and output when they are a pipe from a board,
// not the console), "listen:[HOST:]PORT" and "tcp:HOST:PORT" (Winsock),
// "COM1"-"COM9" or "\\.\COMn" (a serial port), each
// optionally followed by "telnet", "utf8" or both. A form with no Windows
// meaning (unix:, a terminal device's path) is refused with the forms that
// Windows has.
#include "platform/windows/windows.h"

#include <string>

#include "platform/hosted/conn_forms.h"

namespace {

const char* const formsHint =
    "use fd:N, fd:R,W, stdio, listen:[HOST:]PORT, tcp:HOST:PORT or COM1-COM9, optionally followed by telnet "
    "and/or utf8";

// "COM3" or "\\.\COM3" (any letter case): the port's number, else 0.
int SerialNumber(const std::string& form) {
    std::string name = StartsWith(form, "\\\\.\\") ? form.substr(4) : form;
    if (name.size() != 4 || (name[0] | 0x20) != 'c' || (name[1] | 0x20) != 'o' || (name[2] | 0x20) != 'm' ||
        name[3] < '1' || name[3] > '9')
        return 0;
    return name[3] - '0';
}

// A serial port as far as it can be judged without opening it (an open
// raises DTR on a real line): the system knows its name.
bool CheckSerial(int number, std::string& error) {
    std::wstring name = L"COM" + std::to_wstring(number);
    wchar_t target[512];
    if (QueryDosDeviceW(name.c_str(), target, 512) == 0) {
        error = "there is no COM" + std::to_string(number) + " (" + WindowsErrorText(GetLastError()) + ")";
        return false;
    }
    return true;
}

HANDLE AsHandle(unsigned long number) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(number)); }

bool IsConsole(HANDLE h) {
    DWORD mode;
    return GetConsoleMode(h, &mode) != 0;
}

// A handle Winsock serves as a socket (on Windows itself a board's socket
// handle is one; under Wine an inherited socket is not).
bool IsWinsockSocket(HANDLE h, int& type, bool& listening) {
    std::string ignored;
    if (!WinsockStart(ignored)) return false;
    SOCKET s = reinterpret_cast<SOCKET>(h);
    int length = sizeof type;
    if (getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) != 0) return false;
    BOOL accepting = FALSE;
    length = sizeof accepting;
    getsockopt(s, SOL_SOCKET, SO_ACCEPTCONN, reinterpret_cast<char*>(&accepting), &length);
    listening = accepting != FALSE;
    return true;
}

// What the handle can carry: it is open, it is no console, a socket only a
// connected stream.
bool CheckHandle(HANDLE h, const std::string& name, std::string& error) {
    DWORD flags;
    if (!h || h == INVALID_HANDLE_VALUE || !GetHandleInformation(h, &flags)) {
        error = name + " is not open";
        return false;
    }
    int type = 0;
    bool listening = false;
    if (IsWinsockSocket(h, type, listening)) {
        if (type != SOCK_STREAM) {
            error = name + " is not a stream socket";
            return false;
        }
        if (listening) {
            error = name + " is a listening socket, not a call";
            return false;
        }
        return true;
    }
    if (IsConsole(h)) {
        error = name + " is the console, not a caller's line";
        return false;
    }
    if (GetFileType(h) == FILE_TYPE_DISK) {
        error = name + " is a regular file, not a caller's line";
        return false;
    }
    return true;
}

// A serial port's handle: a character device that has a line's settings.
bool IsSerialPort(HANDLE h) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    return GetFileType(h) == FILE_TYPE_CHAR && GetCommState(h, &dcb);
}

bool CheckHandles(const std::string& numbers, HANDLE& readHandle, HANDLE& writeHandle, std::string& error) {
    unsigned long readNumber, writeNumber;
    if (!SplitHandleNumbers(numbers, readNumber, writeNumber, error)) return false;
    readHandle = AsHandle(readNumber);
    writeHandle = AsHandle(writeNumber);
    if (!CheckHandle(readHandle, "handle " + std::to_string(readNumber), error)) return false;
    return readHandle == writeHandle || CheckHandle(writeHandle, "handle " + std::to_string(writeNumber), error);
}

bool CheckStdio(std::string& error) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE), out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!in || in == INVALID_HANDLE_VALUE) {
        error = "standard input is not open";
        return false;
    }
    if (!out || out == INVALID_HANDLE_VALUE) {
        error = "standard output is not open";
        return false;
    }
    if (IsConsole(in) || IsConsole(out)) {
        error = "standard input and output are the console, not a caller's line (a board hands a pipe)";
        return false;
    }
    return true;
}

bool IsStdHandle(HANDLE h) { return h == GetStdHandle(STD_INPUT_HANDLE) || h == GetStdHandle(STD_OUTPUT_HANDLE); }

// Handles that are ready for use: one Winsock socket both ways, else a stream.
std::unique_ptr<Connection> OnHandles(HANDLE readHandle, HANDLE writeHandle, bool owns) {
    int type = 0;
    bool listening = false;
    if (readHandle == writeHandle && IsWinsockSocket(readHandle, type, listening))
        return SocketOpen(reinterpret_cast<SOCKET>(readHandle), owns);
    if (readHandle == writeHandle && IsSerialPort(readHandle)) return SerialOnHandle(readHandle);
    return HandleStreamOpen(readHandle, writeHandle, owns);
}

}  // namespace

bool HostCheckForm(const std::string& form, bool telnet, ConnectionPlan& plan, std::string& error) {
    std::string host, port;
    plan = ConnectionPlan{};
    if (int number = SerialNumber(form)) {
        if (telnet) {
            error = "telnet is spoken over a socket or pipe, not over a serial line";
            return false;
        }
        return CheckSerial(number, error);
    }
    if (form == "stdio") {
        plan.usesStdio = true;
        return CheckStdio(error);
    }
    if (StartsWith(form, "fd:")) {
        HANDLE readHandle, writeHandle;
        if (!CheckHandles(form.substr(3), readHandle, writeHandle, error)) return false;
        plan.usesStdio = IsStdHandle(readHandle) || IsStdHandle(writeHandle);
        return true;
    }
    if (StartsWith(form, "listen:")) {
        plan.waitsForCaller = true;
        return SplitHostPort(form.substr(7), true, host, port, error) && ParsePort(port, true, error);
    }
    if (StartsWith(form, "tcp:"))
        return SplitHostPort(form.substr(4), false, host, port, error) && ParsePort(port, false, error);
    if (StartsWith(form, "unix:")) {
        error = "unix: sockets have no meaning here (" + std::string(formsHint) + ")";
        return false;
    }
    if (StartsWith(form, "/")) {
        error = "a terminal device's path has no meaning here (" + std::string(formsHint) + ")";
        return false;
    }
    if (form == "none") {
        error = "none means no UART at this address: there is nothing to connect";
        return false;
    }
    error = "unknown connection (" + std::string(formsHint) + ")";
    return false;
}

std::unique_ptr<Connection> HostOpenForm(const std::string& form, std::string& error) {
    std::string host, port;
    if (int number = SerialNumber(form)) return SerialOpen("\\\\.\\COM" + std::to_string(number), error);
    if (form == "stdio") return HandleStreamOpen(GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE), false);
    if (StartsWith(form, "fd:")) {
        HANDLE readHandle, writeHandle;
        if (!CheckHandles(form.substr(3), readHandle, writeHandle, error)) return nullptr;
        return OnHandles(readHandle, writeHandle, true);
    }
    SOCKET s = INVALID_SOCKET;
    if (StartsWith(form, "listen:")) {
        SplitHostPort(form.substr(7), true, host, port, error);
        s = NetAcceptCaller(host, port, error);
    } else {
        SplitHostPort(form.substr(4), false, host, port, error);
        s = NetConnect(host, port, error);
    }
    return s == INVALID_SOCKET ? nullptr : SocketOpen(s, true);
}

const char* HostFormsHint() { return formsHint; }
