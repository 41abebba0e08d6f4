// What a door costs while it waits for a key, and how fast a caller's byte
// comes back through the key wait. keywait_door (the runtime's start-up, then
// DoorReadKey over and over) runs on the sample board with the sysop's
// terminal on a pty, and in a remote call with COM2 on one end of a socket
// pair (VELMORA_COM2=fd:N) - the caller is this program:
//   - CPU: getrusage of the door over a period of waiting, local and remote,
//     with the virtual PC's idle sleep and without it (VELMORA_NO_IDLE=1, the
//     same loop spinning). Goal: below 1% of one core.
//   - round trip, remote: single bytes caller -> UART -> receive interrupt ->
//     ring -> DoorReadKey -> DoorWrite -> caller, each sent when the last has
//     come back, and again with each pause of a list before each (the door
//     asleep when the byte arrives, the pause shorter than a tick, about one,
//     longer). Goal with the idle sleep: median below 1 ms; p99 below 5 ms
//     back to back (the door may be busy with the last byte) and below 1 ms
//     after every pause. Beside them the machine's own floor: a process
//     that only sleeps and echoes, with the same two wake-ups per byte.
//
//   keywait_bench [seconds of waiting (30)] [round trips (10000)] [pauses µs (1000,5000,20000,60000)]
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include "bench/bench_util.h"

using namespace benchutil;

namespace {

struct Options {
    int seconds = 30;
    int trips = 10000;
    std::vector<int> pauses = {1000, 5000, 20000, 60000};
};

struct Result {
    bool ok = false;
    double cpuPercent = 0;
    uint64_t cpuMicros = 0;
    double wallSeconds = 0;
    std::vector<std::vector<uint64_t>> trips;   // back to back, then after each pause
    long maxRssKb = 0;
};

uint64_t ParseCpu(const std::string& line) {
    return line.rfind("cpu ", 0) == 0 ? strtoull(line.c_str() + 4, nullptr, 10) : 0;
}

bool Trips(int fd, int count, int pauseMicros, std::vector<uint64_t>& out) {
    for (int i = 0; i < count; ++i) {
        if (pauseMicros) usleep(useconds_t(pauseMicros));
        char sent = char('A' + i % 26), back = 0;   // never a command letter
        uint64_t t0 = NowMicros();
        if (!WriteAll(fd, &sent, 1) || !ReadExactly(fd, &back, 1, 5000) || back != sent) {
            fprintf(stderr, "keywait_bench: byte %d did not come back\n", i);
            return false;
        }
        out.push_back(NowMicros() - t0);
    }
    return true;
}

Result RunCase(const Options& options, bool local, bool spin) {
    Result result;
    SysopPty pty;
    int pair[2] = {-1, -1}, report[2] = {-1, -1};
    if (!pty.Open(local) || pipe(report) != 0 ||
        (!local && socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)) {
        perror("keywait_bench: set-up");
        return result;
    }
    fcntl(report[0], F_SETFD, FD_CLOEXEC);
    if (!local) fcntl(pair[0], F_SETFD, FD_CLOEXEC);
    std::string door = ThisDirectory() + "/keywait_door";
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        close(report[0]);
        if (chdir(VELMORA_SOURCE_DIR "/sample") != 0) _exit(126);
        setenv("VELMORA_DRIVE_C", VELMORA_SOURCE_DIR "/sample", 1);
        setenv("VELMORA_CONSOLE", pty.SlaveName(), 1);
        setenv("VELMORA_BENCH_REPORT", std::to_string(report[1]).c_str(), 1);
        if (spin) setenv("VELMORA_NO_IDLE", "1", 1);
        else unsetenv("VELMORA_NO_IDLE");
        if (!local) setenv("VELMORA_COM2", ("fd:" + std::to_string(pair[1])).c_str(), 1);
        const char* argv[] = {door.c_str(), "VELMORA.CFG", local ? "/L" : nullptr, nullptr};
        execv(door.c_str(), const_cast<char**>(argv));
        _exit(127);
    }
    close(report[1]);
    pty.CloseSlave();
    if (!local) close(pair[1]);
    int fd = local ? pty.Master() : pair[0];
    PeakMemoryWatch memory;
    memory.Start(pid);

    auto finish = [&](bool ok) {
        if (ok) WriteAll(fd, "q", 1);
        else kill(pid, SIGTERM);
        int status = 0;
        siginfo_t info;
        waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT);
        result.maxRssKb = memory.StopKb();
        waitpid(pid, &status, 0);
        close(report[0]);
        if (!local) close(pair[0]);
        result.ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        return result;
    };

    if (local) {   // the local logon asks for the caller's name
        uint64_t deadline = NowMicros() + 5000000;
        while (!pty.Contains("name") && NowMicros() < deadline) usleep(1000);
        pty.Type("Bench Sysop\r");
    }
    std::string line;
    if (!ReadLine(report[0], line, 10000)) {
        fprintf(stderr, "keywait_bench: the door did not start\n");
        return finish(false);
    }
    usleep(200000);   // the first screen drawn and sent
    if (!WriteAll(fd, "c", 1) || !ReadLine(report[0], line, 5000)) return finish(false);
    uint64_t cpu0 = ParseCpu(line), wall0 = NowMicros();
    sleep(unsigned(options.seconds));
    if (!WriteAll(fd, "c", 1) || !ReadLine(report[0], line, 5000)) return finish(false);
    uint64_t cpu1 = ParseCpu(line), wall1 = NowMicros();
    result.cpuMicros = cpu1 - cpu0;
    result.wallSeconds = double(wall1 - wall0) / 1e6;
    result.cpuPercent = 100.0 * double(cpu1 - cpu0) / double(wall1 - wall0);

    if (!local && options.trips > 0) {
        result.trips.resize(options.pauses.size() + 1);
        if (!Trips(fd, options.trips, 0, result.trips[0])) return finish(false);
        for (size_t i = 0; i < options.pauses.size(); ++i)
            if (!Trips(fd, options.trips, options.pauses[i], result.trips[i + 1])) return finish(false);
    }
    return finish(true);
}

