// The machine services by which the program speaks of its idle time: a poll
// of its own memory that found work (see NotIdle in machine.h) counts as
// activity, so the idle wait does not start while a ring still holds
// characters; a halt counts as a poll that found nothing.
#include "platform/hosted/hosted.h"
#include "platform/machine.h"

void NotIdle() { MachineActivity(); }

void HaltUntilInterrupt() {
    InterruptsOn();
    MachineIdlePoll();
}
