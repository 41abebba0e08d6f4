// The machine service by which the program says that a poll of its own memory
// found work (see NotIdle in machine.h): it counts as activity, so the idle
// wait does not start while a ring still holds characters.
#include "platform/hosted/hosted.h"
#include "platform/machine.h"

void NotIdle() { MachineActivity(); }
