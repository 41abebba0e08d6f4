// The door's main sequence: the sponsor record, the RIP probe, the appeal (or
// the sysop's screen files), the pause, the banner and the end of the call.
#include "door/door.h"
#include "platform/console.h"
#include "platform/machine.h"
#include "runtime/runtime.h"

void RunDoor() {
    ConSetCheckBreak(false);
    ripDetected = false;
    ResetScreen();
    LoadSponsorRecord(sponsorRecord);
    ProbeRip();                        // the first answer is not trusted
    ripDetected = ProbeRip();
    CallLogTerminal(ripDetected);
    ShowPortInfo();
    if (sponsorRecord.useScreenFiles != 0) {
        if (ripDetected) {
            DisplayTextFile(TextFrom(sponsorRecord.ripScreenFile), false);
        } else if (DoorState.ansiEnabled) {
            DisplayTextFile(TextFrom(sponsorRecord.ansiScreenFile), false);
        } else {
            DisplayTextFile(TextFrom(sponsorRecord.asciiScreenFile), false);
        }
    } else {
        ShowAppealScreen();
    }
    ConDelay(sponsorRecord.delayMs);
    NewLine();
    NewLine();
    ShowBanner();
    CallLogEnding(ceNormal);
    ExitProgram(0);
}
