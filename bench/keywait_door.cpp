// A door that does nothing but wait for keys: the runtime's start-up
// (DoorStartup: configuration file, drop file or local logon, the port, the
// status area), then DoorReadKey over and over. Every key is written back with
// DoorWrite (local mirror, and the caller in a remote call), except:
//   'c'  one line "cpu <microseconds>" (getrusage, user + system, this
//        process so far) on the descriptor named by VELMORA_BENCH_REPORT;
//   'q'  the end of the program (exit procedures, then exit code 0).
// keywait_bench drives it; the command line is the door's own
// (configuration file, then /L for a local logon).
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/hosted/hosted.h"
#include "platform/machine.h"
#include "runtime/runtime.h"

namespace {

void ReportCpu(int fd) {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    unsigned long long micros =
        (unsigned long long)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000ull +
        (unsigned long long)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    char line[64];
    int n = snprintf(line, sizeof line, "cpu %llu\n", micros);
    if (fd >= 0 && write(fd, line, size_t(n)) != n) perror("keywait_door: report");
}

}  // namespace

int main(int argc, char** argv) {
    const char* report = getenv("VELMORA_BENCH_REPORT");
    int reportFd = report ? atoi(report) : -1;
    MachineStart(argc, argv);
    ConInit();
    DoorStartup();
    ReportCpu(reportFd);   // start-up done: the first line says the door is waiting
    for (;;) {
        uint8_t key = DoorReadKey();
        if (key == 'q') ExitProgram(0);
        if (key == 'c') {
            ReportCpu(reportFd);
            continue;
        }
        DoorWrite(TextFromChar(key));
    }
}
