// The log's file on Linux: a descriptor opened with O_APPEND (each line one
// write(), so that the lines of many nodes sharing one log never mix), without
// blocking and only on a regular file: a FIFO, a device or a directory never
// holds the door up, and nothing is written into them.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "platform/hosted/host.h"

namespace {

const char notRegular[] = "not a regular file";

}  // namespace

// Anything but a regular file is never opened, and the open does not block
// where the file changed in between.
HostLog HostLogOpen(const std::string& path, std::string& reason) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        reason = notRegular;
        return noHostLog;
    }
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) {
        reason = errno == ENXIO || errno == EISDIR ? notRegular : strerror(errno);
        return noHostLog;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        reason = notRegular;
        return noHostLog;
    }
    return fd;
}

void HostLogWrite(HostLog log, const std::string& line) {
    ssize_t written;
    do {
        written = write(int(log), line.data(), line.size());
    } while (written < 0 && errno == EINTR);
}

void HostLogClose(HostLog log) { close(int(log)); }

std::string HostPathBeside(const std::string& beside, const char* name) {
    const size_t slash = beside.find_last_of('/');
    std::string dir = slash == std::string::npos ? std::string() : beside.substr(0, slash ? slash : 1);
    struct stat st;
    if (dir.empty() || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        dir.clear();
        char* cwd = getcwd(nullptr, 0);
        if (cwd) dir = cwd;
        free(cwd);
    }
    return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

HostDateTime HostLocalTime() {
    time_t now = time(nullptr);
    tm local;
    localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

unsigned long HostProcessId() { return (unsigned long)getpid(); }
