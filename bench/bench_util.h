// Small helpers the benchmark drivers share: clocks, exact reads with a
// deadline, a pty as the sysop's terminal, percentiles, the sample board.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pty.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace benchutil {

inline uint64_t NowMicros() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

// count bytes from fd within timeoutMs of silence; false on time-out or end.
inline bool ReadExactly(int fd, void* buffer, size_t count, int timeoutMs) {
    size_t got = 0;
    while (got < count) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        ssize_t n = read(fd, static_cast<char*>(buffer) + got, count - got);
        if (n <= 0) return false;
        got += size_t(n);
    }
    return true;
}

// One line (without its line feed) from fd, within timeoutMs.
inline bool ReadLine(int fd, std::string& line, int timeoutMs) {
    line.clear();
    char c;
    while (ReadExactly(fd, &c, 1, timeoutMs)) {
        if (c == '\n') return true;
        line += c;
    }
    return false;
}

inline bool WriteAll(int fd, const void* bytes, size_t count) {
    const char* p = static_cast<const char*>(bytes);
    while (count) {
        ssize_t n = write(fd, p, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        count -= size_t(n);
    }
    return true;
}

// A pty of 80x25 standing for the sysop's terminal. Its output is read on a
// thread and counted (kept when keep is set); input is what the sysop types.
class SysopPty {
public:
    bool Open(bool keep = false) {
        keep_ = keep;
        winsize size = {};
        size.ws_row = 25;
        size.ws_col = 80;
        if (openpty(&master_, &slave_, name_, nullptr, &size) != 0) return false;
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        reader_ = std::thread([this] { Read(); });
        return true;
    }
    // The child's side: closed in the parent once the child has it.
    void CloseSlave() {
        if (slave_ >= 0) close(slave_);
        slave_ = -1;
    }
    const char* SlaveName() const { return name_; }
    int Master() const { return master_; }
    uint64_t Bytes() const { return bytes_; }
    // (time in µs, bytes) of each read, when kept.
    std::vector<std::pair<uint64_t, size_t>> Reads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return reads_;
    }
    bool Contains(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        return kept_.find(text) != std::string::npos;
    }
    void Type(const std::string& keys) { WriteAll(master_, keys.data(), keys.size()); }
    ~SysopPty() {
        done_ = true;
        if (reader_.joinable()) reader_.join();
        CloseSlave();
        if (master_ >= 0) close(master_);
    }

private:
    void Read() {
        char buffer[65536];
        while (!done_) {
            pollfd p = {master_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0 && errno == EIO) {   // no one has the slave open now
                    usleep(1000);
                    continue;
                }
                continue;
            }
            bytes_ += uint64_t(n);
            if (keep_) {
                std::lock_guard<std::mutex> lock(mutex_);
                reads_.push_back({NowMicros(), size_t(n)});
                kept_.append(buffer, size_t(n));
            }
        }
    }

    int master_ = -1, slave_ = -1;
    char name_[128] = {};
    bool keep_ = false;
    std::atomic<bool> done_{false};
    std::atomic<uint64_t> bytes_{0};
    std::thread reader_;
    std::mutex mutex_;
    std::vector<std::pair<uint64_t, size_t>> reads_;
    std::string kept_;
};

// The peak resident memory of a running process, VmHWM of /proc/PID/status,
// looked at every millisecond until Stop. (getrusage's maxrss of a child is
// no use for this: exec keeps the high-water mark of the memory image it
// replaces, which for a spawned child is the parent's.)
class PeakMemoryWatch {
public:
    void Start(pid_t pid) {
        path_ = "/proc/" + std::to_string(pid) + "/status";
        thread_ = std::thread([this] {
            while (!done_) {
                Look();
                usleep(1000);
            }
        });
    }
    long StopKb() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        return peakKb_;
    }
    // Call before reaping the process (a last look while it is still there).
    void Look() {
        FILE* f = fopen(path_.c_str(), "r");
        if (!f) return;
        char line[256];
        while (fgets(line, sizeof line, f)) {
            if (strncmp(line, "VmHWM:", 6) == 0) {
                long kb = atol(line + 6);
                if (kb > peakKb_) peakKb_ = kb;
            }
        }
        fclose(f);
    }
    ~PeakMemoryWatch() { StopKb(); }

private:
    std::string path_;
    std::atomic<bool> done_{false};
    std::atomic<long> peakKb_{0};
    std::thread thread_;
};

template <class T>
T Percentile(std::vector<T> values, double q) {
    if (values.empty()) return T();
    std::sort(values.begin(), values.end());
    size_t i = size_t(q * double(values.size()));
    return values[std::min(values.size() - 1, i)];
}

inline std::string ThisDirectory() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = 0;
    std::string s(path);
    return s.substr(0, s.find_last_of('/'));
}

// "AMD EPYC, 15 CPUs, Linux 6.18", the load average, and today's date: the
// heading every table of figures carries.
inline std::string MachineLine() {
    std::string model = "unknown processor";
    if (FILE* f = fopen("/proc/cpuinfo", "r")) {
        char line[512];
        while (fgets(line, sizeof line, f)) {
            if (strncmp(line, "model name", 10) == 0) {
                const char* colon = strchr(line, ':');
                if (colon) {
                    model = colon + 2;
                    model.erase(model.find_last_not_of("\n ") + 1);
                }
                break;
            }
        }
        fclose(f);
    }
    utsname u;
    uname(&u);
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    char date[32];
    time_t now = time(nullptr);
    strftime(date, sizeof date, "%Y-%m-%d", localtime(&now));
    char text[768];
    snprintf(text, sizeof text, "%s; %s, %ld CPUs, %s %s; load average %.1f", date, model.c_str(),
             sysconf(_SC_NPROCESSORS_ONLN), u.sysname, u.release, load[0]);
    return text;
}

inline uint64_t CpuMicros(const rusage& usage) {
    return uint64_t(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000u +
           uint64_t(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

}  // namespace benchutil
