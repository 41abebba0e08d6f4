// A door built on the runtime for the end-to-end tests: it starts up as the
// door does and then waits for keys through DoorReadKey, so that the sysop's
// keys, the shell, chat (F10 at any wait), the endings of the key wait and the
// paged text display all run for real.
//
//   runtimelab CONFIG [/L | LINE] [FILE]
//
// A menu offers [E] echo (every key shown with its code until Esc), [D] the
// paged display of FILE (LAB.TXT when none is named) and [Q] the end.
#include "platform/console.h"
#include "platform/machine.h"
#include "runtime/runtime.h"

namespace {

Text FileToShow() {
    if (ParamCount() >= 3) return ParamStr(3);
    return TextFrom("LAB.TXT");
}

uint8_t Upper(uint8_t ch) { return (ch >= 'a' && ch <= 'z') ? static_cast<uint8_t>(ch - 'a' + 'A') : ch; }

void ShowMenu() {
    DoorSetColor(7, 0);
    DoorClearScreen();
    DoorSetColor(15, 1);
    DoorWriteLn("Runtime lab");
    DoorSetColor(7, 0);
    DoorWriteLn(TextFrom("[E] Echo keys   [D] Display ") + FileToShow() + "   [Q] Quit");
    DoorSetColor(14, 0);
    DoorWrite("Choice: ");
}

void EchoKeys() {
    DoorWriteLn("");
    DoorWriteLn("Echo: every key with its code, Esc ends.");
    for (;;) {
        const uint8_t key = DoorReadKey();
        Text line = TextFrom("Key ") + TextFromNumber(key);
        if (key >= 32 && key < 127) {
            line.Append(" '");
            line.Append(key);
            line.Append("'");
        }
        DoorWriteLn(line);
        if (key == 27) return;
    }
}

void ShowFile() {
    DoorWriteLn("");
    DisplayTextFile(FileToShow(), true);
    DoorWrite("End of file, a key for the menu.");
    DoorReadKey();
}

}  // namespace

void ProgramMain() {
    DoorStartup();
    ConSetCheckBreak(false);
    for (;;) {
        ShowMenu();
        switch (Upper(DoorReadKey())) {
        case 'E':
            EchoKeys();
            break;
        case 'D':
            ShowFile();
            break;
        case 'Q':
            DoorWriteLn("");
            DoorWriteLn("Goodbye.");
            return;
        default:
            break;
        }
    }
}
