// velsponsor: shows and writes the door's sponsor record, Velmora.Dat.
#include "platform/machine.h"
#include "sponsor/sponsortool.h"

namespace {

const char* const usage[] = {
#if defined(VELMORA_DOS)
    "Usage: VELSPONSOR                show the sponsor record (VELMORA.DAT here)",
    "       VELSPONSOR SWITCH...      write the fields the switches name",
    "       VELSPONSOR /?             this text",
#else
    "Usage: velsponsor                show the sponsor record (Velmora.Dat here)",
    "       velsponsor SWITCH...      write the fields the switches name",
    "       velsponsor --help | -h    this text",
    "       velsponsor --version      the version",
#endif
    "",
    "The door's sponsor record, Velmora.Dat in the current directory (in any",
    "letter case): who sponsored the door, the pause before the banner, and",
    "three screen files to show instead of the built-in screens. Switches, in",
    "any letter case:",
    "  /NAME:text          the sponsor's name, at most 30 characters",
    "  /SPONSORED:YES|NO   whether the door is sponsored (the sponsor's screen)",
    "  /DELAY:ms           milliseconds between the screen and the banner, 0-65535",
    "  /SCREENS:ON|OFF     the three screen files below, or the built-in screens",
    "  /ANSI:file          the screen for a caller with ANSI",
    "  /ASCII:file         the screen for a caller without ANSI",
    "  /RIP:file           the screen for a RIPscrip caller",
#if defined(VELMORA_DOS)
    "/NAME: takes the rest of the command line, so it comes last.",
#else
    "A value with blanks is quoted: velsponsor \"/NAME:Jonas Brandt\" /SPONSORED:YES",
#endif
    "A file name is a DOS name of at most 12 characters (8, then 3 after a dot;",
    "a directory part allowed); one that does not exist is written and warned",
    "about. A field that no switch names keeps its bytes, a new record starts all",
    "zero, and bytes behind the record's 74 stay. The file is replaced only once",
    "the new one is complete, with the old one's attributes.",
    "",
    "Exit codes: 0 shown or written; 1 a switch refused; the DOS error number when",
    "the file cannot be read or written (5 access denied, 101 disk full); 80 when",
    "another velsponsor is writing (VELSPONS.$$$ is there: one left by a velsponsor",
    "that was stopped is deleted by hand). The record is unchanged on every failure.",
#if !defined(VELMORA_DOS)
    "More: man velsponsor; README.md (share/doc/velmora/ once installed).",
#endif
    nullptr,
};

const ProgramAbout about = {"velsponsor", usage, false, nullptr};

}  // namespace

const ProgramAbout* AboutProgram() { return &about; }

void ProgramMain() {
    RunSponsorTool();
}
