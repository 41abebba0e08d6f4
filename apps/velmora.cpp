// velmora: the door. The board starts it with the configuration file's path.
#include "door/door.h"
#include "platform/machine.h"
#include "runtime/runtime.h"

void ProgramMain() {
    DoorStartup();
    RunDoor();
}
