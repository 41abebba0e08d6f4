// The sysop's keys at the local keyboard: an ordinary key is handed back as if
// typed; a function key acts on the call (five minutes less or more, the help
// view of the status area, chat, end of the door, a DOS shell).
#include "platform/console.h"
#include "platform/machine.h"
#include "runtime/runtime.h"

namespace {

// Scan codes that follow the zero of an extended key.
enum : uint8_t {
    scanAltD = 32,
    scanF6 = 64,
    scanF7 = 65,
    scanF9 = 67,
    scanF10 = 68,
    scanHome = 71,
};

int16_t AddMinutes(int16_t minutes, int16_t delta) {
    // The allowance may go below the minutes used, and below zero; but five
    // minutes given never wrap a large allowance round to a negative one (which
    // would end the call at once), nor five taken a negative one to a large one.
    int32_t sum = int32_t(minutes) + delta;
    if (sum > 32767) sum = 32767;
    if (sum < -32768) sum = -32768;
    return static_cast<int16_t>(sum);
}

Text DriveLetterPath(uint8_t drive, const Text& directory) {
    Text path = TextFromChar(static_cast<uint8_t>('A' + drive));
    path.Append(":\\");
    path.Append(directory);
    return path;
}

void DosShell() {
    const int16_t column = ConWhereX();
    const int16_t row = ConWhereY();
    const int16_t foreground = CurrentForeground();
    const int16_t background = CurrentBackground();
    SaveScreenRect(1, 1, 80, 25, shellScreen);

    DoorSetColor(14, 0);
    DoorWriteLn("");
    DoorWriteLn("Your sysop has dropped to DOS.....");

    const uint8_t drive = DosGetDefaultDrive();
    Text directory{};
    DosGetCurrentDir(0, directory);
    const Text returnPath = DriveLetterPath(drive, directory);

    // The sysop's side only: nothing of this reaches the caller.
    DoorState.textAttr = 0x07;
    ConClrScr();
    ConWriteLn("Type EXIT to return to the door.....");

    // The command interpreter runs with the system's own interrupt handlers
    // (the platform puts back what it took over at start around the run). Its
    // result is not looked at: a missing interpreter only brings the door back.
    Text comspec{};
    DosGetEnv("COMSPEC", comspec);
    DosExec(comspec, Text{});

    DosSetDefaultDrive(drive);
    uint16_t error = DosChangeDir(returnPath);
    if (error != dosOk) InputOutputError(error, returnPath);

    RestoreScreenRect(1, 1, 80, 25, shellScreen);
    ConGotoXY(column, row);
    RepaintScreen(shellScreen, column, row, foreground, background);
}

}  // namespace

uint8_t SysopKey() {
    uint8_t key = ConReadKey();
    if (key != 0) return key;
    switch (ConReadKey()) {
    case scanAltD:
        DosShell();
        break;
    case scanF6:
        DoorState.minutesAllowed = AddMinutes(DoorState.minutesAllowed, -5);
        DrawStatusLine(false);
        break;
    case scanF7:
        DoorState.minutesAllowed = AddMinutes(DoorState.minutesAllowed, 5);
        DrawStatusLine(false);
        break;
    case scanF9:
        CallLogEnding(ceSysopKey);
        ExitProgram(0);
    case scanF10:
        if (!DoorState.inChat) ChatMode();
        break;
    case scanHome:
        DoorState.statusHelp = !DoorState.statusHelp;
        DrawStatusLine(true);
        break;
    default:
        break;
    }
    return 0;
}
