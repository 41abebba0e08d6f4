// Idle benchmark: a door waiting for a key must cost next to no CPU and answer
// a caller's byte within a millisecond. A child runs the real virtual PC with
// COM1 on one end of a socket pair (VELMORA_COM1=fd:N, no console) and the
// serial driver polling as the key wait does: key test, receive ring, tick
// word. The parent is the caller: it measures the child's CPU time over an
// idle period and the round trip of single bytes the child echoes.
//
//   idle_bench [idle seconds (10)] [bytes (300)]
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "platform/console.h"
#include "platform/hosted/hosted.h"
#include "platform/machine.h"
#include "runtime/runtime.h"

using namespace benchutil;

namespace {

uint64_t CpuMicros() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return benchutil::CpuMicros(usage);
}

// The door side: echo every byte; 'c' answers the CPU time used so far in
// microseconds and a line feed; 'q' ends.
[[noreturn]] void Door() {
    char* argv[] = {const_cast<char*>("idle_bench"), nullptr};
    MachineStart(1, argv);
    ConInit();
    ComOpen(1);
    ComSetParams(38400, 8, 0, 1);
    for (;;) {
        while (!ConKeyPressed() && !ComCharReady()) (void)PeekWord(biosDataSegment, biosTickOffset);
        if (ConKeyPressed()) ConReadKey();
        if (!ComCharReady()) continue;
        uint8_t ch = uint8_t(ComReadChar());
        if (ch == 'q') break;
        if (ch == 'c') {
            std::string text = std::to_string(CpuMicros()) + "\n";
            for (char c : text) ComSendChar(uint8_t(c));
        } else {
            ComSendChar(ch);
        }
    }
    ComClose();
    ExitProgram(0);
}

bool ReadByte(int fd, char& c, int timeoutMs) {
    timeval tv = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return read(fd, &c, 1) == 1;
}

uint64_t AskCpu(int fd) {
    if (write(fd, "c", 1) != 1) return 0;
    std::string line;
    char c;
    while (ReadByte(fd, c, 5000) && c != '\n') line += c;
    return strtoull(line.c_str(), nullptr, 10);
}

}  // namespace

int main(int argc, char** argv) {
    int idleSeconds = argc > 1 ? atoi(argv[1]) : 10;
    int bytes = argc > 2 ? atoi(argv[2]) : 300;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return perror("socketpair"), 1;
    pid_t pid = fork();
    if (pid == 0) {
        close(pair[0]);
        setenv("VELMORA_COM1", ("fd:" + std::to_string(pair[1])).c_str(), 1);
        setenv("VELMORA_CONSOLE", "none", 1);
        Door();
    }
    close(pair[1]);
    int fd = pair[0];
    char c;
    // Ready when the first echo comes back.
    if (write(fd, "!", 1) != 1 || !ReadByte(fd, c, 5000)) {
        fprintf(stderr, "idle_bench: the door did not answer\n");
        kill(pid, SIGTERM);
        return 1;
    }

    uint64_t cpuBefore = AskCpu(fd);
    uint64_t wallBefore = NowMicros();
    sleep(unsigned(idleSeconds));
    uint64_t cpuAfter = AskCpu(fd);
    uint64_t wall = NowMicros() - wallBefore;
    double idlePercent = 100.0 * double(cpuAfter - cpuBefore) / double(wall);

    std::vector<uint64_t> trips;
    for (int i = 0; i < bytes; ++i) {
        usleep(10000);   // the door is asleep again when the byte arrives
        char out = char('A' + i % 26);   // never a command letter
        uint64_t start = NowMicros();
        if (write(fd, &out, 1) != 1 || !ReadByte(fd, c, 5000) || c != out) {
            fprintf(stderr, "idle_bench: byte %d did not come back\n", i);
            break;
        }
        trips.push_back(NowMicros() - start);
    }
    if (write(fd, "q", 1) != 1) perror("write");
    int status = 0;
    waitpid(pid, &status, 0);
    if (trips.empty()) return 1;
    std::sort(trips.begin(), trips.end());
    auto at = [&](double q) { return Percentile(trips, q); };
    printf("idle: %.3f%% of one core over %.1f s (%llu us CPU)\n", idlePercent, double(wall) / 1e6,
           static_cast<unsigned long long>(cpuAfter - cpuBefore));
    printf("round trip of %zu single bytes: median %llu us, p99 %llu us, max %llu us\n", trips.size(),
           static_cast<unsigned long long>(at(0.5)), static_cast<unsigned long long>(at(0.99)),
           static_cast<unsigned long long>(trips.back()));
    bool ok = idlePercent < 1.0 && at(0.99) < 1000;
    printf("%s: idle below 1%% of a core and 99%% of answers within 1 ms\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 2;
}
