// velsetup: writes the door's configuration file.
#include "platform/machine.h"
#include "setup/setup.h"

namespace {

const char* const usage[] = {
#if defined(VELMORA_DOS)
    "Usage: VELSETUP                  ask five questions, write VELMORA.CFG",
    "       VELSETUP /?               this text",
#else
    "Usage: velsetup                  ask five questions, write velmora.cfg",
    "       velsetup --help | -h      this text",
    "       velsetup --version        the version",
#endif
    "",
    "The door's setup program. On the local screen it asks for the board's",
    "software, the directory of the drop file, the board's name, the sysop's",
    "name and the locked port rate (0: not locked), and writes the five answers,",
    "one CR LF line each, as velmora.cfg in the current directory. The old file",
    "is replaced only once the new one is complete.",
#if defined(VELMORA_DOS)
    "The board's software, as the sysop types it: GAP, PCB, SF, RBBS, WC, TRIBBS,",
    "WWIV or DOOR32 (a board that writes DOOR32.SYS).",
#else
    "The board's software, as the sysop types it: GAP, PCB, SF, RBBS, WC, TRIBBS,",
    "WWIV, DOOR32 (a board that writes DOOR32.SYS) or BBSDEV (BBSDEV.DRP).",
#endif
    "",
#if !defined(VELMORA_DOS)
    "Settings (environment): VELMORA_CONSOLE (tty, the default, or a tty path),",
    "VELMORA_DRIVE_C ... VELMORA_DRIVE_Z (the directory a drive letter stands for).",
    "",
#endif
    "Exit codes: 0 written; the DOS error number when velmora.cfg cannot be",
    "written (5 access denied, 101 disk full).",
#if !defined(VELMORA_DOS)
    "121 when there is no terminal to ask on (a script, a pipe, VELMORA_CONSOLE=none).",
#endif
#if !defined(VELMORA_DOS)
    "More: man velsetup; README.md (share/doc/velmora/ once installed).",
#endif
    nullptr,
};

const ProgramAbout about = {"velsetup", usage, true, nullptr};

}  // namespace

const ProgramAbout* AboutProgram() { return &about; }

void ProgramMain() {
    RunSetup();
}
