// KEYWAIT: the DOS door's key wait alone, for the idle benchmark
// (bench/dosbox_idle.py): the runtime's start-up on the board named by the
// command line, then DoorReadKey over and over, every key written back,
// until the caller (or the sysop) types 'q'.
#include "platform/machine.h"
#include "runtime/runtime.h"

void ProgramMain() {
    DoorStartup();
    for (;;) {
        uint8_t key = DoorReadKey();
        if (key == 'q') ExitProgram(0);
        DoorWrite(TextFromChar(key));
    }
}
