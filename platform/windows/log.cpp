// The sysop's log of calls (VELMORA_LOG) on Windows: each line opens with the
// local date and time, the node and the process id, and goes to the file in
// one WriteFile on a handle opened for appending only, so that the lines of
// many nodes sharing one log never mix. The door's CP437 text is written as
// UTF-8.
#include "platform/windows/windows.h"

#include <stdio.h>

#include <string>

#include "platform/hosted/cp437.h"
#include "platform/hosted/dosstate.h"
#include "platform/hosted/hosted.h"
#include "platform/machine.h"

namespace {

struct CallLogFile {
    bool tried;
    HANDLE file;
};

CallLogFile logFile = {false, INVALID_HANDLE_VALUE};

HANDLE LogHandle() {
    if (logFile.tried) return logFile.file;
    logFile.tried = true;
    const char* path = DosEnvLookup("VELMORA_LOG");
    if (!path || !*path) return INVALID_HANDLE_VALUE;
    logFile.file = CreateFileW(WideFromUtf8(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (logFile.file == INVALID_HANDLE_VALUE) {
        Text report = TextFrom("velmora: the log VELMORA_LOG=");
        report.Append(path);
        report.Append(" cannot be opened: ");
        report.Append(WindowsErrorText(GetLastError()).c_str());
        ReportLine(report);
    }
    return logFile.file;
}

// "2026-01-31 23:59:59": the real date and time; on the bench, the bench
// clock's time of day.
std::string Stamp() {
    SYSTEMTIME local;
    GetLocalTime(&local);
    if (machineMode == MachineMode::bench) {
        uint64_t seconds = ClockMicros() / 1000000u % 86400u;
        local.wHour = WORD(seconds / 3600);
        local.wMinute = WORD(seconds / 60 % 60);
        local.wSecond = WORD(seconds % 60);
    }
    char stamp[64];
    snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u", local.wYear, local.wMonth, local.wDay, local.wHour,
             local.wMinute, local.wSecond);
    return stamp;
}

}  // namespace

void LogReset() {
    if (logFile.file != INVALID_HANDLE_VALUE) CloseHandle(logFile.file);
    logFile = {false, INVALID_HANDLE_VALUE};
}

void LogLine(int16_t node, const Text& event) {
    MachineHeartbeat();
    HANDLE file = LogHandle();
    if (file == INVALID_HANDLE_VALUE) return;
    std::string line =
        Stamp() + " node " + std::to_string(node) + " pid " + std::to_string(GetCurrentProcessId()) + " ";
    for (uint8_t i = 0; i < event.length; ++i) {
        uint8_t ch = event.chars[i];
        if (ch < 0x20 || ch == 0x7F) line += '?';
        else if (ch < 0x80) line += char(ch);
        else Cp437AppendUtf8(ch, line);
    }
    line += '\n';
    DWORD written = 0;
    WriteFile(file, line.data(), DWORD(line.size()), &written, nullptr);
}

Text StopSignalName() {
    MachineHeartbeat();
    Text name{};
    if (int signal = MachineEndingSignal()) name = TextFrom(HostSignalName(signal).c_str());
    return name;
}
