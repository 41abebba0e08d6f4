// screendump: the door (VELMORA_DUMP_PROGRAM=door, the default) or the setup
// program (=setup) run as their own programs run them, with one exit
// procedure more, registered first so that it runs last: it writes the text
// screen's video memory (4000 bytes: character, attribute, 80 cells a row),
// the cursor's column and row (0-based) and the video mode to the file named
// by VELMORA_DUMP_TO. The DOS tests compare it with what VIDDUMP.COM finds
// in DOSBox's video memory after the DOS program has ended.
#include "door/door.h"
#include "platform/console.h"
#include "platform/machine.h"
#include "runtime/runtime.h"
#include "setup/setup.h"

namespace {

void DumpScreen() {
    Text path{};
    if (!DosGetEnv("VELMORA_DUMP_TO", path)) return;
    uint8_t screen[4000 + 3];
    CopyFromMemory(ConVideoSegment(), 0, screen, 4000);
    BiosGetCursorPos(screen[4000], screen[4001]);
    screen[4002] = BiosVideoMode();
    uint16_t handle = 0, done = 0;
    if (DosCreate(path, handle) != dosOk) return;
    DosWrite(handle, screen, sizeof screen, done);
    DosClose(handle);
}

}  // namespace

void ProgramMain() {
    AddExitProc(DumpScreen);
    Text program{};
    if (DosGetEnv("VELMORA_DUMP_PROGRAM", program) && program.Is("setup")) RunSetup();
    DoorStartup();
    RunDoor();
}