// The machine's own floor under the same pauses: a process that sleeps in
// ppoll on its end of a socket pair (waking at least at every tick, as the
// door does), and for each byte sleeps the UART's longest character time-out
// before it writes the byte back. Two wake-ups per byte, as the door has;
// what the door takes beyond these figures is its own.
std::vector<std::vector<uint64_t>> FloorTrips(const Options& options) {
    std::vector<std::vector<uint64_t>> trips;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return trips;
    pid_t pid = fork();
    if (pid == 0) {
        close(pair[0]);
        for (;;) {
            pollfd p = {pair[1], POLLIN, 0};
            timespec tick = {0, 54925000};
            if (ppoll(&p, 1, &tick, nullptr) <= 0) continue;
            char c;
            if (read(pair[1], &c, 1) != 1 || c == 'q') _exit(0);
            timespec timeout = {0, 500000};
            ppoll(nullptr, 0, &timeout, nullptr);
            if (write(pair[1], &c, 1) != 1) _exit(1);
        }
    }
    close(pair[1]);
    trips.resize(options.pauses.size() + 1);
    bool ok = Trips(pair[0], options.trips, 0, trips[0]);
    for (size_t i = 0; ok && i < options.pauses.size(); ++i)
        ok = Trips(pair[0], options.trips, options.pauses[i], trips[i + 1]);
    WriteAll(pair[0], "q", 1);
    close(pair[0]);
    waitpid(pid, nullptr, 0);
    if (!ok) trips.clear();
    return trips;
}

std::string TripCells(const std::vector<uint64_t>& trips) {
    char text[128];
    snprintf(text, sizeof text, "%llu µs | %llu µs | %llu µs",
             (unsigned long long)Percentile(trips, 0.5), (unsigned long long)Percentile(trips, 0.99),
             (unsigned long long)Percentile(trips, 1.0));
    return text;
}

std::string PauseName(int micros) {
    if (micros == 0) return "back to back";
    char text[64];
    snprintf(text, sizeof text, "%g ms before each", micros / 1000.0);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (argc > 1) options.seconds = atoi(argv[1]);
    if (argc > 2) options.trips = atoi(argv[2]);
    if (argc > 3) {
        options.pauses.clear();
        for (const char* p = argv[3]; *p;) {
            char* end = nullptr;
            long micros = strtol(p, &end, 10);
            if (end == p || micros < 0) {
                fprintf(stderr, "keywait_bench: pauses are microseconds separated by commas\n");
                return 1;
            }
            options.pauses.push_back(int(micros));
            p = *end == ',' ? end + 1 : end;
        }
    }
    signal(SIGPIPE, SIG_IGN);

    std::string pauses;
    for (int micros : options.pauses) pauses += (pauses.empty() ? "" : ", ") + std::to_string(micros);
    printf("keywait_bench: %s\n", MachineLine().c_str());
    printf("CPU over %d s of DoorReadKey; round trips: %d single bytes back to back, then %d after each "
           "pause (%s µs)\n\n",
           options.seconds, options.trips, options.trips, pauses.c_str());
    bool allOk = true, goalsMet = true;
    std::vector<std::string> tripRows;
    printf("| call | idle sleep | CPU while waiting | peak RSS |\n");
    printf("|---|---|---|---|\n");
    for (bool local : {false, true}) {
        for (bool spin : {false, true}) {
            Result r = RunCase(options, local, spin);
            allOk = allOk && r.ok;
            printf("| %s | %s | %.3f%% (%.1f ms in %.1f s) | %.1f MB |\n", local ? "local" : "remote",
                   spin ? "off (spinning)" : "on", r.cpuPercent, double(r.cpuMicros) / 1000.0, r.wallSeconds,
                   double(r.maxRssKb) / 1024.0);
            fflush(stdout);
            if (!spin) goalsMet = goalsMet && r.ok && r.cpuPercent < 1.0;
            for (size_t i = 0; i < r.trips.size(); ++i) {
                const std::vector<uint64_t>& trips = r.trips[i];
                if (trips.empty()) continue;
                int pause = i == 0 ? 0 : options.pauses[i - 1];
                tripRows.push_back("| " + std::string(spin ? "off (spinning)" : "on") + " | " + PauseName(pause) +
                                   " | " + TripCells(trips) + " |");
                if (!spin)
                    goalsMet = goalsMet && Percentile(trips, 0.5) < 1000 &&
                               Percentile(trips, 0.99) < (pause == 0 ? 5000u : 1000u);
            }
        }
    }
    std::vector<std::vector<uint64_t>> floor = FloorTrips(options);
    for (size_t i = 0; i < floor.size(); ++i)
        tripRows.push_back("| the machine's floor | " + PauseName(i == 0 ? 0 : options.pauses[i - 1]) + " | " +
                           TripCells(floor[i]) + " |");
    printf("\n| idle sleep | remote round trip | median | p99 | max |\n");
    printf("|---|---|---|---|---|\n");
    for (const std::string& row : tripRows) printf("%s\n", row.c_str());
    printf("\n%s: with the idle sleep, waiting costs below 1%% of a core; round trip median below 1 ms, "
           "p99 below 5 ms back to back and below 1 ms after every pause\n",
           goalsMet ? "PASS" : "FAIL");
    return !allOk ? 1 : goalsMet ? 0 : 2;
}
