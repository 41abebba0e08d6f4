// The sysop's log of calls: each line opens with the local date and time, the
// node and the process id, and goes to the file in one write on a file opened
// for appending only (the host's part), so that the lines of many nodes
// sharing one log never mix. The door's CP437 text is written as UTF-8. The
// file is VELMORA_LOG's ("none": no log), else the program's own log beside
// its configuration file (or in the working directory, where that is not
// known). A log is opened without blocking and only as a regular file: a
// pipe, a device or a directory never holds the door up, and nothing is
// written into them.
#include <stdio.h>
#include <string.h>

#include <string>

#include "platform/hosted/cp437.h"
#include "platform/hosted/dosstate.h"
#include "platform/hosted/hosted.h"
#include "platform/machine.h"

namespace {

struct CallLogFile {
    bool tried;          // opened, or found unset or unusable: not tried again
    HostLog log;
    std::string beside;  // the host file the program's own log goes beside; empty: none known
    int16_t node;        // the node of the machine's own lines
};

CallLogFile logFile = {false, noHostLog, std::string(), 1};
const char* ownLogName = nullptr;   // the program's own log; none on the bench

// The file to log to, empty for none, and how a report names it.
std::string LogPath(std::string& named) {
    const char* setting = DosEnvLookup("VELMORA_LOG");
    if (setting && *setting) {
        if (strcmp(setting, "none") == 0) return std::string();
        named = std::string("VELMORA_LOG=") + setting;
        return setting;
    }
    if (!ownLogName) return std::string();
    named = HostPathBeside(logFile.beside, ownLogName);
    return named;
}

// The log, opened at the first line; noHostLog without one. A log that cannot
// be opened leaves its report in failure.
HostLog LogFile(std::string& failure) {
    if (logFile.tried) return logFile.log;
    logFile.tried = true;
    std::string named;
    const std::string path = LogPath(named);
    if (path.empty()) return noHostLog;
    std::string reason;
    logFile.log = HostLogOpen(path, reason);
    if (logFile.log == noHostLog) failure = "velmora: the log " + named + " cannot be opened: " + reason;
    return logFile.log;
}

// "2026-01-31 23:59:59": the real date and time; on the bench, the bench
// clock's time of day.
std::string Stamp() {
    HostDateTime local = HostLocalTime();
    if (machineMode == MachineMode::bench) {
        uint64_t seconds = ClockMicros() / 1000000u % 86400u;
        local.hour = int(seconds / 3600);
        local.minute = int(seconds / 60 % 60);
        local.second = int(seconds % 60);
    }
    char stamp[64];
    snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", local.year, local.month, local.day, local.hour,
             local.minute, local.second);
    return stamp;
}

// The line of an event, without a look at the machine.
void WriteLine(int16_t node, const Text& event, std::string& failure) {
    HostLog log = LogFile(failure);
    if (log == noHostLog) return;
    std::string line =
        Stamp() + " node " + std::to_string(node) + " pid " + std::to_string(HostProcessId()) + " ";
    for (uint8_t i = 0; i < event.length; ++i) {
        uint8_t ch = event.chars[i];
        // A line is one line whatever the text: the runtime escapes what comes
        // from outside, and nothing else may end or mangle a line.
        if (ch < 0x20 || ch == 0x7F) line += '?';
        else if (ch < 0x80) line += char(ch);
        else Cp437AppendUtf8(ch, line);
    }
    line += '\n';
    HostLogWrite(log, line);
}

// A host text (UTF-8) in the PC's characters, for a log field: a run of
// characters the PC has no glyph for (or no UTF-8) becomes one "?".
Text HostTextToPc(const std::string& host) {
    Text pc{};
    for (size_t i = 0; i < host.size() && pc.length < Text::capacity;) {
        size_t end = i;
        while (end < host.size() && uint8_t(host[end]) >= 0x80) ++end;
        if (end == i) {
            pc.Append(uint8_t(host[i++]));
            continue;
        }
        Text run{}, converted{};
        run.Assign(reinterpret_cast<const uint8_t*>(host.data() + i), uint16_t(end - i > 255 ? 255 : end - i));
        if (TypedToPc(run, converted) == 0) pc.Append(converted);
        else pc.Append('?');
        i = end;
    }
    return pc;
}

}  // namespace

void LogReset() {
    if (logFile.log != noHostLog) HostLogClose(logFile.log);
    logFile = {false, noHostLog, std::string(), 1};
}

void LogKeep(const char* logName) { ownLogName = logName; }

void LogBeside(const Text& dosFile, int16_t node) {
    MachineHeartbeat();
    logFile.node = node;
    if (logFile.tried) return;
    std::string host;
    logFile.beside.clear();
    if (MapDosPath(std::string(reinterpret_cast<const char*>(dosFile.chars), dosFile.length), host))
        logFile.beside = host;
}

void LogSettingError(int code, const std::string& message, bool running) {
    if (!ownLogName) return;
    Text event = TextFrom("setting error exit ") + TextFromNumber(code) + " ";
    AppendLogQuoted(event, HostTextToPc(message));
    std::string failure;
    if (running) {
        LogLine(logFile.node, event);
        return;
    }
    WriteLine(logFile.node, event, failure);
    if (!failure.empty()) fprintf(stderr, "%s\n", failure.c_str());
}

void LogLine(int16_t node, const Text& event) {
    MachineHeartbeat();
    std::string failure;
    WriteLine(node, event, failure);
    if (!failure.empty()) ReportLine(TextFrom(failure.c_str()));
}

Text StopSignalName() {
    MachineHeartbeat();
    Text name{};
    if (int signal = MachineEndingSignal()) name = TextFrom(HostSignalName(signal).c_str());
    return name;
}
