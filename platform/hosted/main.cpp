// The hosted programs' entry: --help, -h, /? and --version are answered on
// standard output before anything of the machine is touched; otherwise the
// virtual PC comes up from the settings (a command-line tool's without the
// terminal and the COM ports), the console layer takes the screen as the BIOS
// left it, the program runs and ends through its exit procedures.
#include <stdio.h>
#include <string.h>

#include "platform/console.h"
#include "platform/hosted/hosted.h"
#include "platform/machine.h"
#include "platform/version.h"

// A program without a description of its own (the tests' small programs)
// takes every argument as its own.
__attribute__((weak)) const ProgramAbout* AboutProgram() { return nullptr; }

int main(int argc, char** argv) {
    HostArguments(argc, argv);
    const ProgramAbout* about = AboutProgram();
    if (about && argc > 1) {
        const char* first = argv[1];
        if (strcmp(first, "--help") == 0 || strcmp(first, "-h") == 0 || strcmp(first, "/?") == 0) {
            for (const char* const* line = about->usage; *line; ++line) printf("%s\n", *line);
            return fflush(stdout) == 0 ? 0 : 1;
        }
        if (strcmp(first, "--version") == 0) {
            printf("%s %s\n", about->name, VELMORA_VERSION);
            return fflush(stdout) == 0 ? 0 : 1;
        }
    }
    LogKeep(about ? about->logName : nullptr);
    if (about && !about->console) {
        MachineStartTool(argc, argv);
    } else {
        MachineStart(argc, argv);
        ConInit();
    }
    ProgramMain();
    ExitProgram(0);
}
