// Serial benchmark: what a remote call costs through the door's own driver.
// A child runs the real virtual PC with COM1 on one end of a socket pair
// (VELMORA_COM1=fd:N) and the sysop's screen on a pty (VELMORA_CONSOLE=the
// pty's path), so every character goes through the local ANSI interpreter into
// video memory and out to a terminal, as in a real call, and through
// ComSendChar to the caller. The parent is the caller and the sysop's terminal:
//   - throughput: the door writes a block of text lines with DoorWrite (local
//     mirror on); the caller times the bytes arriving (goal: 1.15 MB/s, a
//     hundred times a 115200 bps line);
//   - round trip: single bytes the door takes from the receive ring
//     (ComCharReady/ComReadChar) and writes back with DoorWrite (goal: median
//     below 1 ms).
//
//   com_bench [megabytes (8)] [round trips (500)] [mirror|nomirror]
// ("nomirror": no sysop's terminal, to tell the mirror's share from the line's)
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "platform/console.h"
#include "platform/hosted/hosted.h"
#include "platform/machine.h"
#include "runtime/runtime.h"

using namespace benchutil;

namespace {

// One line of the block: 78 printable characters and a line end, with a
// colour change in the middle, as a door's screens have.
Text BlockLine(uint32_t n) {
    Text t{};
    for (int i = 0; i < 40; ++i) t.Append(static_cast<uint8_t>('!' + (n + i) % 94));
    t.Append("\x1b[1;33m");
    for (int i = 0; i < 38; ++i) t.Append(static_cast<uint8_t>('A' + (n + i) % 26));
    t.Append("\x1b[0m\r\n");
    return t;
}

// The door side. Commands from the caller: 'b' + 4 bytes (count, little
// endian): write that many bytes of block lines; 'q': end; any other byte is
// written back.
[[noreturn]] void Door() {
    char* argv[] = {const_cast<char*>("com_bench"), nullptr};
    MachineStart(1, argv);
    ConInit();
    DoorState.comPort = 1;
    DoorState.baudRate = 115200;
    ComOpen(1);
    ComSetParams(115200, 8, 0, 1);
    for (;;) {
        while (!ComCharReady()) (void)ComCarrier();
        uint8_t ch = static_cast<uint8_t>(ComReadChar());
        if (ch == 'q') break;
        if (ch != 'b') {
            DoorWrite(TextFromChar(ch));
            continue;
        }
        uint32_t count = 0;
        for (int i = 0; i < 4; ++i) {
            while (!ComCharReady()) (void)ComCarrier();
            count |= uint32_t(ComReadChar() & 0xFF) << (8 * i);
        }
        uint32_t sent = 0;
        for (uint32_t n = 0; sent < count; ++n) {
            Text line = BlockLine(n);
            if (line.length > count - sent) line.Truncate(uint8_t(count - sent));
            DoorWrite(line);
            sent += line.length;
        }
    }
    ComClose();
    ExitProgram(0);
}

}  // namespace

int main(int argc, char** argv) {
    double megabytes = argc > 1 ? atof(argv[1]) : 8;
    int trips = argc > 2 ? atoi(argv[2]) : 500;
    bool mirror = !(argc > 3 && strcmp(argv[3], "nomirror") == 0);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return perror("socketpair"), 1;
    int master = -1, slave = -1;
    char slaveName[128];
    winsize size = {};
    size.ws_row = 25;
    size.ws_col = 80;
    if (openpty(&master, &slave, slaveName, nullptr, &size) != 0) return perror("openpty"), 1;

    pid_t pid = fork();
    if (pid == 0) {
        close(pair[0]);
        close(master);
        setsid();   // the pty is the sysop's terminal, not ours
        setenv("VELMORA_COM1", ("fd:" + std::to_string(pair[1])).c_str(), 1);
        setenv("VELMORA_CONSOLE", mirror ? slaveName : "none", 1);
        Door();
    }
    close(pair[1]);
    close(slave);

    // The sysop's terminal: taken and thrown away as fast as it comes.
    std::atomic<bool> done{false};
    std::atomic<uint64_t> screenBytes{0};
    std::thread screen([&] {
        char buffer[65536];
        while (!done) {
            pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            screenBytes += uint64_t(n);
        }
    });

    int fd = pair[0];
    char c;
    if (write(fd, "!", 1) != 1 || !ReadExactly(fd, &c, 1, 5000)) {
        fprintf(stderr, "com_bench: the door did not answer\n");
        kill(pid, SIGTERM);
        done = true;
        screen.join();
        return 1;
    }

    // Throughput.
    uint32_t count = uint32_t(megabytes * 1024 * 1024);
    char command[5] = {'b', char(count), char(count >> 8), char(count >> 16), char(count >> 24)};
    std::vector<char> block(count);
    uint64_t start = NowMicros();
    if (write(fd, command, 5) != 5 || !ReadExactly(fd, block.data(), count, 30000)) {
        fprintf(stderr, "com_bench: the block did not arrive whole\n");
        kill(pid, SIGTERM);
        done = true;
        screen.join();
        return 1;
    }
    uint64_t micros = NowMicros() - start;
    double rate = double(count) / (double(micros) / 1e6);

    // Round trips through the ring.
    std::vector<uint64_t> times;
    for (int i = 0; i < trips; ++i) {
        usleep(2000);
        char out = char('A' + i % 26);
        uint64_t t0 = NowMicros();
        if (write(fd, &out, 1) != 1 || !ReadExactly(fd, &c, 1, 5000) || c != out) {
            fprintf(stderr, "com_bench: byte %d did not come back\n", i);
            break;
        }
        times.push_back(NowMicros() - t0);
    }
    if (write(fd, "q", 1) != 1) perror("write");
    int status = 0;
    waitpid(pid, &status, 0);
    done = true;
    screen.join();
    close(master);
    if (times.empty()) return 1;

    std::sort(times.begin(), times.end());
    auto at = [&](double q) { return Percentile(times, q); };
    printf("throughput: %u bytes in %.3f s: %.2f MB/s to the caller (%.1f MB to the sysop's terminal)\n",
           count, double(micros) / 1e6, rate / 1e6, double(screenBytes.load()) / 1e6);
    printf("round trip of %zu single bytes through the ring: median %llu us, p99 %llu us, max %llu us\n",
           times.size(), static_cast<unsigned long long>(at(0.5)), static_cast<unsigned long long>(at(0.99)),
           static_cast<unsigned long long>(times.back()));
    bool ok = rate >= 1.15e6 && at(0.5) < 1000;
    printf("%s: at least 1.15 MB/s%s, median round trip below 1 ms\n", ok ? "PASS" : "FAIL",
           mirror ? " with the local mirror on" : " (no local mirror)");
    return ok ? 0 : 2;
}
