// The DOS door's side of type BBSDEV: no board hands BBSDEV.DRP to a DOS
// door (its board finds the file through an environment variable that a DOS
// guest under an emulator never sees), so the type is refused with a
// message that says which drop file to use instead. The hosted builds
// compile runtime/bbsdev.cpp in its place.
#include "runtime/runtime.h"

void ReadBbsdevDrp() {
    StartupError(TextFrom("\xFE ERROR: The DOS door does not read BBSDEV.DRP: use DOOR32, GAP or RBBS!"));
}
