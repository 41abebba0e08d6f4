// The sysop's log of calls (VELMORA_LOG): each line opens with the local date
// and time, the node and the process id, and goes to the file in one write()
// on a descriptor opened with O_APPEND, so that the lines of many nodes
// sharing one log never mix. The door's CP437 text is written as UTF-8.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "platform/hosted/cp437.h"
#include "platform/hosted/dosstate.h"
#include "platform/hosted/hosted.h"
#include "platform/machine.h"

namespace {

struct CallLogFile {
    bool tried;        // opened, or found unset or unusable: not tried again
    int fd;
};

CallLogFile logFile = {false, -1};

// The descriptor of the log, opened at the first line; -1 without one.
int LogFd() {
    if (logFile.tried) return logFile.fd;
    logFile.tried = true;
    const char* path = DosEnvLookup("VELMORA_LOG");
    if (!path || !*path) return -1;
    logFile.fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (logFile.fd < 0) {
        Text report = TextFrom("velmora: the log VELMORA_LOG=");
        report.Append(path);
        report.Append(" cannot be opened: ");
        report.Append(strerror(errno));
        ReportLine(report);
    }
    return logFile.fd;
}

// "2026-01-31 23:59:59": the real date and time; on the bench, the bench
// clock's time of day.
std::string Stamp() {
    time_t now = time(nullptr);
    tm local;
    localtime_r(&now, &local);
    if (machineMode == MachineMode::bench) {
        uint64_t seconds = ClockMicros() / 1000000u % 86400u;
        local.tm_hour = int(seconds / 3600);
        local.tm_min = int(seconds / 60 % 60);
        local.tm_sec = int(seconds % 60);
    }
    char stamp[64];
    snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return stamp;
}

}  // namespace

void LogReset() {
    if (logFile.fd >= 0) close(logFile.fd);
    logFile = {false, -1};
}

void LogLine(int16_t node, const Text& event) {
    MachineHeartbeat();
    int fd = LogFd();
    if (fd < 0) return;
    std::string line = Stamp() + " node " + std::to_string(node) + " pid " + std::to_string(getpid()) + " ";
    for (uint8_t i = 0; i < event.length; ++i) {
        uint8_t ch = event.chars[i];
        // A line is one line whatever the text: the runtime escapes what comes
        // from outside, and nothing else may end or mangle a line.
        if (ch < 0x20 || ch == 0x7F) line += '?';
        else if (ch < 0x80) line += char(ch);
        else Cp437AppendUtf8(ch, line);
    }
    line += '\n';
    ssize_t written;
    do {
        written = write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
}

Text StopSignalName() {
    MachineHeartbeat();
    Text name{};
    if (int signal = MachineEndingSignal()) name = TextFrom(HostSignalName(signal).c_str());
    return name;
}
