// The sysop's log of calls: each line opens with the local date and time, the
// node and the process id, and goes to the file in one write() on a
// descriptor opened with O_APPEND, so that the lines of many nodes sharing one
// log never mix. The door's CP437 text is written as UTF-8. The file is
// VELMORA_LOG's, else the program's own log beside its configuration file (or
// in the working directory, where that is not known). A log is opened without
// blocking and only as a regular file: a FIFO, a device or a directory never
// holds the door up, and nothing is written into them.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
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
    std::string dir;   // where the program's own log is; empty: the working directory
    int16_t node;      // the node of the machine's own lines
};

CallLogFile logFile = {false, -1, std::string(), 1};
const char* ownLogName = nullptr;   // the program's own log; none on the bench

const char notRegular[] = "not a regular file";

// The file to log to, empty for none, and how a report names it.
std::string LogPath(std::string& named) {
    const char* setting = DosEnvLookup("VELMORA_LOG");
    if (setting && *setting) {
        if (strcmp(setting, "none") == 0) return std::string();
        named = std::string("VELMORA_LOG=") + setting;
        return setting;
    }
    if (!ownLogName) return std::string();
    std::string dir = logFile.dir;
    if (dir.empty()) {
        char* cwd = getcwd(nullptr, 0);
        if (cwd) dir = cwd;
        free(cwd);
    }
    named = dir.empty() || dir.back() == '/' ? dir + ownLogName : dir + "/" + ownLogName;
    return named;
}

// A regular file opened to append, created when it is not there; -1 with
// errno, or with reason set to notRegular. Anything else is never opened, and
// the open does not block where the file changed in between.
int OpenRegular(const std::string& path, const char*& reason) {
    struct stat st;
    reason = nullptr;
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        reason = notRegular;
        return -1;
    }
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) {
        if (errno == ENXIO || errno == EISDIR) reason = notRegular;
        return -1;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        reason = notRegular;
        return -1;
    }
    return fd;
}

// The descriptor of the log, opened at the first line; -1 without one. A log
// that cannot be opened leaves its report in failure.
int LogFd(std::string& failure) {
    if (logFile.tried) return logFile.fd;
    logFile.tried = true;
    std::string named;
    const std::string path = LogPath(named);
    if (path.empty()) return -1;
    const char* reason = nullptr;
    logFile.fd = OpenRegular(path, reason);
    if (logFile.fd < 0)
        failure = "velmora: the log " + named + " cannot be opened: " + (reason ? reason : strerror(errno));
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

// The line of an event, without a look at the machine.
void WriteLine(int16_t node, const Text& event, std::string& failure) {
    int fd = LogFd(failure);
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
    if (logFile.fd >= 0) close(logFile.fd);
    logFile = {false, -1, std::string(), 1};
}

void LogKeep(const char* logName) { ownLogName = logName; }

void LogBeside(const Text& dosFile, int16_t node) {
    MachineHeartbeat();
    logFile.node = node;
    if (logFile.tried) return;
    std::string host;
    logFile.dir.clear();
    if (!MapDosPath(std::string(reinterpret_cast<const char*>(dosFile.chars), dosFile.length), host)) return;
    const size_t slash = host.find_last_of('/');
    std::string dir = slash == std::string::npos ? std::string() : host.substr(0, slash ? slash : 1);
    struct stat st;
    if (!dir.empty() && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) logFile.dir = dir;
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
