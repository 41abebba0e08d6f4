// VIDDUMP: the text screen as it stands, written to a file: the 4000 bytes
// of video memory (character, attribute; 80 cells a row, 25 rows), then the
// BIOS cursor's column and row (0-based) and the video mode.
//   VIDDUMP FILE
#include "platform/machine.h"

void ProgramMain() {
    uint8_t screen[4000 + 3];
    uint8_t mode = BiosVideoMode();
    CopyFromMemory(mode == 7 ? monoVideoSegment : colourVideoSegment, 0, screen, 4000);
    BiosGetCursorPos(screen[4000], screen[4001]);
    screen[4002] = mode;
    uint16_t handle, done = 0;
    uint16_t error = DosCreate(ParamStr(1), handle);
    if (error == dosOk) error = DosWrite(handle, screen, sizeof screen, done);
    if (error == dosOk) error = DosClose(handle);
    if (error != dosOk || done != sizeof screen) {
        ReportLine(TextFrom("VIDDUMP: cannot write ") + ParamStr(1) + ": error " + TextFromNumber(error));
        ExitProgram(1);
    }
}
