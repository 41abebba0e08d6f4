// velsetup: writes the door's configuration file.
#include "platform/machine.h"
#include "setup/setup.h"

void ProgramMain() {
    RunSetup();
}
