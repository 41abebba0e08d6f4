// The Windows host of the virtual PC: the clocks, the idle wait in
// WaitForMultipleObjects on the lines' events, the console's input and the
// stop event, and the console's control events (Ctrl-C, Ctrl-Break, the
// console closed, log-off, shut-down), each a stop that ends the program in
// order with exit code 0.
#include "platform/windows/windows.h"

#include <string>
#include <vector>

#include "platform/hosted/hosted.h"
#include "platform/machine.h"

namespace {

HANDLE stopEvent = nullptr;

// The control events' numbers are 0-6; a stop's number is never 0.
constexpr int stopBase = 1;

}  // namespace

BOOL WINAPI HostConsoleControl(DWORD type) {
    MachineStopRaised(int(type) + stopBase);
    if (stopEvent) SetEvent(stopEvent);
    // Windows ends the process when the handler returns from these: the
    // handler waits, and the shutdown ends the process first.
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) Sleep(INFINITE);
    return TRUE;
}

namespace {

LONG WINAPI OnFault(EXCEPTION_POINTERS*) {
    TerminalEmergencyRestore();
    return EXCEPTION_CONTINUE_SEARCH;
}

DWORD WaitMs(uint64_t micros) {
    uint64_t ms = (micros + 999) / 1000;
    return ms >= INFINITE ? INFINITE - 1 : DWORD(ms);
}

}  // namespace

void HostArguments(int& argc, char**& argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return;
    // Kept for the whole run, as the system's own argv is.
    static std::vector<std::string> texts;
    static std::vector<char*> pointers;
    for (int i = 0; i < count; ++i) texts.push_back(Utf8FromWide(wide[i]));
    LocalFree(wide);
    for (std::string& t : texts) pointers.push_back(t.data());
    pointers.push_back(nullptr);
    argc = count;
    argv = pointers.data();
}

void HostRunStart() {}

// A handle the board passed was inheritable in the board and stays so here;
// what the program opens itself is not (Windows makes handles so by default).
bool HostHandleInherited(int32_t handle) {
    DWORD flags = 0;
    return GetHandleInformation(reinterpret_cast<HANDLE>(intptr_t(handle)), &flags) &&
           (flags & HANDLE_FLAG_INHERIT);
}

const char hostHandleName[] = "handle";

// Every handle is a Windows handle here: a socket (a board's own, or its
// relay's), a COM port's (winserial, or a DOOR32.SYS serial line), a pipe pair
// on standard input and output.
bool HostServesLine(uint8_t) { return true; }

uint64_t HostMonotonicMicros() {
    static LARGE_INTEGER frequency = {};
    if (frequency.QuadPart == 0) QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return uint64_t(now.QuadPart / frequency.QuadPart) * 1000000u +
           uint64_t(now.QuadPart % frequency.QuadPart) * 1000000u / uint64_t(frequency.QuadPart);
}

uint64_t HostTimeOfDayMicros() {
    SYSTEMTIME local;
    GetLocalTime(&local);
    return (uint64_t(local.wHour) * 3600u + uint64_t(local.wMinute) * 60u + uint64_t(local.wSecond)) * 1000000u +
           uint64_t(local.wMilliseconds) * 1000u;
}

void HostIdleWait(const WaitItem* items, int count, uint64_t timeoutMicros) {
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    DWORD n = 0;
    auto add = [&](HANDLE h) {
        if (!h || h == INVALID_HANDLE_VALUE || n == MAXIMUM_WAIT_OBJECTS) return;
        for (DWORD i = 0; i < n; ++i)
            if (handles[i] == h) return;   // a wait takes each handle once
        handles[n++] = h;
    };
    for (int i = 0; i < count; ++i) add(reinterpret_cast<HANDLE>(items[i].source));
    add(TerminalInputHandle());
    add(stopEvent);
    if (n == 0) {
        Sleep(WaitMs(timeoutMicros));
        return;
    }
    WaitForMultipleObjects(n, handles, FALSE, WaitMs(timeoutMicros));
}

bool HostWaitFor(WaitItem item, int timeoutMs) {
    return WaitForSingleObject(reinterpret_cast<HANDLE>(item.source), DWORD(timeoutMs)) == WAIT_OBJECT_0;
}

void HostStopsInstall() {
    if (!stopEvent) stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(HostConsoleControl, TRUE);
    SetUnhandledExceptionFilter(OnFault);
}

HANDLE MachineStopEvent() { return stopEvent; }

std::string HostSignalName(int signal) {
    static const char* const names[] = {"CTRL_C_EVENT", "CTRL_BREAK_EVENT", "CTRL_CLOSE_EVENT", nullptr, nullptr,
                                        "CTRL_LOGOFF_EVENT", "CTRL_SHUTDOWN_EVENT"};
    int type = signal - stopBase;
    if (type >= 0 && type < 7 && names[type]) return names[type];
    return "console event " + std::to_string(type);
}

bool HostIsStandardError(Waitable source) {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    return err && err != INVALID_HANDLE_VALUE && reinterpret_cast<HANDLE>(source) == err;
}

bool WinsockStart(std::string& error) {
    static bool started = false;
    if (started) return true;
    WSADATA data;
    int rc = WSAStartup(MAKEWORD(2, 2), &data);
    if (rc != 0) {
        error = "Winsock does not start: " + WindowsErrorText(DWORD(rc));
        return false;
    }
    started = true;
    return true;
}

std::string WindowsErrorText(DWORD error) {
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string result;
    if (n && text) {
        result = Utf8FromWide(std::wstring(text, n));
        while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' ' ||
                                   result.back() == '.'))
            result.pop_back();
    }
    if (text) LocalFree(text);
    return (result.empty() ? "error" : result) + " (" + std::to_string(error) + ")";
}

std::wstring WideFromUtf8(const std::string& text) {
    if (text.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), n);
    return wide;
}

std::string Utf8FromWide(const std::wstring& text) {
    if (text.empty()) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), narrow.data(), n, nullptr, nullptr);
    return narrow;
}
