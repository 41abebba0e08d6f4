// velmora: the door. The board starts it with the configuration file's path.
#include "door/door.h"
#include "platform/machine.h"
#include "runtime/runtime.h"

namespace {

const char* const usage[] = {
#if defined(VELMORA_DOS)
    "Usage: VELMORA CONFIG [/L | IRQ] [/D:PATH] [/N:NODE]",
    "       VELMORA /?                this text",
#else
    "Usage: velmora CONFIG [/L | IRQ] [/D:PATH] [/N:NODE] [/H:HANDLE] [/UTF8]",
    "       velmora --help | -h       this text",
    "       velmora --version         the version",
#endif
    "",
    "The bulletin-board door: a board starts it for one caller, in the door's",
    "directory (Velmora.Dat is read from the working directory). It reads the",
    "board's drop file, shows the caller the appeal for contributions (or the",
    "sponsor's name, from Velmora.Dat) and ends.",
    "  CONFIG       the configuration file, velmora.cfg (written by velsetup)",
    "  /L           a local logon: no caller, the sysop types a name",
    "  IRQ          the interrupt line of the caller's serial port, 1-15",
    "  /D:PATH      the drop file itself, or its directory (for line 2 of CONFIG)",
    "  /N:NODE      the node, 1-255 (RBBS: DORINFO<NODE>.DEF is looked for first)",
#if !defined(VELMORA_DOS)
    "  /H:HANDLE    the inherited descriptor of the caller's connection, as telnet",
    "  /UTF8        the caller of /H: or DOOR32.SYS's handle has a UTF-8 terminal",
    "",
    "Settings (environment):",
    "  VELMORA_COM1 ... VELMORA_COM4  the caller's line on that port: fd:N, fd:R,W,",
    "               stdio, listen:[HOST:]PORT, tcp:HOST:PORT, unix:PATH or a",
    "               device (/dev/ttyS0); a socket form may add \" telnet\", any",
    "               form \" utf8\" (a UTF-8 terminal); none or unset: no port",
    "  VELMORA_COM1_IRQ ... _IRQ      the line the port's card drives, 1-15, not 2",
    "  VELMORA_CONSOLE                the sysop's screen: tty (default), none, a tty",
    "  VELMORA_DRIVE_C ... _Z         the directory a DOS drive letter stands for",
    "  VELMORA_LOG                    the log, one line appended per event: a",
    "               file, or none; unset: velmora.log beside CONFIG",
#endif
    "",
    "Exit codes: 0 for every end of a call, a start-up error included; 2, 5, 100",
    "Velmora.Dat not found, access denied, too short.",
#if !defined(VELMORA_DOS)
    "120 a VELMORA_COMn or _IRQ setting, 121 VELMORA_CONSOLE, 122 VELMORA_DRIVE_x.",
    "More: man velmora; README.md (share/doc/velmora/ once installed).",
#endif
    nullptr,
};

const ProgramAbout about = {"velmora", usage, true, "velmora.log"};

}  // namespace

const ProgramAbout* AboutProgram() { return &about; }

void ProgramMain() {
    DoorStartup();
    RunDoor();
}
