// The hosted programs' entry: the virtual PC comes up from the settings, the
// console layer takes the screen as the BIOS left it, the program runs and
// ends through its exit procedures.
#include "platform/console.h"
#include "platform/hosted/hosted.h"
#include "platform/machine.h"

int main(int argc, char** argv) {
    MachineStart(argc, argv);
    ConInit();
    ProgramMain();
    ExitProgram(0);
}
