// Program execution on Windows (DOS's 4B00h): the program named, when it is a
// runnable file (.exe, .com, .bat, .cmd); else, for the command interpreter
// (COMSPEC's value, COMMAND.COM and its kin, or no name at all), %COMSPEC%
// (else cmd.exe) with the command tail as DOS gives it ("/C command"). The
// console is the sysop's again while it runs, and the UARTs keep receiving.
#include "platform/windows/windows.h"

#include <string>

#include "platform/hosted/dosstate.h"
#include "platform/hosted/hosted.h"
#include "platform/machine.h"

namespace {

constexpr uint16_t dosNotEnoughMemory = 8;
constexpr uint16_t dosBadFormat = 11;
constexpr int pumpRoundsPerWait = 16;
constexpr DWORD pumpWaitMs = 20;

uint16_t ExecError(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND: return dosFileNotFound;
    case ERROR_PATH_NOT_FOUND: return dosPathNotFound;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return dosNotEnoughMemory;
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH: return dosBadFormat;
    default: return dosAccessDenied;
    }
}

// The machine goes on while the program runs: the caller's bytes arrive into
// the UARTs and their interrupts reach the installed handlers.
void WaitKeepingAlive(HANDLE process) {
    for (;;) {
        for (int round = 0; round < pumpRoundsPerWait; ++round) {
            UartPumpAll();
            MachineHeartbeat();
        }
        WaitItem items[MAXIMUM_WAIT_OBJECTS - 1];
        int count = UartWaitSet(items, MAXIMUM_WAIT_OBJECTS - 1);
        HANDLE handles[MAXIMUM_WAIT_OBJECTS];
        DWORD n = 0;
        handles[n++] = process;
        for (int i = 0; i < count; ++i) {
            HANDLE h = reinterpret_cast<HANDLE>(items[i].source);
            bool known = false;
            for (DWORD k = 0; k < n; ++k) known = known || handles[k] == h;
            if (!known) handles[n++] = h;
        }
        if (WaitForMultipleObjects(n, handles, FALSE, pumpWaitMs) == WAIT_OBJECT_0) return;
        // Bytes the UART cannot take yet must not turn this into a spin.
        Sleep(1);
    }
}

uint16_t Run(const std::wstring& program, const std::wstring& commandLine) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::wstring line = commandLine;
    TerminalSuspend();
    uint16_t result = dosOk;
    if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &process)) {
        CloseHandle(process.hThread);
        WaitKeepingAlive(process.hProcess);
        CloseHandle(process.hProcess);
    } else {
        result = ExecError(GetLastError());
    }
    TerminalResume();
    return result;
}

std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

}  // namespace

uint16_t HostExec(const std::string& prog, const std::string& tail) {
    bool interpreter = DosIsCommandInterpreter(prog);
    std::string host;
    bool mapped = !prog.empty() && MapDosPath(prog, host);
    std::wstring wideTail = WideFromUtf8(tail);
    if (mapped && HostIsRunnable(host)) return Run(WideFromUtf8(host), Quoted(WideFromUtf8(host)) + L" " + wideTail);
    if (interpreter) {
        const char* comspec = DosEnvLookup("COMSPEC");
        std::wstring shell = comspec && *comspec ? WideFromUtf8(comspec) : L"C:\\Windows\\System32\\cmd.exe";
        return Run(shell, Quoted(shell) + L" " + wideTail);
    }
    if (!mapped) return dosPathNotFound;
    std::wstring path = WideFromUtf8(host);
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return dosAccessDenied;
    size_t slash = path.find_last_of(L"\\/");
    std::wstring dir = slash == std::wstring::npos ? L"." : path.substr(0, slash ? slash : 1);
    return GetFileAttributesW(dir.c_str()) != INVALID_FILE_ATTRIBUTES ? dosFileNotFound : dosPathNotFound;
}
